// The setup driver on the simulated laptop: its file in the firmware volume, the board's
// capability record, and boot steps that install the setup side's platform services, so
// a test chooses their order around the driver's load.
//
//   sim::Boot boot;
//   sim::board::AddSetupDriver(boot);                    // ZvSetup + the HII database
//   boot.Run({sim::board::InstallStartupService(), sim::LoadDriver(sim::board::ZvSetupFileGuid),
//             sim::board::InstallCapabilityService(), sim::board::InstallSystemInfoReady(), sim::EndOfDxe()});
#pragma once

#include "platform/setup_platform/capability_service.h"
#include "sim/boot.h"

extern "C" EFI_STATUS EFIAPI ZvSetupEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The setup driver's compiled form packages (a 32-bit total length, then the package),
// linked with it like its entry point: the laptop's variable defaults are made from them.
namespace setup {
extern const uint8_t UefiDriversFormPackage[];
extern const uint8_t AdvancedFormPackage[];
extern const uint8_t SecurityFormPackage[];
extern const uint8_t MainFormPackage[];
}  // namespace setup

namespace sim::board {

inline constexpr EFI_GUID ZvSetupFileGuid = {
    0x9a4e1c37, 0x52d8, 0x4b6f, {0xa0, 0xe3, 0x7c, 0x21, 0xd9, 0x4b, 0x6f, 0x58}};

// What this laptop reports about itself.
const platform::BoardCapabilities &LaptopCapabilities();

// The laptop's variable defaults: the setup stores its forms declare, made where missing
// ("Security"'s without runtime access).
void CreateSetupVariableDefaults(Platform &platform);

// ZvSetup in the volume of every boot, the HII database installed and the variable
// defaults made at each power-on.
void AddSetupDriver(Boot &boot);

// Each configures its stand-in afresh and installs it on a new handle.
BootStep InstallCapabilityService(const platform::BoardCapabilities &board = LaptopCapabilities());
BootStep InstallSecurityModeService(BOOLEAN mode);
BootStep InstallStartupService();
BootStep InstallSystemInfoReady();

}  // namespace sim::board
