/*
 * Offers platform::InstallSmmPeer as a power-on hook or a boot step; both copy the configuration
 * for later runs, and a failed install is recorded as a platform fault.
 */
#include "sim/board/smm_peer.h"

namespace sim::board {

namespace {
void Install(Platform &p, const platform::SmmPeerConfig &Config) {
  EFI_STATUS status = platform::InstallSmmPeer(p.SystemTable(), Config);
  if (EFI_ERROR(status)) p.RecordFault("smm-peer", "InstallSmmPeer failed: " + std::to_string(status));
}
}  // namespace

PlatformHook SmmPeerAtPowerOn(const platform::SmmPeerConfig &Config) {
  return [Config](Platform &p) { Install(p, Config); };
}

BootStep InstallSmmPeer(const platform::SmmPeerConfig &Config) {
  return [Config](Boot &b) { Install(b.platform(), Config); };
}

}  // namespace sim::board
