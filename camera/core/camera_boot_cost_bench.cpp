// What the camera driver costs a boot of the simulated laptop that finds its "Camera"
// record, against the waits prescribed on that path: host CPU time and simulated time of
// its start, of OnServiceReady (the update service installed) and of OnScanReady (the scan
// trigger installed), and the HII calls it makes (none on this path). Two laptops: one
// whose setup sets "FwUpdateCmdSts" bit 0 (no embedded-controller step, nothing to wait
// for) and one that leaves it clear with the EC ready (its register read and write, then
// the 5000 us wait). The OVMF figures come from qemu/boot-cost.sh.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/board/laptop.h"

namespace {

double CpuUs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct Phase {
  std::vector<double> cpu, simulated;
};

// The HII database calls the driver makes: the three that any use of package lists needs.
size_t gHiiCalls;
decltype(EFI_HII_DATABASE_PROTOCOL::NewPackageList) gNew;
decltype(EFI_HII_DATABASE_PROTOCOL::ListPackageLists) gList;
decltype(EFI_HII_DATABASE_PROTOCOL::ExportPackageLists) gExport;
EFI_STATUS EFIAPI CountedNew(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                             EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
  ++gHiiCalls;
  return gNew(This, List, Driver, Handle);
}
EFI_STATUS EFIAPI CountedList(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 Type, const EFI_GUID *Guid, UINTN *Length,
                              EFI_HII_HANDLE *Handles) {
  ++gHiiCalls;
  return gList(This, Type, Guid, Length, Handles);
}
EFI_STATUS EFIAPI CountedExport(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *Size,
                                EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  ++gHiiCalls;
  return gExport(This, Handle, Size, Buffer);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kBoots = 15;
  for (bool withEc : {false, true}) {
    Phase entry, service, scan;
    size_t hiiCalls = 0, registrations = 0;
    for (int b = 0; b < kBoots; ++b) {
      sim::board::Laptop laptop;
      laptop.SetCameraEnabled(true);
      laptop.SetCameraRecord(0x0105);
      if (!withEc) laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
      laptop.AddBuiltInCamera(0x0105);
      EFI_HII_DATABASE_PROTOCOL *db = laptop.InstallHiiDatabase().DatabaseProtocol();
      gNew = db->NewPackageList, gList = db->ListPackageLists, gExport = db->ExportPackageLists;
      db->NewPackageList = CountedNew, db->ListPackageLists = CountedList, db->ExportPackageLists = CountedExport;
      if (withEc) laptop.InstallEcReady();
      sim::Platform &p = laptop.platform();
      auto timed = [&](Phase &phase, auto &&step) {
        uint64_t t0 = p.clock().Now();
        double c0 = CpuUs();
        step();
        phase.cpu.push_back(CpuUs() - c0);
        phase.simulated.push_back(double(p.clock().Now() - t0));
      };
      gHiiCalls = 0;
      timed(entry, [&] { laptop.LoadDriver(); });
      timed(service, [&] { laptop.InstallUpdateService(); });
      timed(scan, [&] { laptop.InstallScanTrigger(); });
      hiiCalls = gHiiCalls;
      registrations = laptop.service().RegistrationCount;
    }
    double prescribed = withEc ? 5000 : 0;
    std::printf("CamCtlrFwUpdate on the simulated laptop, record 0x0105 found, %s (%d boots, medians)\n",
                withEc ? "FwUpdateCmdSts bit 0 clear, EC ready" : "FwUpdateCmdSts bit 0 set", kBoots);
    std::printf("  %-14s %12s %16s\n", "phase", "host CPU us", "simulated us");
    double cpu = 0, simulated = 0;
    for (auto [name, ph] : {std::pair<const char *, Phase *>{"entry", &entry}, {"service ready", &service},
                            {"scan ready", &scan}}) {
      std::printf("  %-14s %12.1f %16.0f\n", name, Median(ph->cpu), Median(ph->simulated));
      cpu += Median(ph->cpu);
      simulated += Median(ph->simulated);
    }
    std::printf("  %-14s %12.1f %16.0f   prescribed waits %.0f us", "every boot", cpu, simulated, prescribed);
    if (prescribed > 0) std::printf(" (simulated / prescribed = %.3f)", simulated / prescribed);
    std::printf("\n  registrations %zu, HII database calls (new, list, export) %zu\n", registrations, hiiCalls);
  }
  return 0;
}
