// The text editor behind the manufacturing-data and tag questions: one UCS-2 field of a
// store's browser copy edited in the platform's input dialog.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The longest line the editor shows; a longer current setting is cut into pieces.
inline constexpr UINTN kEditorLineChars = 90;

// Shows Title, the field's current text and (ShowClearHint) the clear hint, then edits
// Field (Capacity characters, terminator included) with the user's entry: a single blank
// clears it, a zero-length entry leaves it, any other entry replaces it, cut to
// Capacity - 1 characters. EFI_BAD_BUFFER_SIZE for a NULL title; EFI_INVALID_PARAMETER
// for a NULL field or a capacity below 2; EFI_OUT_OF_RESOURCES when a line cannot be
// built; the lookup's status without the pop-up service; else the dialog's status.
EFI_STATUS EditText(CHAR16 *Field, UINT16 Capacity, const CHAR16 *Title, UINT8 ShowClearHint);

}  // namespace setup
