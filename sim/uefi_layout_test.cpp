// Every header under uefi/ compiled on the host in one unit, and the layout facts that
// the headers' own static_asserts do not already pin: records read through their
// structures from bytes laid out by hand, and the GUIDs in their registry form.
#include "uefi/base.h"
#include "uefi/boot_services.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"
#include "uefi/system_table.h"
#include "uefi/uefi.h"
#include "uefi/format/capsule.h"
#include "uefi/format/device_path_nodes.h"
#include "uefi/format/firmware_file.h"
#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"
#include "uefi/format/smbios_entry_point.h"
#include "uefi/format/smbios_records.h"
#include "uefi/platform/platform_capability.h"
#include "uefi/platform/security_mode.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_item_string.h"
#include "uefi/platform/setup_string_locator.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"
#include "uefi/platform/startup_service.h"
#include "uefi/platform/system_info_ready.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/driver_binding.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/firmware_volume2.h"
#include "uefi/protocol/form_browser2.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_config_routing.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/hii_font.h"
#include "uefi/protocol/hii_image.h"
#include "uefi/protocol/hii_string.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/pcd.h"
#include "uefi/protocol/simple_file_system.h"
#include "uefi/protocol/simple_text_io.h"
#include "uefi/protocol/smbios.h"
#include "uefi/protocol/smm_communication.h"
#include "uefi/protocol/usb_io.h"
#include "uefi/platform/audio_alert.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/platform/crypto_service.h"
#include "uefi/platform/defaults_service.h"
#include "uefi/platform/diagnostics_application.h"
#include "uefi/platform/exit_policy.h"
#include "uefi/platform/fw_update_service.h"
#include "uefi/platform/local_media_update.h"
#include "uefi/platform/local_user_authentication.h"
#include "uefi/platform/password_change_notify.h"
#include "uefi/platform/password_dialog.h"
#include "uefi/platform/password_service.h"
#include "uefi/platform/platform_capability.h"
#include "uefi/platform/question_handler_registry.h"
#include "uefi/platform/security_mode.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_popup.h"
#include "uefi/platform/setup_string_locator.h"
#include "uefi/platform/signing_key_file.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"
#include "uefi/platform/startup_service.h"
#include "uefi/platform/system_info_ready.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/protocols.h"

namespace {

// The region table's descriptors are read at fixed offsets with a 40-byte stride.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Type) == 0);
// Type takes four bytes; four more of padding align the 64-bit address.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
// The last field, eight bytes at 32, makes up the 40-byte stride.
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// The simulator connects drivers through the standard interface, not a look-alike.
static_assert(std::is_same_v<sim::DriverBinding, EFI_DRIVER_BINDING_PROTOCOL>);

// Packed fields are passed by value: a reference to one may be misaligned.
template <typename T>
T Val(T v) {
  // EXPECT_EQ takes its operands by reference; the returned copy is aligned, where the packed
  // field itself may not be.
  return v;
}

// Copies the front of the bytes into a T instead of casting the pointer, so the vector's alignment
// does not matter. Bytes after the structure, such as a string set, are ignored.
template <typename T>
T ReadAs(const std::vector<UINT8> &bytes) {
  T t;
  static_assert(std::is_trivially_copyable_v<T>);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
  // function returning T. Callers size the vector to hold the whole structure.
  EXPECT_GE(bytes.size(), sizeof(T));
  std::memcpy(&t, bytes.data(), sizeof(T));
  return t;
}

// Writes little-endian whatever the host's byte order: 0x1100 becomes 00 11. The vector is not
// grown, so it must already reach past at + 1.
void Put16(std::vector<UINT8> &b, size_t at, UINT16 v) {
  b[at] = static_cast<UINT8>(v);
  b[at + 1] = static_cast<UINT8>(v >> 8);
}
void Put32(std::vector<UINT8> &b, size_t at, UINT32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UINT8>(v >> (8 * i));
}

// Searches this file's own text for an include line for each .h file under uefi/. A new header
// there fails the test until it is included above.
TEST(UefiHeaders, EveryHeaderUnderUefiIsIncludedHere) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(PROJECT_SOURCE_DIR);
  std::ifstream self(root / "sim" / "uefi_layout_test.cpp");
  // Stops here, since with no text to search every header would be reported missing.
  ASSERT_TRUE(self) << "own source not found";
  std::stringstream text;
  text << self.rdbuf();
  std::set<std::string> missing;
  for (const auto &e : fs::recursive_directory_iterator(root / "uefi")) {
    if (e.path().extension() != ".h") continue;
    // generic_string uses forward slashes on any host, as the include lines do.
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (text.str().find("#include \"" + rel + "\"") == std::string::npos) missing.insert(rel);
  }
  // The message is evaluated only on failure, when the set holds at least one name. Only the first
  // in sorted order is printed, so several missing headers show up one run at a time.
  EXPECT_TRUE(missing.empty()) << "not compiled by this test: " << *missing.begin();
}

