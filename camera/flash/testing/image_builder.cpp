/*
 * Writes fields at absolute offsets into a byte buffer whose size is fixed at construction, and
 * returns the builder so that writes chain. Bytes and Text do the storing; the integer, identity
 * and descriptor writers all end up in Bytes and so share its bounds check. A later write replaces
 * an earlier one, so call order decides overlapping fields.
 */
#include "camera/flash/testing/image_builder.h"

#include <stdexcept>

namespace camera::testing {

ImageBuilder &ImageBuilder::Bytes(size_t At, std::initializer_list<uint8_t> Values) {
  // The check comes before the first store, so a write that throws leaves the image unchanged.
  if (At + Values.size() > bytes_.size()) throw std::out_of_range("image builder write past the image");
  for (uint8_t v : Values) bytes_[At++] = v;
  return *this;
}

ImageBuilder &ImageBuilder::Text(size_t At, const std::string &Ascii) {
  if (At + Ascii.size() > bytes_.size()) throw std::out_of_range("image builder write past the image");
  for (char c : Ascii) bytes_[At++] = (uint8_t)c;
  return *this;
}

ImageBuilder &ImageBuilder::Le16(size_t At, uint16_t Value) {
  return Bytes(At, {(uint8_t)Value, (uint8_t)(Value >> 8)});
}

ImageBuilder &ImageBuilder::Be16(size_t At, uint16_t Value) {
  return Bytes(At, {(uint8_t)(Value >> 8), (uint8_t)Value});
}

ImageBuilder &ImageBuilder::Be32(size_t At, uint32_t Value) {
  return Bytes(At, {(uint8_t)(Value >> 24), (uint8_t)(Value >> 16), (uint8_t)(Value >> 8), (uint8_t)Value});
}

ImageBuilder &ImageBuilder::Identity(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version) {
  return Le16(At, Vid).Le16(At + 2, Pid).Le16(At + 4, Version);
}

ImageBuilder &ImageBuilder::HighSpeedDescriptor(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version,
                                                uint8_t BcdUsbLow) {
  // The three writes cover 8 + 6 + 4 = 18 bytes, matching the length byte 0x12. BcdUsbLow 0x10
  // stores 10 02, which is USB 2.10.
  Bytes(At, {0x12, 0x01, BcdUsbLow, 0x02, 0xEF, 0x02, 0x01, 0x40});
  Identity(At + 8, Vid, Pid, Version);
  return Bytes(At + 14, {0x01, 0x02, 0x03, 0x01});
}

ImageBuilder &ImageBuilder::SuperSpeedDescriptor(size_t At, uint16_t Vid, uint16_t Pid, uint16_t Version) {
  Bytes(At, {0x12, 0x01, 0x00, 0x03, 0xEF, 0x02, 0x01, 0x09});
  Identity(At + 8, Vid, Pid, Version);
  return Bytes(At + 14, {0x01, 0x02, 0x03, 0x01});
}

}  // namespace camera::testing
