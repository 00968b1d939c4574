/*
 * Builds SMBIOS tables in memory, sets up the service over them and compares what GetNext hands
 * out with the expected handles and types. Most checks go through Walk, which repeats GetNext
 * until it fails and so also tests how a walk ends. The malformed tables begin with one good
 * record, which shows that set-up keeps what precedes the bad part. The last test reaches the
 * service through hand-made entry points instead. The byte vectors must outlive the service, which
 * reads them in place.
 */
#include "platform/smbios/smbios_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/smbios/smbios_builder.h"
#include "uefi/format/smbios_entry_point.h"

namespace {

using sim::SmbiosRecord;
using sim::SmbiosTable;

// The handles and types a full walk from 0xFFFE hands out.
std::vector<std::pair<uint16_t, uint8_t>> Walk(platform::SmbiosTableService &s, const EFI_SMBIOS_TYPE *type = nullptr) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *r = nullptr;
  // GetNext takes a non-const pointer, so the wanted type is passed as a local copy.
  EFI_SMBIOS_TYPE t = type ? *type : 0;
  while (s.Protocol.GetNext(&s.Protocol, &h, type ? &t : nullptr, &r, nullptr) == EFI_SUCCESS) {
    out.push_back({h, r->Type});
    // A walk that fails to end stops here at 101 entries instead of hanging the test. The handle
    // is then not the reserved one, so the check below reports it.
    if (out.size() > 100) break;
  }
  EXPECT_EQ(h, SMBIOS_HANDLE_PI_RESERVED);
  return out;
}

