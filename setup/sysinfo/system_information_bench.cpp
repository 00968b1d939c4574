// The system-information filler on the simulated laptop: host CPU time per run and the HII
// string writes it causes, split into the filler's own (rows set directly) and those of
// the platform's item-string service.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/setup_item_string/setup_item_string_service.h"
#include "setup/core/setup_state.h"
#include "setup/sysinfo/system_information.h"
#include "sim/board/laptop_system_info.h"
#include "sim/board/setup_platform.h"
#include "sim/hii/hii_database.h"

namespace {

// Boots the simulated laptop with the setup driver, then calls the filler directly and measures
// it. The string protocol's two write functions are swapped for counting wrappers that forward to
// the saved copy in gReal. Two passes of 20 runs follow, one with the item-string service writing
// to the package lists and one with it only recording. The difference between all counted writes
// and the service's own count is the filler's share.
EFI_HII_STRING_PROTOCOL gReal;
size_t gSetStrings = 0, gNewStrings = 0;

EFI_STATUS EFIAPI CountingSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                                    const CHAR8 *Language, const EFI_STRING Text, const EFI_FONT_INFO *Font) {
  ++gSetStrings;
  return gReal.SetString(This, List, Id, Language, Text, Font);
}
EFI_STATUS EFIAPI CountingNewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID *Id,
                                    const CHAR8 *Language, const CHAR16 *Name, const EFI_STRING Text,
                                    const EFI_FONT_INFO *Font) {
  ++gNewStrings;
  return gReal.NewString(This, List, Id, Language, Name, Text, Font);
}

// Counts processor time of this process, not wall time, so waiting for other processes does not
// add to a run.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  sim::Boot boot;
  sim::board::AddSetupDriver(boot);
  boot.Run({sim::board::InstallLaptopSystemInfo(), sim::board::InstallStartupService(),
            sim::board::InstallCapabilityService(), sim::LoadDriver(sim::board::ZvSetupFileGuid)});
  sim::Platform &p = boot.platform();
  EFI_HII_STRING_PROTOCOL *hii = p.Get<sim::HiiDatabase>()->StringProtocol();
  // The copy must be taken before the pointers are replaced. Taken afterwards, gReal would hold
  // the wrappers and they would call themselves without end.
  gReal = *hii;
  hii->SetString = CountingSetString;
  hii->NewString = CountingNewString;

  const int kRuns = 20;
  std::printf("FillSystemInformation on the simulated laptop, %d runs each (the very first creates BiosInstallDate)\n",
              kRuns);
  for (BOOLEAN toHii : {TRUE, FALSE}) {
    std::vector<double> ms;
    size_t serviceCalls = 0, serviceWrites = 0, sets = 0, news = 0;
    for (int run = 0; run < kRuns; ++run) {
      // A fresh service and zeroed counters make the figures below those of a single run.
      platform::ResetSetupItemStringService(p.BootServices(), toHii);
      gSetStrings = gNewStrings = 0;
      EFI_EVENT event = nullptr;
      // The filler closes the event it is given, so a run cannot reuse the one before it.
      p.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FillSystemInformation, nullptr, &event);
      double t0 = CpuSeconds();
      // The form-set table is the context, so the cache, feature-byte and build-ID lines are part
      // of the measured work.
      FillSystemInformation(event, setup::gSetup.FormSets);
      ms.push_back((CpuSeconds() - t0) * 1e3);
      serviceCalls = platform::SetupItemStringServiceInstance().Calls;
      serviceWrites = platform::SetupItemStringServiceInstance().HiiWrites;
      sets = gSetStrings;
      news = gNewStrings;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s\n", toHii ? "item-string service sets every accepted text in the package lists (the laptop):"
                               : "item-string service only records the texts (the filler's own share):");
    // Relies on the sort above. With 20 runs the median is element 10, the upper of the two middle
    // values.
    std::printf("  host CPU time per run: median %.3f ms, min %.3f ms, max %.3f ms\n", ms[ms.size() / 2], ms.front(),
                ms.back());
    std::printf("  item-string service calls per run: %zu\n", serviceCalls);
    std::printf("  HII string writes per run: %zu SetString + %zu NewString\n", sets, news);
    std::printf("    by the item-string service (accepted texts in every language): %zu\n", serviceWrites);
    // Works because the service's writes go through the same counting wrappers as the filler's
    // own.
    std::printf("    by the filler itself (split rows through SetStringAllLanguages): %zu\n",
                sets + news - serviceWrites);
  }
  return 0;
}