// A memory device of 8 GB at slot "DIMM A" by maker "0000", as a firmware would lay it
// out: offsets written out from the SMBIOS memory-device structure.
TEST(SmbiosRecords, MemoryDeviceBuiltByteByByteReadsBackThroughTheStructure) {
  // 0x22 bytes end right after the configured speed at 0x20; the strings are appended behind them.
  // The offsets are literals rather than offsetof, so a misplaced member shows as a wrong value
  // below.
  std::vector<UINT8> b(0x22, 0);
  b[0x00] = 17;
  b[0x01] = 0x22;
  Put16(b, 0x02, 0x1100);
  Put16(b, 0x04, 0x1000);  // physical memory array
  Put16(b, 0x06, 0xFFFE);  // no error information
  Put16(b, 0x08, 64);
  Put16(b, 0x0A, 64);
  // Bit 15 is clear and the value is not 0x7FFF, so it counts plain megabytes and Extended Size
  // stays 0.
  Put16(b, 0x0C, 8192);  // MB
  b[0x0E] = 0x0D;        // SODIMM
  b[0x10] = 1;           // device locator
  b[0x11] = 2;           // bank locator
  b[0x12] = 0x1A;        // DDR4
  Put16(b, 0x13, 0x0080);
  Put16(b, 0x15, 3200);
  b[0x17] = 3;  // manufacturer
  b[0x1A] = 4;  // part number
  Put32(b, 0x1C, 0);
  Put16(b, 0x20, 2933);
  // The literal is split before "0000" because an octal escape takes up to three digits: unsplit,
  // the NUL would swallow two of the zeros.
  const char strings[] = "DIMM A\0BANK 0\0" "0000\0" "PN-1\0";
  b.insert(b.end(), strings, strings + sizeof(strings));  // the array's NUL ends the set

  const auto d = ReadAs<SMBIOS_MEMORY_DEVICE>(b);
  EXPECT_EQ(Val(d.Hdr.Type), EFI_SMBIOS_TYPE_MEMORY_DEVICE);
  // Ties the structure's size to the 0x22 written into the length byte, so extra padding or a
  // missing member fails here.
  EXPECT_EQ(Val(d.Hdr.Length), sizeof(SMBIOS_MEMORY_DEVICE));
  EXPECT_EQ(Val(d.Hdr.Handle), 0x1100);
  EXPECT_EQ(Val(d.PhysicalMemoryArrayHandle), 0x1000);
  EXPECT_EQ(Val(d.MemoryErrorInformationHandle), 0xFFFE);
  EXPECT_EQ(Val(d.Size), 8192);
  EXPECT_EQ(Val(d.FormFactor), 0x0D);
  EXPECT_EQ(Val(d.DeviceLocator), 1);
  EXPECT_EQ(Val(d.BankLocator), 2);
  EXPECT_EQ(Val(d.MemoryType), 0x1A);
  EXPECT_EQ(Val(d.TypeDetail), 0x0080);
  EXPECT_EQ(Val(d.Speed), 3200);
  EXPECT_EQ(Val(d.Manufacturer), 3);
  EXPECT_EQ(Val(d.PartNumber), 4);
  EXPECT_EQ(Val(d.ExtendedSize), 0u);
  EXPECT_EQ(Val(d.ConfiguredMemorySpeed), 2933);
  // The string set starts right at Length, ends in a double NUL.
  EXPECT_STREQ(reinterpret_cast<const char *>(&b[d.Hdr.Length]), "DIMM A");
  EXPECT_EQ(b[b.size() - 1], 0);
  EXPECT_EQ(b[b.size() - 2], 0);
}

