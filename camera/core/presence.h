// Whether the camera takes part in updates, and under which version it is announced.
#pragma once

#include "uefi/uefi.h"
#include "common/list.h"
#include "uefi/protocol/device_path.h"

namespace camera {

#define CAMERA_PRESENCE_SIGNATURE 0x4C494443u  // "CDIL"

struct CameraPresenceRecord {
  UINT32 Signature;
  LIST_ENTRY Link;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT16 DeviceRelease;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // as returned by HandleProtocol, not copied
};

// The "Camera" variable: written by the scan and after a confirmed update, read when the
// service appears.
#pragma pack(push, 1)
struct CameraVersionRecord {
  UINT64 Marker;   // always 1; never read
  UINT32 Version;  // bcdDevice found by the scan (0xFFFFFFFF when none), or the one an update put in
};
#pragma pack(pop)
static_assert(sizeof(CameraVersionRecord) == 12);

#define CAMERA_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

VOID EFIAPI OnServiceReady(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnScanReady(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnEcAccessReady(EFI_EVENT Event, VOID *Context);

VOID RegisterCameraVersion(UINT32 Version);
// Writes the record; the status is not examined.
VOID WriteCameraRecord(UINT32 Version);
EFI_STATUS ReadFwUpdateCmdSts(UINT32 *Value);
BOOLEAN IsKnownCameraPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

}  // namespace camera
