// Publishing the setup form sets, the message strings and the lookup services.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The vendor device path of a form-set handle: one vendor node with the form set's GUID,
// then the end node; 24 bytes.
struct SetupFormSetDevicePath {
  UINT8 Type, SubType, Length[2];
  EFI_GUID Guid;
  UINT8 EndType, EndSubType, EndLength[2];
};
static_assert(sizeof(SetupFormSetDevicePath) == 24);

// Allocates the instance table and publishes the four form sets in order: a handle with
// device path and configuration access, then the package list (the shared strings and
// the form package). Stops at the first failure and returns it: EFI_OUT_OF_RESOURCES for
// a missing instance table, device path or package list, else the installer's status.
EFI_STATUS PublishFormSets();

// The strings-only package list, its handle kept driver-wide.
VOID PublishMessageStrings();

}  // namespace setup
