// A fuzz input read as a stream of values: past its end every value reads as zero, so a
// target can take what it needs without checking the length at each step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::testing {

struct FuzzInput {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;

  bool Empty() const { return At >= Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  // Little-endian, the first byte read lowest.
  uint16_t Word() {
    uint16_t low = Byte();
    return (uint16_t)(low | (Byte() << 8));
  }
  uint64_t U64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(Byte()) << (8 * i);
    return v;
  }
};

}  // namespace sim::testing
