/*
 * Fetches platform facts from two protocols and one variable. The capability protocol is cached in
 * gSetup, so resetting that state forces a new lookup, while the security mode and the variable
 * are fetched afresh each time.
 */
#include "setup/core/platform_queries.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/variable.h"
#include "setup/core/setup_state.h"
#include "uefi/platform/platform_capability.h"
#include "uefi/platform/security_mode.h"

namespace setup {

EFI_STATUS QueryPlatformCapability(UINT8 *Record) {
  if (gSetup.Capability == nullptr) {
    VOID *iface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&PlatformCapabilityProtocolGuid, nullptr, &iface)))
      gSetup.Capability = (PLATFORM_CAPABILITY_PROTOCOL *)iface;
  }
  // Still null only when the lookup failed or gave no interface; nothing is cached then, so the
  // next call tries again.
  if (gSetup.Capability == nullptr) return EFI_NOT_FOUND;
  return gSetup.Capability->GetCapabilityRecord(Record);
}

UINT8 QuerySecurityMode() {
  VOID *iface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&SecurityModeProtocolGuid, nullptr, &iface)) || iface == nullptr) return 0;
  return (UINT8)((SECURITY_MODE_PROTOCOL *)iface)->GetSecurityMode();
}

EFI_STATUS ReadPlatformSupport(UINT8 **Buffer) {
  UINTN size = 0;
  VOID *data = nullptr;
  *Buffer = nullptr;
  EFI_STATUS status = GetVariableAlloc(u"PlatformSupport", &SetupVariableGuid, &data, &size);
  if (EFI_ERROR(status)) return status;
  // A variable of 38 or 40 bytes is freed here, and the caller's pointer stays null.
  if (size != kPlatformSupportSize) {
    PoolFree(data);
    return EFI_BAD_BUFFER_SIZE;
  }
  *Buffer = (UINT8 *)data;
  return EFI_SUCCESS;
}

}  // namespace setup
