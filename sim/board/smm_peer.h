// The SMM stand-in (platform/smm) on the simulated platform, in a chosen configuration:
// as a power-on hook of a simulated boot, or as a step at a chosen point of it.
//
//   platform::SmmPeerConfig smm = platform::DefaultSmmPeerConfig();
//   smm.PlatformState = 0x21;
//   boot.OnPowerOn(sim::board::SmmPeerAtPowerOn(smm));
#pragma once

#include "platform/smm/smm_peer.h"
#include "sim/boot.h"

namespace sim::board {

PlatformHook SmmPeerAtPowerOn(const platform::SmmPeerConfig &Config);
BootStep InstallSmmPeer(const platform::SmmPeerConfig &Config);

}  // namespace sim::board
