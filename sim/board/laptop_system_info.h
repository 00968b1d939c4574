// What the simulated laptop tells the setup pages about itself: its SMBIOS table, the
// setup-item string service, the processor's microcode revision and the manufacturing
// variables a factory leaves behind.
//
//   sim::board::AddSetupDriver(boot);
//   boot.Run({sim::board::InstallLaptopSystemInfo(), sim::board::InstallStartupService(),
//             sim::LoadDriver(sim::board::ZvSetupFileGuid), sim::board::InstallSystemInfoReady()});
#pragma once

#include "sim/boot.h"
#include "sim/smbios/smbios_builder.h"

namespace sim::board {

// SMBIOS 3.2: BIOS, system, board, enclosure, one processor with its three caches, one
// memory array with two devices, one mapped range, one battery.
sim::SmbiosTable LaptopSmbiosTable();

// Installs the table and the item-string service (texts go into the package lists),
// sets the microcode register model, and writes the manufacturing variables that are not
// there yet (a later boot keeps what the last one left).
void InstallLaptopSystemInfo(Platform &p);
BootStep InstallLaptopSystemInfo();

}  // namespace sim::board
