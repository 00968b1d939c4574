// PasswordServiceProtocol: the platform's password store and policy. Its members take no
// This pointer. Only the members setup's configuration path calls are typed so far.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID PasswordServiceProtocolGuid = {
    0xdc6fb3a7, 0x45c9, 0x6444, {0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b}};

// Hands a security-setting change (8-bit value) to the platform; the result is not used.
typedef EFI_STATUS(EFIAPI *PASSWORD_APPLY_SECURITY_CHANGE)(UINT8 Value);

struct PasswordServiceProtocol {
  VOID *Reserved[14];                                  // members 1-14
  PASSWORD_APPLY_SECURITY_CHANGE ApplySecurityChange;  // member 15
};
static_assert(offsetof(PasswordServiceProtocol, ApplySecurityChange) == 112);
