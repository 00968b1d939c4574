// Bounded UCS-2 and ASCII string operations of the setup driver. Bounds count characters,
// terminator included; the copying operations report a status and write nothing on error.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The largest bound any of these operations accepts; callers meaning "the whole string"
// pass it.
inline constexpr UINTN kMaxStringCharacters = 1000000;

// 0 for NULL, an empty string or a bound of 0; else the index of the first NUL below the
// bound, or the bound itself. (The UCS-2 form is the shared StrLenBounded.)
UINTN AsciiLenBounded(const CHAR8 *String, UINTN Bound);

// Status order of the three: EFI_INVALID_PARAMETER (NULL argument, bound 0 or above
// kMaxStringCharacters); for the append, EFI_BAD_BUFFER_SIZE when Destination has no NUL
// within Bound; EFI_BUFFER_TOO_SMALL when the source with its NUL does not fit;
// EFI_ACCESS_DENIED when the destination area overlaps the source text and its NUL.
EFI_STATUS WideStrCopy(CHAR16 *Destination, UINTN Bound, const CHAR16 *Source);
EFI_STATUS WideStrAppend(CHAR16 *Destination, UINTN Bound, const CHAR16 *Source);
// Each byte zero-extended to 16 bits; the destination area is Bound * 2 bytes.
EFI_STATUS AsciiToWide(const CHAR8 *Source, CHAR16 *Destination, UINTN Bound);

// 0 when Count is 0 or the first Count characters agree (a NUL in both ends the
// comparison); else the difference of the first differing characters as signed bytes.
INTN AsciiCompareN(const CHAR8 *First, const CHAR8 *Second, UINTN Count);

// The first "OFFSET" in a configuration string, or NULL (also for NULL, and for a text
// with no NUL within kMaxStringCharacters).
const CHAR16 *FindOffsetKeyword(const CHAR16 *String);

}  // namespace setup
