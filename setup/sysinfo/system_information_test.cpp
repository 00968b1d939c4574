// The filler on a booted setup driver: built SMBIOS tables in, item texts, package strings
// and flag bytes out.
#include "setup/sysinfo/system_information.h"

#include <gtest/gtest.h>

#include <string>

#include "common/setup_variables.h"
#include "platform/setup_item_string/setup_item_string_service.h"
#include "setup/core/setup_state.h"
#include "setup/sysinfo/manufacturing_lines.h"
#include "setup/sysinfo/testing/system_info_machine.h"
#include "uefi/format/smbios_records.h"

namespace {

using setup::testing::MachineSetup;
using setup::testing::SystemInfoMachine;
using sim::SmbiosRecord;
using sim::SmbiosTable;
namespace sb = sim::smbios;

// Builds SMBIOS tables record by record, boots a simulated machine with them and checks what the
// filler leaves behind: item texts, package strings, flag variables and the event count. Machine()
// gives the common table, With() wraps a table in a MachineSetup, and Boot() runs the setup driver
// on it. Item() shows the text handed to the item-string service, while Hii() shows the package
// string, so the two can differ where a text is split into rows. Table-driven tests boot a new
// machine for each row, so no variable or text carries over.
const std::vector<uint8_t> kUuid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Repeats A to Z up to n characters. Neighbouring characters differ, so a row cut at the wrong
// place shows up in a comparison, which a run of one letter would hide.
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char('A' + i % 26));
  return s;
}
// Widens char by char, which is right for the ASCII texts used here.
std::u16string Wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The cache handles default to 0xFFFF, meaning no cache is linked. The signature's low four bits
// are 0xA, which is the stepping "A" expected in item 48.
sb::ProcessorFields Cpu(const std::string &version, uint16_t l1 = 0xFFFF, uint16_t l2 = 0xFFFF, uint16_t l3 = 0xFFFF) {
  sb::ProcessorFields f;
  f.version = version;
  f.signature = 0x000906EA;
  f.currentMhz = 2600;
  f.l1 = l1;
  f.l2 = l2;
  f.l3 = l3;
  f.cores = 6;
  f.cores2 = 6;
  return f;
}

// A plain machine: BIOS, system, board, enclosure, one processor and its caches, one
// array of two devices, one mapped range, one battery.
SmbiosTable Machine(uint8_t major = 3, uint8_t minor = 2) {
  // The version matters beyond the header: it decides whether the memory speed reads MT/s or MHz.
  // The mapped range is given in KB with an inclusive end, so 0 to 16777215 is 16 GB.
  SmbiosTable t(major, minor);
  t.Add(sb::Bios(0, "Maker", "Q71 Ver. 01.12.00", "09/17/2024"))
      .Add(sb::System(1, "Maker", "Laptop 14 G9", "5CG1234XYZ", kUuid, "4K8S2EA#ABD", "Laptop 14"))
      .Add(sb::Board(2, "Maker", "8A3E", "PXXXXA1B2C3D4E"))
      .Add(sb::Enclosure(3, "Maker", "ASSET-77"))
      .Add(sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 48))
      .Add(sb::Cache(0x11, 1, SMBIOS_CACHE_TYPE_INSTRUCTION, 32))
      .Add(sb::Cache(0x12, 2, SMBIOS_CACHE_TYPE_UNIFIED, 1280))
      .Add(sb::Cache(0x13, 3, SMBIOS_CACHE_TYPE_UNIFIED, 12288))
      .Add(sb::Processor(4, Cpu("ZV P5-1230", 0x10, 0x12, 0x13)))
      .Add(sb::MemoryArray(0x20, 2))
      .Add(sb::MemoryDevice(0x21, {0x20, 8192, 0, "DIMM 1", "Bytewell", 3200, 3200}))
      .Add(sb::MemoryDevice(0x22, {0x20, 8192, 0, "DIMM 2", "Bytewell", 3200, 3200}))
      .Add(sb::MappedAddress(0x23, 0, 16u * 1024 * 1024 - 1))
      .Add(sb::Battery(0x24, {"", "", 123, sb::SbdsDate(2019, 3, 15)}));
  return t;
}

class SystemInformation : public ::testing::Test {
 protected:
  SystemInfoMachine m;
  MachineSetup With(SmbiosTable t) {
    MachineSetup s;
    s.smbios = std::move(t);
    return s;
  }
  // A missing or short variable reads as 0xEE, so it cannot pass for a flag that is really 0.
  uint8_t MemFlag(size_t i) {
    auto v = m.Var(u"SetupMemFlags", SetupVariableGuid);
    return i < v.size() ? v[i] : 0xEE;
  }
  std::vector<uint8_t> CpuFlags() { return m.Var(u"ZvCpuFlags", SetupVariableGuid); }
};

