// The setup driver's first step: bind the tables and HII services, and wait for the
// platform's start-up service.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Stores the tables, locates the five HII protocols (a missing one stays NULL) and the
// start-up service, registering a notification for it when it is not there yet.
VOID BindSetupServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// A notification at TPL_CALLBACK for the next installation of Protocol; the status of
// the registration.
EFI_STATUS RegisterSetupNotification(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Function, VOID *Context,
                                     EFI_EVENT *Event);

// The notification for the start-up service: keeps the interface once found, else waits
// for the next installation.
VOID EFIAPI OnStartupService(EFI_EVENT Event, VOID *Context);

}  // namespace setup
