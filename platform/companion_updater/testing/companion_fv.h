// The companion updater in a simulated firmware volume, as the file
// CompanionUpdaterFileGuid, loaded the way the camera driver loads it.
#pragma once

#include <cstdint>

#include "sim/boot.h"

namespace platform::testing {

// Adds the updater image to the volume and makes it a fresh device reporting
// InitialVersion. Use with a platform made for one test.
void AddCompanionUpdater(sim::FirmwareVolume &fv, uint32_t InitialVersion);

// Adds the updater image to every boot. The device starts at InitialVersion and keeps the
// version of the last image it took across boots; the kept copy itself, pool of a boot
// that ended, is gone after a power-on.
void AddCompanionUpdater(sim::Boot &boot, uint32_t InitialVersion);

}  // namespace platform::testing
