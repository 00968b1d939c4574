// SMBIOS entry points, as the firmware publishes them in the UEFI configuration table.
#pragma once

#include "uefi/base.h"

// Configuration-table GUIDs: the 2.1 (32-bit) and the 3.0 (64-bit) entry point.
inline constexpr EFI_GUID SmbiosTableGuid = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID Smbios3TableGuid = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

#pragma pack(push, 1)

// "_SM_"; Checksum makes the EntryPointLength bytes sum to 0, IntermediateChecksum the
// 15 bytes from "_DMI_" on.
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;  // 0x1F
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 0x10);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18);
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 0x1F);

// "_SM3_"; Checksum makes the EntryPointLength bytes sum to 0. TableMaximumSize bounds
// the structure table, which ends with its end-of-table structure.
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;  // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10);
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18);

#pragma pack(pop)