// Decodes each row as a reader of the record would, using the header's constants, and compares
// with a size worked out by hand.
TEST(SmbiosRecords, MemoryDeviceSizeEncodings) {
  struct Row {
    UINT16 size;
    UINT32 extended;
    UINT32 mb;  // expected, written out from the encoding rules
  } rows[] = {
      {0x2000, 0, 8192},                   // MB granularity
      {0x8000 | 512, 0, 0},                // 512 KB: under 1 MB
      {0x7FFF, 0x00010000, 65536},         // 64 GB in Extended Size
      {0x7FFF, 0x80000000 | 0x8000, 32768},  // bit 31 of Extended Size is not size
  };
  for (const Row &r : rows) {
    std::vector<UINT8> b(0x22, 0);
    Put16(b, 0x0C, r.size);
    Put32(b, 0x1C, r.extended);
    const auto d = ReadAs<SMBIOS_MEMORY_DEVICE>(b);
    UINT32 mb;
    // The marker 0x7FFF has to be tested first: its bit 15 is clear, so the last branch would take
    // it for 32767 MB. In the fourth row the mask drops bit 31, leaving 0x8000 = 32768 MB.
    if (d.Size == SMBIOS_MEMORY_SIZE_EXTENDED)
      mb = d.ExtendedSize & SMBIOS_MEMORY_EXTENDED_SIZE_MASK;
    else if (d.Size & SMBIOS_MEMORY_SIZE_GRANULARITY_KB)
      mb = (d.Size & ~SMBIOS_MEMORY_SIZE_GRANULARITY_KB) / 1024;
    else
      mb = d.Size;
    // The size names the failing row in the message, as the loop itself does not.
    EXPECT_EQ(mb, r.mb) << "size " << r.size;
  }
}

TEST(SmbiosRecords, ProcessorIdentityAndCacheHandles) {
  // 0x24 bytes reach just past the core count at 0x23, the last field read here.
  std::vector<UINT8> b(0x24, 0);
  b[0x00] = 4;
  b[0x01] = 0x24;
  Put32(b, 0x08, 0x000906EA);  // CPUID 1 EAX: stepping 0xA
  Put32(b, 0x0C, 0xBFEBFBFF);
  b[0x10] = 2;
  Put16(b, 0x16, 2600);
  Put16(b, 0x1A, 0x0701);
  Put16(b, 0x1C, 0x0702);
  // Written through the constant and compared with a literal 0xFFFF below, which pins the
  // constant's value.
  Put16(b, 0x1E, SMBIOS_HANDLE_NONE);
  b[0x23] = 6;
  const auto p = ReadAs<SMBIOS_PROCESSOR_INFORMATION>(b);
  // The mask yields a new value, so this packed field needs no Val.
  EXPECT_EQ(p.ProcessorIdSignature & 0xF, 0xAu);
  EXPECT_EQ(Val(p.ProcessorIdFeatureFlags), 0xBFEBFBFFu);
  EXPECT_EQ(Val(p.ProcessorVersion), 2);
  EXPECT_EQ(Val(p.CurrentSpeed), 2600);
  EXPECT_EQ(Val(p.L1CacheHandle), 0x0701);
  EXPECT_EQ(Val(p.L2CacheHandle), 0x0702);
  EXPECT_EQ(Val(p.L3CacheHandle), 0xFFFF);
  EXPECT_EQ(Val(p.CoreCount), 6);
}

