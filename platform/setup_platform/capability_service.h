// Stand-in for the platform's capability service (PlatformCapabilityProtocol): it answers
// with the 32-byte record of the board it was configured for. The record can change
// while the machine runs (a device found late in DXE), and every query sees the record
// as it is then. Freestanding: the same code runs in the simulation and inside firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/platform_capability.h"

namespace platform {

// The record as the board describes itself. Byte meanings are the platform's; a few
// that the setup pages gate on are named.
struct BoardCapabilities {
  UINT8 Record[kPlatformCapabilityRecordSize];
};
inline constexpr UINTN kCapabilityUsbStorageBoot = 23;  // refreshed at the end of DXE
inline constexpr UINTN kCapabilityCdRomBoot = 29;       // refreshed at the end of DXE

struct CapabilityService {
  PLATFORM_CAPABILITY_PROTOCOL Protocol;
  BoardCapabilities Board;
  EFI_STATUS Answer;  // EFI_SUCCESS, or the failure every query reports
  UINTN Queries;
};

// The one instance: the member takes no This pointer.
CapabilityService &CapabilityServiceInstance();
// Configures the service for a board and clears the counters.
VOID ResetCapabilityService(const BoardCapabilities &Board);
EFI_STATUS InstallCapabilityService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle = nullptr);

}  // namespace platform
