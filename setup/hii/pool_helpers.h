// Small pool helpers of the setup driver.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Frees *Pointer when it is set and clears it; a NULL Pointer is ignored.
VOID FreeAndClear(VOID **Pointer);
// A zero-filled pool buffer into *Pointer, which must be NULL (EFI_INVALID_PARAMETER, as
// for a size of 0); EFI_OUT_OF_RESOURCES leaves it NULL.
EFI_STATUS AllocateInto(VOID **Pointer, UINTN Size);
// Copies min(DestinationSize, SourceSize) bytes when both are non-zero, Source is set and
// the two differ; otherwise nothing.
VOID CopyBounded(VOID *Destination, UINTN DestinationSize, const VOID *Source, UINTN SourceSize);
// ASCII format into an ASCII buffer of Size characters; the number of characters written.
UINTN EFIAPI FormatAscii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);

// FreeAndClear for any pointer type.
template <class T>
inline VOID FreeAndClear(T **Pointer) {
  FreeAndClear(reinterpret_cast<VOID **>(Pointer));
}

}  // namespace setup
