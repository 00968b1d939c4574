#include "common/print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "uefi/status.h"

namespace {

constexpr UINT32 kAscii = 0;
constexpr UINT32 kWideOut = FORMAT_OUTPUT_UCS2;
constexpr UINT32 kWideFormat = FORMAT_FORMAT_UCS2;
constexpr UINT32 kCount = FORMAT_COUNT_ONLY;

constexpr EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

UINTN EFIAPI CallCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  UINTN n = FormatCore(Buffer, Capacity, Options, Format, args);
  EFI_VA_END(args);
  return n;
}

// Every argument goes in its own 64-bit slot, as drivers pass them.
UINTN RunCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, const std::vector<UINT64> &a) {
  UINT64 s[12] = {};
  for (size_t i = 0; i < a.size() && i < 12; ++i) s[i] = a[i];
  return CallCore(Buffer, Capacity, Options, Format, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9],
                  s[10], s[11]);
}

UINT64 P(const void *p) { return (UINT64)(uintptr_t)p; }

std::u16string Widen(const std::string &s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);
  return w;
}

struct Result {
  std::u16string Text;  // output widened to UCS-2 for comparison
  UINTN Returned;
};

// Formats with the given widths into a 512-character buffer.
Result Format(const std::string &format, const std::vector<UINT64> &args, bool wideFormat, bool wideOut,
              UINTN capacity = 512) {
  std::u16string wformat = Widen(format);
  const VOID *f = wideFormat ? (const VOID *)wformat.c_str() : (const VOID *)format.c_str();
  UINT32 options = (wideFormat ? kWideFormat : 0) | (wideOut ? kWideOut : 0);
  Result r;
  if (wideOut) {
    std::vector<CHAR16> out(capacity + 1, 0x7777);
    r.Returned = RunCore(out.data(), capacity, options, f, args);
    for (UINTN i = 0; out[i] != 0 && i < capacity; ++i) r.Text.push_back(out[i]);
  } else {
    std::vector<CHAR8> out(capacity + 1, 0x77);
    r.Returned = RunCore(out.data(), capacity, options, f, args);
    for (UINTN i = 0; out[i] != 0 && i < capacity; ++i) r.Text.push_back((unsigned char)out[i]);
  }
  return r;
}

UINTN Count(const std::string &format, const std::vector<UINT64> &args, bool wideFormat, bool wideOut) {
  std::u16string wformat = Widen(format);
  const VOID *f = wideFormat ? (const VOID *)wformat.c_str() : (const VOID *)format.c_str();
  UINT32 options = kCount | (wideFormat ? kWideFormat : 0) | (wideOut ? kWideOut : 0);
  return RunCore(nullptr, 0, options, f, args);
}

struct Case {
  const char *Format;
  std::vector<UINT64> Args;
  const char *Expected;
};

const EFI_TIME kTime = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
const CHAR16 kWideHello[] = u"wide text";

