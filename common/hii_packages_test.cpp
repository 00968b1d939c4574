/*
 * Checks AddStringPackages against a simulated platform and a fake HII database. The fake copies
 * each list it receives, so the tests can compare the exact bytes after the call has freed its
 * buffer. The fixture binds the global tables before each test and afterwards checks that no
 * allocation is left, which makes every test a leak test as well.
 */
#include "common/hii_packages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/globals.h"
#include "sim/platform.h"

namespace {

// All sixteen bytes differ, so a misplaced field or a wrong byte order shows up in the comparison.
constexpr EFI_GUID kListGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// A database that keeps what it was handed; it can be told to refuse.
struct RecordingDatabase {
  EFI_HII_DATABASE_PROTOCOL Protocol{};
  std::vector<std::vector<uint8_t>> Lists;
  std::vector<EFI_HANDLE> DriverHandles;
  EFI_STATUS Answer = EFI_SUCCESS;
  // Only the addresses of these bytes matter: they serve as non-null handles.
  UINT8 Handles[4];
};
// The callback finds the current fixture's database through this pointer, which SetUp sets and
// TearDown clears.
RecordingDatabase *gDatabase;

EFI_STATUS EFIAPI RecordNewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                       EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  const uint8_t *bytes = (const uint8_t *)List;
  // The bytes must be copied, because the caller frees its list once this returns. Recording comes
  // before the answer is checked, so refused lists are counted too.
  gDatabase->Lists.emplace_back(bytes, bytes + List->PackageLength);
  gDatabase->DriverHandles.push_back(DriverHandle);
  if (EFI_ERROR(gDatabase->Answer)) return gDatabase->Answer;
  *Handle = &gDatabase->Handles[gDatabase->Lists.size() % 4];
  return EFI_SUCCESS;
}

class AddStringPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PoolAlloc goes through gBS, so the tables must be bound before any test body runs.
    BindSystemTable(platform.SystemTable());
    database.Protocol.NewPackageList = RecordNewPackageList;
    gDatabase = &database;
  }
  void TearDown() override {
    EXPECT_EQ(platform.memory().OutstandingCount(), 0u) << platform.memory().LeakReport();
    gDatabase = nullptr;
    BindSystemTable(nullptr);
  }
  sim::Platform platform;
  RecordingDatabase database;
};

// Two string packages (types 0x04) of 8 and 6 bytes, in two arrays; the second array
// starts unaligned on purpose.
const UINT8 kFirst[] = {12, 0, 0, 0, 0x08, 0x00, 0x00, 0x04, 'a', 'b', 'c', 'd'};
// The leading 0xEE is filler. The array proper starts one byte later with length 10, its own 4
// bytes plus a 6-byte package.
const UINT8 kSecondStorage[] = {0xEE, 10, 0, 0, 0, 0x06, 0x00, 0x00, 0x04, 'x', 'y'};
const UINT8 *const kSecond = kSecondStorage + 1;

TEST_F(AddStringPackagesTest, BuildsOneListWithEveryPackageAndTheEnd) {
  EFI_HANDLE device = (EFI_HANDLE)0x1234;
  EFI_HII_HANDLE handle = AddStringPackages(&database.Protocol, &kListGuid, device, kFirst, kSecond, nullptr);
  EXPECT_NE(handle, nullptr);
  ASSERT_EQ(database.Lists.size(), 1u);
  EXPECT_EQ(database.DriverHandles[0], device);
  // 20-byte header, 8 + 6 bytes of packages, 4-byte END package: 38 bytes.
  const std::vector<uint8_t> expected = {
      0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,  // GUID
      38,   0,    0,    0,                                                                          // length
      0x08, 0x00, 0x00, 0x04, 'a',  'b',  'c',  'd',                                                // package 1
      0x06, 0x00, 0x00, 0x04, 'x',  'y',                                                            // package 2
      0x04, 0x00, 0x00, 0xDF,                                                                       // END
  };
  EXPECT_EQ(database.Lists[0], expected);
}

TEST_F(AddStringPackagesTest, DeviceHandleMayBeNull) {
  EXPECT_NE(AddStringPackages(&database.Protocol, &kListGuid, nullptr, kFirst, nullptr), nullptr);
  ASSERT_EQ(database.DriverHandles.size(), 1u);
  EXPECT_EQ(database.DriverHandles[0], nullptr);
  EXPECT_EQ(database.Lists[0].size(), 20u + 8u + 4u);
}

TEST_F(AddStringPackagesTest, NothingToAddGivesNull) {
  // Length 4 covers just the prefix, so this array adds nothing to the sum.
  const UINT8 empty[] = {4, 0, 0, 0};
  const UINT8 tooShort[] = {2, 0, 0, 0};  // shorter than its own length field: holds nothing
  // The first null is the device handle and the second ends an empty argument list.
  EXPECT_EQ(AddStringPackages(&database.Protocol, &kListGuid, nullptr, nullptr), nullptr);
  EXPECT_EQ(AddStringPackages(&database.Protocol, &kListGuid, nullptr, empty, tooShort, nullptr), nullptr);
  EXPECT_TRUE(database.Lists.empty());
  // The sum is still 0 after the first pass, so the call returns before it allocates.
  EXPECT_EQ(platform.memory().PoolAllocationCount(), 0u);
}

TEST_F(AddStringPackagesTest, ShortArraysAmongOthersAreSkipped) {
  const UINT8 tooShort[] = {1, 0, 0, 0};
  EXPECT_NE(AddStringPackages(&database.Protocol, &kListGuid, nullptr, tooShort, kFirst, nullptr), nullptr);
  ASSERT_EQ(database.Lists.size(), 1u);
  EXPECT_EQ(database.Lists[0].size(), 20u + 8u + 4u);
  // The list header ends at offset 20, and a package's type is the fourth byte of its header.
  EXPECT_EQ(database.Lists[0][20 + 3], 0x04);  // the string package, first
}

TEST_F(AddStringPackagesTest, RefusalsGiveNullAndFreeTheList) {
  EXPECT_EQ(AddStringPackages(nullptr, &kListGuid, nullptr, kFirst, nullptr), nullptr);
  // The call above returned on the null database before allocating, so the failure hits the list
  // buffer of the next call.
  platform.memory().FailNthAllocation(1);
  EXPECT_EQ(AddStringPackages(&database.Protocol, &kListGuid, nullptr, kFirst, nullptr), nullptr);
  EXPECT_TRUE(database.Lists.empty());
  database.Answer = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(AddStringPackages(&database.Protocol, &kListGuid, nullptr, kFirst, nullptr), nullptr);
  // Only the third call reached the database. TearDown then proves that the refused list was
  // freed.
  EXPECT_EQ(database.Lists.size(), 1u);
}

}  // namespace
