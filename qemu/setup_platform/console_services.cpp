// The platform's pop-up service and password dialog as the setup harness offers them inside
// the firmware: drawn on whatever console gST holds (during a scripted browser session, the
// recording screen, so they show in the captured screens) and answered from its keyboard
// (platform/console/console_dialogs.h). Entries are echoed as '*' and never reported.
#include "common/globals.h"
#include "common/pool.h"
#include "platform/console/console_dialogs.h"
#include "qemu/setup_platform/harness_steps.h"
#include "uefi/platform/password_dialog.h"
#include "uefi/platform/setup_popup.h"

namespace harness {
namespace {

constexpr UINTN kMaxLines = 16;  // lines read from a caller's array at most

ConsoleServiceCounts gCounts;
SetupPopupProtocol gPopup;
PASSWORD_DIALOG_PROTOCOL gDialog;

EFI_STATUS EFIAPI PopupMessageBox(const CHAR16 *Title, VOID *, PopupLine **Lines, PopupButton **Buttons, VOID *,
                                  BOOLEAN, BOOLEAN, UINT16, UINT64 *Selection, UINT8, UINT16, BOOLEAN) {
  if (Lines == nullptr || Buttons == nullptr || Buttons[0] == nullptr || Selection == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *texts[kMaxLines];
  UINTN n = 0;
  for (; n < kMaxLines && Lines[n] != nullptr; ++n) texts[n] = Lines[n]->Text ? Lines[n]->Text : u"";
  if (n == kMaxLines && Lines[n] != nullptr) return EFI_INVALID_PARAMETER;  // unterminated as far as we read
  gCounts.MessageBoxes++;
  BOOLEAN entered = platform::ConsoleMessageBox(Title ? Title : u"", texts, n, Buttons[0]->Text);
  *Selection = Buttons[0]->Value;
  return entered ? EFI_SUCCESS : EFI_ABORTED;
}

EFI_STATUS EFIAPI PromptPassword(const CHAR16 *Title, UINT8 Masked, const CHAR16 *const *PromptLines,
                                 UINT8 PromptLineCount, UINT16 MaxLength, UINT16 *Length, CHAR16 **Entry) {
  if (Length == nullptr || Entry == nullptr) return EFI_INVALID_PARAMETER;
  *Entry = nullptr;
  *Length = 0;
  if (MaxLength > kPasswordDialogMaxCharacters) MaxLength = kPasswordDialogMaxCharacters;
  gCounts.Prompts++;
  const CHAR16 *prompt = PromptLines != nullptr && PromptLineCount > 0 && PromptLines[0] ? PromptLines[0]
                         : Title                                                         ? Title
                                                                                         : u"";
  CHAR16 *buffer = (CHAR16 *)PoolAllocZero(kPasswordDialogEntryBytes);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  if (!platform::ConsoleReadLine(prompt, Masked != 0, buffer, MaxLength)) {
    PoolFree(buffer);  // ConsoleReadLine left it zeroed
    return EFI_ABORTED;
  }
  UINT16 n = 0;
  while (n < MaxLength && buffer[n]) ++n;
  if (n == 0) {
    PoolFree(buffer);
    return EFI_SUCCESS;
  }
  *Length = n;
  *Entry = buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowMessageList(const CHAR16 *Title, UINT8 LineCount, const CHAR16 *const *Lines, UINT8 ButtonCount,
                                  const CHAR16 *const *Buttons, UINT16, UINT8 *Selected) {
  if (LineCount > 0 && Lines == nullptr) return EFI_INVALID_PARAMETER;
  gCounts.MessageLists++;
  const CHAR16 *button = ButtonCount > 0 && Buttons != nullptr && Buttons[0] ? Buttons[0] : u"OK";
  BOOLEAN entered = platform::ConsoleMessageBox(Title ? Title : u"", Lines, LineCount, button);
  if (Selected != nullptr) *Selected = 0;
  return entered ? EFI_SUCCESS : EFI_ABORTED;
}

}  // namespace

EFI_STATUS InstallConsoleServices() {
  gPopup = SetupPopupProtocol{};
  gPopup.MessageBox = PopupMessageBox;
  gDialog.PromptPassword = PromptPassword;
  gDialog.ShowMessageList = ShowMessageList;
  EFI_HANDLE handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&handle, &SetupPopupProtocolGuid, &gPopup, &PasswordDialogProtocolGuid,
                                                &gDialog, nullptr);
}

const ConsoleServiceCounts &ConsoleServices() { return gCounts; }

}  // namespace harness
