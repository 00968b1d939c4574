// The companion updater: a driver of the platform's firmware volume that the camera driver
// loads and starts to write companion sub-images through the firmware-management protocol.
#pragma once

#include "uefi/base.h"

// Its file in the firmware volume.
inline constexpr EFI_GUID CompanionUpdaterFileGuid = {
    0x39ec181a, 0x11bf, 0x6f06, {0x85, 0x5b, 0x62, 0xcd, 0x65, 0x32, 0x56, 0x9c}};
// The type of the sub-images it takes, and the ImageTypeId of its image descriptor.
inline constexpr EFI_GUID CompanionImageTypeGuid = {
    0xb58cfc31, 0x3a86, 0x6286, {0xa6, 0x20, 0xf2, 0xa1, 0xc6, 0xc0, 0x3a, 0xc2}};
