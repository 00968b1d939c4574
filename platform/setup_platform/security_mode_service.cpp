/*
 * Answers security-mode queries from one static object and counts them. ResetSecurityModeService
 * fills in the protocol's function pointer, so it must run before a query;
 * InstallSecurityModeService just publishes the table.
 */
#include "platform/setup_platform/security_mode_service.h"

namespace platform {

static SecurityModeService gSecurityMode;

SecurityModeService &SecurityModeServiceInstance() { return gSecurityMode; }

static BOOLEAN EFIAPI GetSecurityMode() {
  gSecurityMode.Queries++;
  // Read afresh on each call, so a Mode changed through the instance shows in the next query.
  return gSecurityMode.Mode;
}

VOID ResetSecurityModeService(BOOLEAN Mode) {
  gSecurityMode = SecurityModeService{};
  gSecurityMode.Protocol.GetSecurityMode = GetSecurityMode;
  gSecurityMode.Mode = Mode;
}

EFI_STATUS InstallSecurityModeService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = BootServices->InstallProtocolInterface(&handle, &SecurityModeProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &gSecurityMode.Protocol);
  if (Handle != nullptr) *Handle = handle;
  return status;
}

}  // namespace platform
