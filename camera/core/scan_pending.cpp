// Placeholder until the USB I/O declarations are shared: the scan finds nothing.
#include "camera/core/presence.h"
#include "common/globals.h"
namespace camera {
VOID EFIAPI OnScanReady(EFI_EVENT Event, VOID *) { gBS->CloseEvent(Event); }
}  // namespace camera
