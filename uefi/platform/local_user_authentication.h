// The platform's local-user authentication: lets the enrolled local user ("VizuLocalUser1")
// stand in for the administrator password. Its entries take no This pointer; only the
// ninth is used by setup.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID LocalUserAuthenticationProtocolGuid = {
    0x356f0b71, 0xd78e, 0x4196, {0x8c, 0xcf, 0xd1, 0x07, 0xd0, 0xd1, 0x51, 0xbc}};

// Interactive: 1 asks the user. EFI_SUCCESS: authenticated; EFI_ABORTED: the user gave up;
// EFI_ACCESS_DENIED: not authenticated; EFI_NOT_FOUND: no local user is enrolled.
typedef EFI_STATUS(EFIAPI *LOCAL_USER_AUTHENTICATE)(UINT8 Interactive);

struct LOCAL_USER_AUTHENTICATION_PROTOCOL {
  VOID *Reserved[8];
  LOCAL_USER_AUTHENTICATE AuthenticateLocalUser;  // 9
};
static_assert(offsetof(LOCAL_USER_AUTHENTICATION_PROTOCOL, AuthenticateLocalUser) == 8 * 8);