const std::vector<Case> kCases = {
    // Decimal, sign and blank prefixes, widths.
    {"%d", {42}, "42"},
    {"%d", {(UINT32)-5}, "-5"},
    {"%d", {0xDEADBEEFFFFFFFFBull}, "-5"},  // upper half of the slot ignored without l
    {"%d", {0}, "0"},
    {"%5d|", {42}, "   42|"},
    {"%-5d|", {42}, "42   |"},
    {"%05d", {(UINT32)-42}, "-0042"},
    {"%05d", {42}, "00042"},
    {"%0d", {0}, "0"},
    {"%+d", {42}, "+42"},
    {"%+d", {(UINT32)-42}, "-42"},
    {"% d", {42}, " 42"},
    {"%+ d", {42}, "+42"},
    {"%+05d", {42}, "+0042"},
    {"%-05d|", {42}, "42   |"},
    {"%ld", {0x8000000000000000ull}, "-9223372036854775808"},
    {"%Ld", {(UINT64)-1}, "-1"},
    {"%ld", {0x7FFFFFFFFFFFFFFFull}, "9223372036854775807"},
    // Precision counts digits, not the prefix.
    {"%.3d", {7}, "007"},
    {"%.3d", {(UINT32)-7}, "-007"},
    {"%6.3d|", {(UINT32)-7}, "  -007|"},
    {"%05.3d", {7}, "  007"},
    {"%.0d", {0}, ""},
    {"%.d", {0}, ""},
    {"%5.0d|", {0}, "     |"},
    {"%+.0d", {0}, "+"},
    {"%.0d", {3}, "3"},
    // Commas.
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {(UINT32)-1234567}, "-1,234,567"},
    {"%,d", {0}, "0"},
    {"%,d", {999}, "999"},
    {"%,d", {1000}, "1,000"},
    {"%,.0d", {0}, "0"},
    {"%,010d", {1234}, "     1,234"},
    {"%,lu", {0xFFFFFFFFFFFFFFFFull}, "18,446,744,073,709,551,615"},
    {"%,ld", {0x8000000000000000ull}, "-9,223,372,036,854,775,808"},
    {"%,x", {0x123456}, "123456"},
    // Unsigned.
    {"%u", {0xFFFFFFFF}, "4294967295"},
    {"%u", {0x1FFFFFFFFull}, "4294967295"},
    {"%+u", {5}, "5"},
    {"% u", {5}, " 5"},
    {"%lu", {0xFFFFFFFFFFFFFFFFull}, "18446744073709551615"},
    // Hexadecimal is upper-case; X and p zero-pad to the width.
    {"%x", {0x1f}, "1F"},
    {"%08x", {0x1F}, "0000001F"},
    {"%8x|", {0x1F}, "      1F|"},
    {"%x", {(UINT32)-1}, "FFFFFFFF"},
    {"%x", {0x123456789ABCDEF0ull}, "9ABCDEF0"},
    {"%lx", {0x123456789ABCDEF0ull}, "123456789ABCDEF0"},
    {"%lx", {0xABCull}, "ABC"},
    {"%X", {0x1F}, "1F"},
    {"%8X", {0x1F}, "0000001F"},
    {"%-8X|", {0x1F}, "1F      |"},
    {"%8.3X|", {0x1F}, "     01F|"},
    {"%+x", {0x1F}, "+1F"},
    {"%p", {0x1234}, "1234"},
    {"%16p", {0xABC}, "0000000000000ABC"},
    {"%+ p", {0x10}, "10"},
    {"%p", {0xFFFFFFFF00000000ull}, "FFFFFFFF00000000"},
    {"%-6p|", {0xAB}, "AB    |"},
    // Characters and strings.
    {"%c", {'A'}, "A"},
    {"%c", {0x10041}, "A"},
    {"%3c|", {'A'}, "  A|"},
    {"%-3c|", {'A'}, "A  |"},
    {"%a", {P("hello")}, "hello"},
    {"%a", {0}, "<null string>"},
    {"%.3a", {P("hello")}, "hel"},
    {"%.10a", {P("hi")}, "hi"},
    {"%7a|", {P("hello")}, "  hello|"},
    {"%-7a|", {P("hello")}, "hello  |"},
    {"%3a|", {P("hello")}, "hello|"},
    {"%s", {P(kWideHello)}, "wide text"},
    {"%S", {P(kWideHello)}, "wide text"},
    {"%s", {0}, "<null string>"},
    {"%.4S|", {P(kWideHello)}, "wide|"},
    {"%15s|", {0}, "  <null string>|"},
    // GUID, time and status texts.
    {"%g", {P(&kGlobalVariableGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"%g", {0}, "<null guid>"},
    {"%40g|", {P(&kGlobalVariableGuid)}, "    8BE4DF61-93CA-11D2-AA0D-00E098032B8C|"},
    {"%.8g", {P(&kGlobalVariableGuid)}, "8BE4DF61"},
    {"%t", {P(&kTime)}, "03/07/2024  09:05"},
    {"%t", {0}, "<null time>"},
    {"%r", {EFI_SUCCESS}, "Success"},
    {"%r", {EFI_WARN_UNKNOWN_GLYPH}, "Warning Unknown Glyph"},
    {"%r", {EFI_WARN_STALE_DATA}, "Warning Stale Data"},
    {"%r", {6}, "00000006"},
    {"%r", {EFI_LOAD_ERROR}, "Load Error"},
    {"%r", {EFI_NOT_FOUND}, "Not Found"},
    {"%r", {EFI_BUFFER_TOO_SMALL}, "Buffer Too Small"},
    {"%r", {EFI_ENCODE_ERROR(29)}, "Reserved (29)"},
    {"%r", {EFI_COMPROMISED_DATA}, "Compromised Data"},
    {"%r", {EFI_ENCODE_ERROR(0)}, "00000000"},
    {"%r", {EFI_ENCODE_ERROR(34)}, "00000022"},
    {"%r", {0x8000000100000001ull}, "00000001"},
    {"%r", {0x12345678ABCDEF01ull}, "ABCDEF01"},
    {"%-18r|", {EFI_NOT_FOUND}, "Not Found         |"},
    // '%', unknown conversions and a format that ends inside a conversion.
    {"%%", {}, "%"},
    {"100%%!", {}, "100%!"},
    {"%5%", {}, "    %"},
    {"%z", {}, "z"},
    {"%-3z|", {}, "z  |"},
    {"abc%", {}, "abc"},
    {"abc%-5", {}, "abc"},
    {"%q%d", {7}, "q7"},
    // Width and precision from arguments.
    {"%*d|", {5, 42}, "   42|"},
    {"%-*d|", {5, 42}, "42   |"},
    {"%.*d", {4, 7}, "0007"},
    {"%*.*a|", {6, 2, P("hello")}, "    he|"},
    {"%0*d", {4, 7}, "0007"},
    // Line ends.
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"a\n", {}, "a\r\n"},
    {"\n\n", {}, "\r\n\r\n"},
    {"\r\r\n", {}, "\r\r\n"},
    {"\n\r\r", {}, "\r\n\r"},
    {"%\n", {}, "\r\n"},
    {"%5\r\n", {}, "\r\n"},
    // Plain text and mixtures.
    {"", {}, ""},
    {"plain", {}, "plain"},
    {"Ver %d.%02d (%a) %r", {1, 5, P("rc"), EFI_UNSUPPORTED}, "Ver 1.05 (rc) Unsupported"},
};

