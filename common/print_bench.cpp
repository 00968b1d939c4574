// Time per call of the print engine for texts the drivers make; prints figures only.
#include <chrono>
#include <cstdio>

#include "common/print.h"

namespace {

constexpr EFI_GUID kGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

template <typename F>
void Measure(const char *name, F &&call) {
  const int iterations = 200000;
  volatile UINTN sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) sink = sink + call();
  auto end = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(end - start).count() / iterations;
  std::printf("%-34s %8.1f ns/call\n", name, ns);
}

}  // namespace

int main() {
  CHAR16 buffer[128];
  Measure("version \"%X%X\"", [&] { return FormatUcs2(buffer, sizeof(buffer), u"%X%X", (UINTN)0x12, (UINTN)0x34); });
  Measure("device path \"Pci(0x%x,0x%x)\"",
          [&] { return FormatUcs2(buffer, sizeof(buffer), u"Pci(0x%x,0x%x)", (UINTN)0x1F, (UINTN)3); });
  Measure("GUID \"%g\"", [&] { return FormatUcs2(buffer, sizeof(buffer), u"%g", &kGuid); });
  Measure("status \"%r\"", [&] { return FormatUcs2(buffer, sizeof(buffer), u"%r", (UINTN)0x800000000000000Eull); });
  Measure("grouped \"%,ld\"",
          [&] { return FormatUcs2(buffer, sizeof(buffer), u"%,ld", (UINTN)18446744073709551615ull); });
  Measure("string \"%-40s|\"", [&] { return FormatUcs2(buffer, sizeof(buffer), u"%-40s|", u"Integrated Camera"); });
  return 0;
}