TEST_F(SystemInformation, PlainMachineFillsItsLines) {
  MachineSetup s = With(Machine());
  s.itemTextsToHii = true;
  m.Boot(s);
  std::map<uint32_t, std::u16string> want = {
      {1, u"Q71 Ver. 01.12.00  09/17/2024"},
      {3, u"Laptop 14 G9"},
      {4, u"5CG1234XYZ"},
      {6, u"4K8S2EA#ABD"},
      {8, u"33221100554477668899AABBCCDDEEFF"},
      {9, u"PXXXXA1B2C3D4E"},
      {10, u"ASSET-77"},
      {12, u""},
      {14, u"16384 MB"},
      {21, u"Laptop 14"},
      {22, u"8A3E"},
      {28, u"00123 2019/03/15"},
      {38, u"09/17/2024"},
      {39, u"12/24/2026"},
      {40, u"Q71 Ver. 01.12.00"},
      {41, u"09/17/2024"},
      {42, u"80 KB / 1280 KB / 12 MB"},
      {44, u"ZV P5-1230"},
      {46, u"2600 MHz"},
      {48, u"A"},
      {50, u"F400000000"},
      {52, u"3200 MHz"},
      {53, u"DIMM 1"},
      {54, u"DIMM 2"},
      {69, u"8 GB Bytewell"},
      {70, u"8 GB Bytewell"},
      {120, u"6"},
      {125, u"00112233-4455-6677-8899-AABBCCDDEEFF"},
  };
  EXPECT_EQ(m.Items(), want);
  // The service made each text the item's string in every language.
  EXPECT_EQ(m.Hii(3, "en-US"), u"Laptop 14 G9");
  EXPECT_EQ(m.Hii(3, "de-DE"), u"Laptop 14 G9");
  EXPECT_EQ(CpuFlags(), (std::vector<uint8_t>{1, 0, 2, 0, 0, 0}));
  EXPECT_EQ(MemFlag(0), 0);
  EXPECT_EQ(m.eventsAfter + 1, m.eventsBefore);  // the notification closed its event
  EXPECT_TRUE(m.platform().Faults().empty());
}

// The record walk has room for two processors. Their lines use neighbouring item numbers, such as
// 44 and 45 for the type, in the order the records appear.
TEST_F(SystemInformation, OneAndTwoProcessors) {
  SmbiosTable two = Machine();
  sb::ProcessorFields second = Cpu("ZV W-2090", 0x10, 0x12, 0xFFFF);
  second.signature = 0x000A0655;
  second.currentMhz = 3200;
  second.cores = 10;
  // The third processor is dropped before it touches a flag or an item, so bytes 0 and 1 stay 1
  // and 1 and item 45 keeps the second one's name.
  two.Add(sb::Processor(0x30, second)).Add(sb::Processor(0x31, Cpu("third, not shown")));
  m.Boot(With(two));
  EXPECT_EQ(CpuFlags(), (std::vector<uint8_t>{1, 1, 2, 0, 0, 0}));
  EXPECT_EQ(m.Item(44), u"ZV P5-1230");
  EXPECT_EQ(m.Item(45), u"ZV W-2090");
  EXPECT_EQ(m.Item(47), u"3200 MHz");
  // Signature 0x000A0655 ends in 5, the stepping.
  EXPECT_EQ(m.Item(49), u"5");
  EXPECT_EQ(m.Item(121), u"10");
  // Equal to the first processor's revision, because the text is read from the running processor
  // and not from the record.
  EXPECT_EQ(m.Item(51), u"F400000000");
  EXPECT_EQ(m.Item(43), u"80 KB / 1280 KB / 0");  // no L3 handle
}

// One case for the cache line: the cache records of the table, the three handles the processor
// record names, and the text expected in item 42.
struct CacheRow {
  const char *what;
  std::vector<SmbiosRecord> caches;
  uint16_t l1, l2, l3;
  const char16_t *line;
};

