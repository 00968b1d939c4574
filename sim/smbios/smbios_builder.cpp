/*
 * Composes SMBIOS structures field by field and lays them out as one run of table bytes. A record
 * gathers values in a 256-byte area and texts in a list; SmbiosTable::Add encodes it at once, so
 * later changes to the record do not reach the table. The functions in namespace smbios are
 * presets that chain the setters at fixed offsets. The install functions first move the finished
 * bytes into storage attached to the platform and then set up the protocol service over them.
 */
#include "sim/smbios/smbios_builder.h"

#include <memory>

#include "sim/platform.h"

namespace sim {

// Byte 1, the length, is left 0 because Length() may still change it; Encode fills it in.
SmbiosRecord::SmbiosRecord(uint8_t type, uint8_t length, uint16_t handle)
    : length_(length), handle_(handle), area_(256, 0) {
  area_[0] = type;
  area_[2] = uint8_t(handle);
  area_[3] = uint8_t(handle >> 8);
}

// Needs no bounds check: a uint8_t offset cannot pass the 256 bytes of area_.
SmbiosRecord &SmbiosRecord::U8(uint8_t offset, uint8_t value) {
  area_[offset] = value;
  return *this;
}
SmbiosRecord &SmbiosRecord::U16(uint8_t offset, uint16_t value) {
  // The sum is an int and does not wrap, so a value at the very end is cut: at offset 255 only the
  // low byte is stored.
  for (int i = 0; i < 2 && offset + i < 256; ++i) area_[offset + i] = uint8_t(value >> (8 * i));
  return *this;
}
SmbiosRecord &SmbiosRecord::U32(uint8_t offset, uint32_t value) {
  for (int i = 0; i < 4 && offset + i < 256; ++i) area_[offset + i] = uint8_t(value >> (8 * i));
  return *this;
}
SmbiosRecord &SmbiosRecord::U64(uint8_t offset, uint64_t value) {
  for (int i = 0; i < 8 && offset + i < 256; ++i) area_[offset + i] = uint8_t(value >> (8 * i));
  return *this;
}
SmbiosRecord &SmbiosRecord::Bytes(uint8_t offset, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i < bytes.size() && offset + i < 256; ++i) area_[offset + i] = bytes[i];
  return *this;
}
SmbiosRecord &SmbiosRecord::Str(uint8_t offset, const std::string &text) {
  if (text.empty()) return U8(offset, 0);
  // String numbers start at 1, so the count after the push is the new string's number. Equal texts
  // are not shared.
  strings_.push_back(text);
  return U8(offset, uint8_t(strings_.size()));
}
// Takes the next string number, so a Str call after it gets a higher one.
SmbiosRecord &SmbiosRecord::ExtraString(const std::string &text) {
  strings_.push_back(text);
  return *this;
}
// May come before or after the setters, since area_ keeps every field whatever the length.
SmbiosRecord &SmbiosRecord::Length(uint8_t length) {
  length_ = length;
  return *this;
}

