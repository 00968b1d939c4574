// PlatformFwUpdateProtocol: the platform's firmware-update service, as the camera driver
// calls it. The service takes registrations of updatable devices, calls their handlers
// with update images, shows progress and keeps a record of update attempts. Its entries
// take no This pointer.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID PlatformFwUpdateProtocolGuid = {
    0xd2121b93, 0x10b1, 0x4aa3, {0xb9, 0xf7, 0xfd, 0x83, 0x2a, 0xb2, 0x55, 0xa1}};

// Called by the service with an image that begins with an EFI_CAPSULE_HEADER.
typedef EFI_STATUS(EFIAPI *FW_UPDATE_HANDLER)(VOID *UpdateImage);

typedef EFI_STATUS(EFIAPI *FW_UPDATE_REGISTER_DEVICE)(const EFI_GUID *ClassGuid, UINT32 Kind, UINT32 CurrentVersion,
                                                      UINT32 Arg3, UINT32 Arg4, UINT32 Flags, const CHAR8 *Name,
                                                      FW_UPDATE_HANDLER Handler);
typedef EFI_STATUS(EFIAPI *FW_UPDATE_REPORT_PROGRESS)(const EFI_GUID *PackageListGuid, UINT32 Arg1, UINT32 Arg2,
                                                      UINT32 Arg3, UINT16 NameStringId,
                                                      const CHAR16 *CurrentVersionText,
                                                      const CHAR16 *NewVersionText, UINT8 Percent, UINT8 Last);
typedef EFI_STATUS(EFIAPI *FW_UPDATE_RECORD_ATTEMPT)(const EFI_GUID *ClassGuid, UINT32 AttemptedVersion,
                                                     UINT32 Status, UINT32 InstalledVersion);

// Attempt status values.
#define FW_UPDATE_ATTEMPT_STARTED 1u
#define FW_UPDATE_ATTEMPT_SUCCEEDED 0u

struct PLATFORM_FW_UPDATE_PROTOCOL {
  FW_UPDATE_REGISTER_DEVICE RegisterUpdatableDevice;  // entry 0
  FW_UPDATE_REPORT_PROGRESS ReportProgress;           // entry 1
  VOID *Reserved[6];                                  // entries 2..7: not used by the camera driver
  FW_UPDATE_RECORD_ATTEMPT RecordUpdateAttempt;       // entry 8
};
static_assert(offsetof(PLATFORM_FW_UPDATE_PROTOCOL, ReportProgress) == 8);
static_assert(offsetof(PLATFORM_FW_UPDATE_PROTOCOL, RecordUpdateAttempt) == 64);
