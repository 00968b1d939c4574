// The two lookup services the setup driver installs for other drivers, also called
// directly inside the driver.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The HII handle of the published form set with this GUID, or NULL.
EFI_HII_HANDLE EFIAPI GetFormSetHiiHandle(const EFI_GUID *FormSetGuid);

// The package list and string of a setup item (0 to 125). EFI_INVALID_PARAMETER for a
// NULL out pointer or an item above 132; EFI_NOT_FOUND for an unknown item or when its
// package list is not in the database (StringId and a NULL HiiHandle are still written
// when the lookup found a list but no handle).
EFI_STATUS EFIAPI LocateSetupString(UINT32 ItemNumber, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId);

// Installs both services on one new handle.
EFI_STATUS InstallSetupLocators();

}  // namespace setup