TEST(SmbiosRecords, CacheLevelTypeAndSize) {
  // 0x12 bytes end with the cache type at 0x11. The length byte stays 0 because ReadAs does not
  // look at it.
  std::vector<UINT8> b(0x12, 0);
  b[0x00] = 7;
  // The low three bits hold the level less one: 0x0182 & 7 is 2, and the check adds 1 to get 3.
  Put16(b, 0x05, 0x0182);  // enabled, internal, level 3
  // Bit 15 selects units of 64 KB, so it is masked off before multiplying: 128 x 64 = 8192 KB.
  Put16(b, 0x07, 0x8000 | 128);
  Put16(b, 0x09, 0x8000 | 128);  // 128 x 64 KB = 8 MB
  b[0x11] = SMBIOS_CACHE_TYPE_UNIFIED;
  const auto c = ReadAs<SMBIOS_CACHE_INFORMATION>(b);
  EXPECT_EQ((c.CacheConfiguration & SMBIOS_CACHE_CONFIGURATION_LEVEL_MASK) + 1, 3u);
  EXPECT_TRUE(c.InstalledSize & SMBIOS_CACHE_SIZE_GRANULARITY_64K);
  EXPECT_EQ((c.InstalledSize & 0x7FFF) * 64u, 8192u);
  // A literal 5, so the value of the constant stored above is checked too.
  EXPECT_EQ(Val(c.SystemCacheType), 5);
}

// Serial number 123, made on 15 March 2019.
TEST(SmbiosRecords, BatterySbdsFields) {
  // 0x14 bytes end with the manufacture date at 0x12.
  std::vector<UINT8> b(0x14, 0);
  b[0x00] = 22;
  Put16(b, 0x10, 123);
  Put16(b, 0x12, 0x4E6F);  // (39 << 9) | (3 << 5) | 15
  const auto t = ReadAs<SMBIOS_PORTABLE_BATTERY>(b);
  EXPECT_EQ(Val(t.SbdsSerialNumber), 123);
  // The year fills the top bits and needs no mask: 0x4E6F >> 9 = 39, and 1980 + 39 = 2019.
  EXPECT_EQ((t.SbdsManufactureDate >> SMBIOS_SBDS_DATE_YEAR_SHIFT) + SMBIOS_SBDS_DATE_YEAR_BASE, 2019);
  // The month has the year above it, so the mask is needed: 0x4E6F >> 5 = 627, whose low four bits
  // are 3.
  EXPECT_EQ((t.SbdsManufactureDate >> SMBIOS_SBDS_DATE_MONTH_SHIFT) & SMBIOS_SBDS_DATE_MONTH_MASK, 3u);
  EXPECT_EQ(t.SbdsManufactureDate & SMBIOS_SBDS_DATE_DAY_MASK, 15u);
}

// The UUID's first three fields are stored little-endian, so the bytes read as an EFI_GUID.
TEST(SmbiosRecords, SystemUuidReadsAsGuid) {
  std::vector<UINT8> b(0x1B, 0);
  const UINT8 uuid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::memcpy(&b[0x08], uuid, 16);
  b[0x19] = 5;
  b[0x1A] = 6;
  const auto s = ReadAs<SMBIOS_SYSTEM_INFORMATION>(b);
  EFI_GUID g;
  // Copied rather than cast, since the field is a run of bytes inside a packed record and need not
  // be aligned for an EFI_GUID.
  std::memcpy(&g, s.Uuid, sizeof(g));
  EXPECT_EQ(g.Data1, 0x00112233u);
  EXPECT_EQ(g.Data2, 0x4455);
  EXPECT_EQ(g.Data3, 0x6677);
  // The last eight bytes are a plain array and keep their order, unlike the three integers before
  // them.
  EXPECT_EQ(g.Data4[0], 0x88);
  EXPECT_EQ(Val(s.SkuNumber), 5);
  EXPECT_EQ(Val(s.Family), 6);
}

