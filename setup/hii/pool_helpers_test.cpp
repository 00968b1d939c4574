// The pool helpers on the simulated pool: what they allocate and free, and when they
// refuse.
#include "setup/hii/pool_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/globals.h"
#include "sim/platform.h"

namespace setup {
namespace {

// Binds the global service tables to a new simulated platform before each test, so the helpers
// allocate from a pool whose buffers can be counted.
class PoolHelpers : public ::testing::Test {
 protected:
  void SetUp() override { BindSystemTable(p.SystemTable()); }
  sim::Platform p;
};

TEST_F(PoolHelpers, FreeAndClearFreesOnceAndAcceptsNull) {
  VOID *buffer = nullptr;
  ASSERT_EQ(AllocateInto(&buffer, 8), EFI_SUCCESS);
  EXPECT_EQ(p.memory().OutstandingCount(), 1u);
  FreeAndClear(&buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(p.memory().OutstandingCount(), 0u);
  FreeAndClear(&buffer);  // already clear: nothing freed again
  FreeAndClear(static_cast<VOID **>(nullptr));
  EXPECT_TRUE(p.Faults().empty());
}

TEST_F(PoolHelpers, AllocateIntoRefusesASetPointerAndSizeZero) {
  UINT8 *buffer = nullptr;
  ASSERT_EQ(AllocateInto(reinterpret_cast<VOID **>(&buffer), 16), EFI_SUCCESS);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0) << i;
  UINT8 *kept = buffer;
  // A refused call must leave the first buffer in place, or nothing could free it any more.
  EXPECT_EQ(AllocateInto(reinterpret_cast<VOID **>(&buffer), 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(buffer, kept);
  VOID *other = nullptr;
  EXPECT_EQ(AllocateInto(&other, 0), EFI_INVALID_PARAMETER);
  // Makes the next allocation fail; the size of 0 above was refused before reaching the pool.
  p.memory().FailNthAllocation(1);
  EXPECT_EQ(AllocateInto(&other, 4), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(other, nullptr);
  FreeAndClear(&buffer);
  EXPECT_EQ(p.memory().OutstandingCount(), 0u);
}

// The destination starts as eight dots, so each byte that was not copied stays visible: sizes 3
// and 5 copy three bytes and leave "abc.....".
TEST(CopyBounded, CopiesTheSmallerSizeOrNothing) {
  struct Row {
    UINTN dstSize, srcSize;
    bool nullSource;
    const char *expected;
  } rows[] = {
      {3, 5, false, "abc....."}, {8, 2, false, "ab......"}, {0, 5, false, "........"},
      {5, 0, false, "........"}, {5, 5, true, "........"},
  };
  for (const Row &r : rows) {
    char dst[9] = "........";
    CopyBounded(dst, r.dstSize, r.nullSource ? nullptr : "abcdefgh", r.srcSize);
    EXPECT_STREQ(dst, r.expected) << r.dstSize << "/" << r.srcSize;
  }
  // Source and destination are the same buffer, which the helper answers by copying nothing.
  char same[4] = "xyz";
  CopyBounded(same, 3, same, 3);
  EXPECT_STREQ(same, "xyz");
}

TEST(FormatAscii, AsciiFormatIntoAsciiBuffer) {
  CHAR8 buffer[16];
  // The returned count leaves out the terminator: "id-007" is 6 characters.
  EXPECT_EQ(FormatAscii(buffer, sizeof buffer, "%a-%03d", "id", (UINTN)7), 6u);
  EXPECT_STREQ(buffer, "id-007");
  // A size of 4 holds three characters and the terminator, so the count is what was written, not
  // the length of the full text.
  EXPECT_EQ(FormatAscii(buffer, 4, "%a", "truncated"), 3u);
  EXPECT_STREQ(buffer, "tru");
}

}  // namespace
}  // namespace setup
