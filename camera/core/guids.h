// GUIDs only this driver names: its update class, its string package list and its camera
// sub-image type. Those the platform shares (its services, the triggers and signals, the
// key and companion files, the "Camera" variable) are in uefi/platform/.
#pragma once

#include "uefi/base.h"

namespace camera {

inline constexpr EFI_GUID CameraFwClassGuid = {
    0x5e2f1989, 0x8b49, 0x4f4e, {0x8a, 0x55, 0x5a, 0x80, 0x69, 0xc6, 0x7c, 0xd4}};
inline constexpr EFI_GUID CameraStringPackageListGuid = {
    0xf78a1dac, 0xfc61, 0x9697, {0xa3, 0x2b, 0x9a, 0xa6, 0x1e, 0x59, 0x16, 0x2b}};
inline constexpr EFI_GUID CameraImageTypeGuid = {
    0xbae9716c, 0xe96d, 0x6083, {0x96, 0xe2, 0xa8, 0x6d, 0xa2, 0xac, 0x80, 0xf6}};

}  // namespace camera
