// The scripted password dialog: the buffers it hands over, what it records and what it
// keeps of the script once an entry is taken.
#include "platform/password_dialog/password_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "sim/platform.h"

namespace {

using platform::PasswordDialogInstance;

class PasswordDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindSystemTable(platform_.SystemTable());
    ASSERT_EQ(platform::InstallPasswordDialog(), EFI_SUCCESS);
  }
  EFI_STATUS Prompt(UINT16 max, UINT16 *length, CHAR16 **entry, const CHAR16 *prompt = u"Enter password") {
    return PasswordDialogInstance().Protocol.PromptPassword(u"Title", 1, &prompt, 1, max, length, entry);
  }
  void Free(CHAR16 *entry, UINT16 length) {
    MemZero(entry, (length + 1) * sizeof(CHAR16));
    PoolFree(entry);
  }
  sim::Platform platform_;
};

TEST_F(PasswordDialogTest, EveryEntryComesInAPoolBufferOfWhatWasTyped) {
  for (const char16_t *keys : {u"a", u"sixteen-chars-xx", u"exactly-thirty-two-characters-xx"}) {
    platform::ScriptPasswordEntry(keys);
    UINT16 length = 0;
    CHAR16 *entry = nullptr;
    ASSERT_EQ(Prompt(32, &length, &entry), EFI_SUCCESS);
    ASSERT_NE(entry, nullptr);
    auto block = platform_.memory().Find(entry);
    ASSERT_TRUE(block);
    EXPECT_EQ(length, std::u16string(keys).size());
    EXPECT_EQ(block->size, (length + 1u) * sizeof(CHAR16));
    EXPECT_EQ(std::u16string(entry), keys);
    Free(entry, length);
  }
  EXPECT_EQ(platform_.memory().OutstandingCount(), 0u);
}

TEST_F(PasswordDialogTest, TakesNoMoreThanAskedAndNeverMoreThanThirtyTwo) {
  const std::u16string typed = u"0123456789012345678901234567890123456789";  // 40
  struct Row {
    UINT16 max;
    UINT16 expect;
  } rows[] = {{32, 32}, {200, 32}, {8, 8}, {1, 1}};
  for (const Row &r : rows) {
    platform::ScriptPasswordEntry(typed.c_str());
    UINT16 length = 0;
    CHAR16 *entry = nullptr;
    ASSERT_EQ(Prompt(r.max, &length, &entry), EFI_SUCCESS);
    EXPECT_EQ(length, r.expect);
    EXPECT_EQ(std::u16string(entry), typed.substr(0, r.expect));
    Free(entry, length);
  }
  EXPECT_EQ(PasswordDialogInstance().Prompts[1].MaxLength, 200);  // recorded as asked
}

TEST_F(PasswordDialogTest, EnterAloneEscapeAndAnEmptyScript) {
  platform::ScriptPasswordEntry(u"");
  platform::ScriptPasswordStatus(EFI_ABORTED);
  // Has keys to give, but the third row asks with a limit of 0, so none are taken.
  platform::ScriptPasswordEntry(u"zero-room");
  struct Row {
    UINT16 max;
    EFI_STATUS status;
  } rows[] = {{32, EFI_SUCCESS}, {32, EFI_ABORTED}, {0, EFI_SUCCESS}, {32, EFI_ABORTED}};
  // Three entries serve four prompts; the last one finds the script used up and gets EFI_ABORTED.
  for (const Row &r : rows) {
    // Length and entry start with junk values, so the checks prove that the dialog overwrote them
    // on each path.
    UINT16 length = 7;
    CHAR16 *entry = reinterpret_cast<CHAR16 *>(1);
    EXPECT_EQ(Prompt(r.max, &length, &entry), r.status);
    EXPECT_EQ(entry, nullptr);  // nothing typed, given up, no room, or nobody there
    EXPECT_EQ(length, 0);
  }
  // None of these paths may allocate, since the caller gets no pointer to free.
  EXPECT_EQ(platform_.memory().OutstandingCount(), 0u);
  EXPECT_EQ(PasswordDialogInstance().PromptCount, 4u);
}

TEST_F(PasswordDialogTest, RecordsPromptsButKeepsNoEntry) {
  platform::ScriptPasswordEntry(u"Sentinel#Pw1");
  UINT16 length = 0;
  CHAR16 *entry = nullptr;
  ASSERT_EQ(Prompt(32, &length, &entry, u"Please type in your old password"), EFI_SUCCESS);
  Free(entry, length);
  const platform::DialogPrompt &p = PasswordDialogInstance().Prompts[0];
  EXPECT_EQ(std::u16string(p.Title), u"Title");
  EXPECT_EQ(std::u16string(p.Prompt), u"Please type in your old password");
  EXPECT_EQ(p.Taken, 12);
  const std::u16string sentinel = u"Sentinel#Pw1";
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(&PasswordDialogInstance());
  const uint8_t *end = begin + sizeof(platform::PasswordDialog);
  const uint8_t *needle = reinterpret_cast<const uint8_t *>(sentinel.data());
  EXPECT_EQ(std::search(begin, end, needle, needle + sentinel.size() * 2), end);
}

TEST_F(PasswordDialogTest, MessageListsAreRecordedLineByLine) {
  const CHAR16 *lines[] = {u"Error : Doesn't meet the Password Policy requirements ", u"second", u""};
  const CHAR16 *button = u"OK";
  // Starts at a value the dialog does not return, so the 0 checked below must have been written.
  UINT8 selected = 9;
  EXPECT_EQ(PasswordDialogInstance().Protocol.ShowMessageList(u"Password Policies", 3, lines, 1, &button, 0, &selected),
            EFI_SUCCESS);
  EXPECT_EQ(selected, 0);
  // Two lines announced with a null array are refused before anything is recorded, which is why
  // the count below is still 1.
  EXPECT_EQ(PasswordDialogInstance().Protocol.ShowMessageList(u"x", 2, nullptr, 1, &button, 0, nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(PasswordDialogInstance().MessageCount, 1u);
  const platform::DialogMessage &m = PasswordDialogInstance().Messages[0];
  EXPECT_EQ(std::u16string(m.Title), u"Password Policies");
  EXPECT_EQ(m.LineCount, 3);
  EXPECT_EQ(std::u16string(m.Lines[0]), lines[0]);
  // An empty line keeps its own slot and is neither skipped nor merged.
  EXPECT_EQ(std::u16string(m.Lines[2]), u"");
  EXPECT_EQ(std::u16string(m.Button), u"OK");
}

}  // namespace