// The processor record is added after its caches, yet the handles still resolve, since the lines
// are built once the walk is over.
TEST_F(SystemInformation, CacheLines) {
  // Bit 15 of a size selects 64 KB units: 0x8001 is 64 KB, 0x8018 is 24 x 64 = 1536 KB and 0x8180
  // is 384 x 64 KB = 24 MB. In the second size field bit 31 does the same, so 0x10000 units make 4
  // GB. A size prints in MB only when it is a whole number of them.
  CacheRow rows[] = {
      {"linked by handle; L1 instruction by level",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 32), sb::Cache(0x11, 1, SMBIOS_CACHE_TYPE_INSTRUCTION, 32),
        sb::Cache(0x12, 2, SMBIOS_CACHE_TYPE_UNIFIED, 1024), sb::Cache(0x13, 3, SMBIOS_CACHE_TYPE_UNIFIED, 8192)},
       0x10, 0x12, 0x13, u"64 KB / 1 MB / 8 MB"},
      {"no handles: only level-1 counts, by level",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 32), sb::Cache(0x11, 1, SMBIOS_CACHE_TYPE_INSTRUCTION, 32),
        sb::Cache(0x12, 2, SMBIOS_CACHE_TYPE_UNIFIED, 1024)},
       0xFFFF, 0xFFFF, 0xFFFF, u"64 KB / 0 / 0"},
      {"64 KB granularity, and 1536 KB stays in KB",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 0x8001), sb::Cache(0x11, 1, SMBIOS_CACHE_TYPE_INSTRUCTION, 32),
        sb::Cache(0x12, 2, SMBIOS_CACHE_TYPE_UNIFIED, 0x8018), sb::Cache(0x13, 3, SMBIOS_CACHE_TYPE_UNIFIED, 0x8180)},
       0x10, 0x12, 0x13, u"96 KB / 1536 KB / 24 MB"},
      {"installed size 0 prints 0",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 0), sb::Cache(0x12, 2, SMBIOS_CACHE_TYPE_UNIFIED, 0)},
       0x10, 0x12, 0x13, u"0 / 0 / 0"},
      {"0xFFFF takes Installed Cache Size 2",
       {sb::Cache(0x13, 3, SMBIOS_CACHE_TYPE_UNIFIED, 0xFFFF, 0x80000000u | 0x10000u)},
       0x10, 0x12, 0x13, u"0 / 0 / 4 GB"},
      {"level 5 (bits 100) is no level-1 cache",
       {sb::Cache(0x14, 5, SMBIOS_CACHE_TYPE_DATA, 16384), sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 48)},
       0x10, 0x12, 0x13, u"48 KB / 0 / 0"},
      {"a later linked record replaces an earlier one",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 16), sb::Cache(0x15, 1, SMBIOS_CACHE_TYPE_DATA, 48)},
       0x15, 0xFFFF, 0xFFFF, u"48 KB / 0 / 0"},
      {"SMBIOS 2.0 records: no cache type, no cache handles",
       {sb::Cache(0x10, 1, SMBIOS_CACHE_TYPE_DATA, 32, 0, 0x0F)},
       0x10, 0x12, 0x13, u"0 / 0 / 0"},
  };
  for (const CacheRow &r : rows) {
    SCOPED_TRACE(r.what);
    SystemInfoMachine machine;
    SmbiosTable t;
    for (const SmbiosRecord &c : r.caches) t.Add(c);
    // The row's own description selects the record length, so "2.0" must stay in that text and out
    // of the others. Length 0x1A ends right before the first cache handle.
    bool old = std::string(r.what).find("2.0") != std::string::npos;
    t.Add(sb::Processor(4, Cpu("cpu", r.l1, r.l2, r.l3), old ? 0x1A : 0x30));
    machine.Boot(With(t));
    EXPECT_EQ(machine.Item(42), r.line);
  }
}

// Pins the limit from both sides: 50 characters still fit one row and leave byte 4 at 0, 51 set it
// to 1. The item gets the full name in both cases.
TEST_F(SystemInformation, ProductNameOfFiftyOneCharactersSetsItsFlag) {
  for (size_t n : {50u, 51u}) {
    SystemInfoMachine machine;
    SmbiosTable t;
    t.Add(sb::System(1, "Maker", Letters(n), "SN", kUuid, "SKU", "Fam"));
    machine.Boot(With(t));
    EXPECT_EQ(machine.Item(3), Wide(Letters(n)));
    EXPECT_EQ(machine.Var(u"SetupMemFlags", SetupVariableGuid)[4], n > 50 ? 1 : 0) << n;
  }
}

// One case for the feature-byte split: the text's length and the lengths of the rows it must be
// cut into.
struct SplitRow {
  size_t length;
  std::vector<size_t> rows;  // lengths of items 15.. (feature byte)
};

