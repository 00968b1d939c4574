#include "platform/companion_updater/testing/companion_fv.h"

#include "platform/companion_updater/companion_updater.h"
#include "uefi/platform/companion_updater.h"

namespace platform::testing {

namespace {
constexpr char kUiName[] = "CompanionUpdater";
}

void AddCompanionUpdater(sim::FirmwareVolume &fv, uint32_t InitialVersion) {
  ResetCompanionUpdater(InitialVersion);
  fv.AddImage(CompanionUpdaterFileGuid, kUiName, CompanionUpdaterEntry);
}

void AddCompanionUpdater(sim::Boot &boot, uint32_t InitialVersion) {
  ResetCompanionUpdater(InitialVersion);
  boot.AddDriver(CompanionUpdaterFileGuid, kUiName, CompanionUpdaterEntry);
  boot.OnPowerOn([](sim::Platform &) { ResetCompanionUpdater(CompanionUpdater().Descriptor.Version); });
}

}  // namespace platform::testing
