/*
 * Publishes two protocols whose presence is the signal. Both go through one helper that installs
 * on a fresh handle and passes that handle back if the caller wants it.
 */
#include "platform/setup_platform/startup_signals.h"

#include "uefi/platform/system_info_ready.h"

namespace platform {

static STARTUP_SERVICE_PROTOCOL gStartupService = {kStartupServiceRevision};

STARTUP_SERVICE_PROTOCOL *StartupServiceInterface() { return &gStartupService; }

static EFI_STATUS Install(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol, VOID *Interface,
                          EFI_HANDLE *Handle) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = BootServices->InstallProtocolInterface(&handle, &Protocol, EFI_NATIVE_INTERFACE, Interface);
  // Written whatever the status, so callers should check the status before using the handle.
  if (Handle != nullptr) *Handle = handle;
  return status;
}

EFI_STATUS InstallStartupService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle) {
  return Install(BootServices, StartupServiceProtocolGuid, &gStartupService, Handle);
}

EFI_STATUS InstallSystemInfoReady(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle) {
  // The null interface is deliberate: a waiting driver learns what it needs from the protocol
  // being there.
  return Install(BootServices, SystemInfoReadyProtocolGuid, nullptr, Handle);
}

}  // namespace platform
