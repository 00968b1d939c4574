/*
 * Plays a fixed list of keys to code that reads the keyboard through either simple text input
 * protocol. ParseKeyScript turns the script into the list and InitScriptedKeys wires the tables
 * and events; from then on the reader drives everything. Checking a wait event runs CheckKeys,
 * which offers the next key, and a read goes through Take, which hands it over and withdraws the
 * offer. Both protocols share one position and one offer, so a key taken through one is gone for
 * the other. Once the list is used up, further checks feed IdleCheck until the script is declared
 * run out.
 */
#include "platform/console/scripted_keys.h"

namespace platform {
namespace {

EFI_BOOT_SERVICES *gKeysBs;

ScriptedKeys *FromIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) { return (ScriptedKeys *)This; }
ScriptedKeys *FromEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  return (ScriptedKeys *)((UINT8 *)This - offsetof(ScriptedKeys, ProtocolEx));
}

// Leaves IdleTimerSet clear, so the next idle check starts a fresh period. The timer is touched
// only while a period runs, which lets ParseKeyScript call this when there is no timer.
VOID StopIdleTime(ScriptedKeys *k) {
  if (k->IdleTimerSet) gKeysBs->SetTimer(k->IdleTimer, TimerCancel, 0);
  k->IdleTimerSet = FALSE;
  k->IdleTimeChecks = 0;
}

VOID StartIdleTime(ScriptedKeys *k) {
  k->IdleTimeChecks = 0;
  // When SetTimer fails the flag stays FALSE: the next check tries again, and the total in
  // IdleChecks still bounds the wait.
  k->IdleTimerSet = !EFI_ERROR(gKeysBs->SetTimer(k->IdleTimer, TimerRelative, ScriptedKeys::kIdleTimeToRunOut));
  // A signal left by an earlier period is not this one's end.
  if (k->IdleTimerSet) gKeysBs->CheckEvent(k->IdleTimer);
}

// An idle check: TRUE once the reader has waited the idle time (or made the checks) after
// the last key. The time starts at the first check, not at the key, so a reader busy
// after its last key is not counted as waiting.
BOOLEAN IdleCheck(ScriptedKeys *k) {
  ++k->IdleChecks;
  if (k->IdleTimer) {
    if (!k->IdleTimerSet) {
      StartIdleTime(k);
    } else if (gKeysBs->CheckEvent(k->IdleTimer) == EFI_SUCCESS) {
      // The check that starts a period counts as its first, so with a minimum of 16 the expiry
      // must be seen by the 17th check or a later one. If only 3 checks came before it, the period
      // restarts and this check becomes number 1 of the new one.
      if (k->IdleTimeChecks >= ScriptedKeys::kMinChecksInIdleTime) return TRUE;
      StartIdleTime(k);
    }
    ++k->IdleTimeChecks;
  }
  return k->IdleChecks >= ScriptedKeys::kIdleChecksToRunOut;
}

// A key goes only to a reader that waited for it (checked or waited on a wait event since
// the last key was taken), as a person types only once the prompt is shown: a reader that
// drains the keyboard before it waits must not swallow what is meant for the prompt.
EFI_STATUS Take(ScriptedKeys *k, EFI_INPUT_KEY *Key) {
  if (k->Next >= k->Count || !k->Offered) return EFI_NOT_READY;
  k->Offered = FALSE;
  // The hook gets the index of the key about to go out, 0 for the first, because Next moves only
  // after it. The offer is already withdrawn by then.
  if (k->BeforeKey) k->BeforeKey(k->Context, k->Next);
  *Key = k->Keys[k->Next++];
  k->IdleChecks = 0;
  for (UINTN i = 0; i < ScriptedKeys::kMaxNotifies; ++i) {
    auto &n = k->Notifies[i];
    // Scan code and character must both match. The callbacks run before the reader gets its key,
    // with a zero KeyState, and do not consume it; two registrations for the same key are both
    // called.
    if (n.InUse && n.Key.ScanCode == Key->ScanCode && n.Key.UnicodeChar == Key->UnicodeChar) {
      EFI_KEY_DATA data{};
      data.Key = *Key;
      n.Function(&data);
    }
  }
  return EFI_SUCCESS;
}

