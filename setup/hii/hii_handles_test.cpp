// The HII handle queries against the simulated database.
#include "setup/hii/hii_handles.h"

#include <gtest/gtest.h>

#include "common/pool.h"
#include "setup/hii/testing/string_lists.h"

namespace setup {
namespace {

using testing::HiiPlatform;
using testing::StringPackage;

constexpr EFI_GUID kA = {0xaaaaaaaa, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr EFI_GUID kB = {0xbbbbbbbb, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Carried by no package list, so a search for it must find nothing. SetUp also uses it as the
// protocol GUID that creates the second driver handle.
constexpr EFI_GUID kNone = {0xcccccccc, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Copies the handles up to the terminator and frees the array, so that the tests can expect an
// outstanding count of zero. A NULL array gives an empty vector.
std::vector<EFI_HII_HANDLE> Take(EFI_HII_HANDLE *handles) {
  std::vector<EFI_HII_HANDLE> out;
  for (EFI_HII_HANDLE *h = handles; h && *h; ++h) out.push_back(*h);
  PoolFree(handles);
  return out;
}

// The kB list is added between the two kA lists, so a search for kA has to skip a handle in the
// middle and still keep the order.
class HiiHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    a1 = hp.Add(kA, {StringPackage("en-US", {{1, u"a"}})});
    b = hp.Add(kB, {StringPackage("en-US", {{1, u"b"}})});
    // The same GUID again on another driver handle.
    a2 = hp.Add(kA, {StringPackage("en-US", {{1, u"a2"}})}, hp.platform().InstallProtocol(kNone, nullptr));
    ASSERT_TRUE(a1 && b && a2);
  }
  HiiPlatform hp;
  EFI_HII_HANDLE a1 = nullptr, b = nullptr, a2 = nullptr;
};

TEST_F(HiiHandles, PackageListGuid) {
  EFI_GUID guid{};
  ASSERT_EQ(GetPackageListGuid(b, &guid), EFI_SUCCESS);
  EXPECT_TRUE(GuidEquals(guid, kB));
  // No list was added under this handle; the status of the size query comes back unchanged.
  EXPECT_EQ(GetPackageListGuid(reinterpret_cast<EFI_HII_HANDLE>(0x10), &guid), EFI_NOT_FOUND);
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(GetPackageListGuid(b, &guid), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

TEST_F(HiiHandles, ByGuidKeepsDatabaseOrderAndEndsWithNull) {
  EXPECT_EQ(Take(GetHiiHandlesByGuid(nullptr)), (std::vector<EFI_HII_HANDLE>{a1, b, a2}));
  EXPECT_EQ(Take(GetHiiHandlesByGuid(&kA)), (std::vector<EFI_HII_HANDLE>{a1, a2}));
  EXPECT_EQ(Take(GetHiiHandlesByGuid(&kB)), (std::vector<EFI_HII_HANDLE>{b}));
  EXPECT_EQ(GetHiiHandlesByGuid(&kNone), nullptr);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u) << hp.platform().memory().LeakReport();
}

TEST_F(HiiHandles, AFailedGuidReadDropsThatHandleOnly) {
  // Allocations: the handle array, then one export per handle; the second export fails.
  hp.platform().memory().FailNthAllocation(3);
  // The failed export is that of b, which would not match kA anyway, so the result is complete.
  EXPECT_EQ(Take(GetHiiHandlesByGuid(&kA)), (std::vector<EFI_HII_HANDLE>{a1, a2}));
  // Now the export for a1 fails: a1 is lost although it matches, and the search still goes on to
  // a2.
  hp.platform().memory().FailNthAllocation(2);
  EXPECT_EQ(Take(GetHiiHandlesByGuid(&kA)), (std::vector<EFI_HII_HANDLE>{a2}));
  // The first allocation is the handle array itself, and without it the whole query fails.
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(GetHiiHandlesByGuid(nullptr), nullptr);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

// With no lists the answer is NULL, not an array that holds just the terminator.
TEST(HiiHandlesEmpty, NoListsNoArray) {
  HiiPlatform hp;
  EXPECT_EQ(GetHiiHandlesByGuid(nullptr), nullptr);
  EXPECT_EQ(GetHiiHandlesByGuid(&kA), nullptr);
}

}  // namespace
}  // namespace setup
