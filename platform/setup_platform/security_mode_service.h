// Stand-in for the platform's security-mode service (SecurityModeProtocol): it answers
// the mode it holds, which the platform may change at any time. Freestanding.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/security_mode.h"

namespace platform {

struct SecurityModeService {
  SECURITY_MODE_PROTOCOL Protocol;
  BOOLEAN Mode;
  UINTN Queries;
};

SecurityModeService &SecurityModeServiceInstance();
VOID ResetSecurityModeService(BOOLEAN Mode);
EFI_STATUS InstallSecurityModeService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle = nullptr);

}  // namespace platform
