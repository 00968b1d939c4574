#include "qemu/lib/serial.h"

#include "arch/cpu.h"
#include "common/print.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;
// A port that never drains (no UART) must not hang the harness: give up on the byte.
constexpr UINT32 kMaxPolls = 100000;
constexpr UINTN kLineCapacity = 256;

VOID PutByte(CHAR8 Character) {
  for (UINT32 i = 0; i < kMaxPolls && !(IoRead8(kLineStatus) & kTransmitterEmpty); ++i) CpuPause();
  IoWrite8(kCom1, (UINT8)Character);
}

}  // namespace

VOID SerialWrite(const CHAR8 *Text, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i) PutByte(Text[i]);
}

VOID EFIAPI SerialPrint(const CHAR8 *Format, ...) {
  CHAR8 text[kLineCapacity];
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  UINTN n = FormatCore(text, kLineCapacity, 0, Format, args);
  EFI_VA_END(args);
  SerialWrite(text, n);
}
