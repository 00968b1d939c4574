/*
 * Serves the board's capability record from one static object. ResetCapabilityService fills the
 * protocol table and the record, so it has to run before the protocol is called; installing does
 * not do it.
 */
#include "platform/setup_platform/capability_service.h"

namespace platform {

static CapabilityService gCapability;

CapabilityService &CapabilityServiceInstance() { return gCapability; }

static EFI_STATUS EFIAPI GetCapabilityRecord(UINT8 *Record) {
  gCapability.Queries++;
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // A scripted failure leaves the caller's buffer untouched.
  if (EFI_ERROR(gCapability.Answer)) return gCapability.Answer;
  // Copies the full record, so the buffer must hold kPlatformCapabilityRecordSize bytes. Later
  // changes to Board don't reach copies already handed out.
  for (UINTN i = 0; i < kPlatformCapabilityRecordSize; ++i) Record[i] = gCapability.Board.Record[i];
  return EFI_SUCCESS;
}

VOID ResetCapabilityService(const BoardCapabilities &Board) {
  gCapability = CapabilityService{};
  gCapability.Protocol.GetCapabilityRecord = GetCapabilityRecord;
  gCapability.Board = Board;
  gCapability.Answer = EFI_SUCCESS;
}

EFI_STATUS InstallCapabilityService(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE *Handle) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = BootServices->InstallProtocolInterface(&handle, &PlatformCapabilityProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &gCapability.Protocol);
  if (Handle != nullptr) *Handle = handle;
  return status;
}

}  // namespace platform