// The wait events' notification: signalled while keys remain, the next key then offered. A reader that keeps waiting
// after the last key would wait for ever; it is told once through OnRunOut.
VOID EFIAPI CheckKeys(EFI_EVENT Event, VOID *Context) {
  ScriptedKeys *k = (ScriptedKeys *)Context;
  if (k->Next < k->Count) {
    k->Offered = TRUE;
    // Signalling the event from its own notification is what makes the reader's CheckEvent or
    // WaitForEvent succeed.
    gKeysBs->SignalEvent(Event);
    return;
  }
  if (!k->RanOut && IdleCheck(k)) {
    // Set before the callback, so OnRunOut is not called again if it checks the keyboard itself.
    // It runs inside the notification, at TPL_NOTIFY, and must keep to what that level allows.
    k->RanOut = TRUE;
    StopIdleTime(k);
    if (k->OnRunOut) k->OnRunOut(k->Context);
  }
}

EFI_STATUS EFIAPI ResetIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  return Take(FromIn(This), Key);
}

EFI_STATUS EFIAPI ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Data) {
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  EFI_INPUT_KEY key{};
  EFI_STATUS status = Take(FromEx(This), &key);
  if (EFI_ERROR(status)) return status;
  Data->Key = key;
  Data->KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID;
  Data->KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetStateEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_TOGGLE_STATE *State) {
  return State == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegisterEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Data,
                             EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  if (Data == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  ScriptedKeys *k = FromEx(This);
  for (UINTN i = 0; i < ScriptedKeys::kMaxNotifies; ++i) {
    auto &n = k->Notifies[i];
    if (n.InUse) continue;
    // The slot's address serves as the handle, so UnregisterEx only compares it with its own slots
    // and never follows the pointer it is given.
    n.InUse = TRUE;
    n.Key = Data->Key;
    n.Function = Function;
    *Handle = &n;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI UnregisterEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  ScriptedKeys *k = FromEx(This);
  for (UINTN i = 0; i < ScriptedKeys::kMaxNotifies; ++i) {
    if (&k->Notifies[i] == Handle && k->Notifies[i].InUse) {
      k->Notifies[i].InUse = FALSE;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

struct NamedKey {
  const char *Name;
  UINT16 Scan;
  CHAR16 Char;
};
// Used in both directions: ParseKeyScript looks up the name, KeyName the pair of codes. f2 to f9
// are counted up from SCAN_F1, as those codes are consecutive.
constexpr NamedKey kNamed[] = {
    {"up", SCAN_UP, 0},        {"down", SCAN_DOWN, 0},   {"right", SCAN_RIGHT, 0}, {"left", SCAN_LEFT, 0},
    {"home", SCAN_HOME, 0},    {"end", SCAN_END, 0},     {"ins", SCAN_INSERT, 0},  {"del", SCAN_DELETE, 0},
    {"pgup", SCAN_PAGE_UP, 0}, {"pgdn", SCAN_PAGE_DOWN, 0}, {"esc", SCAN_ESC, 0},
    {"f1", SCAN_F1, 0},        {"f2", SCAN_F1 + 1, 0},   {"f3", SCAN_F1 + 2, 0},   {"f4", SCAN_F1 + 3, 0},
    {"f5", SCAN_F1 + 4, 0},    {"f6", SCAN_F1 + 5, 0},   {"f7", SCAN_F1 + 6, 0},   {"f8", SCAN_F1 + 7, 0},
    {"f9", SCAN_F1 + 8, 0},    {"f10", SCAN_F10, 0},     {"f11", SCAN_F11, 0},     {"f12", SCAN_F12, 0},
    {"enter", 0, 0x0D},        {"space", 0, u' '},       {"tab", 0, 0x09},         {"bs", 0, 0x08},
};

// Word is not NUL-terminated, so both ends are checked. The word "f1" against the name "f12"
// leaves a '2' over in the name, and "f12" against "f1" leaves one over in the word; neither
// matches.
BOOLEAN SameWord(const CHAR8 *Word, UINTN Length, const char *Name) {
  UINTN i = 0;
  for (; i < Length && Name[i]; ++i) {
    if (Word[i] != Name[i]) return FALSE;
  }
  return i == Length && Name[i] == 0;
}

BOOLEAN IsSpace(CHAR8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Does not set the key list, its position, the notify slots or the hooks. The caller must have
// them in a valid state, for example zeroed, before a reader uses the keyboard.
EFI_STATUS InitScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices) {
  gKeysBs = BootServices;
  Keys->Protocol.Reset = ResetIn;
  Keys->Protocol.ReadKeyStroke = ReadIn;
  Keys->ProtocolEx.Reset = ResetEx;
  Keys->ProtocolEx.ReadKeyStrokeEx = ReadEx;
  Keys->ProtocolEx.SetState = SetStateEx;
  Keys->ProtocolEx.RegisterKeyNotify = RegisterEx;
  Keys->ProtocolEx.UnregisterKeyNotify = UnregisterEx;
  EFI_STATUS status = BootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckKeys, Keys,
                                                &Keys->Protocol.WaitForKey);
  if (EFI_ERROR(status)) return status;
  status = BootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckKeys, Keys, &Keys->ProtocolEx.WaitForKeyEx);
  if (EFI_ERROR(status)) {
    BootServices->CloseEvent(Keys->Protocol.WaitForKey);
    Keys->Protocol.WaitForKey = nullptr;
    return status;
  }
  Keys->IdleTimerSet = FALSE;
  Keys->IdleTimeChecks = 0;
  if (EFI_ERROR(BootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Keys->IdleTimer))) {
    Keys->IdleTimer = nullptr;
  }
  return EFI_SUCCESS;
}

VOID CloseScriptedKeys(ScriptedKeys *Keys, EFI_BOOT_SERVICES *BootServices) {
  if (Keys->Protocol.WaitForKey) BootServices->CloseEvent(Keys->Protocol.WaitForKey);
  if (Keys->ProtocolEx.WaitForKeyEx) BootServices->CloseEvent(Keys->ProtocolEx.WaitForKeyEx);
  if (Keys->IdleTimer) BootServices->CloseEvent(Keys->IdleTimer);
  // The nulls make a second call do nothing, and the cleared flag keeps a later ParseKeyScript
  // from cancelling a closed timer.
  Keys->Protocol.WaitForKey = Keys->ProtocolEx.WaitForKeyEx = Keys->IdleTimer = nullptr;
  Keys->IdleTimerSet = FALSE;
}

BOOLEAN ParseKeyScript(ScriptedKeys *Keys, const CHAR8 *Text, UINTN Length, UINTN *ErrorAt) {
  // Keys are gathered here and copied only once the whole text has parsed, so a failure leaves the
  // old script and its position in place.
  EFI_INPUT_KEY parsed[ScriptedKeys::kMaxKeys];
  UINTN count = 0;
  UINTN i = 0;
  auto add = [&](UINT16 scan, CHAR16 ch) {
    if (count >= ScriptedKeys::kMaxKeys) return FALSE;
    parsed[count].ScanCode = scan;
    parsed[count].UnicodeChar = ch;
    ++count;
    return TRUE;
  };
  while (i < Length) {
    CHAR8 c = Text[i];
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < Length && Text[i] != '\n') ++i;
      continue;
    }
    UINTN start = i;
    BOOLEAN ok = TRUE;
    if (c == '"' || c == '\'') {
      UINTN end = i + 1;
      while (end < Length && Text[end] != c && Text[end] != '\n') ++end;
      // Refuses a missing closing quote, an empty text, and single quotes around anything but one
      // character. With i at 0, 'y' closes at 2 and passes, while 'yz' closes at 3 and fails.
      // There is no escape, so an apostrophe is written "'".
      if (end >= Length || Text[end] != c || end == i + 1 || (c == '\'' && end != i + 2)) {
        ok = FALSE;
      } else {
        for (UINTN j = i + 1; j < end && ok; ++j) ok = add(0, (CHAR16)(UINT8)Text[j]);
        i = end + 1;
      }
    } else {
      UINTN end = i;
      while (end < Length && !IsSpace(Text[end]) && Text[end] != '#') ++end;
      ok = FALSE;
      for (const NamedKey &k : kNamed) {
        if (SameWord(Text + i, end - i, k.Name)) {
          ok = add(k.Scan, k.Char);
          break;
        }
      }
      i = end;
    }
    if (!ok) {
      if (ErrorAt) *ErrorAt = start;
      return FALSE;
    }
  }
  for (UINTN j = 0; j < count; ++j) Keys->Keys[j] = parsed[j];
  Keys->Count = count;
  Keys->Next = 0;
  Keys->IdleChecks = 0;
  StopIdleTime(Keys);  // the idle time runs only with no key left: new keys end it
  Keys->RanOut = FALSE;
  Keys->Offered = FALSE;
  return TRUE;
}

VOID KeyName(const EFI_INPUT_KEY &Key, CHAR8 Out[16]) {
  for (const NamedKey &k : kNamed) {
    if (k.Scan == Key.ScanCode && k.Char == Key.UnicodeChar) {
      UINTN n = 0;
      for (; k.Name[n] && n < 15; ++n) Out[n] = k.Name[n];
      Out[n] = 0;
      return;
    }
  }
  CHAR16 c = Key.UnicodeChar;
  Out[0] = '\'';
  Out[1] = (c >= 0x20 && c < 0x7F) ? (CHAR8)c : '?';
  Out[2] = '\'';
  Out[3] = 0;
}

}  // namespace platform
