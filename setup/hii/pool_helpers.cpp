/*
 * Wraps pool allocation, freeing, copying and formatting so that unusable arguments are turned
 * away before the pool or memory is touched.
 */
#include "setup/hii/pool_helpers.h"

#include "common/pool.h"
#include "common/print.h"
#include "common/strings.h"

namespace setup {

VOID FreeAndClear(VOID **Pointer) {
  if (Pointer == nullptr || *Pointer == nullptr) return;
  PoolFree(*Pointer);
  *Pointer = nullptr;
}

EFI_STATUS AllocateInto(VOID **Pointer, UINTN Size) {
  // A pointer already set is refused because overwriting it would lose the buffer it holds.
  if (Pointer == nullptr || *Pointer != nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  *Pointer = PoolAllocZero(Size);
  return *Pointer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID CopyBounded(VOID *Destination, UINTN DestinationSize, const VOID *Source, UINTN SourceSize) {
  // Destination is not checked for null; the caller must supply it when both sizes are non-zero.
  if (DestinationSize == 0 || SourceSize == 0 || Source == nullptr || Destination == Source) return;
  MemCopy(Destination, Source, DestinationSize < SourceSize ? DestinationSize : SourceSize);
}

UINTN EFIAPI FormatAscii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  UINTN n = FormatCore(Buffer, Size, 0, Format, args);
  EFI_VA_END(args);
  return n;
}

}  // namespace setup
