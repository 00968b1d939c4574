#pragma once

#include "uefi/uefi.h"

// Builds one package list from length-prefixed package arrays (ended by NULL) and adds it
// to the HII database. Returns NULL when there is nothing to add or the database refuses.
EFI_HII_HANDLE EFIAPI AddStringPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
