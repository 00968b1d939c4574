#include "uefi/uefi.h"
#include "common/globals.h"

static EFI_STATUS EFIAPI Nothing() { return EFI_SUCCESS; }
static EFI_STATUS(EFIAPI *volatile Table[1])() = {Nothing};

extern "C" EFI_STATUS EFIAPI CamCtlrFwUpdateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  BindSystemTable(SystemTable);
  return Table[0]();
}