TEST_F(SystemInformation, FeatureByteIntoRows) {
  // The rows are evened out instead of filled to 50. For 101 characters three rows are needed, and
  // 101 / 3 rounded up is 34, giving 34, 34 and 33. For 249 it is five rows of 50, the last one
  // with the remaining 49.
  SplitRow rows[] = {{249, {50, 50, 50, 50, 49}}, {101, {34, 34, 33}}, {100, {50, 50}}, {50, {50}}, {7, {7}}};
  for (const SplitRow &r : rows) {
    SCOPED_TRACE(r.length);
    SystemInfoMachine machine;
    MachineSetup s = With(Machine());
    std::u16string text = Wide(Letters(r.length));
    s.factoryConfig = text;
    s.itemTextsToHii = true;  // a one-row text stands in its row through the service
    machine.Boot(s);
    EXPECT_EQ(machine.Item(15), text);  // the whole text, through the service
    // Byte 1 holds the number of rows in use, from 1 to 5 in these cases.
    EXPECT_EQ(machine.Var(u"SetupMemFlags", SetupVariableGuid)[1], r.rows.size());
    size_t at = 0;
    for (size_t k = 0; k < 5; ++k) {
      // With a single row the package string is the service's own text; with more, it is the
      // matching slice. Rows past the last used one must be empty.
      std::u16string want = r.rows.size() == 1 && k == 0 ? text
                            : k < r.rows.size()          ? text.substr(at, r.rows[k])
                                                         : u"";
      // Advances by the lengths expected so far, so each slice starts where the previous row
      // ended.
      if (k < r.rows.size()) at += r.rows[k];
      EXPECT_EQ(machine.Hii(15 + uint32_t(k), "fr-FR"), want) << k;
    }
  }
}

// Covers the two pairs that can be split, items 10 and 11 for the asset tag and 12 and 13 for the
// tracking number. The limit is again 50 characters.
TEST_F(SystemInformation, AssetTagsIntoTwoRows) {
  struct Row {
    size_t tag, tracking;
    uint8_t flag;  // byte 0: the tracking pair, handled second, decides it
  } rows[] = {{51, 51, 1}, {51, 50, 0}, {10, 51, 1}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.tag << " " << r.tracking);
    SystemInfoMachine machine;
    MachineSetup s;
    SmbiosTable t;
    std::string tag = Letters(r.tag);
    t.Add(sb::Enclosure(3, "Maker", tag));
    s.smbios = t;
    std::u16string tracking = Wide(Letters(r.tracking));
    s.assetTracking = tracking;
    s.itemTextsToHii = true;  // the first row's text comes from the service
    machine.Boot(s);
    EXPECT_EQ(machine.Item(10), Wide(tag));
    EXPECT_EQ(machine.Item(12), tracking);
    if (r.tag > 50) {
      // 51 characters are halved with the first row taking the odd one: 26 here and 25 in the next
      // row. The item itself keeps the whole tag, as checked above.
      EXPECT_EQ(machine.Hii(10), Wide(tag.substr(0, 26)));
      EXPECT_EQ(machine.Hii(11), Wide(tag.substr(26)));
    }
    if (r.tracking > 50) {
      EXPECT_EQ(machine.Hii(12), tracking.substr(0, 26));
      EXPECT_EQ(machine.Hii(13), tracking.substr(26));
    } else {
      EXPECT_EQ(machine.Hii(12), tracking);
      EXPECT_EQ(machine.Hii(13), u"");
    }
    EXPECT_EQ(machine.Var(u"SetupMemFlags", SetupVariableGuid)[0], r.flag);
  }
}

TEST_F(SystemInformation, RefusedAssetTagDoesNotEndTheWalk) {
  MachineSetup s = With(Machine());
  // Makes the item service answer item 10 with an error, so no text is recorded for it.
  s.refusals[10] = EFI_ACCESS_DENIED;
  m.Boot(s);
  EXPECT_EQ(m.Item(10), std::nullopt);
  EXPECT_EQ(m.Item(44), u"ZV P5-1230");  // the processor comes after the enclosure
  EXPECT_EQ(m.Item(14), u"16384 MB");
  EXPECT_EQ(CpuFlags()[0], 1);
}

