// What the setup driver costs a boot of the simulated laptop, phase by phase, against the
// floor of publishing its packages: host CPU time and the HII calls of its start, its
// end-of-DXE refresh and the system-information filler, with the package-list exports
// they caused (those of the driver's own five lists apart), the filler once with the
// platform's item-string service writing every text into the lists and once without. The floor is the simulated
// database's own NewPackageList of the very five lists, taken and removed again before the
// driver loads. The same phases as the OVMF probe (qemu/boot-cost.sh); the camera driver's
// figures are camera/core/camera_boot_cost_bench.cpp.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/globals.h"
#include "common/hii_packages.h"
#include "platform/setup_item_string/setup_item_string_service.h"
#include "setup/core/form_sets.h"
#include "setup/core/forms/packages.h"
#include "setup/core/registration.h"
#include "setup/core/setup_guids.h"
#include "setup/core/testing/setup_boot.h"
#include "sim/board/laptop_system_info.h"
#include "uefi/format/device_path_nodes.h"
#include "uefi/protocol/device_path.h"

namespace {

using setup::testing::SetupBoot;

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Exports {
  size_t calls = 0, bytes = 0, own = 0, ownBytes = 0;
};
Exports gExports;
decltype(EFI_HII_DATABASE_PROTOCOL::ExportPackageLists) gInnerExport;

const EFI_GUID *const kOwn[] = {&setup::UefiDriversFormSetGuid, &setup::AdvancedFormSetGuid,
                                &setup::SecurityFormSetGuid, &setup::MainFormSetGuid, &setup::MessageStringListGuid};

EFI_STATUS EFIAPI CountingExport(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *Size,
                                 EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  EFI_STATUS s = gInnerExport(This, Handle, Size, Buffer);
  if (s != EFI_SUCCESS || Buffer == nullptr) return s;
  ++gExports.calls;
  gExports.bytes += *Size;
  for (size_t at = 0; at + sizeof(EFI_HII_PACKAGE_LIST_HEADER) <= *Size;) {
    const auto *list = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(reinterpret_cast<const UINT8 *>(Buffer) + at);
    if (list->PackageLength < sizeof(*list) || list->PackageLength > *Size - at) break;
    for (const EFI_GUID *g : kOwn)
      if (GuidEquals(*g, list->PackageListGuid)) ++gExports.own, gExports.ownBytes += list->PackageLength;
    at += list->PackageLength;
  }
  return s;
}

// The runtime services' variable calls and the boot services' pool calls of a phase (the
// simulated database keeps its own memory, so these are the driver's and the platform
// services'), with the CPU time inside the variable calls.
struct Services {
  size_t gets = 0, sets = 0, allocations = 0, frees = 0;
  double variableMs = 0;
};
Services gServices;
decltype(EFI_RUNTIME_SERVICES::GetVariable) gInnerGet;
decltype(EFI_RUNTIME_SERVICES::SetVariable) gInnerSet;
decltype(EFI_BOOT_SERVICES::AllocatePool) gInnerAllocate;
decltype(EFI_BOOT_SERVICES::FreePool) gInnerFree;

EFI_STATUS EFIAPI CountingGet(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                              VOID *Data) {
  double t = CpuMs();
  EFI_STATUS s = gInnerGet(Name, Guid, Attributes, Size, Data);
  gServices.variableMs += CpuMs() - t;
  ++gServices.gets;
  return s;
}

EFI_STATUS EFIAPI CountingSet(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                              const VOID *Data) {
  double t = CpuMs();
  EFI_STATUS s = gInnerSet(Name, Guid, Attributes, Size, Data);
  gServices.variableMs += CpuMs() - t;
  ++gServices.sets;
  return s;
}

EFI_STATUS EFIAPI CountingAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  ++gServices.allocations;
  return gInnerAllocate(Type, Size, Buffer);
}

EFI_STATUS EFIAPI CountingFree(VOID *Buffer) {
  ++gServices.frees;
  return gInnerFree(Buffer);
}

struct Phase {
  std::vector<double> ms, hiiMs, variableMs;
  size_t calls = 0;
  Exports exports;
  Services services;
};

// The 24-byte vendor path of a form-set handle, as the driver makes it.
using VendorPath = setup::SetupFormSetDevicePath;

