// SetupItemStringProtocol: the platform's service that makes a text the string of a
// setup item, the items being numbered as SetupStringLocatorProtocol numbers them.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SetupItemStringProtocolGuid = {
    0x4c55150b, 0x5245, 0x4f24, {0xae, 0x9e, 0x9c, 0xea, 0x02, 0x55, 0xf9, 0x86}};

// Success: the text now stands in that item. The caller keeps Text and frees it.
typedef EFI_STATUS(EFIAPI *SETUP_ITEM_STRING_SET)(UINT32 ItemNumber, CHAR16 *Text);

struct SETUP_ITEM_STRING_PROTOCOL {
  SETUP_ITEM_STRING_SET SetSetupItemString;
};
static_assert(sizeof(SETUP_ITEM_STRING_PROTOCOL) == 8);
