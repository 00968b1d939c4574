// Memory and string routines shared by both drivers.
#pragma once

#include "uefi/base.h"

UINTN StrLenBounded(const CHAR16 *String, UINTN Bound);
UINTN StrLength(const CHAR16 *String);
UINTN AsciiLength(const CHAR8 *String);
const CHAR16 *StrFind(const CHAR16 *Text, const CHAR16 *Pattern);

// Overlap-safe; copies nothing when Length is 0 or both are the same place.
VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length);
VOID *MemZero(VOID *Buffer, UINTN Length);