// The database's NewPackageList of the driver's five lists (the form sets on handles with
// their vendor paths), then each removed again; CPU time inside the database.
double Floor(SetupBoot &sb, sim::Platform &p) {
  EFI_HII_DATABASE_PROTOCOL *db = sb.hii().DatabaseProtocol();
  const UINT8 *forms[] = {setup::UefiDriversFormPackage, setup::AdvancedFormPackage, setup::SecurityFormPackage,
                          setup::MainFormPackage, nullptr};
  VendorPath paths[5] = {};
  EFI_HANDLE handles[5] = {};
  EFI_HII_HANDLE lists[5] = {};
  double before = sb.hii().DatabaseMilliseconds();
  for (int i = 0; i < 5; ++i) {
    if (forms[i] != nullptr) {
      paths[i] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}, *kOwn[i], END_DEVICE_PATH_TYPE,
                  END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
      p.BootServices()->InstallProtocolInterface(&handles[i], &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &paths[i]);
    }
    lists[i] = AddStringPackages(db, kOwn[i], handles[i], setup::SetupStringPackages, forms[i], nullptr);
  }
  // Only NewPackageList ran inside the database so far.
  double ms = sb.hii().DatabaseMilliseconds() - before;
  for (int i = 0; i < 5; ++i) {
    if (lists[i] != nullptr) db->RemovePackageList(db, lists[i]);
    if (handles[i] != nullptr)
      p.BootServices()->UninstallProtocolInterface(handles[i], &EfiDevicePathProtocolGuid, &paths[i]);
  }
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kBoots = 5;
  // The filler twice: with the item-string service setting every text in every language
  // of the list (as the laptop's does), and with the service only taking the texts, which
  // leaves the filler's own share (what the service does with a text is the platform's).
  Phase entry, endOfDxe, filler, fillerOwn;
  std::vector<double> floors;
  EFI_STATUS status = EFI_SUCCESS;
  for (int b = 0; b < 2 * kBoots; ++b) {
    const bool serviceWrites = b < kBoots;
    SetupBoot sb;
    double t = 0, hii = 0;
    size_t calls = 0;
    auto begin = [&](sim::Platform &) {
      gExports = {};
      gServices = {};
      calls = sb.hii().Calls();
      hii = sb.hii().DatabaseMilliseconds();
      t = CpuMs();
    };
    auto end = [&](Phase &phase) {
      return sim::Do([&](sim::Platform &) {
        phase.ms.push_back(CpuMs() - t);
        phase.hiiMs.push_back(sb.hii().DatabaseMilliseconds() - hii);
        phase.calls = sb.hii().Calls() - calls;
        phase.exports = gExports;
        phase.services = gServices;
        phase.variableMs.push_back(gServices.variableMs);
      });
    };
    sb.Run({sim::board::InstallLaptopSystemInfo(), sim::board::InstallCapabilityService(),
            sim::board::InstallSecurityModeService(1), sim::board::InstallStartupService(),
            sim::Do([&](sim::Platform &p) {
              BindSystemTable(p.SystemTable());  // the pool routines of the probe's lists
              gInnerExport = sb.hii().DatabaseProtocol()->ExportPackageLists;
              sb.hii().DatabaseProtocol()->ExportPackageLists = CountingExport;
              gInnerGet = p.RuntimeServices()->GetVariable, gInnerSet = p.RuntimeServices()->SetVariable;
              p.RuntimeServices()->GetVariable = CountingGet, p.RuntimeServices()->SetVariable = CountingSet;
              gInnerAllocate = p.BootServices()->AllocatePool, gInnerFree = p.BootServices()->FreePool;
              p.BootServices()->AllocatePool = CountingAllocate, p.BootServices()->FreePool = CountingFree;
              floors.push_back(std::min(Floor(sb, p), Floor(sb, p)));
            }),
            sim::Do(begin), SetupBoot::Load(), end(entry), sim::Do(begin), sim::EndOfDxe(), end(endOfDxe),
            sim::Do([&](sim::Platform &p) { platform::ResetSetupItemStringService(p.BootServices(), serviceWrites); }),
            sim::Do(begin), sim::board::InstallSystemInfoReady(), end(serviceWrites ? filler : fillerOwn)});
    status = sb.Status();
  }
  double floor = Median(floors);
  std::printf("ZvSetup's boot cost on the simulated laptop (%d boots, medians; host CPU time), status 0x%llx\n", kBoots,
              (unsigned long long)status);
  std::printf("  floor: the database's NewPackageList of the five lists: %.2f ms\n", floor);
  std::printf("  %-12s %10s %8s %10s %10s %14s %12s %14s\n", "phase", "CPU ms", "x floor", "in HII ms", "HII calls",
              "exports", "own exports", "bytes copied");
  const std::pair<const char *, Phase *> phases[] = {
      {"entry", &entry}, {"end-of-DXE", &endOfDxe}, {"filler", &filler}, {"filler own", &fillerOwn}};
  for (auto [name, ph] : phases) {
    double ms = Median(ph->ms);
    std::printf("  %-12s %10.2f %8.2f %10.2f %10zu %14zu %12zu %14zu\n", name, ms, ms / floor, Median(ph->hiiMs),
                ph->calls, ph->exports.calls, ph->exports.own, ph->exports.bytes);
  }
  // What is left outside HII and the variable services is the driver's code (and, in the
  // filler, the item-string service's).
  std::printf("  %-12s %10s %10s %10s %8s %8s %12s\n", "phase", "var gets", "var sets", "var ms", "allocs", "frees",
              "other ms");
  for (auto [name, ph] : phases) {
    double other = Median(ph->ms) - Median(ph->hiiMs) - Median(ph->variableMs);
    std::printf("  %-12s %10zu %10zu %10.3f %8zu %8zu %12.3f\n", name, ph->services.gets, ph->services.sets,
                Median(ph->variableMs), ph->services.allocations, ph->services.frees, other > 0 ? other : 0);
  }
  double start = Median(entry.ms) + Median(endOfDxe.ms);
  std::printf("  %-12s %10.2f %8.2f   (the filler with the service's writes)\n", "whole boot",
              start + Median(filler.ms), (start + Median(filler.ms)) / floor);
  std::printf("  %-12s %10.2f %8.2f   (the filler's own share)\n", "whole boot", start + Median(fillerOwn.ms),
              (start + Median(fillerOwn.ms)) / floor);
  return 0;
}
