// Builds synthetic camera images byte by byte from the documented layouts, so a test
// shows where each marker and field sits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace camera::testing {

class ImageBuilder {
 public:
  explicit ImageBuilder(size_t Size, uint8_t Fill = 0x00) : bytes_(Size, Fill) {}

  ImageBuilder &Bytes(size_t At, std::initializer_list<uint8_t> Values);
  ImageBuilder &Text(size_t At, const std::string &Ascii);
  ImageBuilder &Le16(size_t At, uint16_t Value);
  ImageBuilder &Be16(size_t At, uint16_t Value);
  ImageBuilder &Be32(size_t At, uint32_t Value);
  // USB identity as three little-endian 16-bit values.
  ImageBuilder &Identity(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version);
  // An embedded 18-byte device descriptor: 12 01 00 02 EF 02 01 40 ... (high speed) or
  // 12 01 00 03 EF 02 01 09 ... (super speed).
  ImageBuilder &HighSpeedDescriptor(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version, uint8_t BcdUsbLow = 0);
  ImageBuilder &SuperSpeedDescriptor(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version);

  const std::vector<uint8_t> &Get() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace camera::testing
