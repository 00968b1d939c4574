// What a driver's start costs inside the firmware: the time-stamp counter, calibrated
// against the firmware's Stall, and the firmware's HII calls counted and timed by
// wrappers put into its own protocol tables, so that every caller (the drivers under
// measurement included) goes through them.
#pragma once

#include "uefi/uefi.h"

namespace harness {

UINT64 ReadTsc();
// Counter ticks per second, from the counter across Stall(20 ms); measured on first use.
UINT64 TscPerSecond();
// Ticks as tenths of a microsecond.
UINT64 TscToTenthsOfMicroseconds(UINT64 Ticks);

struct HiiCallCost {
  UINTN Calls;
  UINT64 Ticks;  // counter ticks spent inside the firmware's function
};

struct HiiCost {
  HiiCallCost NewPackageList, ExportPackageLists, ListPackageLists;
  HiiCallCost NewString, SetString, GetString, GetLanguages;
  HiiCallCost GetVariable, SetVariable;  // the runtime services, counted the same way
  HiiCallCost AllocatePool, FreePool;    // and the pool of the boot services
  UINTN Exports;         // exports that returned package lists
  UINT64 ExportedBytes;  // what they copied
  UINTN OwnExports;      // ... of lists whose GUID is one of OwnGuids
  UINT64 OwnExportedBytes;
};

// Puts the counting wrappers into the firmware's HII database and string protocols and
// into the runtime services' GetVariable and SetVariable (once), and names the
// package-list GUIDs that count as the measured driver's own.
EFI_STATUS InstallHiiCost(const EFI_GUID *OwnGuids, UINTN OwnGuidCount);
// Puts the firmware's own functions back.
VOID RemoveHiiCost();
// The counts since the last reset.
const HiiCost &HiiCostNow();
VOID ResetHiiCost();
UINT64 HiiTicks(const HiiCost &Cost);  // ticks spent inside all counted calls


}  // namespace harness
