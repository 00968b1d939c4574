// Any form package the HII database accepts, opened in the browser: every form visited
// and drawn, questions set to values taken from the input, saved and left, with the
// tests' access driver behind it. Nothing may crash, leak or read out of bounds.
#include <cstdint>
#include <vector>

#include "sim/hii/form_browser.h"
#include "sim/hii/testing/config_access_driver.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 0x20000) return 0;
  sim::PlatformOptions o;
  o.quietFaults = true;
  sim::Platform platform(o);
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  std::vector<uint8_t> forms(data, data + size);
  uint32_t header = static_cast<uint32_t>(size) | 0x02000000u;  // a form package of exactly these bytes
  for (int i = 0; i < 4; ++i) forms[i] = static_cast<uint8_t>(header >> (8 * i));
  sim::hiitest::ConfigAccessDriver driver(platform, forms, {}, 1);
  if (!driver.hii()) return 0;
  auto &s = browser.Open(driver.hii());
  size_t pick = 0;
  for (const auto &f : s.FormSet().forms) {
    s.Recover().GoTo(f.id);
    (void)s.Screen();
    for (const auto &q : f.items) {
      if (q.kind != formsdump::Item::Question) continue;
      uint64_t v = data[pick++ % size];
      s.Recover().Set(q.id, v);
      s.Recover().Select(q.id);
      (void)s.Value(q.id);
    }
  }
  s.Recover().Save().Recover().Discard().Recover().Exit();
  return 0;
}
