// The setup driver's bound services and driver-wide state: set up by the entry point,
// kept for the driver's life and never freed.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"

struct EFI_HII_STRING_PROTOCOL;
struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
struct PLATFORM_CAPABILITY_PROTOCOL;

namespace setup {

inline constexpr UINTN kSetupFormSetSignature = 0x49534D53;  // "SMSI"
inline constexpr UINTN kSetupFormSetCount = 4;

// One per form set, the four in one zero-filled block in table order ("UEFI Drivers",
// "Advanced", "Security", "Main"); the block's address is the form-set instance table.
struct SetupFormSetInstance {
  UINTN Signature;
  EFI_HANDLE DriverHandle;  // carries the device path and ConfigAccess
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_GUID FormSetGuid;
};
static_assert(sizeof(SetupFormSetInstance) == 64);
static_assert(offsetof(SetupFormSetInstance, ConfigAccess) == 24);
static_assert(offsetof(SetupFormSetInstance, FormSetGuid) == 48);

struct SetupDriver {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting;
  EFI_HII_FONT_PROTOCOL *HiiFont;
  EFI_HII_IMAGE_PROTOCOL *HiiImage;
  VOID *StartupService;                      // located, never called
  PLATFORM_CAPABILITY_PROTOCOL *Capability;  // cached once a lookup succeeds
  SetupFormSetInstance *FormSets;            // kSetupFormSetCount records, or NULL
  EFI_HII_HANDLE MessageStrings;             // the strings-only package list
};

extern SetupDriver gSetup;

// Back to the state at load (a new simulated boot in the same process starts here).
VOID ResetSetupDriver();

}  // namespace setup