// Strings are laid out even if the field naming them lies beyond length_, so the numbers in the
// remaining fields still hold.
std::vector<uint8_t> SmbiosRecord::Encode() const {
  std::vector<uint8_t> out(area_.begin(), area_.begin() + length_);
  // With a length of 0 or 1 there is no byte 1 to fill.
  if (length_ >= 2) out[1] = length_;
  for (const std::string &s : strings_) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // The set must end in two NULs. "A" gives 41 00 and the closing 00; without strings both come
  // from here.
  if (strings_.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

SmbiosTable &SmbiosTable::Add(const SmbiosRecord &record) {
  std::vector<uint8_t> b = record.Encode();
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  // Keeps next_ one above the highest handle added: 0x10 and then 0x05 leaves 0x11.
  if (record.handle() >= next_) next_ = uint16_t(record.handle() + 1);
  return *this;
}

// The bytes are not parsed, so handles in them do not move NextHandle().
SmbiosTable &SmbiosTable::AddRaw(const std::vector<uint8_t> &bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> SmbiosTable::Encode(bool endOfTable) const {
  // Works on a copy, so the end marker never enters bytes_ and more records can be added
  // afterwards.
  std::vector<uint8_t> out = bytes_;
  if (endOfTable) {
    std::vector<uint8_t> end = SmbiosRecord(127, 4, 0xFEFF).Encode();
    out.insert(out.end(), end.begin(), end.end());
  }
  return out;
}

namespace smbios {

// Strings are numbered in call order: vendor 1, version 2, date 3. An empty vendor makes version
// number 1.
SmbiosRecord Bios(uint16_t handle, const std::string &vendor, const std::string &version, const std::string &date,
                  uint8_t length) {
  return SmbiosRecord(0, length, handle).Str(0x04, vendor).Str(0x05, version).U16(0x06, 0xE800).Str(0x08, date)
      .U8(0x09, 0xFF).U8(0x14, 1).U8(0x15, 12);
}

// uuid goes in as stored, 16 bytes at 0x08 to 0x17; an empty one leaves zeros.
SmbiosRecord System(uint16_t handle, const std::string &maker, const std::string &product,
                    const std::string &serial, const std::vector<uint8_t> &uuid, const std::string &sku,
                    const std::string &family, uint8_t length) {
  return SmbiosRecord(1, length, handle).Str(0x04, maker).Str(0x05, product).Str(0x07, serial).Bytes(0x08, uuid)
      .U8(0x18, 6).Str(0x19, sku).Str(0x1A, family);
}

SmbiosRecord Board(uint16_t handle, const std::string &maker, const std::string &product,
                   const std::string &serial, uint8_t length) {
  return SmbiosRecord(2, length, handle).Str(0x04, maker).Str(0x05, product).Str(0x07, serial).U8(0x0D, 0x0A);
}

SmbiosRecord Enclosure(uint16_t handle, const std::string &maker, const std::string &asset, uint8_t length) {
  return SmbiosRecord(3, length, handle).Str(0x04, maker).U8(0x05, 0x0A).Str(0x08, asset).U8(0x09, 3)
      .U8(0x0A, 3).U8(0x0B, 3).U8(0x0C, 3);
}

// cores fills the one-byte counts and cores2 the 16-bit ones; neither is derived from the other,
// so the caller sets both. A length of 0x28 cuts the 16-bit ones off.
SmbiosRecord Processor(uint16_t handle, const ProcessorFields &f, uint8_t length) {
  return SmbiosRecord(4, length, handle).U8(0x05, 3).U8(0x06, 0xC6).U32(0x08, f.signature).Str(0x10, f.version)
      .U16(0x12, 100).U16(0x14, 4800).U16(0x16, f.currentMhz).U8(0x18, 0x41).U16(0x1A, f.l1).U16(0x1C, f.l2)
      .U16(0x1E, f.l3).U8(0x23, f.cores).U8(0x24, f.cores).U8(0x25, f.cores).U16(0x2A, f.cores2)
      .U16(0x2C, f.cores2).U16(0x2E, f.cores2);
}

SmbiosRecord Cache(uint16_t handle, uint8_t level, uint8_t systemCacheType, uint16_t installed, uint32_t installed2,
                   uint8_t length) {
  // The level is stored less one in the low three bits, with bit 7 for enabled: level 3 gives
  // 0x82.
  uint16_t configuration = uint16_t(((level - 1) & 7) | 0x80);
  return SmbiosRecord(7, length, handle).U16(0x05, configuration).U16(0x07, installed).U16(0x09, installed)
      .U8(0x11, systemCacheType).U32(0x13, installed2).U32(0x17, installed2);
}

SmbiosRecord MemoryArray(uint16_t handle, uint16_t devices, uint8_t length) {
  return SmbiosRecord(16, length, handle).U8(0x04, 3).U8(0x05, 3).U8(0x06, 3).U32(0x07, 0x02000000)
      .U16(0x0B, 0xFFFE).U16(0x0D, devices);
}

SmbiosRecord MemoryDevice(uint16_t handle, const MemoryDeviceFields &f, uint8_t length) {
  return SmbiosRecord(17, length, handle).U16(0x04, f.array).U16(0x06, 0xFFFE).U16(0x08, 64).U16(0x0A, 64)
      .U16(0x0C, f.size).U8(0x0E, 0x0D).Str(0x10, f.locator).U8(0x12, 0x22).U16(0x15, f.speed).Str(0x17, f.maker)
      .U32(0x1C, f.extendedSize).U16(0x20, f.configuredSpeed);
}

SmbiosRecord MappedAddress(uint16_t handle, uint32_t startKb, uint32_t endKb, uint8_t length) {
  return SmbiosRecord(19, length, handle).U32(0x04, startKb).U32(0x08, endKb).U16(0x0C, 0x1000).U8(0x0E, 2);
}

// All ones in both 32-bit fields send the reader to the 64-bit byte addresses. The length is fixed
// because the last one ends at 0x17 + 8 = 0x1F.
SmbiosRecord MappedAddressExtended(uint16_t handle, uint64_t startByte, uint64_t endByte) {
  return SmbiosRecord(19, 0x1F, handle).U32(0x04, 0xFFFFFFFFu).U32(0x08, 0xFFFFFFFFu).U16(0x0C, 0x1000)
      .U8(0x0E, 2).U64(0x0F, startByte).U64(0x17, endByte);
}

SmbiosRecord Battery(uint16_t handle, const BatteryFields &f, uint8_t length) {
  return SmbiosRecord(22, length, handle).Str(0x04, "Front").Str(0x05, "Cellmaker").Str(0x06, f.date)
      .Str(0x07, f.serial).Str(0x08, "Primary").U8(0x09, 0x02).U16(0x0A, 5300).U16(0x0C, 11550)
      .Str(0x0E, "1.1").U8(0x0F, 0xFF).U16(0x10, f.sbdsSerial).U16(0x12, f.sbdsDate).U8(0x15, 10);
}

// 15 March 2019 gives 39 << 9 | 3 << 5 | 15 = 0x4E6F. Nothing is masked, so the year must lie in
// 1980 to 2107 and month and day must fit their bits.
uint16_t SbdsDate(int year, int month, int day) {
  return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

}  // namespace smbios

namespace {
// Keeps the bytes and the service that points into them in one object, so they live equally long.
struct InstalledSmbios {
  std::vector<uint8_t> bytes;
  platform::SmbiosTableService service{};
};
}  // namespace

platform::SmbiosTableService &InstallSmbiosBytes(Platform &p, std::vector<uint8_t> bytes, uint8_t major,
                                                 uint8_t minor) {
  auto holder = std::make_unique<InstalledSmbios>();
  holder->bytes = std::move(bytes);
  // holder is empty after the move, so everything below goes through h.
  InstalledSmbios &h = p.Attach(std::move(holder));
  platform::SmbiosTableInit(&h.service, h.bytes.data(), h.bytes.size(), major, minor);
  p.InstallProtocol(EfiSmbiosProtocolGuid, &h.service.Protocol);
  return h.service;
}

platform::SmbiosTableService &InstallSmbios(Platform &p, const SmbiosTable &table) {
  return InstallSmbiosBytes(p, table.Encode(), table.major(), table.minor());
}

}  // namespace sim
