#include "setup/sysinfo/cache_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatCacheSize, SixteenBitFields) {
  struct Row {
    UINT16 field;
    const char16_t *text;
  } rows[] = {
      {0x0000, u"0"},
      {0x8000, u"0"},          // 64 KB units, none
      {32, u"32 KB"},
      {1024, u"1 MB"},
      {1536, u"1536 KB"},      // not a whole MB
      {8192, u"8 MB"},
      {0x8010, u"1 MB"},       // 16 x 64 KB
      {0x8018, u"1536 KB"},    // 24 x 64 KB
      {0x8000 | 0x4000, u"1 GB"},  // 16384 x 64 KB
      {0x7FFF, u"32767 KB"},
      {0xFFFF, u"2097088 KB"},  // the largest the field says alone
  };
  for (const Row &r : rows) {
    CHAR16 text[setup::kCacheSizeTextChars];
    setup::FormatCacheSize(r.field, text);
    EXPECT_EQ(std::u16string(text), r.text) << std::hex << r.field;
    EXPECT_LE(std::u16string(text).size(), 12u);
  }
}

TEST(CacheSizeKb, InstalledCacheSize2StandsFor0xFFFF) {
  UINT32 kb4g = 4u * 1024 * 1024;               // 4 GB in 1 KB units
  UINT32 units64 = 0x80000000u | (65536u);      // 65536 x 64 KB = 4 GB
  EXPECT_EQ(setup::CacheSizeKb(0xFFFF, &kb4g), 4ull * 1024 * 1024);
  EXPECT_EQ(setup::CacheSizeKb(0xFFFF, &units64), 4ull * 1024 * 1024);
  EXPECT_EQ(setup::CacheSizeKb(0xFFFF, nullptr), 0x7FFFull * 64);
  // Below 0xFFFF the 16-bit field holds the size and the second field only repeats it.
  UINT32 other = 12345;
  EXPECT_EQ(setup::CacheSizeKb(0x8010, &other), 1024u);
  CHAR16 text[setup::kCacheSizeTextChars];
  setup::FormatCacheSizeKb(0x7FFFFFFFull * 64, text);
  EXPECT_EQ(std::u16string(text), u"137438953408 KB");
  setup::FormatCacheSizeKb(4ull * 1024 * 1024 * 1024, text);
  EXPECT_EQ(std::u16string(text), u"4096 GB");
}

}  // namespace
