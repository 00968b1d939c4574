#include "setup/hii/config_header.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "common/pool.h"
#include "sim/testing/bound_platform.h"

namespace {

using namespace setup;

constexpr char16_t kGuidDigits[] = u"CE9E3BFBBA4A3349B49DB4D67D892351";  // SetupVariableGuid in memory order
// The first three fields are little-endian in memory, so 0xfb3b9ece is spelled CE9E3BFB in the
// digits above; the last eight bytes keep their order.
constexpr EFI_GUID kSetupGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};

class ConfigHeaderTest : public sim::testing::BoundPlatformTest {};

struct HeaderCase {
  const char *what;
  std::u16string text;
  EFI_STATUS status;
  const char16_t *name;  // expected name on success
  bool nameHandedOut;    // a buffer is handed out (also on failure)
};

// Passing an empty rest makes the text end with the name digits, which gives the cases where no
// "&" closes the name.
std::u16string Hdr(const std::u16string &nameDigits, const std::u16string &rest = u"&PATH=00") {
  return u"GUID=" + std::u16string(kGuidDigits) + u"&NAME=" + nameDigits + rest;
}

TEST_F(ConfigHeaderTest, ParseConfigHeaderTexts) {
  std::u16string badGuid = Hdr(u"0041");
  badGuid[5 + 7] = u'G';
  std::u16string shortGuid = u"GUID=" + std::u16string(kGuidDigits).substr(0, 31) + u"&&NAME=0041&PATH=00";
  const HeaderCase cases[] = {
      {"two full groups and two more digits: AB", Hdr(u"0041004200"), EFI_SUCCESS, u"AB", true},
      {"Setup", Hdr(u"00530065007400750070"), EFI_SUCCESS, u"Setup", true},
      {"lower-case digits", Hdr(u"005a0076"), EFI_SUCCESS, u"Zv", true},
      {"exactly 43 characters", Hdr(u"", u""), EFI_INVALID_PARAMETER, nullptr, false},
      {"44 characters, name runs to the end", Hdr(u"0", u""), EFI_INVALID_PARAMETER, nullptr, false},
      {"name runs to the end without &", Hdr(u"00410042", u""), EFI_INVALID_PARAMETER, nullptr, false},
      {"character 37 is not &", u"GUID=" + std::u16string(kGuidDigits) + u"XNAME=0041&PATH=00",
       EFI_INVALID_PARAMETER, nullptr, false},
      {"a non-hex digit inside the GUID", badGuid, EFI_INVALID_PARAMETER, nullptr, false},
      {"31 GUID digits", shortGuid, EFI_INVALID_PARAMETER, nullptr, false},
      // The keywords are taken on trust; the header's syntax is CheckConfigHeader's.
      {"keyword GUID= not looked at", u"XUID=" + Hdr(u"0041").substr(5), EFI_SUCCESS, u"A", true},
      {"keyword NAME= not looked at", u"GUID=" + std::u16string(kGuidDigits) + u"&NAMX=0041&PATH=00", EFI_SUCCESS,
       u"A", true},
      {"PATH digits never join the name", Hdr(u"0041", u"&PATH=0042004300"), EFI_SUCCESS, u"A", true},
      {"empty name", Hdr(u""), EFI_INVALID_PARAMETER, nullptr, true},
      {"three digits only", Hdr(u"004"), EFI_INVALID_PARAMETER, nullptr, true},
      {"non-hex name digit", Hdr(u"00G1"), EFI_INVALID_PARAMETER, nullptr, true},
      {"a NUL character inside the name", Hdr(u"004100000042"), EFI_INVALID_PARAMETER, nullptr, true},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.what);
    EFI_GUID guid{};
    CHAR16 *name = reinterpret_cast<CHAR16 *>(1);
    std::u16string copy = c.text;
    EXPECT_EQ(ParseConfigHeader(copy.c_str(), &guid, &name), c.status);
    EXPECT_EQ(copy, c.text) << "the configuration string is unchanged";
    EXPECT_EQ(name != nullptr, c.nameHandedOut);
    if (c.status == EFI_SUCCESS) {
      EXPECT_TRUE(GuidEquals(guid, kSetupGuid));
      EXPECT_EQ(std::u16string(name), std::u16string(c.name));
    }
    PoolFree(name);
  }
}

