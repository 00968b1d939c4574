// The platform's firmware update from local media (a USB stick or the system disk).
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID LocalMediaUpdateProtocolGuid = {
    0x06f317dc, 0x2afa, 0x4a2a, {0xbd, 0x74, 0x8f, 0xae, 0xf8, 0x91, 0x8d, 0x7c}};

typedef EFI_STATUS(EFIAPI *LOCAL_MEDIA_UPDATE_START)(VOID);

struct LOCAL_MEDIA_UPDATE_PROTOCOL {
  LOCAL_MEDIA_UPDATE_START StartUpdate;
};
