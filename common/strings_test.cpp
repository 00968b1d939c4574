#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(StrLenBounded, Rows) {
  // Ten characters and no terminator, so only a bound of 10 keeps the scan inside the array.
  const CHAR16 noNul[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  struct Row {
    const CHAR16 *String;
    UINTN Bound;
    UINTN Expected;
  } rows[] = {
      {nullptr, 10, 0}, {u"", 10, 0},    {u"abc", 10, 3}, {u"abc", 3, 3}, {u"abc", 2, 2},
      {u"abc", 0, 0},   {noNul, 10, 10}, {u"a\0b", 5, 1},
  };
  for (const Row &r : rows) EXPECT_EQ(StrLenBounded(r.String, r.Bound), r.Expected);
}

TEST(StrLength, StopsAtTheLimit) {
  std::vector<CHAR16> s(1000001, u'x');
  EXPECT_EQ(StrLength(s.data()), 1000000u);  // no NUL within the bound
  // Index 999999 is the last one a bound of 1,000,000 looks at.
  s[999999] = 0;
  EXPECT_EQ(StrLength(s.data()), 999999u);
  EXPECT_EQ(StrLength(u"four"), 4u);
  EXPECT_EQ(StrLength(nullptr), 0u);
}

TEST(AsciiLength, LimitAndOneBeyond) {
  EXPECT_EQ(AsciiLength(nullptr), 0u);
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiLength("seven!!"), 7u);
  std::vector<CHAR8> s(1000002, 'x');
  s[1000000] = 0;
  EXPECT_EQ(AsciiLength(s.data()), 1000000u);
  s[1000000] = 'x';
  s[1000001] = 0;
  EXPECT_EQ(AsciiLength(s.data()), 1000001u);  // too long: no NUL in the first 1,000,001
}

TEST(StrFind, Rows) {
  const CHAR16 *text = u"abcabcd";
  EXPECT_EQ(StrFind(text, u""), text);
  EXPECT_EQ(StrFind(text, u"abc"), text);
  EXPECT_EQ(StrFind(text, u"bca"), text + 1);
  // The match at index 0 breaks at its fourth character; the search must resume and succeed at
  // index 3.
  EXPECT_EQ(StrFind(text, u"abcd"), text + 3);
  EXPECT_EQ(StrFind(text, u"d"), text + 6);
  EXPECT_EQ(StrFind(text, u"abcde"), nullptr);  // runs past the end of the text
  EXPECT_EQ(StrFind(text, u"x"), nullptr);
  EXPECT_EQ(StrFind(u"", u"a"), nullptr);
  EXPECT_EQ(StrFind(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrFind(text, nullptr), nullptr);
}

TEST(MemCopy, OverlapInBothDirections) {
  struct Row {
    size_t Destination, Source, Length;
  } rows[] = {{0, 4, 8}, {4, 0, 8}, {2, 3, 10}, {3, 2, 10}, {5, 5, 6}, {0, 8, 0}, {0, 16, 8}};
  for (const Row &r : rows) {
    UINT8 buffer[32], expected[32];
    // Bytes 1 to 32 all differ, so a misplaced one shows.
    for (int i = 0; i < 32; ++i) buffer[i] = (UINT8)(i + 1);
    memcpy(expected, buffer, sizeof(buffer));
    memmove(expected + r.Destination, expected + r.Source, r.Length);
    EXPECT_EQ(MemCopy(buffer + r.Destination, buffer + r.Source, r.Length), buffer + r.Destination);
    EXPECT_EQ(memcmp(buffer, expected, sizeof(buffer)), 0) << r.Destination << " " << r.Source << " " << r.Length;
  }
}

// Copies go eight bytes a step with a byte tail: every overlap distance below, at and above
// a word, in both directions, at every alignment, against memmove.
TEST(MemCopy, WordStepsCopyAsMemmoveDoesAtEveryOffsetAndLength) {
  for (size_t d = 0; d < 20; ++d)
    for (size_t s = 0; s < 20; ++s)
      for (size_t n = 0; n <= 40; ++n) {
        UINT8 buffer[64], expected[64];
        for (int i = 0; i < 64; ++i) buffer[i] = (UINT8)(i * 7 + 1);
        memcpy(expected, buffer, sizeof(buffer));
        memmove(expected + d, expected + s, n);
        MemCopy(buffer + d, buffer + s, n);
        ASSERT_EQ(memcmp(buffer, expected, sizeof(buffer)), 0) << d << " " << s << " " << n;
      }
}

TEST(MemZero, ZeroesExactlyTheRange) {
  UINT8 buffer[8];
  memset(buffer, 0xAA, sizeof(buffer));
  EXPECT_EQ(MemZero(buffer + 2, 4), buffer + 2);
  const UINT8 expected[8] = {0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA};
  EXPECT_EQ(memcmp(buffer, expected, 8), 0);
  EXPECT_EQ(MemZero(buffer, 0), buffer);
}

}  // namespace