// A two-byte message: 24 header bytes, then the data, 26 bytes handed to Communicate.
TEST(SmmCommunication, MessageDataFollowsTheHeaderAtTwentyFour) {
  // The alignment makes the cast to the header valid, as it holds a GUID and an integer length.
  alignas(8) UINT8 buffer[26] = {};
  auto *h = reinterpret_cast<EFI_SMM_COMMUNICATE_HEADER *>(buffer);
  h->HeaderGuid = EfiSmmCommunicationProtocolGuid;
  h->MessageLength = 2;
  h->Data[0] = 0x01;
  // Written by raw offset where the first data byte went through the structure; the two are
  // neighbours only if Data starts at 24.
  buffer[EFI_SMM_COMMUNICATE_HEADER_SIZE + 1] = 0x5A;
  // The GUID starts with C68ED8E2, so its lowest byte E2 comes first and C6 fourth.
  EXPECT_EQ(buffer[0], 0xE2);  // Data1 little-endian
  EXPECT_EQ(buffer[3], 0xC6);
  EXPECT_EQ(buffer[16], 2);
  // The length takes all of bytes 16 to 23, and only the lowest is non-zero for 2.
  for (int i = 17; i < 24; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[24], 0x01);
  EXPECT_EQ(EFI_SMM_COMMUNICATE_HEADER_SIZE + h->MessageLength, sizeof(buffer));
}

TEST(SmmCommunication, RegionTableDescriptorsFollowTheHeader) {
  // A 16-byte header and two 40-byte descriptors. The first descriptor stays zero, so reading the
  // second with a wrong stride does not find its values.
  alignas(8) UINT8 table[16 + 2 * 40] = {};
  auto put32 = [&](size_t at, UINT32 v) { std::memcpy(&table[at], &v, 4); };
  auto put64 = [&](size_t at, UINT64 v) { std::memcpy(&table[at], &v, 8); };
  put32(0, 1);
  // The entry count goes at 4 and the descriptor size at 8.
  put32(4, 2);
  put32(8, 40);
  put32(16 + 40 + 0, EfiConventionalMemory);
  put64(16 + 40 + 8, 0x7F000000);
  put64(16 + 40 + 24, 2);
  // The braces widen 48 to 64 bits before the shift; shifting a 32-bit value by 32 is undefined.
  // The 1 in the low half must not show up in the shifted check below.
  put64(16 + 40 + 32, (UINT64{48} << 32) | 1);
  PI_SMM_COMMUNICATION_REGION_TABLE head;
  std::memcpy(&head, table, sizeof(head));
  EXPECT_EQ(head.NumberOfEntries, 2u);
  EXPECT_EQ(head.DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EFI_MEMORY_DESCRIPTOR d1;
  // Finds the descriptor with sizeof, while the bytes were placed with the literals 16 and 40, so
  // both sizes must be right for the values to match.
  std::memcpy(&d1, table + sizeof(head) + sizeof(EFI_MEMORY_DESCRIPTOR), sizeof(d1));
  EXPECT_EQ(d1.Type, EfiConventionalMemory);
  EXPECT_EQ(d1.PhysicalStart, 0x7F000000u);
  EXPECT_EQ(d1.NumberOfPages, 2u);
  EXPECT_EQ(d1.Attribute >> 32, 48u);
}

std::string GuidText(const EFI_GUID &g) {
  // 32 hex digits, four hyphens and the terminating NUL make 37.
  char s[37];
  // Data1 to Data3 are printed as numbers and Data4 byte by byte, so the text does not depend on
  // how the integers lie in memory.
  std::snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

// Compares the header constants with separately written text, so a mistyped digit in an
// initializer is caught.
TEST(UefiHeaders, GuidsInRegistryForm) {
  struct Row {
    const EFI_GUID &guid;
    const char *text;
  } rows[] = {
      {EfiSmbiosProtocolGuid, "03583FF6-CB36-4940-947E-B9B39F4AFAF7"},
      {EfiSmmCommunicationProtocolGuid, "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"},
      {PiSmmCommunicationRegionTableGuid, "4E28CA50-D582-44AC-A11F-E3D56526DB34"},
      {EfiDriverBindingProtocolGuid, "18A031AB-B443-4D1A-A5C0-0C09261E9F71"},
  };
  // The left side is a std::string, so the contents are compared and not the pointers.
  for (const Row &r : rows) EXPECT_EQ(GuidText(r.guid), r.text);
}

}  // namespace
