// Package lists from the length-prefixed package arrays that the build produces.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_database.h"

// Each variadic argument is one package array (const UINT8 *): a UINT32 total length that
// counts its own 4 bytes, then whole packages. The list ends with NULL.
//
// Builds one package list of all arrays' packages under PackageListGuid, ended by an END
// package, and adds it to Database with DeviceHandle (may be NULL). The database is passed
// in because each driver locates and caches its own. Returns the new handle, or NULL when
// the arrays hold nothing, Database is NULL, the allocation fails or the database refuses.
EFI_HII_HANDLE EFIAPI AddStringPackages(const EFI_HII_DATABASE_PROTOCOL *Database, const EFI_GUID *PackageListGuid,
                                        EFI_HANDLE DeviceHandle, ...);
