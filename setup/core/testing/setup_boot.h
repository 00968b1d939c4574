// A simulated boot of the setup driver with the counting HII proxy in front of the
// database, and readers for what the driver leaves behind.
#pragma once

#include <optional>
#include <vector>

#include "setup/core/testing/hii_proxy.h"
#include "sim/board/setup_platform.h"
#include "sim/boot.h"

namespace setup::testing {

using Bytes = std::vector<uint8_t>;

class SetupBoot {
 public:
  SetupBoot();
  // Power on, run the steps; Load() is the driver's load step.
  const sim::BootReport &Run(const std::vector<sim::BootStep> &steps) { return boot_.Run(steps); }
  static sim::BootStep Load() { return sim::LoadDriver(sim::board::ZvSetupFileGuid); }
  EFI_STATUS Status() const { return boot_.Report().StatusOf(sim::board::ZvSetupFileGuid); }

  sim::Boot &boot() { return boot_; }
  sim::Platform &platform() { return boot_.platform(); }
  HiiProxy &hii() { return *proxy_; }
  // Runs at each power-on after the proxy is installed (before any step).
  void OnPowerOn(sim::PlatformHook hook) { hooks_.push_back(std::move(hook)); }

  // A setup variable's bytes, or nullopt.
  std::optional<Bytes> Setup(const char16_t *name) const;
  std::optional<uint32_t> SetupAttributes(const char16_t *name) const;
  // The package-list GUIDs in database order.
  std::vector<EFI_GUID> ListGuids();

 private:
  sim::Boot boot_;
  HiiProxy *proxy_ = nullptr;
  std::vector<sim::PlatformHook> hooks_;
};

}  // namespace setup::testing
