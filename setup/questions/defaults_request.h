// The one DefaultsItem the driver shares among its requests to the platform's defaults
// service, and the call that fills it. Data is set only for the length of the call, so
// the item never keeps a pointer to a password that its caller wipes and frees after.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/defaults_service.h"

namespace setup {

enum class DefaultsAction { Factory, Custom, Save, Security };

extern DEFAULTS_ITEM gDefaultsItem;

// EFI_NOT_FOUND without the service; else the member's status.
EFI_STATUS RequestDefaults(DefaultsAction Action, VOID *Data);

}  // namespace setup
