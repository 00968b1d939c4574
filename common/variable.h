#pragma once

#include "uefi/uefi.h"

// Reads a whole variable into a new pool buffer that the caller frees. Size may be NULL.
EFI_STATUS GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);
