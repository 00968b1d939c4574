// Every language file of the setup strings against en-US, and the compiled string block
// against the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "setup/core/forms/packages.h"
#include "setup/core/forms/testing/strings_check.h"
#include "uefi/format/hii_package.h"

namespace setup::langcheck {

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// LanguageInfo; failing parameterised tests then print the tag.
void PrintTo(const LanguageInfo &lang, std::ostream *os) { *os << lang.tag; }

namespace {

std::string StringsPath(const std::string &tag) {
  return std::string(PROJECT_SOURCE_DIR) + "/setup/core/forms/strings/" + tag + ".strings";
}

// Parsed on the first call and shared by the tests after that, so a read error is reported only
// once. Tests that change strings work on a copy.
const StringsFile &English() {
  static const StringsFile file = [] {
    StringsFile f;
    std::string error;
    if (!ReadStringsFile(StringsPath("en-US"), f, error)) ADD_FAILURE() << error;
    return f;
  }();
  return file;
}

// Returns a reference so that planted faults can assign to the text in place. An unknown
// identifier fails the test but still yields a writable dummy, so the caller's assignment has a
// target.
std::u16string &TextOf(StringsFile &f, int id) {
  for (StringLine &s : f.strings)
    if (s.id == id) return s.text;
  static std::u16string none;
  ADD_FAILURE() << "no string " << id;
  return none;
}

// Problems are listed one per line; a file broken throughout is cut short.
void ExpectNoProblems(const std::vector<std::string> &problems) {
  const size_t kShown = 60;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) ADD_FAILURE() << problems[i];
  if (problems.size() > kShown) ADD_FAILURE() << "... and " << problems.size() - kShown << " more";
}

TEST(SetupStringsTest, EnglishDefinesEveryIdentifier) {
  const StringsFile &en = English();
  ASSERT_EQ(en.strings.size(), static_cast<size_t>(kLastStringId));
  // Comparing en-US with itself leaves the checks that need no second language: gaps, order,
  // pop-up widths and the language's own name.
  ExpectNoProblems(CheckLanguage(en, en, "en-US", "English"));
  ASSERT_NE(en.Find(1215), nullptr);
  EXPECT_EQ(en.Find(1215)->text, u"");
  ASSERT_NE(en.Find(1216), nullptr);
  EXPECT_EQ(en.Find(1216)->text, u"Yes");
  ASSERT_NE(en.Find(833), nullptr);
  EXPECT_EQ(en.Find(833)->text, u"OK");
}

class LanguageFileTest : public ::testing::TestWithParam<LanguageInfo> {};

TEST_P(LanguageFileTest, KeepsTheRulesOfEnglish) {
  const LanguageInfo &lang = GetParam();
  // A language may be listed before its file exists; that counts as skipped, not failed.
  if (!std::filesystem::exists(StringsPath(lang.tag))) GTEST_SKIP() << lang.tag << " not translated yet";
  StringsFile file;
  std::string error;
  ASSERT_TRUE(ReadStringsFile(StringsPath(lang.tag), file, error)) << error;
  ExpectNoProblems(CheckLanguage(English(), file, lang.tag, lang.name));

  // Only names and numbers should read as in English.
  IdenticalShare share = CountIdentical(English(), file);
  std::printf("%s: %zu of %zu non-empty strings identical to en-US (%.1f%%)\n", lang.tag, share.identical,
              share.compared, share.Percent());
  RecordProperty("identical_percent", std::to_string(share.Percent()));
  EXPECT_LE(share.Percent(), 15.0) << lang.tag << " looks largely untranslated";
}

// Entry 0 is en-US, the reference itself, so the range starts at 1; the end, 15, is the size of
// the table and must grow with it.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFileTest, ::testing::ValuesIn(kSetupLanguages + 1, kSetupLanguages + 15),
                         [](const ::testing::TestParamInfo<LanguageInfo> &info) {
                           std::string name = info.param.tag;
                           // gtest allows no hyphen in a parameter name, so "de-DE" becomes
                           // "deDE". Every tag must contain a hyphen, or erase would throw.
                           name.erase(name.find('-'), 1);
                           return name;
                         });

