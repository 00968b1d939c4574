/*
 * Runs ShowMessage against a simulated platform whose pop-up service records each box instead of
 * waiting for a user. The fixture loads the real string packages, and each test installs the
 * service when it wants it present. Checks then read the recorded boxes, and teardown compares
 * outstanding allocations with the count taken at installation.
 */
#include "setup/core/popup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/globals.h"
#include "platform/setup_popup/setup_popup.h"
#include "setup/core/forms/packages.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/hii/testing/string_lists.h"

namespace setup {
namespace {

class ShowMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cached service pointer outlives a test, so it is dropped before the next simulated
    // platform is used.
    ResetPopupService();
    platform::ResetSetupPopup();
    gSetup.MessageStrings = hp.Add(
        MessageStringListGuid, {testing::Bytes(SetupStringPackages + 4, SetupStringPackages + SetupStringPackagesSize)});
    ASSERT_NE(gSetup.MessageStrings, nullptr);
    popups = &platform::SetupPopupInstance();
  }
  void TearDown() override {
    EXPECT_EQ(hp.platform().memory().OutstandingCount(), live) << hp.platform().memory().LeakReport();
  }
  void Install() {
    ASSERT_EQ(platform::InstallSetupPopup(gBS), EFI_SUCCESS);
    // Taken after installation, so that the strings and the service itself are not counted as
    // leaks of ShowMessage.
    live = hp.platform().memory().OutstandingCount();
  }
  // Needs at least one recorded box; with Count at 0 the index would wrap around.
  const platform::PopupRecord &Last() { return popups->Records[popups->Count - 1]; }
  testing::HiiPlatform hp;
  platform::SetupPopupService *popups = nullptr;
  size_t live = 0;
};

TEST_F(ShowMessageTest, ClearPasswordJumperMessage) {
  Install();
  ASSERT_EQ(ShowMessage(1213, 1214, 3, 1210, 1211, 1212), EFI_SUCCESS);
  ASSERT_EQ(popups->Count, 1u);
  const platform::PopupRecord &r = Last();
  EXPECT_EQ(std::u16string(r.Title), u"Clear Password Jumper Error");
  ASSERT_EQ(r.LineCount, 3u);
  EXPECT_EQ(std::u16string(r.Lines[0]), u"  Clear Password Jumper has been removed.");
  EXPECT_EQ(std::u16string(r.Lines[1]), u"     Replace jumper to set a password.");
  // String 1212 exists but is empty, so it still counts as a line, unlike a missing string, which
  // would end the lines.
  EXPECT_EQ(std::u16string(r.Lines[2]), u"");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.LineKinds[i], POPUP_LINE_TEXT);
  ASSERT_EQ(r.ButtonCount, 1u);
  EXPECT_EQ(std::u16string(r.Buttons[0]), u"Confirm");
}

struct MessageCase {
  const char *what;
  std::function<EFI_STATUS()> show;
  EFI_STATUS status;
  size_t shown;  // message boxes after the call
  size_t lines;
  std::u16string button;
};

// The cases share one service, so the shown counts are running totals and the order matters: the
// missing button text expects 3 because three boxes came before it, and the last case then expects
// 4.
TEST_F(ShowMessageTest, Cases) {
  Install();
  const MessageCase cases[] = {
      {"no lines", [] { return ShowMessage(1213, 833, 0); }, EFI_INVALID_PARAMETER, 0, 0, u""},
      {"button 0 takes the ID after the lines", [] { return ShowMessage(1213, 0, 2, 1210, 1211, 833); }, EFI_SUCCESS, 1, 2,
       u"OK"},
      {"a missing line string ends the lines", [] { return ShowMessage(1213, 833, 3, 1210, 60000, 1211); }, EFI_SUCCESS, 2,
       1, u"OK"},
      {"a missing first line: shown without lines", [] { return ShowMessage(1213, 833, 1, 60000); }, EFI_SUCCESS, 3, 0,
       u"OK"},
      {"a missing button text: nothing shown", [] { return ShowMessage(1213, 60000, 1, 1210); }, EFI_NOT_FOUND, 3, 0,
       u""},
      {"a missing line before button 0 still finds the button", [] { return ShowMessage(1213, 0, 2, 60000, 1210, 1214); },
       EFI_SUCCESS, 4, 0, u"Confirm"},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.show(), c.status);
    EXPECT_EQ(popups->Count, c.shown);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Last().LineCount, c.lines);
      EXPECT_EQ(std::u16string(Last().Buttons[0]), c.button);
    }
  }
  popups->Answer = EFI_ABORTED;
  EXPECT_EQ(ShowMessage(1213, 833, 1, 1210), EFI_ABORTED) << "the message box's status is the result";
}

TEST_F(ShowMessageTest, WithoutTheServiceNotFoundThenFoundWhenInstalled) {
  EXPECT_EQ(ShowMessage(1213, 833, 1, 1210), EFI_NOT_FOUND);
  Install();
  EXPECT_EQ(ShowMessage(1213, 833, 1, 1210), EFI_SUCCESS) << "a failed lookup is tried again";
}

// Fails the first allocation, then the second and so on, until a call finishes without reaching
// the chosen one. The failure counter then stays unchanged, which ends the sweep with a plain
// success.
TEST_F(ShowMessageTest, EveryFailedAllocationFreesEverything) {
  Install();
  for (uint64_t n = 1; n < 64; ++n) {
    uint64_t before = hp.platform().memory().FailedAllocations();
    size_t shown = popups->Count;
    hp.platform().memory().FailNthAllocation(n);
    EFI_STATUS s = ShowMessage(1213, 1214, 3, 1210, 1211, 1212);
    hp.platform().memory().ClearFailures();
    EXPECT_EQ(hp.platform().memory().OutstandingCount(), live) << "allocation " << n;
    if (hp.platform().memory().FailedAllocations() == before) {
      EXPECT_EQ(s, EFI_SUCCESS);
      return;
    }
    // Success is possible despite a failed allocation: losing a line's record or text only
    // shortens the box, whereas losing an array or the button prevents it.
    if (s == EFI_SUCCESS) EXPECT_EQ(popups->Count, shown + 1);
    else EXPECT_EQ(popups->Count, shown) << "nothing shown on failure (allocation " << n << ")";
  }
  FAIL() << "more than 63 allocations";
}

}  // namespace
}  // namespace setup
