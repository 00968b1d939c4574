// The platform's password-change notification: told when a setup password was set,
// changed or cleared. Its entries take no This pointer; only the second is used by setup.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID PasswordChangeNotifyProtocolGuid = {
    0x5cee1652, 0x7c4e, 0x4a1d, {0x8a, 0x77, 0x8a, 0x77, 0xbf, 0x5f, 0x1d, 0x2e}};

inline constexpr UINT8 kPasswordNotifyCleared = 0;
inline constexpr UINT8 kPasswordNotifySet = 1;

typedef EFI_STATUS(EFIAPI *PASSWORD_CHANGE_NOTIFY)(const CHAR16 *PasswordName, UINT8 SetOrCleared);

struct PASSWORD_CHANGE_NOTIFY_PROTOCOL {
  VOID *Reserved;
  PASSWORD_CHANGE_NOTIFY NotifyPasswordChange;  // 2
};