// Each record is cut to a length from before the later fields existed, although the builders are
// given values for them. A field beyond the record's length must leave its item unset, not show
// bytes of whatever follows the record.
TEST_F(SystemInformation, Smbios23LengthRecordsLeaveLaterFieldsAlone) {
  SmbiosTable t(2, 3);
  t.Add(sb::Bios(0, "Maker", "V2.3", "01/02/2003", 0x13))
      .Add(sb::System(1, "Maker", "Old Laptop", "SN23", kUuid, "SKU-NOT-THERE", "FAMILY-NOT-THERE", 0x19))
      .Add(sb::Processor(4, Cpu("ZV M-100", 0xFFFF, 0xFFFF, 0xFFFF), 0x20))
      .Add(sb::MemoryArray(0x20, 1, 0x0F))
      .Add(sb::MemoryDevice(0x21, {0x20, 0x7FFF, 0x4000, "DIMM0", "Maker", 333, 333}, 0x1B))
      .Add(sb::Battery(0x24, {"", "", 77, sb::SbdsDate(2003, 1, 2)}, 0x14));
  MachineSetup s = With(t);
  // Needed for the check of the package string of item 6 at the end, which must stay empty.
  s.itemTextsToHii = true;
  m.Boot(s);
  EXPECT_EQ(m.Item(1), u"V2.3  01/02/2003");
  EXPECT_EQ(m.Item(3), u"Old Laptop");
  EXPECT_EQ(m.Item(8), u"33221100554477668899AABBCCDDEEFF");
  EXPECT_EQ(m.Item(6), std::nullopt);    // SKU Number: 2.4
  EXPECT_EQ(m.Item(21), std::nullopt);   // Family: 2.4
  EXPECT_EQ(m.Item(120), std::nullopt);  // Core Count: 2.5
  EXPECT_EQ(m.Item(46), u"2600 MHz");
  EXPECT_EQ(m.Item(52), std::nullopt);   // Configured speed: 2.7
  EXPECT_EQ(m.Item(69), u"31 GB Maker");  // 0x7FFF is 32767 MB before Extended Size (2.7)
  EXPECT_EQ(m.Item(28), u"00077 2003/01/02");
  EXPECT_EQ(m.Hii(6), u"");
}

// Sizes count in whole GB, so 512 MB shows as Empty and 8192 MB as 8 GB. Size 0 and the unknown
// marker 0xFFFF show Empty too. A maker of "0000" or an empty one is left out of the text. For
// 0x7FFF the extended size counts: 0x80004000 without bit 31 is 16384 MB, or 16 GB.
TEST_F(SystemInformation, MemoryDeviceSizes) {
  struct Row {
    sb::MemoryDeviceFields f;
    const char16_t *value;
  } rows[] = {
      {{0x20, 512, 0, "A", "Bytewell", 0, 0}, u"Empty"},
      {{0x20, 8192, 0, "A", "0000", 0, 0}, u"8 GB"},
      {{0x20, 8192, 0, "A", "", 0, 0}, u"8 GB"},
      {{0x20, 0, 0, "A", "Bytewell", 0, 0}, u"Empty"},
      {{0x20, 0xFFFF, 0, "A", "Bytewell", 0, 0}, u"Empty"},
      {{0x20, 0x7FFF, 0x80004000u, "A", "Cellwise", 0, 0}, u"16 GB Cellwise"},  // reserved bit 31 masked
      {{0x20, 0x8000 | 1024, 0, "A", "Cellwise", 0, 0}, u"Empty"},            // 1 MB counted in KB
  };
  for (const auto &r : rows) {
    SystemInfoMachine machine;
    SmbiosTable t;
    t.Add(sb::MemoryArray(0x20, 1)).Add(sb::MemoryDevice(0x21, r.f));
    machine.Boot(With(t));
    // The slot name appears even when the slot itself counts as Empty.
    EXPECT_EQ(machine.Item(53), u"A");
    EXPECT_EQ(machine.Item(69), r.value) << r.f.size << " " << r.f.maker;
  }
}

