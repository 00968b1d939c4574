// The platform's setup-defaults service: applies the factory or the custom defaults of
// the setup form sets, takes note of saved custom defaults, restores the security
// settings. Its entries take no This pointer.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID DefaultsServiceProtocolGuid = {
    0xb62097bb, 0x458d, 0x48fe, {0xb1, 0x0e, 0x17, 0x73, 0xb0, 0x43, 0x5b, 0x52}};

inline constexpr UINT32 kDefaultsItemKind = 4;

struct DEFAULTS_ITEM {
  UINT32 Kind;  // kDefaultsItemKind
  UINT32 Reserved;
  // The administrator password (NUL-terminated UCS-2) for the security restore, else NULL.
  VOID *Data;
};
static_assert(sizeof(DEFAULTS_ITEM) == 16);
static_assert(offsetof(DEFAULTS_ITEM, Data) == 8);

struct DEFAULTS_REQUEST {
  UINT8 Count;  // 1
  UINT8 Reserved[7];
  DEFAULTS_ITEM *Item;
};
static_assert(sizeof(DEFAULTS_REQUEST) == 16);
static_assert(offsetof(DEFAULTS_REQUEST, Item) == 8);

typedef EFI_STATUS(EFIAPI *DEFAULTS_ACTION)(DEFAULTS_REQUEST *Request);

struct DEFAULTS_SERVICE_PROTOCOL {
  DEFAULTS_ACTION ApplyFactoryDefaults;
  DEFAULTS_ACTION ApplyCustomDefaults;
  DEFAULTS_ACTION SaveCustomDefaults;
  DEFAULTS_ACTION RestoreSecurityDefaults;  // EFI_SUCCESS: restored
};
