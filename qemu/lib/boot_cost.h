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
  // Those the measured code made itself: not from inside another counted call (a pool
  // call the database makes on its behalf) nor from code marked foreign.
  UINTN OwnCalls;
  UINT64 OwnTicks;
};

struct HiiCost {
  HiiCallCost NewPackageList, ExportPackageLists, ListPackageLists;
  HiiCallCost NewString, SetString, GetString, GetLanguages;
  HiiCallCost GetVariable, SetVariable;  // the runtime services, counted the same way
  HiiCallCost AllocatePool, FreePool;    // and the pool of the boot services
  UINT64 OwnPoolBytes;  // what the measured code's own allocations asked for
  HiiCallCost InstallProtocols;  // InstallProtocolInterface, InstallMultipleProtocolInterfaces
  HiiCallCost LocateProtocol;
  HiiCallCost Events;  // CreateEvent, CreateEventEx, RegisterProtocolNotify
  HiiCallCost SmbiosGetNext;  // the firmware's SMBIOS protocol, when it has one
  UINT64 OwnCallTicks;  // ticks of every counted call the measured code made itself
  // The counter at the start of its first and the end of its last such call (0: none).
  UINT64 FirstOwnCallStart, LastOwnCallEnd;
  UINTN Exports;         // exports that returned package lists
  UINT64 ExportedBytes;  // what they copied
  UINTN OwnExports;      // ... of lists whose GUID is one of OwnGuids
  UINT64 OwnExportedBytes;
};

// Puts the counting wrappers into the firmware's HII database and string protocols and
// into the runtime services' GetVariable and SetVariable (once), and names the
// package-list GUIDs that count as the measured driver's own.
EFI_STATUS InstallHiiCost(const EFI_GUID *OwnGuids, UINTN OwnGuidCount);
// After InstallHiiCost, also counts the boot services' protocol installs and look-ups,
// event creation and protocol notifications, and the SMBIOS protocol's GetNext (for a
// finer breakdown; the camera probe leaves them alone, so that its figures stay as they
// were taken).
EFI_STATUS InstallCallCost();
// Puts the firmware's own functions back.
VOID RemoveHiiCost();
// The counts since the last reset.
const HiiCost &HiiCostNow();
VOID ResetHiiCost();
UINT64 HiiTicks(const HiiCost &Cost);  // ticks spent inside all counted calls

// Marks code that is not the measured driver's (a platform service it calls): what runs
// there, its pool calls included, is not counted as the driver's own. Returns the
// previous nesting, to be handed back to it afterwards (a call back into the driver from
// there passes 0 to count as the driver's again).
UINTN SwapCostNesting(UINTN Nesting);
// A copy of the boot services whose InstallProtocolInterface is the firmware's own: for
// the measuring code's installation that sets off the measured driver's notification, so
// that the driver's calls from there count as its own.
EFI_BOOT_SERVICES *UncountedInstaller();


}  // namespace harness
