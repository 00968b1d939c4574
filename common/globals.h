// Tables bound by a driver's entry point. Each deliverable carries its own copy.
#pragma once

#include "uefi/uefi.h"

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Binds the three pointers from a system table (entry points call this first).
VOID BindSystemTable(EFI_SYSTEM_TABLE *SystemTable);