TEST(SmbiosTableService, WalksEveryRecordInOrderAndByType) {
  SmbiosTable t;
  t.Add(SmbiosRecord(0, 0x1A, 0).Str(5, "v1")).Add(SmbiosRecord(4, 0x30, 7)).Add(SmbiosRecord(7, 0x1B, 3))
      .Add(SmbiosRecord(4, 0x30, 9).Str(0x10, "cpu"));
  std::vector<uint8_t> bytes = t.Encode();
  platform::SmbiosTableService s;
  ASSERT_EQ(platform::SmbiosTableInit(&s, bytes.data(), bytes.size(), 3, 2), EFI_SUCCESS);
  EXPECT_EQ(s.RecordCount, 4u);
  using V = std::vector<std::pair<uint16_t, uint8_t>>;
  // Pairs are handle, then type, while SmbiosRecord takes the type first and the handle third. The
  // handles are out of numerical order on purpose: the walk follows table position, not handle
  // value.
  EXPECT_EQ(Walk(s), (V{{0, 0}, {7, 4}, {3, 7}, {9, 4}}));
  EFI_SMBIOS_TYPE four = 4;
  // The filtered walk must step over handle 3, which has type 7, to get from 7 to 9.
  EXPECT_EQ(Walk(s, &four), (V{{7, 4}, {9, 4}}));
  EXPECT_EQ(s.Protocol.Add(&s.Protocol, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST(SmbiosTableService, StopsBeforeWhatDoesNotFit) {
  // Each tail is placed behind a good record with handle 1 and breaks one rule of the set-up
  // check.
  struct Row {
    const char *what;
    std::vector<uint8_t> tail;
  } rows[] = {
      {"Length below the header", {1, 3, 0x20, 0, 0, 0}},
      {"formatted area past the end", {1, 0x40, 0x20, 0, 0, 0}},
      {"string set without its NUL pair", {1, 4, 0x20, 0, 'a', 'b', 0}},
      {"a handle used twice, and what follows it", [] {
         // Handle 1 is already taken by the good record. The record with handle 2 is well formed,
         // so its absence from the walk shows that set-up stops at a bad structure and does not
         // skip it.
         std::vector<uint8_t> b = SmbiosRecord(2, 8, 1).Encode(), next = SmbiosRecord(3, 0x16, 2).Encode();
         b.insert(b.end(), next.begin(), next.end());
         return b;
       }()},
      {"the reserved handle 0xFFFE", SmbiosRecord(2, 8, 0xFFFE).Encode()},
      {"the reserved handle 0xFFFF", SmbiosRecord(2, 8, 0xFFFF).Encode()},
      {"three bytes", {1, 4, 0x20}},
  };
  for (const Row &r : rows) {
    SmbiosTable t;
    // The bad structure is last: bytes after it could close its string set.
    t.Add(SmbiosRecord(1, 0x1B, 1).Str(5, "ok")).AddRaw(r.tail);
    std::vector<uint8_t> bytes = t.Encode(false);
    platform::SmbiosTableService s;
    platform::SmbiosTableInit(&s, bytes.data(), bytes.size(), 3, 2);
    EXPECT_EQ(Walk(s), (std::vector<std::pair<uint16_t, uint8_t>>{{1, 1}})) << r.what;
  }
}

TEST(SmbiosTableService, EndsAtTheEndOfTableStructure) {
  SmbiosTable t;
  t.Add(SmbiosRecord(1, 0x1B, 1));
  std::vector<uint8_t> bytes = t.Encode();
  // This record is well formed and its handle is unused, so the end-of-table structure before it
  // is the one reason it stays hidden.
  std::vector<uint8_t> after = SmbiosRecord(2, 8, 5).Encode();
  bytes.insert(bytes.end(), after.begin(), after.end());
  platform::SmbiosTableService s;
  platform::SmbiosTableInit(&s, bytes.data(), bytes.size(), 3, 2);
  EXPECT_EQ(Walk(s).size(), 1u);
}

TEST(SmbiosTableService, UnknownHandleEndsTheWalk) {
  SmbiosTable t;
  t.Add(SmbiosRecord(1, 0x1B, 1));
  std::vector<uint8_t> bytes = t.Encode();
  platform::SmbiosTableService s;
  platform::SmbiosTableInit(&s, bytes.data(), bytes.size(), 3, 2);
  // No record has this handle, so the scan runs to the end without finding a place to resume.
  EFI_SMBIOS_HANDLE h = 0x1234;
  EFI_SMBIOS_TABLE_HEADER *r = nullptr;
  EXPECT_EQ(s.Protocol.GetNext(&s.Protocol, &h, nullptr, &r, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(h, SMBIOS_HANDLE_PI_RESERVED);
}

uint8_t Checksum(const void *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + static_cast<const uint8_t *>(p)[i]);
  // Gives the byte that brings the total to 0 modulo 256: a sum of 0xF0 gives 0x10, and a sum of 0
  // gives 0. The checksum field must still be 0 when this is called.
  return uint8_t(0x100 - sum);
}

TEST(SmbiosTableService, FindsTheTableThroughEitherEntryPoint) {
  SmbiosTable t(3, 4);
  t.Add(SmbiosRecord(1, 0x1B, 1)).Add(SmbiosRecord(2, 0x0F, 2));
  std::vector<uint8_t> bytes = t.Encode();

  SMBIOS_TABLE_3_0_ENTRY_POINT ep3{};
  std::memcpy(ep3.AnchorString, "_SM3_", 5);
  ep3.EntryPointLength = sizeof(ep3);
  ep3.MajorVersion = 3;
  ep3.MinorVersion = 4;
  ep3.EntryPointRevision = 1;
  ep3.TableMaximumSize = uint32_t(bytes.size());
  ep3.TableAddress = reinterpret_cast<uint64_t>(bytes.data());
  ep3.EntryPointStructureChecksum = Checksum(&ep3, sizeof(ep3));

  SMBIOS_TABLE_ENTRY_POINT ep2{};
  std::memcpy(ep2.AnchorString, "_SM_", 4);
  ep2.EntryPointLength = sizeof(ep2);
  ep2.MajorVersion = 2;
  ep2.MinorVersion = 8;
  std::memcpy(ep2.IntermediateAnchorString, "_DMI_", 5);
  // A host table has no 32-bit address: the 2.1 point names an empty one, read as such.
  ep2.TableLength = 0;
  // The address must be non-zero to be accepted; with length 0 nothing is read from it.
  ep2.TableAddress = 0x1000;
  // The inner checksum is set first because the outer one covers it too.
  ep2.IntermediateChecksum = Checksum(ep2.IntermediateAnchorString, 15);
  ep2.EntryPointStructureChecksum = Checksum(&ep2, sizeof(ep2));

  EFI_CONFIGURATION_TABLE entries[2] = {{Smbios3TableGuid, &ep3}, {SmbiosTableGuid, &ep2}};
  EFI_SYSTEM_TABLE st{};
  st.NumberOfTableEntries = 2;
  st.ConfigurationTable = entries;
  platform::SmbiosTableService s;
  ASSERT_EQ(platform::SmbiosTableFromConfigurationTable(&s, &st), EFI_SUCCESS);
  EXPECT_EQ(s.RecordCount, 2u);
  EXPECT_EQ(s.Protocol.MajorVersion, 3);
  EXPECT_EQ(s.Protocol.MinorVersion, 4);

  // Flipping the lowest bit changes the byte sum by one, so it is no longer 0.
  ep3.EntryPointStructureChecksum ^= 1;  // a broken 3.0 point: the 2.1 one is taken
  ASSERT_EQ(platform::SmbiosTableFromConfigurationTable(&s, &st), EFI_SUCCESS);
  EXPECT_EQ(s.Protocol.MajorVersion, 2);
  // The same service object held two records before; 0 shows that set-up starts it afresh.
  EXPECT_EQ(s.RecordCount, 0u);
  // This byte lies under both checksums of the 2.1 entry point, so both now fail and no usable
  // entry point is left.
  ep2.IntermediateChecksum ^= 1;
  EXPECT_EQ(platform::SmbiosTableFromConfigurationTable(&s, &st), EFI_NOT_FOUND);
  st.NumberOfTableEntries = 0;
  EXPECT_EQ(platform::SmbiosTableFromConfigurationTable(&s, &st), EFI_NOT_FOUND);
}

}  // namespace
