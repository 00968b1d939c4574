// SetupStringLocatorProtocol: installed by the setup driver; maps a setup item number
// (0 to 125) to the package list and string that show it.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SetupStringLocatorProtocolGuid = {
    0xbd5c43f3, 0x7beb, 0x4764, {0x85, 0x5c, 0x22, 0xa1, 0xd7, 0x93, 0xad, 0xec}};

struct SETUP_STRING_LOCATOR_PROTOCOL {
  // EFI_INVALID_PARAMETER for a NULL out pointer or an item above 132, EFI_NOT_FOUND for
  // an unknown item or a package list that is not there, else EFI_SUCCESS.
  EFI_STATUS(EFIAPI *LocateSetupString)(UINT32 ItemNumber, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId);
};
static_assert(sizeof(SETUP_STRING_LOCATOR_PROTOCOL) == 8);