// An array has eight rows, so devices 9 and 10 of the first get none. Without that limit device 9
// would land on item 52 + 9 = 61, the first row of the second array.
TEST_F(SystemInformation, TenMemoryDevicesAndTwoArrays) {
  SmbiosTable t;
  t.Add(sb::MemoryArray(0x20, 10));
  for (uint16_t i = 0; i < 10; ++i)
    t.Add(sb::MemoryDevice(uint16_t(0x21 + i), {0x20, 4096, 0, "DIMM " + std::to_string(i + 1), "Memora", 0, 0}));
  t.Add(sb::MemoryArray(0x40, 2))
      .Add(sb::MemoryDevice(0x41, {0x40, 16384, 0, "B1", "Dramco", 0, 0}))
      .Add(sb::MemoryDevice(0x42, {0x40, 0, 0, "B2", "", 0, 0}));
  m.Boot(With(t));
  for (uint32_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(m.Item(52 + n), Wide("DIMM " + std::to_string(n)));
    EXPECT_EQ(m.Item(68 + n), u"4 GB Memora");
  }
  EXPECT_EQ(m.Item(61), u"B1");
  EXPECT_EQ(m.Item(77), u"16 GB Dramco");
  EXPECT_EQ(m.Item(62), u"B2");
  EXPECT_EQ(m.Item(78), u"Empty");
  // The second array has two devices, so its remaining six name rows, and the six value rows
  // checked next, must stay untouched.
  for (uint32_t i = 63; i <= 68; ++i) EXPECT_EQ(m.Item(i), std::nullopt) << i;
  for (uint32_t i = 79; i <= 84; ++i) EXPECT_EQ(m.Item(i), std::nullopt) << i;
  // The counts are not cut to the eight rows: byte 2 says 10 and byte 4 says 2. Bytes 0 and 1 are
  // 0 because this table has no processor.
  EXPECT_EQ(CpuFlags(), (std::vector<uint8_t>{0, 0, 10, 0, 2, 0}));
  EXPECT_TRUE(m.platform().Faults().empty());
}

