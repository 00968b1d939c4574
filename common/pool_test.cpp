#include "common/pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/globals.h"
#include "sim/testing/bound_platform.h"

namespace {

class PoolTest : public sim::testing::BoundPlatformTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(platform.Faults().empty());
    BoundPlatformTest::TearDown();
  }
  bool IsBootServicesPool(const void *p, size_t size) {
    auto a = platform.memory().Find(p);
    return a && !a->pages && a->type == EfiBootServicesData && a->size == size;
  }
};

TEST_F(PoolTest, AllocAndFree) {
  VOID *p = PoolAlloc(40);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsBootServicesPool(p, 40));
  PoolFree(p);
  // The freed pointer serves only as a lookup key and is not dereferenced.
  EXPECT_FALSE(platform.memory().Find(p));
  PoolFree(nullptr);  // nothing to free, and no fault
}

TEST_F(PoolTest, FailedAllocationsGiveNull) {
  platform.memory().FailAllocationsFrom(1);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  EXPECT_EQ(PoolAllocZero(8), nullptr);
  const UINT8 source[4] = {1, 2, 3, 4};
  EXPECT_EQ(PoolAllocCopy(4, source), nullptr);
  // Three calls and three failures show that each helper tries once and does not retry.
  EXPECT_EQ(platform.memory().FailedAllocations(), 3u);
}

TEST_F(PoolTest, AllocZeroClearsWhatThePoolLeftBehind) {
  UINT8 *p = (UINT8 *)PoolAllocZero(64);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  PoolFree(p);
}

TEST_F(PoolTest, AllocCopyCopiesTheSource) {
  const UINT8 source[5] = {9, 8, 7, 6, 5};
  UINT8 *p = (UINT8 *)PoolAllocCopy(sizeof(source), source);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsBootServicesPool(p, sizeof(source)));
  EXPECT_EQ(memcmp(p, source, sizeof(source)), 0);
  PoolFree(p);
}

TEST_F(PoolTest, ReallocGrowKeepsContentZeroesTheRestAndFreesTheOld) {
  const UINT8 source[4] = {1, 2, 3, 4};
  VOID *old = PoolAllocCopy(4, source);
  UINT8 *p = (UINT8 *)PoolRealloc(4, 10, old);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsBootServicesPool(p, 10));
  const UINT8 expected[10] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(p, expected, 10), 0);
  // The old block must be gone by now, since the helper frees it after copying.
  EXPECT_FALSE(platform.memory().Find(old));
  PoolFree(p);
}

TEST_F(PoolTest, ReallocShrinkCopiesOnlyTheNewSize) {
  const UINT8 source[6] = {1, 2, 3, 4, 5, 6};
  VOID *old = PoolAllocCopy(6, source);
  // Only 3 of the 6 old bytes fit, so copying by the old size would overrun the new block.
  UINT8 *p = (UINT8 *)PoolRealloc(6, 3, old);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsBootServicesPool(p, 3));
  EXPECT_EQ(memcmp(p, source, 3), 0);
  PoolFree(p);
}

TEST_F(PoolTest, ReallocOfNothingIsAZeroedBuffer) {
  UINT8 *p = (UINT8 *)PoolRealloc(0, 8, nullptr);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  PoolFree(p);
}

TEST_F(PoolTest, FailedReallocLeavesTheOldBufferAsItWas) {
  const UINT8 source[4] = {1, 2, 3, 4};
  VOID *old = PoolAllocCopy(4, source);
  // Set after the old buffer exists, so the failure strikes the replacement that PoolRealloc
  // requests.
  platform.memory().FailNthAllocation(1);
  EXPECT_EQ(PoolRealloc(4, 16, old), nullptr);
  EXPECT_TRUE(IsBootServicesPool(old, 4));
  EXPECT_EQ(memcmp(old, source, 4), 0);
  // After a failed call the old buffer still belongs to the caller, who must free it.
  PoolFree(old);
}

TEST_F(PoolTest, PageAllocOneIsOneBootServicesPage) {
  VOID *page = PageAllocOne();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ((UINTN)page % EFI_PAGE_SIZE, 0u);
  auto a = platform.memory().Find(page);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->pages);
  EXPECT_EQ(a->size, (size_t)EFI_PAGE_SIZE);
  EXPECT_EQ(a->type, EfiBootServicesData);
  // Pages go back through FreePages, not PoolFree; without this the fixture would report the page
  // as outstanding.
  EXPECT_EQ(gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)page, 1), EFI_SUCCESS);
}

}  // namespace
