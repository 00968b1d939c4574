// The CMOS bank on ports 0x72/0x73 of a simulated platform. The bank belongs to the
// caller and outlives the platform, as battery-backed CMOS outlives a reset: map the
// same bank at every power-on (sim::Boot::OnPowerOn) to keep it across boots.
#pragma once

#include <memory>

#include "platform/ports/cmos.h"
#include "sim/platform.h"

namespace sim::board {

// False when the ports are taken.
bool MapCmos(sim::Platform &p, std::shared_ptr<platform::Cmos> cmos);

}  // namespace sim::board