// Plain addresses are in KB and extended ones in bytes, both with inclusive ends. In the 4 TiB
// case the ranges hold 0xFFFFFFFF and 1 KB; their sum, 0x100000000, would be 0 in 32 bits. The
// last two rows have no usable range, so item 14 must not be set at all.
TEST_F(SystemInformation, MemorySize) {
  const uint64_t GiB = 1ull << 30;
  struct Row {
    const char *what;
    std::vector<SmbiosRecord> ranges;
    const char16_t *text;
  } rows[] = {
      {"6 GiB in two ranges", {sb::MappedAddress(1, 0, 2u * 1024 * 1024 - 1), sb::MappedAddress(2, 4u * 1024 * 1024, 8u * 1024 * 1024 - 1)}, u"6144 MB"},
      {"extended addresses", {sb::MappedAddress(1, 0, 2u * 1024 * 1024 - 1), sb::MappedAddressExtended(2, 4 * GiB, 8 * GiB - 1)}, u"6144 MB"},
      {"4 TiB does not wrap 32 bits", {sb::MappedAddress(1, 0, 0xFFFFFFFEu), sb::MappedAddress(2, 0xFFFFFFFEu, 0xFFFFFFFEu)}, u"4194304 MB"},
      {"the whole 32-bit range", {sb::MappedAddress(1, 0, 0xFFFFFFFFu, 0x0F)}, u"4194304 MB"},
      {"512 GiB above 4 TiB", {sb::MappedAddressExtended(1, 4096 * GiB, 4608 * GiB - 1)}, u"524288 MB"},
      {"extended marker in a 2.x record", {sb::MappedAddress(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x0F)}, nullptr},
      {"ending below starting", {sb::MappedAddress(1, 100, 50)}, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SystemInfoMachine machine;
    SmbiosTable t;
    for (const SmbiosRecord &x : r.ranges) t.Add(x);
    machine.Boot(With(t));
    if (r.text)
      EXPECT_EQ(machine.Item(14), r.text);
    else
      EXPECT_EQ(machine.Item(14), std::nullopt);
  }
}

// A count of 0xFF sends the filler to the 16-bit count, so 0xFF with 300 shows 300. A record of
// length 0x28 ends before that field at 0x2A, and the 255 of the byte stands.
TEST_F(SystemInformation, CoreCounts) {
  struct Row {
    uint8_t cores;
    uint16_t cores2;
    uint8_t length;
    const char16_t *text;
  } rows[] = {
      {8, 8, 0x30, u"8"},      {0xFF, 255, 0x30, u"255"}, {0xFF, 300, 0x30, u"300"},
      {0xFF, 65534, 0x30, u"65534"}, {0xFF, 0, 0x28, u"255"},   // 2.6: no Core Count 2
      {0, 0, 0x30, u"0"},
  };
  for (const Row &r : rows) {
    SystemInfoMachine machine;
    SmbiosTable t;
    sb::ProcessorFields f = Cpu("cpu");
    f.cores = r.cores;
    f.cores2 = r.cores2;
    t.Add(sb::Processor(4, f, r.length));
    machine.Boot(With(t));
    EXPECT_EQ(machine.Item(120), r.text) << int(r.cores) << " " << r.cores2;
  }
}

// Serial and date fall back to the SBDS numbers separately, so one line can mix a string with a
// number. The SBDS serial is padded to five digits: 123 becomes 00123.
TEST_F(SystemInformation, Batteries) {
  struct Row {
    sb::BatteryFields f;
    const char16_t *text;
  } rows[] = {
      {{"", "", 123, sb::SbdsDate(2019, 3, 15)}, u"00123 2019/03/15"},
      {{"SN-4711", "03/15/2019", 0xFFFF, 0xFFFF}, u"SN-4711 03/15/2019"},  // SBDS fields ignored
      {{"SN-4711", "", 9, sb::SbdsDate(2020, 12, 1)}, u"SN-4711 2020/12/01"},
      {{"", "2021-06-30", 65535, 0}, u"65535 2021-06-30"},
  };
  for (const auto &r : rows) {
    SystemInfoMachine machine;
    SmbiosTable t;
    // There are two battery lines, so the second battery takes item 29 and the third is ignored.
    t.Add(sb::Battery(0x24, r.f)).Add(sb::Battery(0x25, {"SECOND", "2022", 0, 0}))
        .Add(sb::Battery(0x26, {"THIRD", "2023", 0, 0}));
    machine.Boot(With(t));
    EXPECT_EQ(machine.Item(28), r.text);
    EXPECT_EQ(machine.Item(29), u"SECOND 2022");
  }
}

// Tells two cases apart: a string number beyond the record's set gives no text and leaves the item
// unset, while number 0 gives an empty text that is set.
TEST_F(SystemInformation, MissingStringsLeaveTheirLines) {
  SmbiosTable t;
  // Product name names string 7 of a set of three; serial number names none (0).
  t.Add(SmbiosRecord(1, 0x1B, 1).Str(0x04, "Maker").U8(0x05, 7).U8(0x07, 0).Str(0x19, "SKU").Str(0x1A, "Fam"))
      .Add(SmbiosRecord(0, 0x1A, 0).U8(0x05, 2).Str(0x08, "date"))  // version beyond the set
      .Add(sb::Processor(4, Cpu("")));                                 // no version string
  MachineSetup s = With(t);
  s.itemTextsToHii = true;
  m.Boot(s);
  EXPECT_EQ(m.Item(3), std::nullopt);
  EXPECT_EQ(m.Item(4), u"");  // string number 0: an empty text
  EXPECT_EQ(m.Item(6), u"SKU");
  EXPECT_EQ(m.Item(40), std::nullopt);
  EXPECT_EQ(m.Item(41), u"date");
  EXPECT_EQ(m.Item(1), std::nullopt);  // needs both
  EXPECT_EQ(m.Item(44), u"");
  EXPECT_EQ(m.Hii(3), u"");
}

// The configured speed printed "%d MHz" whatever the SMBIOS version calls the field.
TEST_F(SystemInformation, MemorySpeedIsTheConfiguredFigureInMHz) {
  struct Row {
    uint8_t major, minor;
    uint16_t speed;
    const char16_t *text;
  } rows[] = {{3, 2, 3200, u"3200 MHz"}, {3, 1, 3200, u"3200 MHz"}, {3, 0, 1600, u"1600 MHz"},
              {2, 8, 1600, u"1600 MHz"}, {3, 2, 0, nullptr}};
  for (const Row &r : rows) {
    SystemInfoMachine machine;
    SmbiosTable t(r.major, r.minor);
    t.Add(sb::MemoryDevice(0x21, {0x20, 8192, 0, "A", "M", r.speed, uint16_t(1600 * (r.major == 3 && r.minor >= 1 ? 2 : 1))}));
    machine.Boot(With(t));
    if (r.text)
      EXPECT_EQ(machine.Item(52), r.text);
    else
      EXPECT_EQ(machine.Item(52), std::nullopt);  // Speed 0: no speed line
  }
}

// Takes away one of the two services at a time: first the SMBIOS table, then the item service.
// Either gap must stop the filler before it sets an item or creates the install date variable.
TEST_F(SystemInformation, NoSmbiosProtocolOrNoItemServiceStillClosesTheEvent) {
  for (bool smbios : {false, true}) {
    SystemInfoMachine machine;
    MachineSetup s;
    if (smbios) s.smbios = Machine();
    s.itemService = smbios ? false : true;
    machine.Boot(s);
    EXPECT_TRUE(machine.Items().empty());
    EXPECT_EQ(machine.ServiceCalls(), 0u);
    EXPECT_EQ(machine.eventsAfter + 1, machine.eventsBefore);
    EXPECT_EQ(machine.Var(u"BiosInstallDate", SetupVariableGuid).size(), 0u);
  }
}

// The date is stored on the first boot and read back later. Variables on the same machine outlast
// a second Boot, whose clock says January 2027, and both the shown date and the stored bytes must
// be unchanged.
TEST_F(SystemInformation, InstallationDateKeptFromTheFirstBoot) {
  MachineSetup s = With(Machine());
  m.Boot(s);
  EXPECT_EQ(m.Item(39), u"12/24/2026");
  auto first = m.platform().variables().Find(u"BiosInstallDate", SetupVariableGuid);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attributes, uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS));
  s.now = {2027, 1, 5, 8, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  m.Boot(s);
  EXPECT_EQ(m.Item(39), u"12/24/2026");
  EXPECT_EQ(m.Var(u"BiosInstallDate", SetupVariableGuid), first->data);
}

