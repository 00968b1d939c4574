// What a platform's variable defaults give at first boot: every buffer store that the
// setup forms declare, filled with the standard defaults its questions give, created where
// no variable of that name exists yet. The setup driver creates no store itself. The
// platform build hands in the compiled form packages, as a real platform build extracts
// its default variable store from the same forms. Freestanding.
#pragma once

#include "uefi/uefi.h"

namespace platform {

struct StoreDefaultsForms {
  const UINT8 *Package;   // a form package, at its package header
  UINTN Size;             // bytes handed in, at least the package's own length
  BOOLEAN RuntimeAccess;  // FALSE for the stores of a form set an OS must not loosen
};

// Binds the system table's pool for the walk. A store declared by several form sets gets
// runtime access only when every one of them allows it; stores are non-volatile. Left out:
// the factory's texts ("FactoryConfig", "BuildId", "ZV_MUD") and the variables the setup
// driver writes itself. A malformed package creates nothing from it.
VOID CreateMissingStores(EFI_SYSTEM_TABLE *SystemTable, const StoreDefaultsForms *Forms, UINTN Count);

}  // namespace platform
