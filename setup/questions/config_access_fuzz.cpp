// Any text to ExtractConfig or RouteConfig of the started setup driver, once with the
// routing reading blocks strictly and once as a firmware's does (lax numbers, OFFSET +
// WIDTH unchecked for wrap-around: an element the driver passes on unbounded reaches
// memory outside its store). Byte 0 picks the form set, the entry point and whether a
// valid header of one of its stores goes in front (so that the elements are reached); the
// rest is UCS-2. Whatever comes in: Progress stays inside the text, a failure hands out no
// Results and writes no variable, and no pool is left behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pool.h"
#include "setup/core/form_sets.h"
#include "setup/questions/declared_stores.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/config_routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static setup::testing::ConfigPathBoot *cp = [] {
    auto *boot = new setup::testing::ConfigPathBoot();
    boot->Start();
    boot->platform().memory().SetQuarantineLimit(0);
    boot->platform().SetQuietFaults(true);
    return boot;
  }();
  if (size < 1 || size > 0x40000) return 0;
  auto set = static_cast<setup::testing::FormSetIndex>(1 + data[0] % 3);  // the three with stores
  bool route = data[0] & 0x10;
  std::u16string text;
  if (data[0] & 0x20) {
    setup::DeclaredStore store;
    if (setup::DeclaredStoreAt(setup::kSetupFormSets[set].FormPackage, data[0] >> 6, &store)) {
      std::string name(reinterpret_cast<const char *>(store.Name));
      text = cp->Header(set, store.Guid, std::u16string(name.begin(), name.end()));
    }
  }
  for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  std::vector<char16_t> buffer(text.begin(), text.end());
  buffer.push_back(0);  // exactly the text and its NUL: ASan sees a read past them

  for (sim::BlockNumbers numbers : {sim::BlockNumbers::Strict, sim::BlockNumbers::Lax}) {
    cp->routing().SetBlockNumbers(numbers);
    auto before = cp->platform().variables().All();
    size_t live = cp->platform().memory().OutstandingCount();
    EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp->Access(set);
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS s = route ? a->RouteConfig(a, buffer.data(), &progress)
                         : a->ExtractConfig(a, buffer.data(), &progress, &results);
    if (progress < buffer.data() || progress > buffer.data() + buffer.size() - 1) std::abort();
    auto after = cp->platform().variables().All();
    if (after.size() != before.size()) std::abort();  // no route creates a variable
    if (s != EFI_SUCCESS) {
      if (results != nullptr) std::abort();
      for (size_t i = 0; i < after.size(); ++i)
        if (after[i].data != before[i].data) std::abort();
    }
    if (results != nullptr) PoolFree(results);
    if (cp->platform().memory().OutstandingCount() != live) std::abort();
  }
  return 0;
}