TEST_F(ConfigHeaderTest, ParseConfigHeaderArguments) {
  EFI_GUID guid;
  CHAR16 *name = nullptr;
  std::u16string text = Hdr(u"0041");
  EXPECT_EQ(ParseConfigHeader(text.c_str(), nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(text.c_str(), &guid, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseConfigHeader(nullptr, &guid, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(name, nullptr);
}

TEST_F(ConfigHeaderTest, ParseConfigHeaderFailedAllocationHandsOutNothing) {
  EFI_GUID guid;
  CHAR16 *name = reinterpret_cast<CHAR16 *>(1);
  std::u16string text = Hdr(u"0041");
  // The name buffer is the only thing the parser allocates, so failing the first allocation hits
  // it. The start value of name must be replaced by NULL even then.
  platform.memory().FailNthAllocation(1);
  EXPECT_EQ(ParseConfigHeader(text.c_str(), &guid, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(name, nullptr);
}

// The bytes member holds the expected start of the buffer after the call; 0x55 in it means the
// byte was left as it was.
struct BytesCase {
  std::u16string text;
  UINTN length;
  EFI_STATUS status;
  UINTN needed, digits;
  std::vector<uint8_t> bytes;
};

TEST_F(ConfigHeaderTest, HexToBytesLengths) {
  // "ABC" is tried with 2 bytes and with 1: both report 2 bytes and 3 digits, but the short buffer
  // stays untouched. Text without a leading digit succeeds with nothing to write.
  const BytesCase cases[] = {
      {u"ABC", 2, EFI_SUCCESS, 2, 3, {0xAB, 0xC0}},
      {u"ABC", 1, EFI_BUFFER_TOO_SMALL, 2, 3, {0x55, 0x55}},
      {u"abcd&OFFSET", 4, EFI_SUCCESS, 2, 4, {0xAB, 0xCD}},
      {u"", 0, EFI_SUCCESS, 0, 0, {0x55, 0x55}},
      {u"G1", 2, EFI_SUCCESS, 0, 0, {0x55, 0x55}},
      {u"0", 1, EFI_SUCCESS, 1, 1, {0x00, 0x55}},
  };
  for (const BytesCase &c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    UINT8 buffer[4] = {0x55, 0x55, 0x55, 0x55};
    UINTN length = c.length, digits = 99;
    EXPECT_EQ(HexToBytes(buffer, &length, c.text.c_str(), &digits), c.status);
    EXPECT_EQ(length, c.needed);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bytes.size()), c.bytes);
  }
  // The first call has a large enough length and digits to store, so the missing buffer is an
  // error and not a size query.
  UINTN length = 4;
  EXPECT_EQ(HexToBytes(nullptr, &length, u"AB", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToBytes(nullptr, nullptr, u"AB", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToBytes(nullptr, &length, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The needed member is checked for every row, because the size is reported on failures as well.
struct WideCase {
  std::u16string text;
  UINTN size;
  EFI_STATUS status;
  UINTN needed;
  std::u16string name;  // when EFI_SUCCESS or the empty-string case
};

TEST_F(ConfigHeaderTest, HexToWideNameLengths) {
  const WideCase cases[] = {
      {u"00410042", 6, EFI_SUCCESS, 6, u"AB"},
      {u"0041004200", 6, EFI_SUCCESS, 6, u"AB"},
      {u"00410042", 5, EFI_BUFFER_TOO_SMALL, 6, u""},
      {u"004", 2, EFI_BUFFER_TOO_SMALL, 2, u""},
      {u"", 2, EFI_BUFFER_TOO_SMALL, 2, u""},
      {u"0041&PATH=00420043", 64, EFI_SUCCESS, 4, u"A"},
      {u"00x1", 4, EFI_INVALID_PARAMETER, 4, u""},
      {u"0000", 4, EFI_INVALID_PARAMETER, 4, u""},
  };
  for (const WideCase &c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The marks show whether anything was written. The buffer is 64 bytes, the largest size a row
    // passes.
    CHAR16 buffer[32] = {u'#', u'#', u'#', u'#'};
    UINTN size = c.size;
    EXPECT_EQ(HexToWideName(buffer, &size, c.text.c_str()), c.status);
    EXPECT_EQ(size, c.needed);
    // EFI_BUFFER_TOO_SMALL has two meanings, told apart by the size given: if it was enough, the
    // name was empty and a terminated empty string is expected; if not, the buffer must be
    // untouched.
    if (c.status == EFI_SUCCESS || (c.status == EFI_BUFFER_TOO_SMALL && c.size >= c.needed))
      EXPECT_EQ(std::u16string(buffer), c.name);
    if (c.status == EFI_BUFFER_TOO_SMALL && c.size < c.needed) EXPECT_EQ(buffer[0], u'#') << "nothing written";
  }
}

TEST_F(ConfigHeaderTest, FindConfigPath) {
  const CHAR16 *digits, *end;
  UINTN count;
  std::u16string ok = Hdr(u"0041", u"&PATH=0104AB&OFFSET=0");
  ASSERT_TRUE(FindConfigPath(ok.c_str(), &digits, &count, &end));
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::u16string(end), u"&OFFSET=0");
  const UINT8 bytes[] = {0x01, 0x04, 0xAB};
  EXPECT_TRUE(HexDigitsEqualBytes(digits, count, bytes, 3));
  const UINT8 other[] = {0x01, 0x04, 0xAC};
  EXPECT_FALSE(HexDigitsEqualBytes(digits, count, other, 3));
  // Six digits against two bytes: the first two bytes agree, but the length does not.
  EXPECT_FALSE(HexDigitsEqualBytes(digits, count, bytes, 2));
  // In turn: no PATH pair, no digits, an odd number of digits, a character that is not hex, and a
  // wrong keyword.
  for (const std::u16string &bad : {Hdr(u"0041", u""), Hdr(u"0041", u"&PATH="), Hdr(u"0041", u"&PATH=012"),
                                    Hdr(u"0041", u"&PATH=01G2"), Hdr(u"0041", u"&PATX=0102")}) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    EXPECT_FALSE(FindConfigPath(bad.c_str(), &digits, &count, &end));
  }
}

// 200,000 digits stay below kConfigStringMaxChars, so the name must come back whole: four digits
// to a character make 50,000.
TEST_F(ConfigHeaderTest, VeryLongNameIsBounded) {
  std::u16string longName(200000, u'4');  // 50,000 characters of 0x4444
  std::u16string text = Hdr(longName);
  EFI_GUID guid;
  CHAR16 *name = nullptr;
  ASSERT_EQ(ParseConfigHeader(text.c_str(), &guid, &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name).size(), 50000u);
  PoolFree(name);
}

}  // namespace
