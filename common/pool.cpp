/*
 * Wraps the boot-services allocators so that a failure comes back as a null pointer instead of a
 * status. Allocation goes through gBS, so BindSystemTable must have run first.
 */
#include "common/pool.h"

#include "common/globals.h"
#include "common/strings.h"

VOID *PoolAlloc(UINTN Size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  return buffer;
}

VOID *PoolAllocZero(UINTN Size) {
  VOID *buffer = PoolAlloc(Size);
  if (buffer != nullptr) MemZero(buffer, Size);
  return buffer;
}

VOID *PoolAllocCopy(UINTN Size, const VOID *Source) {
  VOID *buffer = PoolAlloc(Size);
  if (buffer != nullptr) MemCopy(buffer, Source, Size);
  return buffer;
}

VOID PoolFree(VOID *Buffer) {
  // Callers free on every path, including those where nothing was allocated.
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}

VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *buffer = PoolAllocZero(NewSize);
  if (buffer == nullptr) return nullptr;  // the old buffer stays the caller's
  if (OldBuffer != nullptr) {
    // Growing from 4 to 10 bytes copies 4 and leaves 6 zero; shrinking from 6 to 3 copies 3.
    MemCopy(buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    PoolFree(OldBuffer);
  }
  return buffer;
}

VOID *PageAllocOne() {
  // AllocateAnyPages ignores the address passed in and only writes the result there.
  EFI_PHYSICAL_ADDRESS address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address))) return nullptr;
  return (VOID *)(UINTN)address;
}
