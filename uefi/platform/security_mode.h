// SecurityModeProtocol: the platform's security mode, a yes/no answer.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SecurityModeProtocolGuid = {
    0x7ec26682, 0x7fbc, 0x4e1b, {0xa2, 0xfd, 0x8f, 0x91, 0x31, 0xaf, 0xe4, 0x2e}};

struct SECURITY_MODE_PROTOCOL {
  // Callers use only the low byte of the answer.
  BOOLEAN(EFIAPI *GetSecurityMode)(VOID);
};
static_assert(sizeof(SECURITY_MODE_PROTOCOL) == 8);
