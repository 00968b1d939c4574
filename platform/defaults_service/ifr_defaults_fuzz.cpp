// Any bytes as a form package for the defaults walk: no read outside the bytes, every
// default it reports lies inside its store, and nothing is left allocated.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/globals.h"
#include "platform/defaults_service/ifr_defaults.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::Platform *platform = [] {
    sim::PlatformOptions options;
    options.quietFaults = true;
    auto *p = new sim::Platform(options);
    // One platform serves every input: copies of freed blocks kept past the input would
    // make libFuzzer search for a leak after each one.
    p->memory().SetQuarantineLimit(0);
    BindSystemTable(p->SystemTable());
    return p;
  }();
  if (size > 0x10000) return 0;
  std::vector<uint8_t> package(data, data + size);  // exactly the bytes, so a read past them is caught
  platform::IfrDefaultsVisitor v = {};
  v.Default = [](const EFI_GUID &, const platform::IfrVarStore &s, const platform::IfrQuestionDefault &d, VOID *) {
    if ((size_t)d.Offset + d.Width > s.Size) std::abort();
  };
  v.Question = v.Default;
  size_t before = platform->memory().OutstandingCount();
  platform::WalkFormPackageDefaults(package.data(), package.size(), 0, v);
  if (platform->memory().OutstandingCount() != before) std::abort();
  return 0;
}
