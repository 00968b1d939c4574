// Stand-ins for two platform services the setup driver only waits for: the start-up
// service (StartupServiceProtocol, an interface nobody calls) and the system-information
// ready signal (SystemInfoReadyProtocol, installed without an interface once SMBIOS and
// processor data can be read). Freestanding.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/startup_service.h"

namespace platform {

inline constexpr UINT64 kStartupServiceRevision = 0x00010000;

// The start-up service's interface (one per platform).
STARTUP_SERVICE_PROTOCOL *StartupServiceInterface();
EFI_STATUS InstallStartupService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle = nullptr);
EFI_STATUS InstallSystemInfoReady(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle = nullptr);

}  // namespace platform
