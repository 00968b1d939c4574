#include "setup/sysinfo/smbios_string.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "common/pool.h"
#include "sim/testing/bound_platform.h"
#include "sim/smbios/smbios_builder.h"

namespace {

class SmbiosStringTest : public sim::testing::BoundPlatformTest {
 protected:
  // nullopt for NULL; the text otherwise (and the pool copy freed).
  std::optional<std::u16string> Take(CHAR16 *text) {
    if (text == nullptr) return std::nullopt;
    std::u16string s(text);
    PoolFree(text);
    return s;
  }
};

TEST_F(SmbiosStringTest, NumbersOfTheSet) {
  // Two strings and the closing NUL, then bytes of a following record that must not be
  // taken for a third string.
  const char set[] = "First\0Second\0\0Next\0\0";
  struct Row {
    UINTN number;
    std::optional<std::u16string> text;
  } rows[] = {{0, u""}, {1, u"First"}, {2, u"Second"}, {3, std::nullopt}, {255, std::nullopt}};
  for (const Row &r : rows) EXPECT_EQ(Take(setup::SmbiosStringToWide(set, r.number)), r.text) << r.number;
}

TEST_F(SmbiosStringTest, EmptySetHasNoStrings) {
  const char set[] = "\0\0Next\0\0";
  EXPECT_EQ(Take(setup::SmbiosStringToWide(set, 1)), std::nullopt);
  EXPECT_EQ(Take(setup::SmbiosStringToWide(set, 0)), std::u16string());
}

TEST_F(SmbiosStringTest, BytesAboveAsciiWidenAsTheyAre) {
  const char set[] = "Caf\xE9\0\0";
  EXPECT_EQ(Take(setup::SmbiosStringToWide(set, 1)), std::u16string(u"Caf\u00E9"));
}

TEST_F(SmbiosStringTest, FieldBeyondLengthGivesNull) {
  // A type 1 record of SMBIOS 2.0 length (8): the SKU field at 0x19 is not there even
  // though the builder wrote a number in the full-size area.
  std::vector<uint8_t> bytes =
      sim::smbios::System(1, "Maker", "Product", "SN1", std::vector<uint8_t>(16, 0xAB), "SKU-9", "Family", 0x08)
          .Encode();
  auto *record = reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(bytes.data());
  EXPECT_EQ(Take(setup::SmbiosFieldString(record, 0x05)), std::u16string(u"Product"));
  EXPECT_EQ(Take(setup::SmbiosFieldString(record, 0x07)), std::u16string(u"SN1"));
  EXPECT_EQ(Take(setup::SmbiosFieldString(record, 0x08)), std::nullopt);
  EXPECT_EQ(Take(setup::SmbiosFieldString(record, 0x19)), std::nullopt);
}

}  // namespace
