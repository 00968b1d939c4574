// Feeds the print engine random formats of both widths, random arguments and random
// capacities; checks that nothing is written past the capacity, that the output is always
// terminated, and that the count-only result agrees with what is stored.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/print.h"
#include "sim/testing/fuzz_input.h"

namespace {

constexpr size_t kSlots = 16;
constexpr size_t kGuard = 16;
constexpr size_t kObjectSize = 64;

UINTN EFIAPI CallCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  UINTN n = FormatCore(Buffer, Capacity, Options, Format, args);
  EFI_VA_END(args);
  return n;
}

UINTN Call(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, const UINT64 *s) {
  return CallCore(Buffer, Capacity, Options, Format, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9],
                  s[10], s[11], s[12], s[13], s[14], s[15]);
}

using Input = sim::testing::FuzzInput;

bool IsFlag(uint16_t c) {
  return c == '-' || c == '+' || c == ' ' || c == ',' || c == '.' || c == 'l' || c == 'L' || (c >= '0' && c <= '9');
}

enum class Slot { Integer, Pointer };

// An independent reading of the format language: which argument slots each conversion
// consumes and how. Stops (and cuts the format) once more slots would be needed than given.
size_t ClassifySlots(std::vector<uint16_t> &format, Slot *slots) {
  size_t used = 0;
  for (size_t i = 0; i < format.size() && format[i] != 0; ++i) {
    if (format[i] != '%') continue;
    size_t start = i;
    ++i;
    size_t needed = 0;
    Slot kinds[kSlots + 2];
    for (; i < format.size() && (IsFlag(format[i]) || format[i] == '*'); ++i)
      if (format[i] == '*' && needed < kSlots + 1) kinds[needed++] = Slot::Integer;
    uint16_t c = i < format.size() ? format[i] : 0;
    if (c == 'd' || c == 'u' || c == 'x' || c == 'X' || c == 'p' || c == 'c' || c == 'r')
      kinds[needed++] = Slot::Integer;
    else if (c == 'a' || c == 's' || c == 'S' || c == 'g' || c == 't')
      kinds[needed++] = Slot::Pointer;
    if (used + needed > kSlots) {
      format[start] = 0;
      break;
    }
    for (size_t k = 0; k < needed; ++k) slots[used++] = kinds[k];
    if (c == 0) break;
    if (c == '\r' || c == '\n') --i;
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const uint8_t options = in.Byte();
  const bool wideOut = (options & 1) != 0;
  const bool wideFormat = (options & 2) != 0;
  // Mostly small capacities, 0 and 1 included.
  size_t capacity = in.Byte();
  if ((options & 4) != 0) capacity = capacity * 16 + (in.Byte() & 15);

  // Objects that any pointer conversion may read: random bytes, then NUL characters, so
  // they are valid as ASCII or UCS-2 strings, GUIDs and times alike.
  std::vector<std::vector<uint8_t>> objects(4);
  for (auto &object : objects) {
    object.assign(kObjectSize, 0);
    size_t n = in.Byte() % 40;
    for (size_t i = 0; i < n; ++i) object[i] = in.Byte();
  }
  uint64_t values[kSlots];
  uint8_t pick[kSlots];
  for (size_t i = 0; i < kSlots; ++i) {
    pick[i] = in.Byte();
    values[i] = in.U64();
  }

  // The rest is the format; in UCS-2 a byte 0xFE brings a whole 16-bit character.
  std::vector<uint16_t> format;
  while (!in.Empty()) {
    uint16_t c = in.Byte();
    if (wideFormat && c == 0xFE) c = (uint16_t)(in.Byte() | (in.Byte() << 8));
    format.push_back(c);
  }
  format.push_back(0);

  Slot kinds[kSlots];
  size_t used = ClassifySlots(format, kinds);
  UINT64 slots[kSlots] = {};
  for (size_t i = 0; i < used; ++i) {
    if (kinds[i] == Slot::Pointer)
      slots[i] = (pick[i] & 7) == 0 ? 0 : (UINT64)(uintptr_t)objects[pick[i] % objects.size()].data();
    else
      slots[i] = (pick[i] & 1) ? values[i] : (UINT64)(values[i] & 0xFF);  // small widths too
  }

  std::vector<uint8_t> asciiFormat(format.begin(), format.end());
  const VOID *f = wideFormat ? (const VOID *)format.data() : (const VOID *)asciiFormat.data();
  const UINT32 widthOptions = (wideOut ? FORMAT_OUTPUT_UCS2 : 0) | (wideFormat ? FORMAT_FORMAT_UCS2 : 0);
  const size_t unit = wideOut ? 2 : 1;

  std::vector<uint8_t> out((capacity + kGuard) * unit, 0xA5);
  UINTN stored = Call(out.data(), capacity, widthOptions, f, slots);
  UINTN counted = Call(nullptr, 0, widthOptions | FORMAT_COUNT_ONLY, f, slots);

  for (size_t i = capacity * unit; i < out.size(); ++i)
    if (out[i] != 0xA5) abort();  // written past the capacity
  if (capacity == 0) {
    if (stored != 0) abort();
    return 0;
  }
  if (stored > capacity - 1 || counted < stored) abort();
  if (stored != (counted < capacity - 1 ? counted : capacity - 1)) abort();
  for (size_t i = 0; i < unit; ++i)
    if (out[stored * unit + i] != 0) abort();  // terminated right after what was stored

  // A smaller capacity stores a prefix of what a larger one stores.
  if (capacity > 1 && counted < 4096) {
    std::vector<uint8_t> whole((4096 + 1) * unit, 0);
    UINTN all = Call(whole.data(), 4096, widthOptions, f, slots);
    if (all != counted) abort();
    if (memcmp(whole.data(), out.data(), stored * unit) != 0) abort();
  }
  return 0;
}
