// Placeholder until the system-information pages are filled: the notification only ends.
#include "setup/sysinfo/system_information.h"

#include "common/globals.h"

VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  gBS->CloseEvent(Event);
}
