// The four compiled setup form sets (setup/core/forms) with all fifteen string packages,
// each published by a ConfigAccessDriver of the tests' own, on a platform with the HII
// database and the configuration routing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/hii/testing/config_access_driver.h"

namespace sim::hiitest {

struct SetupFormSets {
  // Device paths are vendor nodes tagged firstTag, firstTag + 1, ...
  explicit SetupFormSets(Platform &platform, uint32_t firstTag = 0x5E70);
  // In the order "UEFI Drivers", "Advanced", "Security", "Main".
  std::vector<std::unique_ptr<ConfigAccessDriver>> drivers;
  ConfigAccessDriver &uefiDrivers() { return *drivers[0]; }
  ConfigAccessDriver &advanced() { return *drivers[1]; }
  ConfigAccessDriver &security() { return *drivers[2]; }
  ConfigAccessDriver &main() { return *drivers[3]; }
};

}  // namespace sim::hiitest
