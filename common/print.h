// The print engine shared by both drivers.
#pragma once

#include "uefi/base.h"

// FormatCore options.
#define FORMAT_OUTPUT_UCS2 0x1u  // else ASCII output
#define FORMAT_FORMAT_UCS2 0x2u  // else ASCII format string
#define FORMAT_COUNT_ONLY 0x4u   // write nothing, return the full length

#define FORMAT_MAX_CHARACTERS 1000000u

// Returns the number of characters produced, without the terminating NUL.
UINTN FormatCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, EFI_VA_LIST Args);

// Capacity = BufferSize / 2; UCS-2 output and format.
UINTN EFIAPI FormatUcs2(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);

// The engine used by itself for the 38-character texts of %g, %t and %r.
UINTN EFIAPI FormatAsciiValue(CHAR8 *Buffer, UINTN Capacity, UINT32 Options, const CHAR8 *Format, ...);
