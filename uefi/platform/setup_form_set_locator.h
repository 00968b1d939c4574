// SetupFormSetLocatorProtocol: installed by the setup driver, so that other drivers find
// the HII handle of a setup form set (to fill its label regions).
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SetupFormSetLocatorProtocolGuid = {
    0x456d3ac5, 0xcaf0, 0x4e4a, {0xa0, 0x6c, 0x9e, 0xbe, 0x60, 0xd3, 0xc5, 0xf1}};

struct SETUP_FORM_SET_LOCATOR_PROTOCOL {
  // The HII handle of the form set with this GUID, or NULL.
  EFI_HII_HANDLE(EFIAPI *GetFormSetHiiHandle)(const EFI_GUID *FormSetGuid);
};
static_assert(sizeof(SETUP_FORM_SET_LOCATOR_PROTOCOL) == 8);
