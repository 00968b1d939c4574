// SystemInfoReadyProtocol: installed by the platform once SMBIOS and processor data can be
// read; only its installation matters (no interface).
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SystemInfoReadyProtocolGuid = {
    0x769ecfd6, 0xaa42, 0x4de4, {0x84, 0x1c, 0xe7, 0x74, 0xb7, 0x9d, 0x55, 0xbd}};
