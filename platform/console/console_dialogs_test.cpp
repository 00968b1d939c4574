/*
 * Runs both dialogs against a recorded screen and a scripted keyboard. SetUp puts the two devices
 * into the system table, Type queues the keys, the dialog consumes them, and Screen returns the
 * drawn rows for searching. A script must end in Enter or Esc, since the dialogs return on nothing
 * else.
 */
#include "platform/console/console_dialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "platform/console/scripted_keys.h"
#include "platform/console/text_screen.h"
#include "sim/platform.h"

namespace platform {
namespace {

// The dialogs on a recorded screen and a scripted keyboard, through the system table.
class ConsoleDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: gST is used below to install the console devices.
    BindSystemTable(p_.SystemTable());
    InitTextScreen(&screen_);
    keys_ = {};
    ASSERT_EQ(InitScriptedKeys(&keys_, p_.BootServices()), EFI_SUCCESS);
    gST->ConOut = &screen_.Protocol;
    gST->ConIn = &keys_.Protocol;
  }
  void TearDown() override { CloseScriptedKeys(&keys_, p_.BootServices()); }
  void Type(const std::string &script) {
    ASSERT_TRUE(ParseKeyScript(&keys_, script.data(), script.size(), nullptr));
  }
  std::string Screen() const {
    std::string all;
    CHAR8 row[kRowBytes];
    for (UINTN r = 0; r < TextScreen::kRows; ++r) {
      TextScreenRow(&screen_, r, row);
      all += row;
      all += '\n';
    }
    return all;
  }

  sim::Platform p_;
  // Static, so shared by all tests of the fixture; SetUp initialises them anew each time.
  static inline TextScreen screen_;
  static inline ScriptedKeys keys_;
};

TEST_F(ConsoleDialogsTest, MessageBoxShowsTitleLinesAndButtonUntilEnter) {
  Type("down 'x' enter");
  const CHAR16 *lines[] = {u"Passwords do not match.", u"Try again."};
  EXPECT_TRUE(ConsoleMessageBox(u"Warning", lines, 2, u"OK"));
  // Down and 'x' were read and ignored, and Enter was the third key.
  EXPECT_EQ(keys_.Next, 3u);  // other keys do not close it
  std::string s = Screen();
  EXPECT_NE(s.find("Warning"), std::string::npos) << s;
  EXPECT_NE(s.find("| Passwords do not match."), std::string::npos) << s;
  EXPECT_NE(s.find("| Try again."), std::string::npos) << s;
  EXPECT_NE(s.find("[OK]"), std::string::npos) << s;
}

TEST_F(ConsoleDialogsTest, MessageBoxEscapeIsNotEnter) {
  Type("esc");
  EXPECT_FALSE(ConsoleMessageBox(u"T", nullptr, 0, u"OK"));
}

// max is passed as MaxChars and must stay below 40, because the test's buffer needs max + 1
// characters.
struct LineCase {
  const char *keys;
  UINTN max;
  bool entered;
  std::u16string text;
};

class ConsoleReadLineTest : public ConsoleDialogsTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleReadLineTest, TakesWhatWasTyped) {
  const LineCase &c = GetParam();
  Type(c.keys);
  CHAR16 out[40];
  // A non-zero fill, so the zeros checked below must come from ConsoleReadLine.
  for (CHAR16 &ch : out) ch = 0x7777;
  EXPECT_EQ(ConsoleReadLine(u"Enter Password", TRUE, out, c.max), c.entered);
  EXPECT_EQ(std::u16string(out), c.text);
  EXPECT_EQ(out[c.max], 0);
  std::string s = Screen();
  EXPECT_NE(s.find("Enter Password"), std::string::npos);
  EXPECT_EQ(s.find("ab"), std::string::npos) << "a masked entry is never echoed";
}

// With a limit of 4, "abcdef" loses e and f. Backspace on an empty entry does nothing, Esc empties
// the text, and Down and Tab add no character.
INSTANTIATE_TEST_SUITE_P(Entries, ConsoleReadLineTest,
                         ::testing::Values(LineCase{"\"ab\" bs 'c' enter", 32, true, u"ac"},
                                           LineCase{"\"abcdef\" enter", 4, true, u"abcd"},
                                           LineCase{"bs bs enter", 32, true, u""},
                                           LineCase{"\"ab\" esc", 32, false, u""},
                                           LineCase{"\"a\" down tab 'b' enter", 32, true, u"ab"}));

}  // namespace
}  // namespace platform
