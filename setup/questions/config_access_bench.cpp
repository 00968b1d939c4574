// ExtractConfig and RouteConfig of every store of "Advanced" on the started driver: each
// store asked for whole by a bare header, its answer routed back unchanged, and routed
// once with its first byte changed (the write). Prints time per call and bytes moved.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/pool.h"
#include "setup/core/form_sets.h"
#include "setup/questions/declared_stores.h"
#include "setup/questions/testing/config_path_boot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts through a floating-point duration, so fractions of a microsecond survive: 1500 ns gives
// 1.5.
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

// For each store, sums the times of its rounds, then adds the mean to the totals. Any failed
// extract or changed route ends the run with 1 before a figure is printed.
int main() {
  setup::testing::ConfigPathBoot cp;
  cp.Start();
  cp.platform().memory().SetQuarantineLimit(0);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp.Access(setup::testing::kAdvanced);
  const int rounds = 20;
  size_t stores = 0, storeBytes = 0, textChars = 0;
  double extractUs = 0, routeSameUs = 0, routeWriteUs = 0, largestUs = 0;
  std::string largest;
  setup::DeclaredStore store;
  for (UINTN i = 0; setup::DeclaredStoreAt(setup::kSetupFormSets[setup::testing::kAdvanced].FormPackage, i, &store); ++i) {
    // The declared name is narrow text while Header takes UTF-16, so it is widened character by
    // character.
    std::string name(reinterpret_cast<const char *>(store.Name));
    std::u16string header = cp.Header(setup::testing::kAdvanced, store.Guid, std::u16string(name.begin(), name.end()));
    std::u16string answer;
    double e = 0, same = 0, write = 0;
    for (int r = 0; r < rounds; ++r) {
      EFI_STRING progress = nullptr, results = nullptr;
      auto t0 = Clock::now();
      EFI_STATUS s = a->ExtractConfig(a, header.data(), &progress, &results);
      auto t1 = Clock::now();
      if (s != EFI_SUCCESS) {
        std::printf("%s: ExtractConfig failed\n", name.c_str());
        return 1;
      }
      // The answer is a pool buffer the caller must free, so it is copied first. Copy and free
      // come after t1 and stay out of the timing.
      answer = results;
      PoolFree(results);
      e += Us(t1 - t0);
      t0 = Clock::now();
      s = a->RouteConfig(a, answer.data(), &progress);
      t1 = Clock::now();
      same += Us(t1 - t0);
      // The first VALUE digit pair flipped: a real write.
      std::u16string changed = answer;
      // VALUE text runs from the last byte to the first, so byte 0 is the final digit pair. For a
      // 6-byte store its high digit is 10 characters past the 7-character "&VALUE=".
      size_t v = changed.find(u"&VALUE=") + 7 + (store.Size - 1) * 2;
      // Either branch gives a different digit, so the route cannot be taken for an unchanged one.
      changed[v] = changed[v] == u'0' ? u'1' : u'0';
      t0 = Clock::now();
      s = a->RouteConfig(a, changed.data(), &progress);
      t1 = Clock::now();
      write += Us(t1 - t0);
      if (s != EFI_SUCCESS) {
        std::printf("%s: RouteConfig failed\n", name.c_str());
        return 1;
      }
      // Untimed. Without it the next round would extract the changed byte as its starting answer.
      a->RouteConfig(a, answer.data(), &progress);  // back as it was
    }
    ++stores;
    storeBytes += store.Size;
    textChars += answer.size();
    // Adds means, not sums: 400 us over 20 rounds counts as 20 us.
    extractUs += e / rounds, routeSameUs += same / rounds, routeWriteUs += write / rounds;
    if (e / rounds > largestUs) largestUs = e / rounds, largest = name + " (" + std::to_string(store.Size) + " bytes)";
  }
  std::printf("\"Advanced\": %zu stores, %zu bytes of store data, %zu characters of configuration text\n", stores,
              storeBytes, textChars);
  // Dividing by the store count weighs a small store the same as a large one.
  std::printf("ExtractConfig (bare header, whole store)   %8.1f us/call on average, %8.1f us for all stores\n",
              extractUs / stores, extractUs);
  std::printf("RouteConfig, unchanged (nothing written)   %8.1f us/call on average, %8.1f us for all stores\n",
              routeSameUs / stores, routeSameUs);
  std::printf("RouteConfig, one byte changed (written)    %8.1f us/call on average, %8.1f us for all stores\n",
              routeWriteUs / stores, routeWriteUs);
  std::printf("slowest ExtractConfig: %s, %.1f us\n", largest.c_str(), largestUs);
  return 0;
}
