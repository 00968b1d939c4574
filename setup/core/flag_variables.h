// The volatile variables whose bytes the setup forms test as hidden flag questions,
// written at start, and the end-of-DXE refresh of "PlatformSupport".
#pragma once

#include "uefi/uefi.h"

namespace setup {

// "PlatformSupport" from the capability record and the platform-state message; 39 zero
// bytes when the record cannot be read.
VOID WritePlatformSupport();
// "SetupMiscMemFlags", "SetupMemFlags", "SecurityMemFlags" and the four display variables.
VOID WriteFlagVariables();

// End-of-DXE notification: bytes 31 and 36 of "PlatformSupport" from a fresh capability
// record; runs once and closes its event.
VOID EFIAPI RefreshPlatformSupport(EFI_EVENT Event, VOID *Context);

}  // namespace setup