// The checker itself: each fault planted in a copy of en-US is reported, once, by id.
TEST(SetupStringsTest, CheckerReportsPlantedFaults) {
  StringsFile base = English();
  // A stand-in language made from en-US: leave out the identifiers English keeps for itself.
  std::erase_if(base.strings, [](const StringLine &s) { return IsSkippedOutsideEnglish(s.id); });
  for (StringLine &s : base.strings)
    if (s.id == 1) s.text = u"Deutsch";
  {
    // Group comments move to the next kept identifier when a whole group is left out.
    const StringsFile &en = English();
    bool pending = false;
    // Index of the next kept line in base.strings. It runs in step with the kept en-US lines
    // because erase_if preserves their order.
    size_t k = 0;
    for (const StringLine &s : en.strings) {
      pending = pending || s.groupStart;
      if (IsSkippedOutsideEnglish(s.id)) continue;
      base.strings[k++].groupStart = pending;
      pending = false;
    }
  }
  base.tag = "de-DE";
  // The unspoilt copy must pass first; otherwise the reports below could not be put down to the
  // planted fault.
  ASSERT_TRUE(CheckLanguage(English(), base, "de-DE", "Deutsch").empty());

  struct Case {
    const char *fault;
    int id;  // identifier the report must name
    // Plain function pointer, so the lambdas in the table cannot capture anything.
    void (*plant)(StringsFile &);
  };
  // The width cases go just over their limits. For prompt 76, 2 * 9 + 11 is 29 columns, where a
  // nine-column English text allows 28. For 1213, half of kPopupColumns plus one would fit easily
  // if wide characters counted once.
  const Case cases[] = {
      {"identifier dropped", 42,
       [](StringsFile &f) { std::erase_if(f.strings, [](const StringLine &s) { return s.id == 42; }); }},
      {"skipped identifier kept", 158,
       [](StringsFile &f) {
         // Inserting before the first larger identifier keeps the list ascending, so the order
         // check stays quiet and only the unwanted identifier is reported.
         auto at = std::find_if(f.strings.begin(), f.strings.end(), [](const StringLine &s) { return s.id > 158; });
         f.strings.insert(at, StringLine{158, "STR_LANG_OPTION_ENGLISH", u"English", 0, false});
       }},
      {"name changed", 77,
       [](StringsFile &f) {
         for (StringLine &s : f.strings)
           if (s.id == 77) s.name = "STR_FAST_BOOT_HELP";
       }},
      {"conversion added", 1053, [](StringsFile &f) { TextOf(f, 1053) = u"Mindestlänge des Kennworts %d "; }},
      {"leading blanks lost", 1210, [](StringsFile &f) { TextOf(f, 1210) = u"Jumper entfernt."; }},
      {"trailing blanks lost", 1054, [](StringsFile &f) { TextOf(f, 1054) = u"Leerzeichen sind NICHT erlaubt."; }},
      {"pop-up line too wide", 1190,
       [](StringsFile &f) { TextOf(f, 1190) = std::u16string(kPopupColumns + 1, u'x'); }},
      {"wide characters count twice", 1213,
       [](StringsFile &f) { TextOf(f, 1213) = std::u16string(kPopupColumns / 2 + 1, u'\u5BC6'); }},
      {"prompt out of proportion", 76,
       [](StringsFile &f) { TextOf(f, 76) = std::u16string(2 * 9 + 11, u'y'); }},
      {"run-time value filled in", 865, [](StringsFile &f) { TextOf(f, 865) = u"Produktname"; }},
      {"text emptied", 13, [](StringsFile &f) { TextOf(f, 13).clear(); }},
      {"language name", 1, [](StringsFile &f) { TextOf(f, 1) = u"German"; }},
      {"order swapped", 100, [](StringsFile &f) {
         auto at = std::find_if(f.strings.begin(), f.strings.end(), [](const StringLine &s) { return s.id == 100; });
         // The list then runs 99, 101, 100, 102. Only 100 follows a larger number, so it is the
         // one reported.
         std::iter_swap(at, at + 1);
       }},
      {"group comment lost", 60,
       [](StringsFile &f) {
         for (StringLine &s : f.strings)
           if (s.id == 60) s.groupStart = false;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh copy for each case, so faults do not add up.
    StringsFile planted = base;
    c.plant(planted);
    std::vector<std::string> problems = CheckLanguage(English(), planted, "de-DE", "Deutsch");
    ASSERT_FALSE(problems.empty());
    // The colon ends the number, so a report on 420 cannot pass for one on 42. A fault may cause
    // several reports, but each must start with this prefix.
    const std::string prefix = "de-DE " + std::to_string(c.id) + ":";
    for (const std::string &p : problems) EXPECT_EQ(p.rfind(prefix, 0), 0u) << p;
  }
  // Tags are compared with case. This fault belongs to the file as a whole and carries no
  // identifier, so it is checked apart from the table.
  StringsFile wrongTag = base;
  wrongTag.tag = "de-de";
  EXPECT_EQ(CheckLanguage(English(), wrongTag, "de-DE", "Deutsch").size(), 1u);
}

TEST(SetupStringsTest, FormatConversionsAndBlanks) {
  struct Row {
    const char16_t *text;
    std::vector<std::string> conversions;
  };
  // The rows without conversions cover a percent sign followed by a bracket, a doubled one and one
  // at the end of the text.
  const Row rows[] = {
      {u"%s : %d characters", {"%s", "%d"}},
      {u"in sleep/off if battery below (%):", {}},
      {u"100%% done", {}},
      {u"%016LX and %-5.3a", {"%016LX", "%-5.3a"}},
      {u"trailing %", {}},
      {u"%02d/%02d/%04d", {"%02d", "%02d", "%04d"}},
  };
  for (const Row &r : rows) EXPECT_EQ(FormatConversions(r.text), r.conversions) << ToUtf8(r.text);
  EXPECT_EQ(LeadingBlanks(u"     Replace jumper"), 5u);
  EXPECT_EQ(TrailingBlanks(u"Spaces are NOT allowed.                  "), 18u);
  EXPECT_EQ(LeadingBlanks(u""), 0u);
  // Three wide characters take 6 columns, the blank and "OK" take 3 more.
  EXPECT_EQ(DisplayColumns(u"日本語 OK"), 9u);
  EXPECT_EQ(DisplayColumns(u"Français"), 8u);
}

// The compiled block holds one package per present file, in the fixed order, with the
// same texts, and a skip where a language leaves an identifier out.
TEST(SetupStringsTest, CompiledBlockMatchesTheFiles) {
  const uint8_t *block = SetupStringPackages;
  // Reads little-endian values byte by byte, so neither alignment nor the byte order of the host
  // matters.
  auto get32 = [](const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  const uint32_t total = get32(block);
  ASSERT_EQ(total, SetupStringPackagesSize);
  // The total counts its own four bytes, so the first package starts at 4 and the last must end
  // exactly at total.
  size_t at = 4;
  size_t packages = 0;
  for (const LanguageInfo &lang : kSetupLanguages) {
    // A language without a file has no package in the block, so the position stays put and the
    // next present language is expected there.
    if (!std::filesystem::exists(StringsPath(lang.tag))) continue;
    SCOPED_TRACE(lang.tag);
    StringsFile file;
    std::string error;
    ASSERT_TRUE(ReadStringsFile(StringsPath(lang.tag), file, error)) << error;
    ASSERT_LE(at + 46, total);
    const uint8_t *pkg = block + at;
    // The first word of a package holds the length in its low 24 bits and the type in the top
    // byte.
    const uint32_t length = get32(pkg) & 0xFFFFFF;
    ASSERT_EQ(pkg[3], EFI_HII_PACKAGE_STRINGS);
    ASSERT_LE(at + length, total);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pkg + 46)), lang.tag);
    EXPECT_EQ(pkg[44] | pkg[45] << 8, 1);  // language name string
    std::map<int, std::u16string> compiled;
    // The word at offset 8 gives the start of the string blocks, counted from the start of the
    // package.
    size_t p = get32(pkg + 8);
    // Blocks carry no identifiers. Numbering starts at 1, each string takes the next number and
    // skip blocks move it on.
    int id = 1;
    bool ended = false;
    while (!ended && p < length) {
      switch (pkg[p]) {
        case EFI_HII_SIBT_STRING_UCS2: {
          std::u16string s;
          size_t q = p + 1;
          // A text ends at a pair of zero bytes; one zero byte alone is normal, as in the high
          // half of "A".
          for (; q + 1 < length && (pkg[q] | pkg[q + 1]); q += 2) s.push_back(char16_t(pkg[q] | pkg[q + 1] << 8));
          compiled[id++] = s;
          p = q + 2;
          break;
        }
        case EFI_HII_SIBT_SKIP1:
          // Leaving out 849 to 861 takes a skip of 13, which moves the next identifier from 849 to
          // 862.
          id += pkg[p + 1];
          p += 2;
          break;
        case EFI_HII_SIBT_SKIP2:
          id += pkg[p + 1] | pkg[p + 2] << 8;
          p += 3;
          break;
        case EFI_HII_SIBT_END:
          ended = true;
          ++p;
          break;
        // The length of an unknown block is not known either, so the walk cannot go on; FAIL
        // leaves the test.
        default:
          FAIL() << "block type " << int(pkg[p]) << " at " << p;
      }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(p, length);
    // Equal counts, together with finding each file string below, rule out extra strings in the
    // package.
    EXPECT_EQ(compiled.size(), file.strings.size());
    for (const StringLine &s : file.strings) {
      auto it = compiled.find(s.id);
      ASSERT_NE(it, compiled.end()) << s.id;
      EXPECT_EQ(it->second, s.text) << s.id;
    }
    std::printf("%s package: %u bytes\n", lang.tag, length);
    at += length;
    ++packages;
  }
  // Bytes left over here would mean a package that no present file accounts for.
  EXPECT_EQ(at, total);
  std::printf("string block: %zu packages, %u bytes\n", packages, total);
}

}  // namespace
}  // namespace setup::langcheck