TEST(FormatCore, CasesInEveryWidthCombination) {
  for (const Case &c : kCases) {
    for (int mode = 0; mode < 4; ++mode) {
      bool wideFormat = (mode & 1) != 0, wideOut = (mode & 2) != 0;
      SCOPED_TRACE(testing::Message() << "format \"" << c.Format << "\" wideFormat=" << wideFormat
                                      << " wideOut=" << wideOut);
      Result r = Format(c.Format, c.Args, wideFormat, wideOut);
      std::u16string expected = Widen(c.Expected);
      EXPECT_TRUE(r.Text == expected) << "got \"" << std::string(r.Text.begin(), r.Text.end()) << "\"";
      EXPECT_EQ(r.Returned, expected.size());
      EXPECT_EQ(Count(c.Format, c.Args, wideFormat, wideOut), expected.size());
    }
  }
}

// Where the C library's format language agrees with the engine, it is the reference.
TEST(FormatCore, DecimalAgreesWithCLibrary) {
  const char *formats[] = {"%d", "%5d", "%-5d", "%05d", "%.3d", "%+d", "% d", "%8.4d", "%-8.4d", "%+07d", "%u", "%9u"};
  const INT32 values[] = {0, 1, -1, 7, -42, 999, 123456, -99999, 2147483647, (INT32)0x80000000};
  for (const char *f : formats) {
    for (INT32 v : values) {
      char expected[64];
      if (f[strlen(f) - 1] == 'u')
        snprintf(expected, sizeof(expected), f, (unsigned)v);
      else
        snprintf(expected, sizeof(expected), f, v);
      SCOPED_TRACE(testing::Message() << f << " of " << v);
      Result r = Format(f, {(UINT64)(UINT32)v}, false, false);
      EXPECT_TRUE(r.Text == Widen(expected)) << "got " << std::string(r.Text.begin(), r.Text.end());
    }
  }
}

