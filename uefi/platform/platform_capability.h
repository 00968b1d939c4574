// PlatformCapabilityProtocol: the platform's capability record, which tells the setup
// pages which optional features this machine has.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID PlatformCapabilityProtocolGuid = {
    0xa1b8cf93, 0xf8c0, 0x440f, {0xaf, 0x50, 0x52, 0xec, 0x4c, 0xf2, 0xa4, 0x2e}};

inline constexpr UINTN kPlatformCapabilityRecordSize = 32;

struct PLATFORM_CAPABILITY_PROTOCOL {
  // Fills all kPlatformCapabilityRecordSize bytes of Record.
  EFI_STATUS(EFIAPI *GetCapabilityRecord)(UINT8 *Record);
};
static_assert(sizeof(PLATFORM_CAPABILITY_PROTOCOL) == 8);
