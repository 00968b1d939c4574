// Stand-in for the platform's firmware-update service
// (uefi/platform/fw_update_service.h): it keeps every registration, progress report and
// attempt record so a test, the demo or the firmware harness can see what the driver told
// the platform, and hands update images to a registered handler.
// Freestanding: the same code runs in the simulation and inside real firmware.
#pragma once

#include "uefi/platform/fw_update_service.h"
#include "uefi/uefi.h"

namespace platform {

struct FwRegistration {
  EFI_GUID ClassGuid;
  UINT32 Kind, Version, Arg3, Arg4, Flags;
  CHAR8 Name[32];
  FW_UPDATE_HANDLER Handler;
};

struct FwProgressReport {
  EFI_GUID PackageListGuid;
  UINT32 Arg1, Arg2, Arg3;
  UINT16 NameStringId;
  CHAR16 CurrentVersionText[16];
  CHAR16 NewVersionText[16];
  UINT8 Percent;
  UINT8 Last;
};

struct FwAttemptRecord {
  EFI_GUID ClassGuid;
  UINT32 AttemptedVersion;
  UINT32 Status;
  UINT32 InstalledVersion;
};

// Called for every progress report as it arrives (the demo draws its bar from it).
typedef VOID (*FwProgressObserver)(const FwProgressReport &Report, VOID *Context);

struct FwUpdateService {
  static constexpr UINTN kMaxRegistrations = 16;
  static constexpr UINTN kMaxProgress = 4096;
  static constexpr UINTN kMaxAttempts = 64;

  PLATFORM_FW_UPDATE_PROTOCOL Protocol;
  EFI_HANDLE Handle;

  FwRegistration Registrations[kMaxRegistrations];
  UINTN RegistrationCount;
  FwProgressReport Progress[kMaxProgress];  // the first kMaxProgress reports
  UINTN ProgressCount;                      // all reports, also those beyond the array
  FwAttemptRecord Attempts[kMaxAttempts];
  UINTN AttemptCount;

  FwProgressObserver Observer;
  VOID *ObserverContext;
};

// The one service instance: its entries take no This pointer.
FwUpdateService &FwUpdateServiceInstance();

// Clears every record and fills the protocol table.
VOID ResetFwUpdateService();

// Installs the protocol on a new handle.
EFI_STATUS InstallFwUpdateService(EFI_BOOT_SERVICES *BootServices);

// Hands an update image to the newest handler registered for ClassGuid. EFI_NOT_FOUND
// when no device of that class is registered.
EFI_STATUS DeliverUpdateImage(const EFI_GUID *ClassGuid, VOID *UpdateImage);

}  // namespace platform