TEST(FormatCore, WideCharactersKeepTheirLowByteInAscii) {
  const CHAR16 wide[] = {0x0141, 'b', 0x00E9, 0};
  const CHAR8 ascii[] = "\xE9x";
  CHAR16 w[16];
  CHAR8 a[16];
  RunCore(w, 16, kWideOut, "%s%a%c", {P(wide), P(ascii), 0x2603});
  EXPECT_TRUE(std::u16string(w) == std::u16string(u"\u0141b\u00E9\u00E9x\u2603"));
  RunCore(a, 16, kAscii, "%s%a%c", {P(wide), P(ascii), 0x2603});
  EXPECT_EQ(std::string(a), std::string("\x41" "b\xE9\xE9x\x03"));
}

TEST(FormatCore, WideFormatCharactersAreComparedWhole) {
  // U+0164 after '%' is an unknown conversion, not 'd' (0x64), and takes no argument.
  const CHAR16 format[] = {'%', 0x0164, '%', 'd', 0x0A0A, 0};
  CHAR16 w[16];
  EXPECT_EQ(RunCore(w, 16, kWideOut | kWideFormat, format, {7}), 3u);
  EXPECT_TRUE(std::u16string(w) == std::u16string(u"\u01647\u0A0A"));
}

TEST(FormatCore, RefusedCallsReturnZeroAndWriteNothing) {
  CHAR8 buffer[8];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(RunCore(buffer, 8, kAscii, nullptr, {}), 0u);
  EXPECT_EQ(RunCore(nullptr, 8, kAscii, "abc", {}), 0u);
  EXPECT_EQ(RunCore(buffer, 0, kAscii, "abc", {}), 0u);
  EXPECT_EQ(RunCore(buffer, FORMAT_MAX_CHARACTERS + 1, kAscii, "abc", {}), 0u);
  EXPECT_EQ(RunCore(nullptr, FORMAT_MAX_CHARACTERS + 1, kCount, "abc", {}), 0u);
  EXPECT_EQ(RunCore(nullptr, 0, kCount, nullptr, {}), 0u);
  EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");

  // Longest accepted format: exactly the limit; one more is refused.
  std::string format(FORMAT_MAX_CHARACTERS, 'f');
  EXPECT_EQ(RunCore(nullptr, 0, kCount, format.c_str(), {}), (UINTN)FORMAT_MAX_CHARACTERS);
  EXPECT_EQ(RunCore(buffer, 8, kAscii, format.c_str(), {}), 7u);
  memset(buffer, 'x', sizeof(buffer));
  format.push_back('f');
  EXPECT_EQ(RunCore(nullptr, 0, kCount, format.c_str(), {}), 0u);
  EXPECT_EQ(RunCore(buffer, 8, kAscii, format.c_str(), {}), 0u);
  EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
  std::u16string wformat(FORMAT_MAX_CHARACTERS + 1, u'f');
  EXPECT_EQ(RunCore(nullptr, 0, kCount | kWideFormat, wformat.c_str(), {}), 0u);
}

