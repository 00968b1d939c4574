/*
 * Drives the simulated pool and page accounting through the boot-services table, as driver code
 * would, then reads the results from the platform's memory object. The tests cover live and peak
 * byte counts, refused frees, the bytes kept from freed blocks, and injected failures. Several
 * expectations are exact sequence numbers and counts, so they depend on a fresh platform for each
 * test and on the order of the calls.
 */
#include "sim/memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/platform.h"

namespace {

using sim::Platform;

class MemoryTest : public ::testing::Test {
 protected:
  // A failed allocation is reported by EXPECT and the test goes on; ASSERT needs a function
  // returning void.
  VOID *Alloc(UINTN n) {
    VOID *p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, n, &p), EFI_SUCCESS);
    return p;
  }
  // Static because it initializes platform. Faults are still recorded and counted, just not
  // printed.
  static sim::PlatformOptions Quiet() {
    sim::PlatformOptions o;
    o.quietFaults = true;
    return o;
  }
  Platform platform{Quiet()};
  EFI_BOOT_SERVICES *bs = platform.BootServices();
};

TEST_F(MemoryTest, PoolPeakCountsLiveBytesOnly) {
  VOID *a = Alloc(100);
  VOID *b = Alloc(50);
  EXPECT_EQ(platform.memory().PoolBytes(), 150u);
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // a double free changes nothing
  EXPECT_EQ(platform.memory().PoolBytes(), 50u);
  EXPECT_EQ(platform.memory().PeakPoolBytes(), 150u);
  // The reset lowers the peak to what is live, 50, rather than to zero, so the next 30 bytes make
  // a peak of 80.
  platform.memory().ResetPoolPeak();
  EXPECT_EQ(platform.memory().PeakPoolBytes(), 50u);
  VOID *c = Alloc(30);
  EXPECT_EQ(platform.memory().PeakPoolBytes(), 80u);
  bs->FreePool(b);
  bs->FreePool(c);
  EXPECT_EQ(platform.memory().PoolBytes(), 0u);
}

TEST_F(MemoryTest, OutstandingListsSizeAndSequenceOfWhatIsLeft) {
  VOID *a = Alloc(10);
  VOID *b = Alloc(20);
  VOID *c = Alloc(30);
  ASSERT_EQ(bs->FreePool(b), EFI_SUCCESS);
  auto left = platform.memory().Outstanding();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].address, a);
  EXPECT_EQ(left[0].size, 10u);
  // Sequence 1 also shows that building the platform allocated nothing through this accounting.
  // Freeing b leaves a gap: numbers are not reused.
  EXPECT_EQ(left[0].sequence, 1u);
  EXPECT_EQ(left[1].address, c);
  EXPECT_EQ(left[1].sequence, 3u);
  EXPECT_NE(platform.memory().LeakReport().find("#3 pool 30 bytes"), std::string::npos);
}

TEST_F(MemoryTest, NewPoolMemoryIsNotZeroed) {
  auto *p = static_cast<uint8_t *>(Alloc(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], sim::Memory::kFillByte);
  bs->FreePool(p);
}

TEST_F(MemoryTest, DoubleAndForeignFreesAreFaultsAndFail) {
  VOID *a = Alloc(8);
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.FaultCount("double-free"), 1u);
  char stack[16];
  EXPECT_EQ(bs->FreePool(stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.FaultCount("foreign-free"), 1u);
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);

  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(reinterpret_cast<VOID *>(pages)), EFI_INVALID_PARAMETER);  // pages are not pool
  // A refused free leaves the block live, which is why freeing both pages succeeds two lines
  // below.
  EXPECT_EQ(bs->FreePages(pages, 1), EFI_NOT_FOUND);                               // wrong count
  EXPECT_EQ(platform.FaultCount("foreign-free"), 3u);
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_NOT_FOUND);
  // One double free from the pool and one from pages share this count, although the two services
  // return different errors.
  EXPECT_EQ(platform.FaultCount("double-free"), 2u);
}

TEST_F(MemoryTest, FreedBytesStayReadable) {
  auto *wiped = static_cast<char *>(Alloc(16));
  auto *kept = static_cast<char *>(Alloc(16));
  // Both strings are 14 characters plus a terminator, so they fit the 16-byte blocks.
  std::strcpy(wiped, "hunter2-secret");
  std::strcpy(kept, "plain-old-text");
  std::memset(wiped, 0, 16);
  bs->FreePool(wiped);
  bs->FreePool(kept);
  auto bytes = platform.memory().FreedBytes(kept);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 14), "plain-old-text");
  // Both blocks are in quarantine, so not finding the text shows that it was gone before the free.
  EXPECT_FALSE(platform.memory().FreedContains("hunter2", 7));
  EXPECT_TRUE(platform.memory().FreedContains("old-text", 8));
}

// Three 16-byte blocks make 48 bytes against a limit of 32. Dropping the first leaves exactly 32,
// which is allowed, and sequence 2 becomes the oldest.
TEST_F(MemoryTest, QuarantineDropsTheOldestBlocksPastItsLimit) {
  platform.memory().SetQuarantineLimit(32);
  VOID *a = Alloc(16), *b = Alloc(16), *c = Alloc(16);
  bs->FreePool(a);
  bs->FreePool(b);
  bs->FreePool(c);
  ASSERT_EQ(platform.memory().Freed().size(), 2u);
  EXPECT_EQ(platform.memory().Freed().front().allocation.sequence, 2u);
}

TEST_F(MemoryTest, FailNthAndFailFrom) {
  platform.memory().FailNthAllocation(2);
  VOID *p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &p), EFI_SUCCESS);
  bs->FreePool(p);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &p), EFI_OUT_OF_RESOURCES);
  // An injected single failure is spent once hit, so the third attempt succeeds without
  // ClearFailures().
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &p), EFI_SUCCESS);
  bs->FreePool(p);

  platform.memory().FailAllocationsFrom(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &p), EFI_OUT_OF_RESOURCES);
  // One failure from FailNthAllocation plus three from the loop.
  EXPECT_EQ(platform.memory().FailedAllocations(), 4u);
  // Services that hand out pool buffers fail with it.
  UINTN n = 0;
  EFI_HANDLE *handles = nullptr;
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &handles), EFI_OUT_OF_RESOURCES);
  platform.memory().ClearFailures();
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &handles), EFI_SUCCESS);
  // The caller owns the handle buffer; without this free the count below would not be zero.
  bs->FreePool(handles);
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u);
}

TEST_F(MemoryTest, RejectsInvalidPoolArguments) {
  VOID *p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 4, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 4, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, nullptr), EFI_INVALID_PARAMETER);
  // Refused arguments are not counted as attempts, so they cannot use up the position of an
  // injected failure.
  EXPECT_EQ(platform.memory().PoolAllocationCount(), 0u);
}

}  // namespace
