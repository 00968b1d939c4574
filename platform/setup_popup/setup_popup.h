// Stand-in for the platform's setup pop-up service: each message box is recorded (title,
// lines in order with their kinds, buttons) and answered from a script: the status to
// return and the button chosen. Texts are kept cut to the record's capacity. Freestanding:
// the same code runs in the simulation and inside real firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/setup_popup.h"

namespace platform {

struct PopupRecord {
  static constexpr UINTN kMaxLines = 16;
  static constexpr UINTN kMaxButtons = 4;
  static constexpr UINTN kTextChars = 160;
  CHAR16 Title[kTextChars];
  BOOLEAN TitleNull;
  CHAR16 Lines[kMaxLines][kTextChars];
  UINT8 LineKinds[kMaxLines];
  UINTN LineCount;  // lines up to the NULL slot, also those beyond kMaxLines
  CHAR16 Buttons[kMaxButtons][kTextChars];
  UINTN ButtonCount;
};

struct SetupPopupService {
  static constexpr UINTN kMaxRecords = 32;
  // Lines and buttons read per call at most: a longer array counts as unterminated.
  static constexpr UINTN kMaxScan = 64;

  SetupPopupProtocol Protocol;
  EFI_HANDLE Handle;
  PopupRecord Records[kMaxRecords];  // the first kMaxRecords message boxes
  UINTN Count;                       // every message box, also those beyond the array
  EFI_STATUS Answer;                 // returned by the next message boxes
  UINTN Refused;                     // calls refused for bad arguments
};

SetupPopupService &SetupPopupInstance();
VOID ResetSetupPopup();
EFI_STATUS InstallSetupPopup(EFI_BOOT_SERVICES *BootServices);

}  // namespace platform
