// Stand-in for EFI_SMBIOS_PROTOCOL over an SMBIOS structure table that is already laid out
// in memory: one built by a test, or the one the firmware publishes through its SMBIOS
// entry point in the configuration table. The table is read-only here: Add, UpdateString
// and Remove answer EFI_UNSUPPORTED, since no driver of this platform produces records.
//
// The table is outside input, so it is checked once when the service is set up: the walk
// covers the structures that lie wholly inside the table (formatted area and string set
// with its closing NUL pair), up to the end-of-table structure, and stops before the
// first structure that does not fit, has a Length below 4, or repeats a handle or uses
// one of the two reserved handles (either would make a handle-based walk run forever).
// Freestanding: the same code runs in the simulation and inside real firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/smbios.h"

namespace platform {

struct SmbiosTableService {
  EFI_SMBIOS_PROTOCOL Protocol;  // first: GetNext finds the service from This
  const UINT8 *Table;
  UINTN Length;          // bytes of the structures that passed the check
  UINTN RecordCount;     // structures visible to GetNext (the end-of-table one excluded)
  UINTN GetNextCount;    // calls, for tests
  UINT8 SeenHandles[0x10000 / 8];
};

// Checks Table (TableLength bytes, which stay valid and unchanged while the service is in
// use) and fills the protocol. Returns EFI_INVALID_PARAMETER for a NULL service or table.
EFI_STATUS SmbiosTableInit(SmbiosTableService *Service, const VOID *Table, UINTN TableLength, UINT8 MajorVersion,
                           UINT8 MinorVersion);

// Finds the SMBIOS 3.0 entry point (SMBIOS3 table GUID) or else the 2.1 one (SMBIOS table
// GUID) in the configuration table, checks its anchor, length and checksum, and sets up
// the service over the structure table it points to. EFI_NOT_FOUND when neither is
// there or valid.
EFI_STATUS SmbiosTableFromConfigurationTable(SmbiosTableService *Service, const EFI_SYSTEM_TABLE *SystemTable);

}  // namespace platform
