#include "sim/board/setup_platform.h"

#include <cstring>

#include "platform/setup_platform/security_mode_service.h"
#include "platform/setup_platform/startup_signals.h"
#include "platform/store_defaults/store_defaults.h"
#include "sim/hii/hii_database.h"

namespace sim::board {

const platform::BoardCapabilities &LaptopCapabilities() {
  // Present (1) or absent (0) per feature, in the platform's own byte order; the USB
  // storage and CD-ROM boot bytes are what the platform knows at start (it learns the
  // attached boot devices by the end of DXE).
  static const platform::BoardCapabilities board = {{
      1, 1, 1, 0, 1, 1, 1, 1,  // 0-7
      1, 1, 1, 0, 1, 1, 0, 1,  // 8-15
      1, 0, 1, 1, 1, 0, 1, 0,  // 16-23 (23: USB storage boot)
      1, 1, 0, 0, 1, 0, 0, 0,  // 24-31 (29: CD-ROM boot)
  }};
  return board;
}

void CreateSetupVariableDefaults(Platform &platform) {
  const uint8_t *const packages[] = {setup::UefiDriversFormPackage, setup::AdvancedFormPackage,
                                     setup::SecurityFormPackage, setup::MainFormPackage};
  platform::StoreDefaultsForms forms[4];
  for (UINTN i = 0; i < 4; ++i) {
    uint32_t total;
    std::memcpy(&total, packages[i], 4);
    forms[i] = {packages[i] + 4, total - 4, packages[i] != setup::SecurityFormPackage};
  }
  platform::CreateMissingStores(platform.SystemTable(), forms, 4);
}

void AddSetupDriver(Boot &boot) {
  boot.AddDriver(ZvSetupFileGuid, "ZvSetup", ZvSetupEntry).OnPowerOn([](Platform &p) {
    HiiDatabase::Install(p);
    CreateSetupVariableDefaults(p);
  });
}

BootStep InstallCapabilityService(const platform::BoardCapabilities &board) {
  return Do([board](Platform &p) {
    platform::ResetCapabilityService(board);
    platform::InstallCapabilityService(p.BootServices());
  });
}

BootStep InstallSecurityModeService(BOOLEAN mode) {
  return Do([mode](Platform &p) {
    platform::ResetSecurityModeService(mode);
    platform::InstallSecurityModeService(p.BootServices());
  });
}

BootStep InstallStartupService() {
  return Do([](Platform &p) { platform::InstallStartupService(p.BootServices()); });
}

BootStep InstallSystemInfoReady() {
  return Do([](Platform &p) { platform::InstallSystemInfoReady(p.BootServices()); });
}

}  // namespace sim::board
