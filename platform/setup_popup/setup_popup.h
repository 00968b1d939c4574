// Stand-in for the platform's setup pop-up service: each message box is recorded (title,
// lines in order with their kinds, buttons) and answered from a script: the status to
// return and the button chosen. Each text-editor dialog is recorded the same way (its
// lines, the field's maximum length) and answered with the next scripted entry, as the
// user would type it; with none left the user pressed Escape (EFI_ABORTED). The field
// takes no more than its maximum length unless a test turns that off. Texts are kept cut
// to the record's capacity. Freestanding: the same code runs in the simulation and
// inside real firmware.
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

struct DialogRecord {
  static constexpr UINTN kMaxLines = 16;
  static constexpr UINTN kTextChars = 160;
  CHAR16 Lines[kMaxLines][kTextChars];
  UINT8 LineKinds[kMaxLines];
  UINTN LineCount;  // lines up to the NULL slot, also those beyond kMaxLines
  UINT16 MaxLength;
  BOOLEAN TextEmpty;  // the field's initial text was empty (or NULL)
};

struct DialogEntry {
  static constexpr UINTN kMaxChars = 300;
  EFI_STATUS Status;  // what the dialog returns; the text only on EFI_SUCCESS
  CHAR16 Text[kMaxChars + 1];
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

  static constexpr UINTN kMaxEntries = 16;
  DialogRecord Dialogs[kMaxRecords];  // the first kMaxRecords dialogs
  UINTN DialogCount;                  // every dialog, also those beyond the array
  DialogEntry Entries[kMaxEntries];   // typed in order
  UINTN EntryCount;
  UINTN NextEntry;
  BOOLEAN HonourMaxLength;            // default TRUE: the field stops taking keys at MaxLength
  UINTN EntryFailures;                // entries that could not be allocated
};

// The user's next entry in a text-editor dialog (cut to DialogEntry::kMaxChars); FALSE
// when the script is full.
BOOLEAN ScriptDialogEntry(const CHAR16 *Text, EFI_STATUS Status = EFI_SUCCESS);

SetupPopupService &SetupPopupInstance();
VOID ResetSetupPopup();
EFI_STATUS InstallSetupPopup(EFI_BOOT_SERVICES *BootServices);

}  // namespace platform
