// Simulated duration of a 256 KiB update on each route against the least the protocol
// allows: 10 ms before every transfer, 20 ms after every pass-through idle poll, the
// handshake polls, and the fixed waits of the route (end of the sequence, mode switch,
// re-discovery: its 2 s, and 0.5 s before the register unit of the camera found by path). A ratio above 1.000 would be a wait the driver adds of its own.
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>

#include "camera/flash/standard_update.h"
#include "camera/flash/testing/update_images.h"
#include "camera/flash/testing/update_rig.h"

namespace {

using camera::testing::Bytes;
using camera::testing::RigOptions;
using camera::testing::UpdateRig;

constexpr camera::testing::Identity kOld = {0x1BCF, 0x2B8A, 0x0101};
constexpr camera::testing::Identity kNew = {0x1BCF, 0x2B8A, 0x0215};
constexpr size_t kSize = 256 * 1024;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct Bench {
  const char *name;
  RigOptions options;
  Bytes flash;
  Bytes image;
  uint64_t fixedMicros;      // the route's own waits
  uint64_t handshakePollMicros;
  uint32_t unwaitedTransfers;  // device-descriptor reads of a re-discovery go without the 10 ms
};

void Run(const Bench &b) {
  UpdateRig rig(b.options, b.flash);
  if (rig.Find() != EFI_SUCCESS) {
    std::printf("%-18s camera not found\n", b.name);
    return;
  }
  Bytes image = b.image;
  uint64_t t0 = rig.Now();
  uint32_t x0 = rig.Model().TransferCount;
  double c0 = CpuSeconds();
  EFI_STATUS status = camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), nullptr, 0);
  double cpu = CpuSeconds() - c0;
  uint64_t simulated = rig.Now() - t0;
  uint32_t transfers = rig.Model().TransferCount - x0;
  const auto &f = rig.Firmware();
  uint64_t minimum = (transfers - b.unwaitedTransfers) * 10000ull + f.SpiControlReads * 20000ull +
                     f.HandshakeBusyReads * b.handshakePollMicros + b.fixedMicros;
  std::printf("%-18s %8zu %-10s %10.3f s %10.3f s %7.3f %9u %9.3f s\n", b.name, image.size(),
              status == EFI_SUCCESS ? "success" : "FAILED", simulated / 1e6, minimum / 1e6,
              (double)simulated / (double)minimum, transfers, cpu);
}

RigOptions Options(char kind, std::vector<std::pair<uint16_t, uint8_t>> regs = {}) {
  RigOptions o;
  o.Kind = kind;
  o.PageSize = 256;
  o.FlashSize = 512 * 1024;
  o.Identity = {kOld.vid, kOld.pid, kOld.version};
  o.Registers = std::move(regs);
  return o;
}

}  // namespace

int main() {
  // Staged layout for a 256 KiB image: loader to 0x3000, banks at 0x3000 and 0x40000.
  const size_t bankSize = kSize - 0x3000 - 160;
  Bytes oldBank = camera::testing::BankImage(bankSize, kOld, 3, 0x3C000);
  Bytes newBank = camera::testing::BankImage(bankSize, kNew, 5, 0x3C000);
  auto zeroSignature = [](const std::array<uint8_t, 32> &) { return Bytes(160, 0); };

  const Bench benches[] = {
      {"plain k", Options('k'), {}, camera::testing::PlainImage(kSize, kNew), 2000000, 0, 0},
      {"plain n", Options('n', {{0x20DC, 1}}), {}, camera::testing::PlainImage(kSize, kNew), 3000000, 0, 0},
      {"two-bank", Options('n', {{0x20D9, 0x80}, {0x20DD, 3}}), camera::testing::TwoBankFlash(512 * 1024),
       camera::testing::TwoBankImage(kSize, kNew), 2000000 + 500000 + 2000000, 20000, 1},
      {"staged bank", Options('p'),
       camera::testing::StagedFlash(512 * 1024, oldBank, 3, 0, 7, 0x3000, 0x40000),
       camera::testing::StagedImage(newBank, zeroSignature, 7, 0x3000, 0x40000), 2000000, 10000, 0},
      {"staged fall-back", Options('q'), {}, camera::testing::SignedPlainImage(kSize - 160, kNew), 2000000, 0, 0},
  };
  std::printf("%-18s %8s %-10s %12s %12s %7s %9s %11s\n", "route", "bytes", "status", "simulated", "minimum",
              "ratio", "transfers", "host CPU");
  for (const auto &b : benches) Run(b);
  return 0;
}
