// Stand-in for the platform's password dialog (uefi/platform/password_dialog.h). Nobody
// types here: each prompt takes the next scripted entry, and every prompt and message
// list is recorded (titles and texts, never the entries) for tests and for the demo,
// which draws them as text through the observers. Freestanding; uses gBS.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/password_dialog.h"

namespace platform {

inline constexpr UINTN kDialogTextChars = 160;
inline constexpr UINTN kDialogMaxLines = 10;

struct ScriptedEntry {
  EFI_STATUS Status;   // anything but EFI_SUCCESS is returned as it is (EFI_ABORTED: Escape)
  BOOLEAN Nothing;     // Enter on an empty box: EFI_SUCCESS with a NULL entry
  CHAR16 Keys[64];     // what is typed; the dialog takes no more than it was asked for
};

struct DialogPrompt {
  CHAR16 Title[kDialogTextChars];
  CHAR16 Prompt[kDialogTextChars];
  UINT8 Masked;
  UINT8 PromptLineCount;
  UINT16 MaxLength;    // as asked for
  UINT16 Taken;        // characters handed back
  EFI_STATUS Status;
};

struct DialogMessage {
  CHAR16 Title[kDialogTextChars];
  UINT8 LineCount;     // as passed
  CHAR16 Lines[kDialogMaxLines][kDialogTextChars];
  UINT8 ButtonCount;
  CHAR16 Button[kDialogTextChars];
};

typedef VOID (*DialogPromptObserver)(const DialogPrompt &Prompt, VOID *Context);
typedef VOID (*DialogMessageObserver)(const DialogMessage &Message, VOID *Context);

struct PasswordDialog {
  static constexpr UINTN kMaxScript = 32;
  static constexpr UINTN kMaxRecords = 64;

  PASSWORD_DIALOG_PROTOCOL Protocol;
  EFI_HANDLE Handle;

  ScriptedEntry Script[kMaxScript];
  UINTN ScriptCount;
  UINTN ScriptNext;

  DialogPrompt Prompts[kMaxRecords];  // the first kMaxRecords
  UINTN PromptCount;                  // all
  DialogMessage Messages[kMaxRecords];
  UINTN MessageCount;

  DialogPromptObserver OnPrompt;
  DialogMessageObserver OnMessage;
  VOID *ObserverContext;
};

PasswordDialog &PasswordDialogInstance();
// Clears the script and the records and fills the protocol table.
VOID ResetPasswordDialog();
EFI_STATUS InstallPasswordDialog();

// Script: the next prompt gets Keys typed and Enter; NULL or "" means Enter alone.
BOOLEAN ScriptPasswordEntry(const CHAR16 *Keys);
// The next prompt ends with this status (EFI_ABORTED for Escape).
BOOLEAN ScriptPasswordStatus(EFI_STATUS Status);
// Entries not yet taken.
UINTN ScriptedEntriesLeft();

}  // namespace platform
