/*
 * Fetches a variable in two calls, one to learn its size and one to fill a buffer of that size.
 */
#include "common/variable.h"

#include "common/globals.h"
#include "common/pool.h"

EFI_STATUS GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size != nullptr) *Size = 0;

  UINTN size = 0;
  EFI_STATUS status = gRT->GetVariable(Name, Guid, nullptr, &size, nullptr);
  // Any other status, even a success, ends here with Buffer still NULL.
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  VOID *buffer = PoolAlloc(size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  status = gRT->GetVariable(Name, Guid, nullptr, &size, buffer);
  if (EFI_ERROR(status)) {
    PoolFree(buffer);
    return status;
  }
  *Buffer = buffer;
  if (Size != nullptr) *Size = size;
  return status;
}
