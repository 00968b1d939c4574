// Figures of the setup driver's start on the simulated laptop: host CPU time of the entry
// point, its peak pool use against the package bytes it carries, the HII calls it makes,
// and the split of ZvSetup.efi into code, data and packages.
//
//   startup_bench [path/to/ZvSetup.efi]     (default build/uefi/ZvSetup.efi)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "setup/core/forms/packages.h"
#include "setup/core/testing/setup_boot.h"

namespace {

// Counts CPU time of the whole process, so time spent waiting for the disk or for other processes
// stays out of the figures. The value has no meaning alone; main subtracts two readings. For
// example 1 s and 500000000 ns give 1500.0 ms.
double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Section {
  std::string name;
  uint32_t virtualSize, rawSize;
};

// Reads the whole image into memory and walks its section table. A missing file, one shorter than
// 64 bytes or a wrong signature gives an empty list, which main reports as not a PE image. A table
// cut off by the end of the file gives the entries that fit whole.
std::vector<Section> PeSections(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Little-endian reads that yield 0 past the end of the file, so a truncated image fails the
  // signature test or ends with few sections instead of reading outside the buffer.
  auto u16 = [&](size_t at) { return at + 2 <= b.size() ? uint32_t(b[at] | b[at + 1] << 8) : 0u; };
  auto u32 = [&](size_t at) { return at + 4 <= b.size() ? u16(at) | u16(at + 2) << 16 : 0u; };
  std::vector<Section> out;
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return out;
  // The DOS header holds the PE header's offset at 0x3C; the size check above guarantees that
  // these four bytes exist.
  size_t pe = u32(0x3C);
  if (u32(pe) != 0x00004550) return out;
  size_t count = u16(pe + 6), optional = u16(pe + 20);
  // The section table follows the 4-byte signature, the 20-byte COFF header and the optional
  // header, whose size varies. With pe = 0x80 and optional = 240 it starts at 128 + 24 + 240 =
  // 392.
  size_t at = pe + 24 + optional;
  for (size_t i = 0; i < count && at + 40 <= b.size(); ++i, at += 40) {
    // A section name of exactly eight characters has no terminating zero, hence the bounded
    // length.
    std::string name(reinterpret_cast<const char *>(&b[at]), strnlen(reinterpret_cast<const char *>(&b[at]), 8));
    out.push_back({name, u32(at + 8), u32(at + 16)});
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  using setup::testing::SetupBoot;
  const size_t packageBytes = setup::SetupStringPackagesSize + setup::UefiDriversFormPackageSize +
                              setup::AdvancedFormPackageSize + setup::SecurityFormPackageSize +
                              setup::MainFormPackageSize;
  // An odd count gives a true middle element: with 15 boots the median is times[7] after sorting.
  constexpr int kBoots = 15;
  std::vector<double> times, own;
  size_t peak = 0, kept = 0, calls = 0;
  std::vector<std::pair<std::string, size_t>> byName;
  EFI_STATUS status = EFI_SUCCESS;
  for (int i = 0; i < kBoots; ++i) {
    SetupBoot sb;
    double start = 0, end = 0;
    size_t base = 0, callsBefore = 0;
    double dbBefore = 0, dbAfter = 0;
    // The services are installed ahead of the first measuring step, so their cost stays out of the
    // figures. The steps write to the locals by reference, which therefore must outlive Run.
    sb.Run({sim::board::InstallCapabilityService(), sim::board::InstallSecurityModeService(1),
            sim::board::InstallStartupService(), sim::Do([&](sim::Platform &p) {
              p.memory().ResetPoolPeak();
              base = p.memory().PoolBytes();
              callsBefore = sb.hii().Calls();
              dbBefore = sb.hii().DatabaseMilliseconds();
              // The clock is read last before the load and first after it, which keeps the
              // bookkeeping of these two steps out of the measured time.
              start = CpuMs();
            }),
            SetupBoot::Load(), sim::Do([&](sim::Platform &p) {
              end = CpuMs();
              dbAfter = sb.hii().DatabaseMilliseconds();
              // Both pool figures are relative to the use just before the load. They are
              // overwritten at each boot, so the report shows those of the last one, while the
              // times are collected over all boots.
              peak = p.memory().PeakPoolBytes() - base;
              kept = p.memory().PoolBytes() - base;
            })});
    status = sb.Status();
    times.push_back(end - start);
    // With 6 ms for the load and 2 ms of it inside the simulated database, 4 ms count as the
    // driver's own.
    own.push_back(end - start - (dbAfter - dbBefore));
    calls = sb.hii().Calls() - callsBefore;
    byName.assign(sb.hii().CallsByName().begin(), sb.hii().CallsByName().end());
  }
  // The two lists are sorted separately, so the two medians may come from different boots.
  std::sort(times.begin(), times.end());
  std::sort(own.begin(), own.end());
  std::printf("ZvSetup entry point on the simulated laptop (%d boots), status 0x%llx\n", kBoots,
              (unsigned long long)status);
  std::printf("  host CPU time of the entry point: median %.2f ms, min %.2f ms, max %.2f ms\n",
              times[times.size() / 2], times.front(), times.back());
  std::printf("  of which outside the simulated HII database (which checks and keeps every list): median %.2f ms,"
              " min %.2f ms (goal <= 5 ms)\n",
              own[own.size() / 2], own.front());
  std::printf("  package bytes carried: %zu (string block %u, form packages %u + %u + %u + %u)\n", packageBytes,
              setup::SetupStringPackagesSize, setup::UefiDriversFormPackageSize, setup::AdvancedFormPackageSize,
              setup::SecurityFormPackageSize, setup::MainFormPackageSize);
  // The goal grows with the packages: 100000 package bytes would allow 500000 + 65536 = 565536
  // bytes.
  std::printf("  peak pool use: %zu bytes = %.2f x package bytes (goal <= 5 x + 64 KiB = %zu)\n", peak,
              double(peak) / packageBytes, 5 * packageBytes + 65536);
  std::printf("  pool kept for the driver's life: %zu bytes\n", kept);
  std::printf("  HII calls: %zu (", calls);
  for (size_t i = 0; i < byName.size(); ++i) std::printf("%s%s %zu", i ? ", " : "", byName[i].first.c_str(), byName[i].second);
  std::printf(")\n");

  std::string path = argc > 1 ? argv[1] : "build/uefi/ZvSetup.efi";
  std::vector<Section> sections = PeSections(path);
  // A missing image is no failure: the start-up figures above are already printed, and only the
  // section split is left out.
  if (sections.empty()) {
    std::printf("  %s: not found or not a PE image (build the uefi preset)\n", path.c_str());
    return 0;
  }
  size_t code = 0, data = 0, other = 0;
  std::printf("  %s sections:", path.c_str());
  for (const Section &s : sections) {
    std::printf(" %s %u", s.name.c_str(), s.virtualSize);
    if (s.name == ".text")
      code += s.virtualSize;
    else if (s.name == ".rdata" || s.name == ".data" || s.name == ".bss")
      data += s.virtualSize;
    else
      other += s.virtualSize;
  }
  // The packages are counted as part of the data sections and taken out of that sum. The
  // comparison keeps the unsigned subtraction from wrapping to a huge number when the data is
  // smaller than the packages.
  std::printf("\n  split: code %zu, packages %zu, other data %zu, relocations and the rest %zu bytes\n", code,
              packageBytes, data > packageBytes ? data - packageBytes : 0, other);
  return 0;
}
