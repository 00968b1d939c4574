// Memory and string routines shared by both drivers.
#pragma once

#include "uefi/base.h"

// 0 for NULL or empty; the index of the first NUL below Bound, else Bound.
UINTN StrLenBounded(const CHAR16 *String, UINTN Bound);
// StrLenBounded with a bound of 1,000,000.
UINTN StrLength(const CHAR16 *String);
// 0 for NULL; the length up to 1,000,000; 1,000,001 when no NUL is in the first 1,000,001.
UINTN AsciiLength(const CHAR8 *String);
// The text itself for an empty pattern, else the first place where the whole pattern
// occurs, or NULL (also when either is NULL).
const CHAR16 *StrFind(const CHAR16 *Text, const CHAR16 *Pattern);

// Overlap-safe; copies nothing when Length is 0 or both are the same place.
VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length);
VOID *MemZero(VOID *Buffer, UINTN Length);
