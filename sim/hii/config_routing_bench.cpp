// Costs of the simulated routing and browser over the compiled setup form sets with the
// tests' access driver, in host time. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "sim/hii/config_routing.h"
#include "sim/hii/form_browser.h"
#include "sim/hii/testing/setup_form_sets.h"
#include "sim/platform.h"

namespace {

double Us(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main() {
  sim::Platform platform;
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  sim::hiitest::SetupFormSets sets(platform);
  // The result of Get is used without a null test, so the setup above has to have installed the
  // routing already.
  EFI_HII_CONFIG_ROUTING_PROTOCOL *r = platform.Get<sim::ConfigRouting>()->Protocol();
  // Labels are matched to sets.drivers by index alone, so order and count must agree with it.
  const char *names[] = {"UEFI Drivers", "Advanced", "Security", "Main"};

  for (size_t i = 0; i < sets.drivers.size(); ++i) {
    auto &d = *sets.drivers[i];
    size_t stores = d.formSet().varStores.size(), chars = 0;
    double extract = 0, route = 0;
    const int rounds = 20;
    for (int round = 0; round < rounds; ++round)
      for (const auto &v : d.formSet().varStores) {
        std::u16string h = d.Header(v.name);
        EFI_STRING progress = nullptr, results = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        r->ExtractConfig(r, h.data(), &progress, &results);
        auto t1 = std::chrono::steady_clock::now();
        // With no Results there is nothing to route back or free, and this round adds no time.
        if (!results) continue;
        // The text just extracted goes back as it came, which is what "unchanged" in the output
        // refers to.
        r->RouteConfig(r, results, &progress);
        auto t2 = std::chrono::steady_clock::now();
        extract += Us(t0, t1);
        route += Us(t1, t2);
        // Counted in the first round only, so the figure is the size of one pass and not twenty.
        if (round == 0) chars += std::u16string(results).size();
        // Freed after the last clock reading, so the cost of freeing is in neither figure.
        platform.BootServices()->FreePool(results);
      }
    // Also keeps the averages below from dividing by zero.
    if (stores == 0) {
      std::printf("%-12s  no stores\n", names[i]);
      continue;
    }
    std::printf("%-12s  %3zu stores, %6zu characters of <ConfigResp>; per store: ExtractConfig %.1f us, "
                "RouteConfig (unchanged) %.1f us\n",
                names[i], stores, chars, extract / (rounds * stores), route / (rounds * stores));
  }
  for (size_t i = 0; i < sets.drivers.size(); ++i) {
    const int rounds = 10;
    auto t0 = std::chrono::steady_clock::now();
    size_t forms = 0;
    for (int round = 0; round < rounds; ++round) {
      auto &s = browser.Open(sets.drivers[i]->hii());
      for (const auto &f : s.FormSet().forms) {
        s.GoTo(f.id);
        // The comparison adds 1 in the first round and 0 afterwards, so 5 forms over 10 rounds are
        // reported as 5.
        forms += round == 0;
      }
      s.Exit();
    }
    auto t1 = std::chrono::steady_clock::now();
    // The clock spans all rounds, so dividing by rounds gives the cost of one open, full visit and
    // exit.
    std::printf("%-12s  browser open, visit all %zu forms, exit: %.0f us\n", names[i], forms, Us(t0, t1) / rounds);
  }
  return 0;
}
