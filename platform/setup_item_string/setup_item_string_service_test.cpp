/*
 * Checks the item-text service through its protocol member, using the simulated platform's boot
 * services. SetUp resets the service with HII updates off, so most cases exercise just the
 * argument checks and the stored copy; the last one turns them on.
 */
#include "platform/setup_item_string/setup_item_string_service.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/platform.h"

namespace {

class SetupItemStringServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetSetupItemStringService(p.BootServices(), FALSE); }
  EFI_STATUS Set(UINT32 item, const std::u16string &text) {
    // The protocol takes a non-const pointer, so it gets a private, writable copy.
    std::u16string copy = text;
    return platform::SetupItemStringServiceInstance().Protocol.SetSetupItemString(item, copy.data());
  }
  sim::Platform p;
};

TEST_F(SetupItemStringServiceTest, KeepsTheLastAcceptedTextPerItem) {
  EXPECT_EQ(Set(3, u"first"), EFI_SUCCESS);
  EXPECT_EQ(Set(3, u"second"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(platform::SetupItemText(3)), u"second");
  EXPECT_EQ(platform::SetupItemStringServiceInstance().SetCount[3], 2u);
  EXPECT_EQ(platform::SetupItemText(4), nullptr);
}

TEST_F(SetupItemStringServiceTest, RefusalsAndBadArguments) {
  platform::SetupItemStringServiceInstance().Refusal[10] = EFI_ACCESS_DENIED;
  EXPECT_EQ(Set(10, u"tag"), EFI_ACCESS_DENIED);
  EXPECT_EQ(platform::SetupItemText(10), nullptr);
  // Items run from 0 to 125, so 126 is the first unknown number.
  EXPECT_EQ(Set(126, u"x"), EFI_NOT_FOUND);
  EXPECT_EQ(platform::SetupItemStringServiceInstance().Protocol.SetSetupItemString(1, nullptr), EFI_INVALID_PARAMETER);
  // The scripted refusal, the unknown item and the null text are all counted.
  EXPECT_EQ(platform::SetupItemStringServiceInstance().Calls, 3u);
}

TEST_F(SetupItemStringServiceTest, LongTextIsKeptCutAndMarked) {
  std::u16string text(300, u'x');
  EXPECT_EQ(Set(15, text), EFI_SUCCESS);
  // 300 characters go in and 255 are kept, as the last of the 256 places holds the terminator.
  EXPECT_EQ(std::u16string(platform::SetupItemText(15)), text.substr(0, 255));
  EXPECT_TRUE(platform::SetupItemStringServiceInstance().Truncated[15]);
}

TEST_F(SetupItemStringServiceTest, WithoutTheSetupDriverTheTextCannotStand) {
  platform::ResetSetupItemStringService(p.BootServices(), TRUE);
  EXPECT_EQ(Set(3, u"name"), EFI_NOT_READY);
  // The HII step fails before the text is stored, so the item still reads as never set.
  EXPECT_EQ(platform::SetupItemText(3), nullptr);
}

}  // namespace
