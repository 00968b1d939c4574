/*
 * Records message boxes in a static service and answers them at once, without showing anything.
 * MessageBox fills the next free record and advances Count as its last step, so a refused call
 * leaves no counted record. ResetSetupPopup must run before the protocol is used, and
 * InstallSetupPopup does so itself.
 */
#include "platform/setup_popup/setup_popup.h"

namespace platform {

static SetupPopupService gPopup;

SetupPopupService &SetupPopupInstance() { return gPopup; }

static VOID CopyText(CHAR16 *Dst, const CHAR16 *Src) {
  UINTN i = 0;
  // A null Src gives an empty string, and longer texts are cut to 159 characters plus the
  // terminator.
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
  // Once the array is full, the call works on a throwaway record, so checks, count and answer stay
  // the same.
  PopupRecord &r = gPopup.Count < SetupPopupService::kMaxRecords ? gPopup.Records[gPopup.Count] : scratch;
  // The slot may hold remains of a call that was refused halfway, so it is cleared first.
  r = PopupRecord{};
  r.TitleNull = Title == nullptr;
  CopyText(r.Title, Title);
  UINTN n = 0;
  // Counts past kMaxLines without storing: 20 lines give a LineCount of 20 and 16 kept texts.
  for (; n < SetupPopupService::kMaxScan && Lines[n] != nullptr; ++n) {
    if (n < PopupRecord::kMaxLines) {
      r.LineKinds[n] = Lines[n]->Kind;
      CopyText(r.Lines[n], Lines[n]->Text);
    }
  }
  // No NULL among the first 64 slots, so the array is taken as unterminated.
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

VOID ResetSetupPopup() {
  gPopup = SetupPopupService{};
  gPopup.Protocol.MessageBox = MessageBox;
  gPopup.Answer = EFI_SUCCESS;
}

EFI_STATUS InstallSetupPopup(EFI_BOOT_SERVICES *BootServices) {
  ResetSetupPopup();
  return BootServices->InstallProtocolInterface(&gPopup.Handle, &SetupPopupProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &gPopup.Protocol);
}

}  // namespace platform