TEST(FormatCore, CapacityLimitsWhatIsStored) {
  struct Row {
    UINTN Capacity;
    const char *Format;
    std::vector<UINT64> Args;
    const char *Stored;
    UINTN Full;
  };
  const Row rows[] = {
      {5, "abcdefg", {}, "abcd", 7},
      {1, "abcdefg", {}, "", 7},
      {2, "\n", {}, "\r", 2},  // a line end split by the capacity
      {4, "%8d", {42}, "   ", 8},
      {4, "%-8d|", {42}, "42 ", 9},
      {6, "%05d", {(UINT32)-42}, "-0042", 5},
      {6, "%g", {P(&kGlobalVariableGuid)}, "8BE4D", 36},
      {3, "%r", {EFI_NOT_FOUND}, "No", 9},
      {4, "%,d", {1234567}, "1,2", 9},
  };
  for (const Row &row : rows) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.Format << " capacity " << row.Capacity << " wide=" << wide);
      // Guard characters after the capacity must survive.
      std::vector<CHAR16> w(row.Capacity + 4, 0x7777);
      std::vector<CHAR8> a(row.Capacity + 4, 0x77);
      UINTN n = wide ? RunCore(w.data(), row.Capacity, kWideOut, row.Format, row.Args)
                     : RunCore(a.data(), row.Capacity, kAscii, row.Format, row.Args);
      std::string stored(row.Stored);
      EXPECT_EQ(n, stored.size());
      for (UINTN i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(wide ? (UINT32)w[i] : (UINT32)(UINT8)a[i], (UINT32)(UINT8)stored[i]) << "at " << i;
      }
      EXPECT_EQ(wide ? (UINT32)w[stored.size()] : (UINT32)a[stored.size()], 0u);
      for (UINTN i = row.Capacity; i < row.Capacity + 4; ++i) {
        EXPECT_EQ(wide ? (UINT32)w[i] : (UINT32)(UINT8)a[i], wide ? 0x7777u : 0x77u);
      }
      EXPECT_EQ(Count(row.Format, row.Args, false, wide), row.Full);
    }
  }
}

TEST(FormatCore, CountOnlyNeverTouchesTheBuffer) {
  CHAR8 buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(RunCore(buffer, 4, kCount, "%a and more", {P("long text")}), 18u);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

TEST(FormatCore, HugeWidthsAreCountedWithoutWalkingThem) {
  EXPECT_EQ(RunCore(nullptr, 0, kCount, "%*d", {1ull << 62, 5}), 1ull << 62);
  EXPECT_EQ(RunCore(nullptr, 0, kCount, "%.*d", {1ull << 62, 5}), 1ull << 62);
  // A width beyond 64 bits saturates; so does the count.
  EXPECT_EQ(RunCore(nullptr, 0, kCount, "%99999999999999999999999d", {5}), ~(UINTN)0);
  EXPECT_EQ(RunCore(nullptr, 0, kCount, "%*d%*d", {~0ull, 5, ~0ull, 5}), ~(UINTN)0);
  CHAR8 buffer[8];
  EXPECT_EQ(RunCore(buffer, 8, kAscii, "%-*d", {1ull << 62, 5}), 7u);
  EXPECT_EQ(std::string(buffer), "5      ");
}

TEST(FormatUcs2, CapacityIsHalfTheSizeInBytes) {
  CHAR16 buffer[8];
  for (CHAR16 &c : buffer) c = 0x7777;
  // 11 bytes hold 5 characters: four and the NUL.
  EXPECT_EQ(FormatUcs2(buffer, 11, u"%d-%a", (UINTN)123, "xyz"), 4u);
  EXPECT_TRUE(std::u16string(buffer) == u"123-");
  EXPECT_EQ(buffer[5], 0x7777);
  EXPECT_EQ(FormatUcs2(buffer, sizeof(buffer), u"%s", u"\u00E9t\u00E9"), 3u);
  EXPECT_TRUE(std::u16string(buffer) == u"\u00E9t\u00E9");
  EXPECT_EQ(FormatUcs2(buffer, 1, u"x"), 0u);  // capacity 0
}

TEST(FormatAsciiValue, WritesAsciiWhateverTheWidthOptions) {
  CHAR8 buffer[38];
  EXPECT_EQ(FormatAsciiValue(buffer, sizeof(buffer), FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2, "%08X", (UINTN)0xAB),
            8u);
  EXPECT_STREQ(buffer, "000000AB");
  EXPECT_EQ(FormatAsciiValue(nullptr, 0, FORMAT_COUNT_ONLY, "%a", "twelve chars"), 12u);
}

}  // namespace
