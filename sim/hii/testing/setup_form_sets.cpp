/*
 * Unpacks the compiled setup packages and publishes each form package through its own driver, all
 * with the same strings.
 */
#include "sim/hii/testing/setup_form_sets.h"

#include "setup/core/forms/packages.h"
#include "sim/hii/config_routing.h"

namespace sim::hiitest {

SetupFormSets::SetupFormSets(Platform &platform, uint32_t firstTag) {
  if (!platform.Get<ConfigRouting>()) ConfigRouting::Install(platform);
  std::vector<uint8_t> strings = Unprefixed(setup::SetupStringPackages);
  // The accessors in the header pick drivers by index, so this order and theirs must change
  // together.
  const uint8_t *forms[] = {setup::UefiDriversFormPackage, setup::AdvancedFormPackage, setup::SecurityFormPackage,
                            setup::MainFormPackage};
  uint32_t tag = firstTag;
  for (const uint8_t *f : forms)
    drivers.push_back(std::make_unique<ConfigAccessDriver>(platform, Unprefixed(f), strings, tag++));
}

}  // namespace sim::hiitest
