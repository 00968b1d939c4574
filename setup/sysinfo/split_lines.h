// Texts too long for one row of the page, split over rows that are set directly in the
// string packages; the number of rows in use goes to "SetupMemFlags" for the forms.
#pragma once

#include "uefi/uefi.h"

namespace setup {

inline constexpr UINTN kRowCharacters = 50;
inline constexpr UINTN kFeatureByteRows = 5;

// Byte 0 of "SetupMemFlags" = 1 when Text is longer than one row: then its second half
// (from character ceil(length / 2) on) goes to SecondItem and its first half to FirstItem.
VOID SplitIntoTwoLines(const CHAR16 *Text, UINT32 FirstItem, UINT32 SecondItem);

// Byte 1 of "SetupMemFlags" = the number of rows (1 to 5) for Text cut into pieces of
// nearly equal length, the first ones one character longer; piece k goes to Items[k].
VOID SplitIntoLines(const CHAR16 *Text, const UINT32 Items[kFeatureByteRows]);

}  // namespace setup
