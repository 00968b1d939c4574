// Whether the camera takes part in updates, and under which version it is announced.
#pragma once

#include "uefi/uefi.h"
#include "common/list.h"
#include "uefi/platform/camera_record.h"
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

VOID EFIAPI OnServiceReady(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnScanReady(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnEcAccessReady(EFI_EVENT Event, VOID *Context);

VOID RegisterCameraVersion(UINT32 Version);
// Writes the record; the status is not examined.
VOID WriteCameraRecord(UINT32 Version);
EFI_STATUS ReadFwUpdateCmdSts(UINT32 *Value);
BOOLEAN IsKnownCameraPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

}  // namespace camera
