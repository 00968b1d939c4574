// The four setup form sets in registration order, each with its compiled form package;
// all four package lists share the one string-package block.
#pragma once

#include "uefi/base.h"

namespace setup {

struct SetupFormSetEntry {
  const EFI_GUID *Guid;
  const UINT8 *FormPackage;  // 32-bit total length, then the package
};

extern const SetupFormSetEntry kSetupFormSets[4];  // "UEFI Drivers", "Advanced", "Security", "Main"

}  // namespace setup
