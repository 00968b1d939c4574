/*
 * Registers the updater's entry point with a simulated volume or boot, resetting the updater's
 * shared state to InitialVersion before it can run.
 */
#include "platform/companion_updater/testing/companion_fv.h"

#include "camera/core/guids.h"
#include "platform/companion_updater/companion_updater.h"

namespace platform::testing {

namespace {
constexpr char kUiName[] = "CompanionUpdater";
}

void AddCompanionUpdater(sim::FirmwareVolume &fv, uint32_t InitialVersion) {
  ResetCompanionUpdater(InitialVersion);
  fv.AddImage(camera::CompanionUpdaterFileGuid, kUiName, CompanionUpdaterEntry);
}

void AddCompanionUpdater(sim::Boot &boot, uint32_t InitialVersion) {
  ResetCompanionUpdater(InitialVersion);
  boot.AddDriver(camera::CompanionUpdaterFileGuid, kUiName, CompanionUpdaterEntry);
  // Feeding the current version back into the reset keeps a taken update across power-ons.
  boot.OnPowerOn([](sim::Platform &) { ResetCompanionUpdater(CompanionUpdater().Descriptor.Version); });
}

}  // namespace platform::testing
