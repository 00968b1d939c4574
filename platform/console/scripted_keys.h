// A keyboard that types a script: EFI_SIMPLE_TEXT_INPUT_PROTOCOL and
// EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL over a list of keys, so that a form browser or a
// pop-up can be driven without a person. Each key is offered once; the wait events are
// signalled while keys remain, and a key is read only after a wait event was checked or
// waited on since the last one (a reader that drains the keyboard before it waits takes
// nothing, as nothing was typed before the prompt showed). Freestanding.
//
// Script: words separated by white space, '#' to the end of a line is a comment.
//   up down left right home end pgup pgdn ins del esc f1 ... f12   scan codes
//   enter space tab bs                                             characters 0x0D ' ' 0x09 0x08
//   "text"                                                         each character of the text
//   'c'                                                            the one character c
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/simple_text_io.h"

namespace platform {

struct ScriptedKeys {
  static constexpr UINTN kMaxKeys = 512;
  static constexpr UINTN kMaxNotifies = 16;
  // The script counts as run out when, after the last key, the reader has waited on the
  // keyboard for kIdleTimeToRunOut (100 ns units) or made kIdleChecksToRunOut checks of
  // it, whichever comes first. Firmware's WaitForEvent idles to the next timer tick
  // between checks (about 100 a second), so a count alone takes minutes there; the count
  // stays as the only bound when the timer cannot be had, and for readers that poll
  // without time passing. Five seconds: a reader still waiting that long with no key left
  // waits for good, and it is a small fraction of a harness boot's limit (180 s).
  static constexpr UINTN kIdleChecksToRunOut = 20000;
  static constexpr UINT64 kIdleTimeToRunOut = 5ull * 10 * 1000 * 1000;
  // The idle time counts as waited only with this many checks in it: a reader that looked
  // once and then went about other work is not waiting, and the time starts again at its
  // next check. A waiting reader makes hundreds in that time; even one check per 250 ms
  // tick makes 20.
  static constexpr UINTN kMinChecksInIdleTime = 16;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;      // first: the members find the keyboard from This
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL ProtocolEx;
  EFI_INPUT_KEY Keys[kMaxKeys];
  UINTN Count;
  UINTN Next;
  UINTN IdleChecks;        // checks since the last key was taken
  EFI_EVENT IdleTimer;     // plain EVT_TIMER; null when it could not be created (count only)
  BOOLEAN IdleTimerSet;    // the idle time of the current period is running
  UINTN IdleTimeChecks;    // checks since the current period started
  BOOLEAN RanOut;
  BOOLEAN Offered;  // a wait event was signalled since the last key was taken
  struct {
    BOOLEAN InUse;
    EFI_INPUT_KEY Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  } Notifies[kMaxNotifies];

  // Called before key Index is handed over (a chance to keep the screen as it stands),
  // and once when the reader waits on after the last key.
  VOID (*BeforeKey)(VOID *Context, UINTN Index);
  VOID (*OnRunOut)(VOID *Context);
  VOID *Context;
};

// Fills the tables and creates both wait events (EVT_NOTIFY_WAIT at TPL_NOTIFY) and the
// idle timer (a failure of the last leaves the count as the only run-out bound).
EFI_STATUS InitScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices);
// Closes the wait events and the idle timer.
VOID CloseScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices);

// Replaces the keys with the script's; FALSE on an unknown word, an unterminated quote or
// more than kMaxKeys keys (*ErrorAt: offset of the offending word). Nothing kept then.
BOOLEAN ParseKeyScript(ScriptedKeys *Keys, const CHAR8 *Text, UINTN Length, UINTN *ErrorAt);

// A short name of a key for reports ("down", "enter", "'y'", ...) into Out (16 bytes).
VOID KeyName(const EFI_INPUT_KEY &Key, CHAR8 Out[16]);

}  // namespace platform
