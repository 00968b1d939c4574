// StartupServiceProtocol: a platform start-up service the setup driver waits for and
// keeps; it calls nothing through it, so its table stays opaque here.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID StartupServiceProtocolGuid = {
    0x2303a642, 0x7ccc, 0x4ac4, {0xba, 0x62, 0x85, 0x5f, 0xd4, 0x42, 0xfd, 0x39}};

struct STARTUP_SERVICE_PROTOCOL {
  UINT64 Revision;
};
