// CamCtlrFwUpdate entry point. The driver does almost nothing at load: it binds the
// tables, caches two protocols and waits for the platform's update service and scan
// trigger to appear.
#include "camera/core/bindings.h"
#include "camera/core/presence.h"
#include "camera/core/state.h"
#include "common/globals.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/platform/crypto_service.h"
#include "uefi/platform/fw_update_service.h"
#include "uefi/protocol/hii_database.h"

namespace camera {

static EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BindSystemTable(SystemTable);
  ResetCameraDriver(ImageHandle);

  VOID *interface = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, &interface)))
    gCamera.HiiDatabase = (EFI_HII_DATABASE_PROTOCOL *)interface;
  interface = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&PlatformCryptoProtocolGuid, nullptr, &interface)))
    gCamera.Crypto = (PLATFORM_CRYPTO_PROTOCOL *)interface;

  // The service must be seen before the scan trigger: the scan only runs once the
  // service handler has marked the version unknown.
  RegisterProtocolNotification(&PlatformFwUpdateProtocolGuid, OnServiceReady);
  return RegisterProtocolNotification(&ScanReadyProtocolGuid, OnScanReady);
}

}  // namespace camera

extern "C" EFI_STATUS EFIAPI CamCtlrFwUpdateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return camera::Start(ImageHandle, SystemTable);
}
