// The bounded string operations: lengths, the status order of the three copies (nothing
// written on error), comparison and the OFFSET search.
#include "setup/hii/bounded_strings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/strings.h"

namespace setup {
namespace {

// Runs both length functions over one table, so a difference between the two forms shows up as a
// failing row.
TEST(BoundedLength, AsciiAndWideFollowOneRule) {
  struct Row {
    const char *text;
    UINTN bound;
    UINTN expected;
  } rows[] = {
      {nullptr, 10, 0}, {"", 10, 0}, {"abc", 0, 0}, {"abc", 1, 1}, {"abc", 3, 3}, {"abc", 4, 3}, {"abc", 100, 3},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(AsciiLenBounded(r.text, r.bound), r.expected) << (r.text ? r.text : "NULL") << " bound " << r.bound;
    std::u16string wide;
    // A null row leaves wide empty and passes nullptr below, so the null case is tested for the
    // wide form as well.
    if (r.text)
      for (const char *c = r.text; *c; ++c) wide.push_back(*c);
    EXPECT_EQ(StrLenBounded(r.text ? wide.c_str() : nullptr, r.bound), r.expected) << "wide, bound " << r.bound;
  }
  // No terminator within the bound: the bound, and nothing beyond it is read.
  const CHAR8 unterminated[4] = {'a', 'b', 'c', 'd'};
  // The array ends at the bound, so reading a fifth character would leave it.
  EXPECT_EQ(AsciiLenBounded(unterminated, 4), 4u);
}

enum class Op { Copy, Append, Ascii };

struct CopyRow {
  // Becomes part of the test's name, so it must be unique among the rows and use only characters
  // that GoogleTest accepts there.
  const char *name;
  Op op;
  std::u16string destination;  // initial text of a 16-character destination
  UINTN bound;
  std::string source;
  EFI_STATUS status;
  // For rows that expect an error this repeats the initial text, which is how the table checks
  // that nothing was written.
  std::u16string result;  // destination text afterwards
};

class CopyTable : public ::testing::TestWithParam<CopyRow> {};

TEST_P(CopyTable, StatusAndContents) {
  const CopyRow &r = GetParam();
  CHAR16 dst[16];
  // The filler exposes a missing terminator. "Hello" copied over "old" without its NUL would run
  // on into the # characters and fail the comparison.
  for (CHAR16 &c : dst) c = u'#';
  for (size_t i = 0; i < r.destination.size(); ++i) dst[i] = r.destination[i];
  // A text of 16 characters fills the array and gets no NUL, which the AppendNoTerminator row
  // depends on.
  if (r.destination.size() < 16) dst[r.destination.size()] = 0;
  std::u16string wide(r.source.begin(), r.source.end());
  EFI_STATUS s = r.op == Op::Copy     ? WideStrCopy(dst, r.bound, wide.c_str())
                 : r.op == Op::Append ? WideStrAppend(dst, r.bound, wide.c_str())
                                      : AsciiToWide(r.source.c_str(), dst, r.bound);
  EXPECT_EQ(s, r.status);
  // Bounded by the array size, so an unterminated destination is compared as all its 16
  // characters.
  EXPECT_EQ(std::u16string(dst, StrLenBounded(dst, 16)), r.result);
}

// Several rows come in pairs around a limit: "abc" fits a bound of 4 but not 3, and "ab" plus
// "cde" needs 2 + 3 + 1 = 6, so 5 fails. The bound of 1000001 is one above the maximum; it exceeds
// the real array, which does no harm as it is refused before a character is read. In
// AppendNoTerminatorWithinBound the NUL exists, but at index 4, just outside the bound of 4.
const CopyRow kCopyRows[] = {
    {"CopyFits", Op::Copy, u"old", 4, "abc", EFI_SUCCESS, u"abc"},
    {"CopyBoundEqualsLength", Op::Copy, u"old", 3, "abc", EFI_BUFFER_TOO_SMALL, u"old"},
    {"CopyEmpty", Op::Copy, u"old", 1, "", EFI_SUCCESS, u""},
    {"CopyBoundZero", Op::Copy, u"old", 0, "", EFI_INVALID_PARAMETER, u"old"},
    {"CopyBoundTooLarge", Op::Copy, u"old", 1000001, "a", EFI_INVALID_PARAMETER, u"old"},
    {"AppendFits", Op::Append, u"ab", 6, "cde", EFI_SUCCESS, u"abcde"},
    {"AppendOneShort", Op::Append, u"ab", 5, "cde", EFI_BUFFER_TOO_SMALL, u"ab"},
    {"AppendToFull", Op::Append, u"abcd", 5, "", EFI_SUCCESS, u"abcd"},
    {"AppendNoTerminator", Op::Append, u"abcdefghijklmnop", 16, "x", EFI_BAD_BUFFER_SIZE,
     u"abcdefghijklmnop"},
    {"AppendNoTerminatorWithinBound", Op::Append, u"abcd", 4, "", EFI_BAD_BUFFER_SIZE, u"abcd"},
    {"AppendBadBoundFirst", Op::Append, u"abcdefghijklmnop", 0, "x", EFI_INVALID_PARAMETER,
     u"abcdefghijklmnop"},
    {"AsciiFits", Op::Ascii, u"old", 6, "Hello", EFI_SUCCESS, u"Hello"},
    {"AsciiBoundEqualsLength", Op::Ascii, u"old", 5, "Hello", EFI_BUFFER_TOO_SMALL, u"old"},
    {"AsciiHighBytesZeroExtended", Op::Ascii, u"old", 4, "\xE9\xFF", EFI_SUCCESS, u"\u00E9\u00FF"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CopyTable, ::testing::ValuesIn(kCopyRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BoundedCopy, NullArgumentsAreRefusedBeforeAnythingElse) {
  CHAR16 dst[4] = {u'x', 0};
  EXPECT_EQ(WideStrCopy(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WideStrCopy(dst, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WideStrAppend(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WideStrAppend(dst, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiToWide(nullptr, dst, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiToWide("a", nullptr, 4), EFI_INVALID_PARAMETER);
  // None of the refused calls may have touched the valid destination.
  EXPECT_EQ(dst[0], u'x');
}

TEST(BoundedCopy, OverlappingAreasAreDenied) {
  CHAR16 text[16] = u"abcdef";
  // Onto a later part of itself: the destination area covers the source.
  EXPECT_EQ(WideStrCopy(text + 2, 10, text), EFI_ACCESS_DENIED);
  // From a later part into the start: the source lies inside the destination area.
  EXPECT_EQ(WideStrCopy(text, 10, text + 2), EFI_ACCESS_DENIED);
  // The whole 16-character destination area counts, not just the free part after the text, so a
  // source inside the existing text is denied too.
  EXPECT_EQ(WideStrAppend(text, 16, text + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(text), u"abcdef");
  // The terminator counts: a destination starting on the source's NUL overlaps.
  EXPECT_EQ(WideStrCopy(text + 6, 8, text), EFI_ACCESS_DENIED);
  // Adjacent but apart: allowed.
  CHAR16 two[16] = u"abc";
  // The source with its NUL takes indexes 0 to 3 and the destination starts at 4.
  EXPECT_EQ(WideStrCopy(two + 4, 8, two), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(two + 4), u"abc");

  // ASCII source inside the UCS-2 destination's bytes.
  union {
    CHAR16 wide[8];
    CHAR8 bytes[16];
  } u{};
  // The text starts at byte 8, so a bound of 8, which is 16 bytes, covers it.
  u.bytes[8] = 'h', u.bytes[9] = 'i', u.bytes[10] = 0;
  EXPECT_EQ(AsciiToWide(u.bytes + 8, u.wide, 8), EFI_ACCESS_DENIED);
  EXPECT_EQ(AsciiToWide(u.bytes + 8, u.wide, 4), EFI_SUCCESS);  // 8 bytes end where the text begins
  EXPECT_EQ(std::u16string(u.wide, 2), u"hi");
}

// The result is a difference, not just a sign: "ab" against "abc" compares the NUL with 'c' and
// gives -99, and byte 0x80 against 'a' gives -128 - 97 = -225. A count of 6 ends the comparison of
// "x-UEFI-ns" with "x-UEFI" before they differ.
TEST(AsciiCompare, SignedDifferenceAndStopAtNul) {
  struct Row {
    const char *a, *b;
    UINTN count;
    INTN expected;
  } rows[] = {
      {"abc", "abd", 0, 0},     {"abc", "abd", 2, 0},         {"abc", "abd", 3, 'c' - 'd'},
      {"ab", "ab", 10, 0},      {"ab", "abc", 10, -'c'},      {"x-UEFI-ns", "x-UEFI", 6, 0},
      {"\x80", "a", 1, -128 - 'a'},  // taken as signed bytes
  };
  for (const auto &r : rows) EXPECT_EQ(AsciiCompareN(r.a, r.b, r.count), r.expected) << r.a << " / " << r.b;
}

TEST(FindOffset, FirstOccurrenceOrNull) {
  const CHAR16 *text = u"GUID=1&NAME=2&PATH=3&OFFSET=0&WIDTH=4&OFFSET=8";
  // Three fields of seven characters each, "&" included, come first, which puts the keyword at 21.
  // The later OFFSET must not be chosen.
  EXPECT_EQ(FindOffsetKeyword(text), text + 21);
  EXPECT_EQ(FindOffsetKeyword(u"OFFSE"), nullptr);
  EXPECT_EQ(FindOffsetKeyword(u"offset=1"), nullptr);
  EXPECT_EQ(FindOffsetKeyword(u""), nullptr);
  EXPECT_EQ(FindOffsetKeyword(nullptr), nullptr);
  // Kept in a variable because the test compares addresses, and two equal literals need not share
  // one.
  const CHAR16 *at_start = u"OFFSET=4";
  EXPECT_EQ(FindOffsetKeyword(at_start), at_start);
}

}  // namespace
}  // namespace setup
