// The print engine shared by both drivers.
//
// Its format language differs from the C library's: hexadecimal is upper-case for both
// %x and %X, %X and %p zero-pad to the width, %a is an ASCII string, %s and %S are UCS-2
// strings, %g a GUID, %t an EFI_TIME, %r a status name, ',' groups decimal digits, and
// a line feed in the format becomes carriage return + line feed.
//
// Every argument occupies one 64-bit slot: integers without 'l' are truncated to 32
// bits, so 64-bit values (%lx, %ld, %p, %r, '*' widths) must be passed as 64-bit types.
#pragma once

#include "uefi/base.h"

// FormatCore options.
#define FORMAT_OUTPUT_UCS2 0x1u  // else ASCII output
#define FORMAT_FORMAT_UCS2 0x2u  // else ASCII format string
#define FORMAT_COUNT_ONLY 0x4u   // write nothing, return the full length

// Largest accepted capacity and longest accepted format, in characters.
#define FORMAT_MAX_CHARACTERS 1000000u

// Writes at most Capacity - 1 characters and a NUL of the output width; returns the number
// stored, or with FORMAT_COUNT_ONLY the number the whole format produces (Buffer unused).
// Returns 0 and writes nothing for a NULL format, a NULL buffer or zero capacity when
// writing, a capacity above FORMAT_MAX_CHARACTERS or a longer format.
UINTN FormatCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, EFI_VA_LIST Args);

// Capacity = BufferSize / 2; UCS-2 output and format.
UINTN EFIAPI FormatUcs2(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);

// The engine used by itself for the 38-character texts of %g, %t and %r: ASCII output
// and format; only FORMAT_COUNT_ONLY of Options applies.
UINTN EFIAPI FormatAsciiValue(CHAR8 *Buffer, UINTN Capacity, UINT32 Options, const CHAR8 *Format, ...);
