// The system-information filler of the "Main" pages: the notification function for the
// platform's system-information-ready service, run once with the form-set instance table
// as its context.
#pragma once

#include "uefi/uefi.h"

VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID *Context);
