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
  // Checks of an empty keyboard after the last key before the script counts as run out.
  static constexpr UINTN kIdleChecksToRunOut = 20000;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;      // first: the members find the keyboard from This
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL ProtocolEx;
  EFI_INPUT_KEY Keys[kMaxKeys];
  UINTN Count;
  UINTN Next;
  UINTN IdleChecks;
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

// Fills the tables and creates both wait events (EVT_NOTIFY_WAIT at TPL_NOTIFY).
EFI_STATUS InitScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices);
// Closes the wait events.
VOID CloseScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices);

// Replaces the keys with the script's; FALSE on an unknown word, an unterminated quote or
// more than kMaxKeys keys (*ErrorAt: offset of the offending word). Nothing kept then.
BOOLEAN ParseKeyScript(ScriptedKeys *Keys, const CHAR8 *Text, UINTN Length, UINTN *ErrorAt);

// A short name of a key for reports ("down", "enter", "'y'", ...) into Out (16 bytes).
VOID KeyName(const EFI_INPUT_KEY &Key, CHAR8 Out[16]);

}  // namespace platform
