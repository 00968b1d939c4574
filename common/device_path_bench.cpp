// Conversion cost of device paths: the camera's path, and long paths, whose text grows by
// the append rule (each growth leaves room for about one more node of the same size).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/device_path.h"
#include "common/pool.h"
#include "common/globals.h"
#include "sim/platform.h"

namespace {

std::vector<uint8_t> PciPath(size_t Nodes) {
  std::vector<uint8_t> Path = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};  // PciRoot(0x0)
  for (size_t i = 0; i < Nodes; ++i) Path.insert(Path.end(), {0x01, 0x01, 6, 0, (uint8_t)(i & 7), 0x14});
  Path.insert(Path.end(), {0x03, 0x05, 6, 0, 3, 0});  // USB(0x3,0x0)
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

void Measure(const char *Name, const std::vector<uint8_t> &Path, int Rounds,
             sim::Platform &Platform) {
  uint64_t Before = Platform.memory().PoolAllocationCount();
  size_t Chars = 0;
  auto Start = std::chrono::steady_clock::now();
  for (int i = 0; i < Rounds; ++i) {
    CHAR16 *Text = PathToText((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), TRUE, TRUE);
    if (!Text) {
      std::printf("%s: conversion failed\n", Name);
      return;
    }
    Chars = 0;
    while (Text[Chars]) ++Chars;
    PoolFree(Text);
  }
  double Us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count() / Rounds;
  std::printf("%-22s %7zu path bytes %8zu chars %10.1f us/conversion %8.1f allocations/conversion\n", Name, Path.size(),
              Chars, Us, (double)(Platform.memory().PoolAllocationCount() - Before) / Rounds);
}

}  // namespace

int main() {
  sim::Platform Platform;
  Platform.memory().SetQuarantineLimit(0);  // measure the conversion, not the simulator's free list
  BindSystemTable(Platform.SystemTable());
  Measure("camera path", PciPath(1), 20000, Platform);
  Measure("100 PCI nodes", PciPath(100), 500, Platform);
  Measure("1000 PCI nodes", PciPath(1000), 20, Platform);
  Measure("10000 PCI nodes", PciPath(10000), 2, Platform);
  return 0;
}