// The value is expected as eight digits, year first: 20240917 becomes 09/17/2024. An empty or
// short value gives a line of zeros, not a missing line.
TEST_F(SystemInformation, BornOnDate) {
  struct Row {
    std::string value;
    const char16_t *text;
  } rows[] = {{"20240917", u"09/17/2024"}, {"", u"00/00/0000"}, {"2024", u"00/00/0000"}};
  for (const Row &r : rows) {
    SystemInfoMachine machine;
    MachineSetup s = With(Machine());
    s.bornOnDate = r.value;
    machine.Boot(s);
    EXPECT_EQ(machine.Item(38), r.text) << r.value;
  }
}

TEST_F(SystemInformation, MicrocodeRevision) {
  for (bool loaded : {false, true}) {
    SystemInfoMachine machine;
    MachineSetup s = With(Machine());
    s.microcodeLoadedMode = loaded;
    s.bornMsr = 0x0000001234ABCDEFull;
    s.microcode = 0xF4;
    machine.Boot(s);
    // Loaded: 0 written, CPUID leaf 1 loads the revision, the upper half is read.
    EXPECT_EQ(machine.Item(50), loaded ? u"F4" : u"1234ABCDEF");
  }
  // "PlatformSupport" is read as 39 bytes: a shorter one gives what it holds (byte 7 or
  // not), a longer one cannot be read and gives no line.
  struct Row {
    size_t size;
    std::optional<std::u16string> line;
  } rows[] = {{8, u"F4"}, {7, u"1234ABCDEF"}, {1, u"1234ABCDEF"}, {40, std::nullopt}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.size);
    SystemInfoMachine machine;
    MachineSetup s = With(Machine());
    s.microcodeLoadedMode = true;
    s.platformSupportSize = r.size;
    s.bornMsr = 0x0000001234ABCDEFull;
    s.microcode = 0xF4;
    machine.Boot(s);
    EXPECT_EQ(machine.Item(50), r.line);
  }
}

TEST_F(SystemInformation, BuildIdAndNullContext) {
  MachineSetup s = With(Machine());
  s.buildId = u"22WWEAAT6ab#SABA#DABA";
  s.factoryConfig = u"3K3M3Q3X3Z47 4t6J6S6b 7B7K7M7W7m7s 8A8Q8X8d 8r .JW";
  m.Boot(s);
  EXPECT_EQ(m.Item(20), u"22WWEAAT6ab#SABA#DABA");
  EXPECT_EQ(m.Item(15), s.factoryConfig);

  // Run again with no context: the cache, feature-byte and build-ID lines stay untouched.
  platform::ResetSetupItemStringService(m.platform().BootServices(), FALSE);
  EFI_EVENT e = nullptr;
  ASSERT_EQ(m.platform().BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FillSystemInformation, nullptr, &e),
            EFI_SUCCESS);
  // Called directly, not through a signal, so the null context arrives exactly as passed.
  FillSystemInformation(e, nullptr);
  // The event must be closed on this path as well, and the checks below show that the lines from
  // the record walk are still filled.
  EXPECT_FALSE(m.platform().events().IsEvent(e));
  EXPECT_EQ(m.Item(42), std::nullopt);
  EXPECT_EQ(m.Item(15), std::nullopt);
  EXPECT_EQ(m.Item(20), std::nullopt);
  EXPECT_EQ(m.Item(3), u"Laptop 14 G9");
  EXPECT_EQ(m.Item(38), u"09/17/2024");
}

}  // namespace
