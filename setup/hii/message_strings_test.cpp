/*
 * Runs the message-string, form-set and storage routines against a HII database on a simulated
 * platform. A test adds its package lists first, then records the number of outstanding pool
 * blocks in the fixture, and the tear-down compares that number with what is left. Results
 * therefore have to be freed before a test ends, and a list added after the count was taken could
 * upset it.
 */
#include "setup/hii/message_strings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/pool.h"
#include "setup/core/forms/packages.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/hii/form_set_ifr.h"
#include "setup/hii/languages.h"
#include "setup/hii/testing/string_lists.h"

namespace setup {
namespace {

using testing::Bytes;

// Takes ownership of the text: it is copied before the pool block is freed, and NULL becomes
// "(null)" so that a missing string can be compared like any other.
std::u16string Take(CHAR16 *text) {
  std::u16string s = text ? std::u16string(text) : u"(null)";
  PoolFree(text);
  return s;
}

class MessageStringsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(hp.platform().memory().OutstandingCount(), live) << hp.platform().memory().LeakReport();
  }
  // The block's first 4 bytes are a prefix, not package data, so the copy starts behind them.
  Bytes Strings() { return Bytes(SetupStringPackages + 4, SetupStringPackages + SetupStringPackagesSize); }
  testing::HiiPlatform hp;
  size_t live = 0;
};

TEST_F(MessageStringsTest, AppendCustomSuffix) {
  live = hp.platform().memory().OutstandingCount();
  // 12 + 22 bytes give room for 17 characters; the joined name needs 16 with its terminator.
  EXPECT_EQ(Take(AppendCustomSuffix(u"Setup", sizeof u"Setup", sizeof u"_CUSTOM_BS")), u"Setup_CUSTOM_BS");
  EXPECT_EQ(Take(AppendCustomSuffix(nullptr, 12, 22)), u"(null)");
  EXPECT_EQ(Take(AppendCustomSuffix(u"Setup", 0, 22)), u"(null)");
  EXPECT_EQ(Take(AppendCustomSuffix(u"Setup", 12, 0)), u"(null)");
  // 4 + 22 bytes leave 13 characters: "Setup" still fits, the suffix does not, and the buffer must
  // be freed on that path.
  EXPECT_EQ(Take(AppendCustomSuffix(u"Setup", 4, 22)), u"(null)") << "sizes too small for the texts";
}

TEST_F(MessageStringsTest, MessageStringThroughTheKeptHandle) {
  EXPECT_EQ(Take(GetMessageString(833)), u"(null)") << "no list kept yet";
  gSetup.MessageStrings = hp.Add(MessageStringListGuid, {Strings()});
  live = hp.platform().memory().OutstandingCount();
  EXPECT_EQ(Take(GetMessageString(833)), u"OK");
  // The explicit length of 6 keeps the NUL in the variable's bytes.
  hp.SetPlatformLang(std::string("de-DE\0", 6));
  EXPECT_NE(Take(GetMessageString(1214)), u"Confirm") << "the platform language first";
  EXPECT_EQ(Take(GetMessageString(60000)), u"(null)");
}

