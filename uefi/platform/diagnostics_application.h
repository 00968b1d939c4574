// The platform's diagnostics application: a UEFI application in the setup driver's
// firmware volume, known by its file name.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID DiagnosticsApplicationFileGuid = {
    0xaf8898c9, 0x9b92, 0x4556, {0x83, 0x18, 0xe4, 0x25, 0xc9, 0xde, 0x0a, 0x65}};
