// Whole-variable reads shared by both drivers.
#pragma once

#include "uefi/uefi.h"

// Reads a whole variable into a new pool buffer that the caller frees. Buffer is always
// set (NULL on any failure); Size, which may be NULL, receives the size read on success
// and 0 otherwise. Returns the status of the first GetVariable when it is not
// EFI_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES when the buffer cannot be allocated, else
// the status of the second read.
EFI_STATUS GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);
