// ZvSetup entry point. For now the driver only loads; it publishes nothing yet.
#include "uefi/uefi.h"

extern "C" EFI_STATUS EFIAPI ZvSetupEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}
