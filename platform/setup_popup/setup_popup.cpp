#include "platform/setup_popup/setup_popup.h"

namespace platform {

static SetupPopupService gPopup;
static EFI_BOOT_SERVICES *gPopupBootServices;

SetupPopupService &SetupPopupInstance() { return gPopup; }

static VOID CopyText(CHAR16 *Dst, const CHAR16 *Src) {
  UINTN i = 0;
  for (; Src != nullptr && i + 1 < PopupRecord::kTextChars && Src[i] != 0; ++i) Dst[i] = Src[i];
  Dst[i] = 0;
}

static EFI_STATUS EFIAPI MessageBox(const CHAR16 *Title, VOID *Reserved1, PopupLine **Lines, PopupButton **Buttons,
                                    VOID *Reserved2, BOOLEAN Flag1, BOOLEAN Flag2, UINT16 Arg1, UINT64 *Selection,
                                    UINT8 Arg2, UINT16 Arg3, BOOLEAN Flag3) {
  (void)Reserved1, (void)Reserved2, (void)Flag1, (void)Flag2, (void)Arg1, (void)Arg2, (void)Arg3, (void)Flag3;
  if (Lines == nullptr || Buttons == nullptr || Buttons[0] == nullptr || Selection == nullptr) {
    gPopup.Refused++;
    return EFI_INVALID_PARAMETER;
  }
  PopupRecord scratch;
  PopupRecord &r = gPopup.Count < SetupPopupService::kMaxRecords ? gPopup.Records[gPopup.Count] : scratch;
  r = PopupRecord{};
  r.TitleNull = Title == nullptr;
  CopyText(r.Title, Title);
  UINTN n = 0;
  for (; n < SetupPopupService::kMaxScan && Lines[n] != nullptr; ++n) {
    if (n < PopupRecord::kMaxLines) {
      r.LineKinds[n] = Lines[n]->Kind;
      CopyText(r.Lines[n], Lines[n]->Text);
    }
  }
  if (n == SetupPopupService::kMaxScan) {
    gPopup.Refused++;
    return EFI_INVALID_PARAMETER;
  }
  r.LineCount = n;
  // Setup passes one button; the array is read no further than that and kMaxButtons.
  r.ButtonCount = 1;
  CopyText(r.Buttons[0], Buttons[0]->Text);
  gPopup.Count++;
  *Selection = Buttons[0]->Value;
  return gPopup.Answer;
}

static EFI_STATUS EFIAPI InputDialog(const CHAR16 *Text, UINTN Arg1, PopupLine **Lines, UINTN Arg2,
                                     UINT16 MaxLength, UINT16 *Length, CHAR16 **Entry) {
  (void)Arg1, (void)Arg2;
  if (Lines == nullptr || Length == nullptr || Entry == nullptr) {
    gPopup.Refused++;
    return EFI_INVALID_PARAMETER;
  }
  DialogRecord scratch;
  DialogRecord &r = gPopup.DialogCount < SetupPopupService::kMaxRecords ? gPopup.Dialogs[gPopup.DialogCount] : scratch;
  r = DialogRecord{};
  UINTN n = 0;
  for (; n < SetupPopupService::kMaxScan && Lines[n] != nullptr; ++n) {
    if (n < DialogRecord::kMaxLines) {
      r.LineKinds[n] = Lines[n]->Kind;
      UINTN i = 0;
      for (const CHAR16 *t = Lines[n]->Text; t != nullptr && i + 1 < DialogRecord::kTextChars && t[i] != 0; ++i)
        r.Lines[n][i] = t[i];
      r.Lines[n][i] = 0;
    }
  }
  if (n == SetupPopupService::kMaxScan) {
    gPopup.Refused++;
    return EFI_INVALID_PARAMETER;
  }
  r.LineCount = n;
  r.MaxLength = MaxLength;
  r.TextEmpty = Text == nullptr || Text[0] == 0;
  gPopup.DialogCount++;

  if (gPopup.NextEntry >= gPopup.EntryCount) return EFI_ABORTED;
  const DialogEntry &e = gPopup.Entries[gPopup.NextEntry++];
  if (e.Status != EFI_SUCCESS) return e.Status;
  UINTN length = 0;
  while (length < DialogEntry::kMaxChars && e.Text[length] != 0) ++length;
  if (gPopup.HonourMaxLength && length > MaxLength) length = MaxLength;
  CHAR16 *copy = nullptr;
  if (gPopupBootServices == nullptr ||
      gPopupBootServices->AllocatePool(EfiBootServicesData, (length + 1) * sizeof(CHAR16),
                                       reinterpret_cast<VOID **>(&copy)) != EFI_SUCCESS) {
    gPopup.EntryFailures++;
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN i = 0; i < length; ++i) copy[i] = e.Text[i];
  copy[length] = 0;
  *Length = static_cast<UINT16>(length);
  *Entry = copy;
  return EFI_SUCCESS;
}

BOOLEAN ScriptDialogEntry(const CHAR16 *Text, EFI_STATUS Status) {
  if (gPopup.EntryCount >= SetupPopupService::kMaxEntries) return FALSE;
  DialogEntry &e = gPopup.Entries[gPopup.EntryCount++];
  e = DialogEntry{};
  e.Status = Status;
  UINTN i = 0;
  for (; Text != nullptr && i < DialogEntry::kMaxChars && Text[i] != 0; ++i) e.Text[i] = Text[i];
  e.Text[i] = 0;
  return TRUE;
}

VOID ResetSetupPopup() {
  gPopup = SetupPopupService{};
  gPopup.Protocol.MessageBox = MessageBox;
  gPopup.Protocol.InputDialog = InputDialog;
  gPopup.Answer = EFI_SUCCESS;
  gPopup.HonourMaxLength = TRUE;
}

EFI_STATUS InstallSetupPopup(EFI_BOOT_SERVICES *BootServices) {
  ResetSetupPopup();
  gPopupBootServices = BootServices;
  return BootServices->InstallProtocolInterface(&gPopup.Handle, &SetupPopupProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &gPopup.Protocol);
}

}  // namespace platform
