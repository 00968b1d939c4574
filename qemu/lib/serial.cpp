#include "qemu/lib/serial.h"

#include "arch/cpu.h"
#include "qemu/lib/status_text.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;
// A port that never drains (no UART) must not hang the harness: give up on the byte.
constexpr UINT32 kMaxPolls = 100000;

VOID PutByte(CHAR8 Character) {
  for (UINT32 i = 0; i < kMaxPolls && !(IoRead8(kLineStatus) & kTransmitterEmpty); ++i) CpuPause();
  IoWrite8(kCom1, (UINT8)Character);
}

}  // namespace

VOID SerialWrite(const CHAR8 *Text, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i) PutByte(Text[i]);
}

VOID SerialLine::Put(CHAR8 Character) {
  if (Length_ < kCapacity) Buffer_[Length_++] = Character;
}

SerialLine &SerialLine::Text(const CHAR8 *Ascii) {
  if (!Ascii) Ascii = "<null>";
  while (*Ascii) Put(*Ascii++);
  return *this;
}

SerialLine &SerialLine::Text(const CHAR16 *Ucs2) {
  if (!Ucs2) return Text("<null>");
  for (; *Ucs2; ++Ucs2) Put(*Ucs2 >= 0x20 && *Ucs2 < 0x7F ? (CHAR8)*Ucs2 : '?');
  return *this;
}

SerialLine &SerialLine::Hex(UINT64 Value) {
  CHAR8 digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value);
  Put('0');
  Put('x');
  while (n) Put(digits[--n]);
  return *this;
}

SerialLine &SerialLine::Decimal(UINT64 Value) {
  CHAR8 digits[20];
  int n = 0;
  do {
    digits[n++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value);
  while (n) Put(digits[--n]);
  return *this;
}

SerialLine &SerialLine::Status(EFI_STATUS Value) {
  const CHAR8 *name = StatusName(Value);
  return name ? Text(name) : Hex(Value);
}

VOID SerialLine::Send() {
  SerialWrite(Buffer_, Length_);
  SerialWrite("\r\n", 2);
  Length_ = 0;
}