TEST_F(MessageStringsTest, FormSetIfrOfListsWithAndWithoutForms) {
  EFI_HII_HANDLE strings = hp.Add(MessageStringListGuid, {Strings()});
  Bytes forms(MainFormPackage + 4, MainFormPackage + MainFormPackageSize);
  EFI_HII_HANDLE main = hp.Add(MainFormSetGuid, {Strings(), forms});
  live = hp.platform().memory().OutstandingCount();
  // The 7s are markers: a list without forms must leave both outputs untouched.
  UINTN size = 7;
  UINT8 *ifr = reinterpret_cast<UINT8 *>(7);
  EXPECT_EQ(GetFormSetIfr(strings, &size, &ifr), EFI_NOT_FOUND);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(ifr, reinterpret_cast<UINT8 *>(7));
  EXPECT_EQ(GetFormSetIfr(nullptr, &size, &ifr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(GetFormSetIfr(main, &size, &ifr), EFI_SUCCESS);
  // The 4 bytes missing here are the package header, which is not part of the returned IFR; the
  // block's own prefix was already dropped above.
  EXPECT_EQ(size, forms.size() - 4);
  EXPECT_EQ(Bytes(ifr, ifr + size), Bytes(forms.begin() + 4, forms.end()));
  PoolFree(ifr);
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(GetFormSetIfr(main, &size, &ifr), EFI_BUFFER_TOO_SMALL) << "the export buffer";
  // The export buffer is allocated by now, so the tear-down count also shows whether this failure
  // releases it.
  hp.platform().memory().FailNthAllocation(2);
  EXPECT_EQ(GetFormSetIfr(main, &size, &ifr), EFI_OUT_OF_RESOURCES) << "the copy";
  hp.platform().memory().ClearFailures();
}

TEST_F(MessageStringsTest, StoragesOfTheDatabase) {
  hp.Add(MessageStringListGuid, {Strings()});
  const UINT8 *blocks[] = {UefiDriversFormPackage, AdvancedFormPackage, SecurityFormPackage, MainFormPackage};
  const EFI_GUID *guids[] = {&UefiDriversFormSetGuid, &AdvancedFormSetGuid, &SecurityFormSetGuid, &MainFormSetGuid};
  for (int i = 0; i < 4; ++i) {
    // The prefix holds the offset of the block's end counted from its start, prefix included,
    // hence the range from 4 to n.
    UINT32 n;
    memcpy(&n, blocks[i], 4);
    ASSERT_NE(hp.Add(*guids[i], {Strings(), Bytes(blocks[i] + 4, blocks[i] + n)}), nullptr) << hp.hii().LastRefusal();
  }
  live = hp.platform().memory().OutstandingCount();
  LIST_ENTRY *list = CollectFormSetStorages();
  ASSERT_NE(list, nullptr);
  size_t count = 0;
  bool zvTags = false;
  // The list is circular and its head carries no entry, so the walk stops on returning to it.
  for (LIST_ENTRY *l = list->ForwardLink; l != list; l = l->ForwardLink, ++count) {
    auto *e = reinterpret_cast<StorageListEntry *>(reinterpret_cast<uint8_t *>(l) - offsetof(StorageListEntry, Link));
    if (std::u16string(e->VarStoreName) == u"ZV_TAGS") zvTags = e->VarStoreSize == 324;
  }
  EXPECT_TRUE(zvTags);
  EXPECT_GT(count, 100u);
  FreeStorageList(list);
}

// A string the platform's language lacks comes in English; without the fall-back the best
// language alone gives nothing.
TEST_F(MessageStringsTest, AStringTheLanguageLacksFallsBackToEnglish) {
  EFI_HII_HANDLE h = hp.Add(MessageStringListGuid, {testing::StringPackage("de-DE", {{1, u"Eins"}}),
                                                    testing::StringPackage("en-US", {{1, u"One"}, {2, u"Two"}})});
  ASSERT_NE(h, nullptr);
  hp.SetPlatformLang(std::string("de-DE\0", 6));
  live = hp.platform().memory().OutstandingCount();
  // With no language requested, "de-DE" from the variable is chosen from the list's tags before
  // string 2 is looked up, so the lookup fails without trying English.
  EXPECT_EQ(Take(GetStringBestLanguage(h, 2, nullptr)), u"(null)") << "German has no string 2";
  EXPECT_EQ(Take(GetStringWithFallback(h, 2)), u"Two");
  EXPECT_EQ(Take(GetStringWithFallback(h, 1)), u"Eins") << "the platform's language first";
  EXPECT_EQ(Take(GetStringWithFallback(h, 3)), u"(null)");
}

}  // namespace
}  // namespace setup
