// Builds SMBIOS structure tables for tests and the simulated boards: typed records with
// their string sets, of any SMBIOS version and any record length. A record is composed at
// full size and cut to its Length when laid out, so a field written beyond Length is not
// there, as in a structure of an older SMBIOS version.
//
//   sim::SmbiosTable t(3, 2);
//   t.Add(sim::SmbiosRecord(1, 0x1B, 0x0001).Str(0x05, "Laptop 14").Bytes(0x08, uuid));
//   sim::InstallSmbios(platform, t);   // EFI_SMBIOS_PROTOCOL over the laid-out bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/smbios/smbios_table.h"

namespace sim {

class Platform;

class SmbiosRecord {
 public:
  SmbiosRecord(uint8_t type, uint8_t length, uint16_t handle);

  SmbiosRecord &U8(uint8_t offset, uint8_t value);
  SmbiosRecord &U16(uint8_t offset, uint16_t value);
  SmbiosRecord &U32(uint8_t offset, uint32_t value);
  SmbiosRecord &U64(uint8_t offset, uint64_t value);
  SmbiosRecord &Bytes(uint8_t offset, const std::vector<uint8_t> &bytes);
  // Appends text to the string set and puts its number at offset; an empty text puts 0
  // there and adds nothing, as SMBIOS writes "no string".
  SmbiosRecord &Str(uint8_t offset, const std::string &text);
  // Appends a string without referring to it (for string numbers past what a field uses).
  SmbiosRecord &ExtraString(const std::string &text);
  SmbiosRecord &Length(uint8_t length);

  uint16_t handle() const { return handle_; }
  uint8_t length() const { return length_; }
  // Formatted area (Length bytes), the strings, and the closing NUL (two when no strings).
  std::vector<uint8_t> Encode() const;

 private:
  uint8_t length_;
  uint16_t handle_;
  std::vector<uint8_t> area_;  // 256 bytes; only the first length_ are laid out
  std::vector<std::string> strings_;
};

class SmbiosTable {
 public:
  SmbiosTable(uint8_t major = 3, uint8_t minor = 2) : major_(major), minor_(minor) {}
  SmbiosTable &Add(const SmbiosRecord &record);
  // Raw bytes appended as they are (malformed structures for the walk's bounds).
  SmbiosTable &AddRaw(const std::vector<uint8_t> &bytes);
  // The structures and, unless left out, a type 127 end-of-table structure.
  std::vector<uint8_t> Encode(bool endOfTable = true) const;
  uint8_t major() const { return major_; }
  uint8_t minor() const { return minor_; }
  uint16_t NextHandle() const { return next_; }

 private:
  uint8_t major_, minor_;
  std::vector<uint8_t> bytes_;
  uint16_t next_ = 0;
};

// Typed records at the full length of SMBIOS 3.2 (pass a shorter length to cut them).
namespace smbios {
SmbiosRecord Bios(uint16_t handle, const std::string &vendor, const std::string &version, const std::string &date,
                  uint8_t length = 0x1A);
SmbiosRecord System(uint16_t handle, const std::string &maker, const std::string &product,
                    const std::string &serial, const std::vector<uint8_t> &uuid, const std::string &sku,
                    const std::string &family, uint8_t length = 0x1B);
SmbiosRecord Board(uint16_t handle, const std::string &maker, const std::string &product,
                   const std::string &serial, uint8_t length = 0x0F);
SmbiosRecord Enclosure(uint16_t handle, const std::string &maker, const std::string &asset, uint8_t length = 0x16);
struct ProcessorFields {
  std::string version;
  uint32_t signature = 0;  // CPUID leaf 1 EAX
  uint16_t currentMhz = 0;
  uint16_t l1 = 0xFFFF, l2 = 0xFFFF, l3 = 0xFFFF;
  uint8_t cores = 0;
  uint16_t cores2 = 0;
};
SmbiosRecord Processor(uint16_t handle, const ProcessorFields &f, uint8_t length = 0x30);
// level 1 to 8; installed: the 16-bit Installed Size field; installed2: Installed Cache Size 2.
SmbiosRecord Cache(uint16_t handle, uint8_t level, uint8_t systemCacheType, uint16_t installed,
                   uint32_t installed2 = 0, uint8_t length = 0x1B);
SmbiosRecord MemoryArray(uint16_t handle, uint16_t devices, uint8_t length = 0x17);
struct MemoryDeviceFields {
  uint16_t array = 0;
  uint16_t size = 0;            // the Size field as stored
  uint32_t extendedSize = 0;
  std::string locator;
  std::string maker;
  uint16_t speed = 0;
  uint16_t configuredSpeed = 0;
};
SmbiosRecord MemoryDevice(uint16_t handle, const MemoryDeviceFields &f, uint8_t length = 0x28);
// Addresses in KB.
SmbiosRecord MappedAddress(uint16_t handle, uint32_t startKb, uint32_t endKb, uint8_t length = 0x1F);
SmbiosRecord MappedAddressExtended(uint16_t handle, uint64_t startByte, uint64_t endByte);
struct BatteryFields {
  std::string serial;  // plain strings; empty leaves the field 0
  std::string date;
  uint16_t sbdsSerial = 0;
  uint16_t sbdsDate = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
};
SmbiosRecord Battery(uint16_t handle, const BatteryFields &f, uint8_t length = 0x1A);
uint16_t SbdsDate(int year, int month, int day);
}  // namespace smbios

// Lays the table out in memory that lives with the platform and installs the stand-in
// EFI_SMBIOS_PROTOCOL over it; the service is returned for inspection.
platform::SmbiosTableService &InstallSmbios(Platform &p, const SmbiosTable &table);
platform::SmbiosTableService &InstallSmbiosBytes(Platform &p, std::vector<uint8_t> bytes, uint8_t major,
                                                 uint8_t minor);

}  // namespace sim
