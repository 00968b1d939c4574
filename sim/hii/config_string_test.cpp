// The configuration-string reader on its own: where ConfigLength stops, and which headers
// and block elements the strict grammar takes (a run of digits must be exactly as long as
// its field says and end at '&' or the end of the string).
#include "sim/hii/config_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ConfigStringTest, LengthIsTheFirstNulWithinTheBound) {
  const size_t positions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, sim::kMaxConfigChars - 1, sim::kMaxConfigChars};
  for (size_t at : positions) {
    std::vector<CHAR16> text(sim::kMaxConfigChars + 2, u'A');
    text[at] = 0;
    if (at + 1 < text.size()) text[at + 1] = 0;  // a second NUL right after changes nothing
    EXPECT_EQ(sim::ConfigLength(text.data()), at) << "NUL at " << at;
  }
  // kMaxConfigChars + 1 characters without a NUL: no end within the bound (the NUL after
  // them is never read).
  std::vector<CHAR16> none(sim::kMaxConfigChars + 2, u'A');
  none.back() = 0;
  EXPECT_EQ(sim::ConfigLength(none.data()), sim::kNoConfigEnd);
  EXPECT_EQ(sim::ConfigLength(nullptr), sim::kNoConfigEnd);
}

const std::u16string kGuid = u"GUID=00112233445566778899aabbccddeeff";
const std::u16string kHeader = kGuid + u"&NAME=0041004200430044&PATH=01020304";

TEST(ConfigStringTest, HeadersTakeExactRunsOfHexDigits) {
  struct Row {
    std::u16string text;
    bool ok;
  };
  const Row rows[] = {
      {kHeader, true},
      {u"GUID=00112233445566778899AABBCCDDEEFF&NAME=0041&PATH=00", true},  // either case
      {kGuid + u"&NAME=&PATH=00", true},                                  // an empty name
      {u"GUID=00112233445566778899aabbccddeef&NAME=0041&PATH=00", false},  // 31 digits
      {u"GUID=00112233445566778899aabbccddeeff0&NAME=0041&PATH=00", false},
      {u"GUID=00112233445566778899aabbccddeeg0&NAME=0041&PATH=00", false},
      {kGuid + u"&NAME=004&PATH=00", false},
      {kGuid + u"&NAME=004x&PATH=00", false},
      {kGuid + u"&NAME=0041&PATH=", false},
      {kGuid + u"&NAME=0041&PATH=012", false},
      {kGuid + u"&NAME=0041&PATH=0z", false},
      {kGuid + u"&NAME=0041", false},
  };
  for (const Row &r : rows) {
    sim::ConfigHeader h;
    size_t errorAt = 0;
    EXPECT_EQ(sim::ParseConfigHeader(r.text.data(), r.text.size(), 0, h, errorAt), r.ok)
        << std::string(r.text.begin(), r.text.end());
  }
  sim::ConfigHeader h;
  size_t errorAt = 0;
  ASSERT_TRUE(sim::ParseConfigHeader(kHeader.data(), kHeader.size(), 0, h, errorAt));
  const uint8_t guid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(std::memcmp(&h.guid, guid, 16), 0);
  EXPECT_EQ(h.name, u"ABCD");
  EXPECT_EQ(h.path, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(h.end, kHeader.size());
}

TEST(ConfigStringTest, BlockValuesAreExactlyTwoDigitsPerByte) {
  // A failure is reported at the start of the failing pair: the element's '&' for its
  // OFFSET, else the '&' of the WIDTH or VALUE that is wrong.
  enum At { Offset, Width, Value, None };
  struct Row {
    std::u16string body;
    bool ok;
    std::vector<uint8_t> value;  // of the first element
    At errorAt = None;
  };
  const Row rows[] = {
      {u"&OFFSET=0&WIDTH=2&VALUE=0a0B", true, {0x0b, 0x0a}},
      {u"&OFFSET=0&WIDTH=2&VALUE=0102&OFFSET=4&WIDTH=1&VALUE=ff", true, {0x02, 0x01}},
      {u"&OFFSET=00000000000000001&WIDTH=1&VALUE=00", true, {0}},  // leading zeros are free
      {u"&OFFSET=ffffffffffffffff&WIDTH=1&VALUE=00", true, {0}},
      {u"&OFFSET=10000000000000000&WIDTH=1&VALUE=00", false, {}, Offset},  // past 64 bits
      {u"&OFFSET=0&WIDTH=2&VALUE=010", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=01020", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=0102x", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=01&2", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=01&OFFSET=0&WIDTH=1&VALUE=00", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=0g02", false, {}, Value},
      {u"&OFFSET=0&WIDTH=2&VALUE=", false, {}, Value},
      {u"&OFFSET=0&WIDTH=ffffffffffffffff&VALUE=00", false, {}, Value},
      {u"&OFFSET=0&WIDTH=0&VALUE=", false, {}, Width},
      {u"&OFFSET=&WIDTH=1&VALUE=00", false, {}, Offset},
      {u"&OFFSET=0x&WIDTH=1&VALUE=00", false, {}, Offset},
  };
  for (const Row &r : rows) {
    std::u16string text = kHeader + r.body;
    std::vector<sim::ConfigElement> elements;
    size_t end = 0, errorAt = 0;
    bool ok = sim::ParseConfigElements(text.data(), text.size(), kHeader.size(), sim::ConfigBody::Response, true,
                                       elements, end, errorAt);
    std::string shown(r.body.begin(), r.body.end());
    EXPECT_EQ(ok, r.ok) << shown;
    if (!r.ok) {
      const char16_t *pair = r.errorAt == Offset ? u"&OFFSET=" : r.errorAt == Width ? u"&WIDTH=" : u"&VALUE=";
      EXPECT_EQ(errorAt, kHeader.size() + r.body.find(pair)) << shown;
    }
    if (!ok || !r.ok) continue;
    EXPECT_EQ(end, text.size()) << shown;
    ASSERT_FALSE(elements.empty()) << shown;
    EXPECT_EQ(elements[0].value, r.value) << shown;
  }
}

}  // namespace
