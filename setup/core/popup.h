// Message pop-ups of the question handlers, drawn by the platform's SetupPopupProtocol
// from string IDs of the message-string list.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Shows a message box: TitleId, LineCount further string-ID arguments (one per line) and
// one button, ButtonId, or when that is 0 the string ID that follows the lines. A line
// whose string or record is missing ends the lines there. EFI_INVALID_PARAMETER for no
// lines; EFI_NOT_FOUND without the service or the button's text; EFI_OUT_OF_RESOURCES;
// else the message box's status.
EFI_STATUS EFIAPI ShowMessage(EFI_STRING_ID TitleId, EFI_STRING_ID ButtonId, UINTN LineCount, ...);

// Forgets the cached pop-up service (a new boot starts here).
VOID ResetPopupService();

}  // namespace setup
