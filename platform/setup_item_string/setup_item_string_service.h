// Stand-in for the platform's SetupItemStringProtocol. It keeps the last text accepted for
// every item (what tests read back) and, when asked to, makes the text the item's string
// in every display language of its package list, found through the setup driver's
// SetupStringLocatorProtocol: so the pages show the lines. Items can be made to refuse.
// Freestanding: the same code runs in the simulation and inside real firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/setup_item_string.h"

namespace platform {

struct SetupItemStringService {
  static constexpr UINT32 kItems = 126;        // setup items 0 to 125
  static constexpr UINTN kTextCapacity = 256;  // characters kept per item, terminator included

  SETUP_ITEM_STRING_PROTOCOL Protocol;
  EFI_BOOT_SERVICES *BootServices;
  BOOLEAN ApplyToHii;               // also set the item's HII string in every language
  EFI_STATUS Refusal[kItems];       // non-success: that item refuses with this status
  CHAR16 Text[kItems][kTextCapacity];
  BOOLEAN Truncated[kItems];        // the accepted text did not fit (the HII string has it whole)
  UINT32 SetCount[kItems];          // accepted texts per item
  UINTN Calls;                      // every call, refused ones included
  UINTN HiiWrites;                  // SetString calls made on the HII string protocol
};

// The one instance: the protocol's member takes no This pointer.
SetupItemStringService &SetupItemStringServiceInstance();

// Forgets every text and refusal and fills the protocol table.
VOID ResetSetupItemStringService(EFI_BOOT_SERVICES *BootServices, BOOLEAN ApplyToHii);

// Installs the protocol on a new handle.
EFI_STATUS InstallSetupItemStringService(EFI_HANDLE *Handle);

// The last accepted text of an item; NULL when none was accepted or the item is unknown.
const CHAR16 *SetupItemText(UINT32 ItemNumber);

}  // namespace platform
