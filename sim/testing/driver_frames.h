// Stand-in driver code for tests of the simulator itself, compiled with the driver
// flags (no exceptions, unwind tables): what a ResetSystem must unwind through.
#pragma once

#include "uefi/uefi.h"

namespace sim::nx {

// Installing this protocol runs the notification of NotifyResetEntry.
inline constexpr EFI_GUID kResetTriggerGuid = {0x6d2f0e51, 0x41c2, 0x4b5e, {0x8a, 0x1f, 0x33, 0x90, 0x5c, 0x7e, 0x21, 0x04}};

// Calls ResetSystem(EfiResetWarm) two driver frames below the entry point.
EFI_STATUS EFIAPI ResetFromEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);
// Registers a TPL_CALLBACK notification for kResetTriggerGuid that calls
// ResetSystem(EfiResetCold) with the reset data "bye".
EFI_STATUS EFIAPI NotifyResetEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE *st);

// Incremented by any driver code that runs after ResetSystem returned (it must not).
int ReachedAfterReset();

}  // namespace sim::nx
