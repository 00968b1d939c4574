// Language choice, reading a string in the best language and replacing a string in every
// language, on the simulated HII database.
#include "setup/hii/languages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/pool.h"
#include "setup/core/setup_state.h"
#include "setup/core/testing/hii_proxy.h"
#include "setup/hii/testing/string_lists.h"

namespace setup {
namespace {

using testing::HiiPlatform;
using testing::StringPackage;

constexpr EFI_GUID kList = {0x1b2c3d4e, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Runs the choice with up to three candidates and frees the result. A NULL default ends the
// candidate list early, so c is read only when a and b are both given; the explicit last NULL ends
// it when all three are. "<null>" lets a table row expect that nothing was chosen.
std::string Pick(const char *list, const char *a, const char *b = nullptr, const char *c = nullptr) {
  CHAR8 *chosen = PickBestLanguage(list, a, b, c, (const CHAR8 *)nullptr);
  std::string out = chosen ? chosen : "<null>";
  PoolFree(chosen);
  return out;
}

class Languages : public ::testing::Test {
 protected:
  HiiPlatform hp;
};

// Each row is traced through prefix matching and shortening. "zh-Hant-HK" matches nothing at its
// full 10 characters, is cut at its last '-' to the 7 of "zh-Hant", and then the whole entry
// "zh-Hant-TW" is returned, not just the matched part. For "-US" the search for a '-' runs down to
// position 0, which makes the length 0 and ends that candidate.
TEST_F(Languages, PickBestLanguageTable) {
  struct Row {
    const char *list, *a, *b, *c, *expected;
  } rows[] = {
      {"en-US;fr-FR", "fr-CA", nullptr, nullptr, "fr-FR"},     // shortened to fr
      {"en-US;fr-FR", "", "", "en-US;fr-FR", "en-US"},         // the list itself as last resort
      {"en;en-US", "en-US", nullptr, nullptr, "en-US"},        // the shorter entry is no match yet
      {"en", "en-US", nullptr, nullptr, "en"},                 // ... until the candidate is shortened
      {"en-US;fr-FR", "de-DE", "fr", nullptr, "fr-FR"},        // next candidate
      {"en-US;fr-FR", "de-DE", nullptr, nullptr, "<null>"},
      {";;de-DE;;fr-FR;", "fr", nullptr, nullptr, "fr-FR"},    // separator runs skipped
      {"zh-Hant-TW;zh-CN", "zh-Hant-HK", nullptr, nullptr, "zh-Hant-TW"},
      {"en-US;x-UEFI-ns", "x-UEFI", nullptr, nullptr, "x-UEFI-ns"},
      {"en-US", "fr-FR;en-US", nullptr, nullptr, "<null>"},   // a candidate ends at its ';'
      {"", "en-US", nullptr, nullptr, "<null>"},
      {"en-US", "-US", nullptr, nullptr, "<null>"},           // the dash at position 0 is not a cut
  };
  for (const Row &r : rows) EXPECT_EQ(Pick(r.list, r.a, r.b, r.c), r.expected) << r.list << " <- " << r.a;
  // A NULL list returns before the variable arguments are touched.
  EXPECT_EQ(PickBestLanguage(nullptr, "en", (const CHAR8 *)nullptr), nullptr);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

// The allocation that fails is the copy of the entry already found. The choice then stays NULL and
// the loop moves on to the next candidate, here the terminating NULL.
TEST_F(Languages, PickBestLanguageFailsCleanlyWithoutMemory) {
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(Pick("en-US", "en-US"), "<null>");
}

// The rows cover each step of the fallback. "de" is a prefix of "de-DE", so the request wins over
// a "PlatformLang" of "fr-FR". "ja-JP" and "it-IT" match nothing even when cut to "ja" and "it",
// so the language list, passed as the last candidate, selects its own first entry. "fr-CA" in the
// variable is cut to "fr" and finds "fr-FR".
TEST_F(Languages, GetStringBestLanguageFollowsRequestThenPlatformLangThenFirst) {
  EFI_HII_HANDLE h = hp.Add(kList, {StringPackage("en-US", {{1, u"English"}, {2, u"Hello"}}),
                                    StringPackage("fr-FR", {{1, u"Fran\u00e7ais"}, {2, u"Bonjour"}}),
                                    StringPackage("de-DE", {{1, u"Deutsch"}, {2, u"Hallo"}})});
  ASSERT_NE(h, nullptr);
  struct Row {
    const char *requested;
    const char *platformLang;  // nullptr: unset
    const char16_t *expected;
  } rows[] = {
      {"fr-FR", nullptr, u"Bonjour"},  {"de", "fr-FR", u"Hallo"},     {nullptr, "de-DE", u"Hallo"},
      {"ja-JP", nullptr, u"Hello"},    {"ja-JP", "it-IT", u"Hello"},  {nullptr, "fr-CA", u"Bonjour"},
  };
  for (const Row &r : rows) {
    // The appended NUL becomes part of the stored data, the usual form of this variable. A row
    // without a value erases it, since the previous row's value would otherwise decide the result.
    if (r.platformLang)
      hp.SetPlatformLang(std::string(r.platformLang) + '\0');
    else
      hp.platform().variables().Erase(u"PlatformLang", EfiGlobalVariableGuid);
    CHAR16 *text = GetStringBestLanguage(h, 2, r.requested);
    ASSERT_NE(text, nullptr) << (r.requested ? r.requested : "NULL");
    EXPECT_EQ(std::u16string(text), r.expected) << (r.requested ? r.requested : "NULL");
    PoolFree(text);
  }
  // A language is chosen here, but the size query for the string does not ask for a buffer, so no
  // text is allocated.
  EXPECT_EQ(GetStringBestLanguage(h, 99, "en-US"), nullptr);  // no such string
  EXPECT_EQ(GetStringBestLanguage(nullptr, 2, "en-US"), nullptr);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u) << hp.platform().memory().LeakReport();
}

TEST_F(Languages, PlatformLangWithoutTerminatorIsReadWithinItsSize) {
  EFI_HII_HANDLE h = hp.Add(kList, {StringPackage("en-US", {{2, u"Hello"}}), StringPackage("fr-FR", {{2, u"Salut"}})});
  // Five bytes, no NUL: the variable's data is exactly "fr-FR".
  hp.SetPlatformLang("fr-FR");
  // With no requested language the first candidate is an empty string, which is skipped, so the
  // variable alone decides. Its 5 bytes are copied into 6 zeroed ones, and the last of these ends
  // the tag.
  CHAR16 *text = GetStringBestLanguage(h, 2, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Salut");
  PoolFree(text);
  // Longer than any tag and unterminated: still bounded, nothing matches, first language.
  hp.SetPlatformLang(std::string(300, 'q'));
  // The value has no '-' to cut at, so its length drops straight to 0 after the first failed
  // search and the language list itself is tried next.
  text = GetStringBestLanguage(h, 2, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Hello");
  PoolFree(text);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

TEST_F(Languages, GetPackageLanguagesIsTerminatedAndOwnedByTheCaller) {
  EFI_HII_HANDLE h = hp.Add(kList, {StringPackage("en-US", {{1, u"a"}}), StringPackage("fr-FR", {{1, u"b"}})});
  CHAR8 *list = GetPackageLanguages(h);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "en-US;fr-FR");
  PoolFree(list);
  // This handle did not come from the database, so the size query fails and nothing is allocated.
  EXPECT_EQ(GetPackageLanguages(reinterpret_cast<EFI_HII_HANDLE>(0x1234)), nullptr);
  // The buffer for the list is the only allocation GetPackageLanguages makes itself.
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(GetPackageLanguages(h), nullptr);
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

TEST_F(Languages, ALanguageListWithoutTerminatorIsReadWithinItsSize) {
  EFI_HII_HANDLE h = hp.Add(kList, {StringPackage("en-US", {{2, u"Hello"}}), StringPackage("fr-FR", {{2, u"Salut"}})});
  setup::testing::HiiProxy proxy(hp.hii());
  proxy.DropLanguageTerminator(true);
  // The language routines read gSetup.HiiString on every call, so replacing it here sends their
  // queries through the proxy.
  gSetup.HiiString = proxy.StringProtocol();
  CHAR8 *list = GetPackageLanguages(h);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "en-US;fr-FR");  // ends where the answer ended
  PoolFree(list);
  CHAR16 *text = GetStringBestLanguage(h, 2, "fr-FR");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Salut");
  PoolFree(text);
  // The routine splits the list in place: it turns the ';' after "en-US" into a NUL, steps 6
  // characters on, and recognises "fr-FR" as the last tag by the NUL after it. That NUL comes from
  // the extra zeroed byte of the buffer, not from the answer.
  EXPECT_EQ(SetStringAllLanguages(h, 2, u"both"), 2u);
  EXPECT_EQ(hp.Text(h, "fr-FR", 2), u"both");  // the last tag, up to the end of the answer
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

TEST_F(Languages, SetStringAllLanguagesCreatesThenSetsAndSkipsKeywordLanguages) {
  EFI_HII_HANDLE h = hp.Add(kList, {StringPackage("en-US", {{1, u"English"}, {2, u"old"}}),
                                    StringPackage("x-UEFI-ns", {{1, u"ns"}}),
                                    StringPackage("fr-FR", {{1, u"Fran\u00e7ais"}, {2, u"vieux"}})});
  ASSERT_NE(h, nullptr);
  // With identifier 0 the first display language creates the string and the others are set under
  // the identifier it received, so both languages share one number. Identifiers 1 and 2 are taken,
  // which makes the new one 3.
  EFI_STRING_ID id = SetStringAllLanguages(h, 0, u"new text");
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(hp.Text(h, "en-US", id), u"new text");
  EXPECT_EQ(hp.Text(h, "fr-FR", id), u"new text");

  // An existing identifier is replaced in the display languages only.
  EXPECT_EQ(SetStringAllLanguages(h, 2, u"replaced"), 2u);
  EXPECT_EQ(hp.Text(h, "en-US", 2), u"replaced");
  EXPECT_EQ(hp.Text(h, "fr-FR", 2), u"replaced");
  EXPECT_EQ(hp.Text(h, "x-UEFI-ns", 2), u"<none>");
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

TEST_F(Languages, SetStringAllLanguagesFailures) {
  EFI_HII_HANDLE onlyKeywords = hp.Add(kList, {StringPackage("x-UEFI-ns", {{1, u"ns"}}),
                                               StringPackage("x-UEFI-other", {{1, u"o"}})});
  ASSERT_NE(onlyKeywords, nullptr);
  // Every tag is skipped, so no string call is made and the initial error status turns into 0, for
  // an existing identifier as well as for a new one.
  EXPECT_EQ(SetStringAllLanguages(onlyKeywords, 1, u"t"), 0u);
  EXPECT_EQ(SetStringAllLanguages(onlyKeywords, 0, u"t"), 0u);
  EXPECT_EQ(SetStringAllLanguages(nullptr, 1, u"t"), 0u);

  constexpr EFI_GUID kSecond = {0x2b2c3d4e, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
  EFI_HII_HANDLE h = hp.Add(kSecond, {StringPackage("en-US", {{1, u"English"}})});
  // An identifier the list does not have: SetString fails, the result is 0.
  EXPECT_EQ(SetStringAllLanguages(h, 40, u"t"), 0u);
  // The failing allocation is the language list, which is fetched before any string is written, so
  // the old text must still be there.
  hp.platform().memory().FailNthAllocation(1);
  EXPECT_EQ(SetStringAllLanguages(h, 1, u"t"), 0u);
  EXPECT_EQ(hp.Text(h, "en-US", 1), u"English");
  EXPECT_EQ(hp.platform().memory().OutstandingCount(), 0u);
}

}  // namespace
}  // namespace setup
