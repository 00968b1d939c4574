// The platform's update-signing key: a raw section of this file in the firmware volume,
// which the camera driver reads and hands to PlatformCryptoProtocol with a signed head.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SigningKeyFileGuid = {
    0x976e2e39, 0x983b, 0x46f0, {0x8b, 0xff, 0xb3, 0xbd, 0xed, 0x5f, 0xaf, 0xf5}};
