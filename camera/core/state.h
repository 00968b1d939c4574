// The camera driver's bound tables, cached protocols and driver-wide state. Set up by the
// entry point; lives as long as the driver and is never freed.
#pragma once

#include "uefi/platform/fw_update_service.h"
#include "uefi/uefi.h"
#include "common/list.h"

struct PCD_PROTOCOL;
struct PLATFORM_CRYPTO_PROTOCOL;
struct EFI_HII_DATABASE_PROTOCOL;

namespace camera {

struct CameraUpdateState {
  PLATFORM_FW_UPDATE_PROTOCOL *Service;
  UINT32 RegistrationFlags;
  UINT32 CurrentVersion;
  UINT32 NewVersion;
  CHAR16 *CurrentVersionText;
  CHAR16 *NewVersionText;
  EFI_HII_HANDLE StringPackageHandle;
  EFI_HANDLE CompanionImageHandle;
  VOID *CompanionFmp;  // EFI_FIRMWARE_MANAGEMENT_PROTOCOL once found
  LIST_ENTRY PresenceList;
};

#define CAMERA_REGISTRATION_FLAGS_AT_LOAD 5u
#define CAMERA_REGISTRATION_FLAG_SERVICE_BOUND 8u
#define CAMERA_VERSION_UNKNOWN 0xFFFFFFFFu

struct CameraDriver {
  EFI_HANDLE ImageHandle;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;  // located at start
  PLATFORM_CRYPTO_PROTOCOL *Crypto;        // located at start
  PCD_PROTOCOL *Pcd;                       // located on first use
  BOOLEAN PcdLocated;
  BOOLEAN PmTimerStopped;                  // the PM timer was found not to move
  CameraUpdateState State;
};

extern CameraDriver gCamera;

// Resets the driver-wide record to its state at load.
VOID ResetCameraDriver(EFI_HANDLE ImageHandle);

}  // namespace camera
