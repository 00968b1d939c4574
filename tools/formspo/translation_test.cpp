// The PO reader and writer, and the import's rules, on a small language pair. The whole
// round trip of the real string files is po_round_trip_test.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/formsc/string_rules.h"
#include "tools/formspo/po_file.h"
#include "tools/formspo/translation.h"

namespace formspo {
namespace {

// Five of these strings reach the catalogue. 4 is empty and 5 has no German line, so both stay out
// of it. 6 ends in a blank that translations must keep, and the % in 7 is followed by ")", which
// must not count as a conversion.
const char kEnglish[] =
    "language \"en-US\"\n"
    "1 STR_LANGUAGE_NAME \"English\"\n"
    "2 STR_SECURE_BOOT \"Secure Boot\"\n"
    "3 STR_HELP_SECURE_BOOT \"Start only signed boot loaders.\"\n"
    "4 STR_VALUE \"\"\n"
    "5 STR_ENGLISH_ONLY \"English\"\n"
    "6 STR_MINIMUM_LENGTH \"Password Minimum Length \"\n"
    "7 STR_BELOW \"below (%):\"\n";

// de-DE as a translator left it: string 5 kept in English, string 2 already too wide for
// its place (a prompt of at most 20 columns in the uses below).
const char kGerman[] =
    "# German\n"
    "language \"de-DE\"\n"
    "1 STR_LANGUAGE_NAME \"Deutsch\"\n"
    "2 STR_SECURE_BOOT \"Sicherer Systemstart (Secure Boot)\"  # long\n"
    "3 STR_HELP_SECURE_BOOT \"Nur signierte Bootloader starten.\"\n"
    "4 STR_VALUE \"\"\n"
    "6 STR_MINIMUM_LENGTH \"Mindestlänge des Kennworts \"\n"
    "7 STR_BELOW \"unter (%):\"\n";

// The tests damage or edit the exported catalogue and import it again. Each import starts from the
// untouched German text and tables, so cases run in a loop don't build on one another; only the
// result is shared. gtest builds a new fixture for each test.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formsc::Diagnostics diag;
    // A failed ASSERT here also keeps the test body from running, so no test works on half-parsed
    // tables.
    ASSERT_TRUE(formsc::ParseStringsFile("en-US.strings", kEnglish, english_, diag)) << diag.Text();
    ASSERT_TRUE(formsc::ParseStringsFile("de-DE.strings", kGerman, german_, diag)) << diag.Text();
    // The German text of string 2 is 34 columns wide, so a place of 20 makes it too wide before
    // anything is imported. Strings 1 and 7 get no use at all.
    uses_[2] = StringUse{{"prompt"}, 20};
    uses_[3] = StringUse{{"help"}, 0};
    uses_[6] = StringUse{{"prompt"}, formsc::kPromptColumns};
    po_ = ExportPo(english_, german_, uses_, "2027-01-04 12:00+0000");
  }

  // Imports `po` into de-DE; the diagnostics' text when refused, "" when accepted.
  std::string Import(const std::string &po) {
    formsc::Diagnostics diag;
    bool ok = ImportPo("de-DE.po", po, english_, german_, kGerman, uses_, result_, diag);
    // Checked on each import: a refusal must leave an error behind, and an accepted catalogue must
    // leave none.
    EXPECT_EQ(ok, !diag.Failed());
    return diag.Text();
  }

  // The export with one msgstr replaced.
  std::string WithText(const std::string &name, const std::string &msgstr) {
    // Going through the parser and writer lets callers pass plain text, since WritePo adds the
    // escapes. A name that matches no entry changes nothing. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    PoFile po;
    formsc::Diagnostics diag;
    EXPECT_TRUE(ParsePo("de-DE.po", po_, po, diag)) << diag.Text();
    for (PoEntry &e : po.entries)
      if (e.context == name) e.msgstr = msgstr;
    return WritePo(po);
  }

  formsc::StringTable english_, german_;
  StringUses uses_;
  std::string po_;
  ImportResult result_;
};

TEST_F(ImportTest, ExportLeavesOutRunTimeAndEnglishOnlyStrings) {
  PoFile po;
  formsc::Diagnostics diag;
  ASSERT_TRUE(ParsePo("de-DE.po", po_, po, diag)) << diag.Text();
  std::vector<std::string> names;
  for (const PoEntry &e : po.entries) names.push_back(e.context);
  // Identifier order matters here, as the checks below pick entries by index: 1 is string 2 and 2
  // is string 3.
  EXPECT_EQ(names, (std::vector<std::string>{"STR_LANGUAGE_NAME", "STR_SECURE_BOOT", "STR_HELP_SECURE_BOOT",
                                             "STR_MINIMUM_LENGTH", "STR_BELOW"}));
  ASSERT_NE(po.Field("Language"), nullptr);
  EXPECT_EQ(*po.Field("Language"), "de_DE");
  EXPECT_EQ(po.entries[1].msgid, "Secure Boot");
  EXPECT_EQ(po.entries[1].comments, std::vector<std::string>{"ID 2; prompt; at most 20 columns"});
  // Help has no place: only the proportion to the English bounds it.
  EXPECT_EQ(po.entries[2].comments,
            std::vector<std::string>{"ID 3; help; at most " +
                                     std::to_string(formsc::ProportionLimit(3, u"Start only signed boot loaders.")) +
                                     " columns"});
}

TEST_F(ImportTest, UnchangedImportKeepsEveryByte) {
  EXPECT_EQ(Import(po_), "");
  EXPECT_EQ(result_.stringsText, kGerman);
  EXPECT_EQ(result_.changed, 0u);
  // 34 columns in a place of 20 is counted but not refused, because the text did not change.
  EXPECT_EQ(result_.keptTooWide, 1u);  // string 2, as it already stood
}

TEST_F(ImportTest, ChangedTextRewritesOnlyItsQuotedText) {
  EXPECT_EQ(Import(WithText("STR_HELP_SECURE_BOOT", "Nur \"signierte\" Lader starten \\ sonst nichts.")), "");
  EXPECT_EQ(result_.changed, 1u);
  std::string expected = kGerman;
  const std::string old = "\"Nur signierte Bootloader starten.\"";
  // The text passes through two escapings, the PO file's and the string file's. In the string file
  // each quote and the backslash must carry a backslash, while the comments and other lines stay
  // as they were.
  expected.replace(expected.find(old), old.size(), "\"Nur \\\"signierte\\\" Lader starten \\\\ sonst nichts.\"");
  EXPECT_EQ(result_.stringsText, expected);
  formsc::StringTable reread;
  formsc::Diagnostics diag;
  ASSERT_TRUE(formsc::ParseStringsFile("de-DE.strings", result_.stringsText, reread, diag)) << diag.Text();
  // Reading the result back shows that the string-file parser undoes the escapes the import wrote.
  EXPECT_EQ(reread.entries[reread.byId.at(3)].text, u"Nur \"signierte\" Lader starten \\ sonst nichts.");
}

TEST_F(ImportTest, RefusesWhatTheFileMustNotTake) {
  struct Case {
    const char *what;
    std::string po;
    const char *message;  // part of the one diagnostic
  };
  // Edits the raw catalogue text for damage that replacing a msgstr cannot produce, such as a
  // fuzzy flag or an unknown escape. Only the first match changes. The EXPECT catches a search
  // text that the export no longer contains, which would otherwise leave the catalogue undamaged.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string s = po_;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // The width cases sit just past their limits. 51 x's and a blank are reported as 51 columns, so
  // the end blank is not counted; it is there to match en-US and avoid a second complaint. The 11
  // Chinese characters take two columns each, 22 against 20: string 2 may stay too wide, but a new
  // text for it may not be. The character outside UCS-2 is a four-byte UTF-8 sequence, above
  // U+FFFF.
  const Case cases[] = {
      {"new text too wide", WithText("STR_MINIMUM_LENGTH", std::string(51, 'x') + " "),
       "STR_MINIMUM_LENGTH (ID 6): 51 columns wide, at most 50 columns (prompt)"},
      {"wide characters count two", WithText("STR_SECURE_BOOT", "\xE5\xAE\x89\xE5\x85\xA8\xE5\x90\xAF\xE5\x8A\xA8"
                                                                  "\xE5\xAE\x89\xE5\x85\xA8\xE5\x90\xAF\xE5\x8A\xA8"
                                                                  "\xE5\xAE\x89\xE5\x85\xA8\xE5\x90\xAF"),
       "STR_SECURE_BOOT (ID 2): 22 columns wide, at most 20 columns (prompt)"},
      {"in proportion to en-US", WithText("STR_HELP_SECURE_BOOT", std::string(73, 'y')),
       "STR_HELP_SECURE_BOOT (ID 3): 73 columns wide, at most 72 columns (in proportion to en-US)"},
      {"trailing blank lost", WithText("STR_MINIMUM_LENGTH", "Mindestlänge des Kennworts"),
       "STR_MINIMUM_LENGTH (ID 6): 0/0 blanks at the start/end where en-US has 0/1"},
      {"placeholder added", WithText("STR_BELOW", "unter (%d):"), "STR_BELOW (ID 7): placeholders %d where en-US has none"},
      {"line break", WithText("STR_HELP_SECURE_BOOT", "Nur signierte\nBootloader."),
       "STR_HELP_SECURE_BOOT (ID 3): line break where en-US has none"},
      {"outside UCS-2", WithText("STR_HELP_SECURE_BOOT", "Nur \xF0\x9F\x94\x92 Bootloader."),
       "STR_HELP_SECURE_BOOT (ID 3): character U+"},
      {"untranslated", WithText("STR_HELP_SECURE_BOOT", ""), "STR_HELP_SECURE_BOOT (ID 3) is not translated"},
      {"fuzzy", replaced("msgctxt \"STR_BELOW\"", "#, fuzzy\nmsgctxt \"STR_BELOW\""), "STR_BELOW (ID 7) is marked fuzzy"},
      {"given twice", po_ + "\nmsgctxt \"STR_BELOW\"\nmsgid \"below (%):\"\nmsgstr \"unten (%):\"\n",
       "entry STR_BELOW (ID 7) given twice"},
      {"no msgctxt", po_ + "\nmsgid \"Secure Boot\"\nmsgstr \"Sicherer Start\"\n", "has no msgctxt"},
      {"changed msgid", replaced("msgid \"below (%):\"", "msgid \"below (%) :\""),
       "STR_BELOW (ID 7): msgid \"below (%) :\" is not the en-US text \"below (%):\""},
      {"English-only string", po_ + "\nmsgctxt \"STR_ENGLISH_ONLY\"\nmsgid \"English\"\nmsgstr \"Englisch\"\n",
       "extra entry STR_ENGLISH_ONLY"},
      {"other language", replaced("Language: de_DE", "Language: da_DA"), "the catalogue's Language is \"da_DA\""},
      {"plural forms", replaced("msgstr \"unter (%):\"", "msgid_plural \"x\"\nmsgstr[0] \"unter (%):\""),
       "plural forms are not used"},
      {"unknown escape", replaced("unter (%):", "unter \\x41"), "escape \\x is not used"},
  };
  for (const Case &c : cases) {
    // Names the case in any failure message, since all cases share the same check.
    SCOPED_TRACE(c.what);
    std::string text = Import(c.po);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // An entry left out.
  std::string missing = po_;
  // String 7 has the highest identifier, so its entry comes last and cutting from its comment to
  // the end of the text removes exactly that entry.
  size_t at = missing.find("\n#. ID 7;");
  ASSERT_NE(at, std::string::npos);
  missing.erase(at);
  // Compared whole, so a second diagnostic would fail the test. The message carries no line
  // number, as a missing entry has no line to point to.
  EXPECT_EQ(Import(missing), "de-DE.po: error: entry STR_BELOW (ID 7) is missing\n");
}

TEST(PoFileTest, WritesAndReadsBackEscapesAndContinuationLines) {
  PoFile po;
  po.headerComments = {"a catalogue"};
  po.header = {{"Language", "ja_JA"}, {"Content-Type", "text/plain; charset=UTF-8"}};
  PoEntry e;
  e.comments = {"ID 9; prompt; at most 50 columns"};
  e.hasContext = true;
  e.context = "STR_X";
  e.msgid = "Say \"yes\"\tor \\ no\n";
  // Here a backslash stands directly before a quote, so the text survives only if both are escaped
  // and then undone in step. The two kana before it check that multi-byte UTF-8 passes unchanged.
  e.msgstr = "\xE3\x81\xAF\xE3\x81\x84 \"\\\"\n";
  po.entries = {e};
  const std::string text = WritePo(po);
  PoFile back;
  formsc::Diagnostics diag;
  ASSERT_TRUE(ParsePo("x.po", text, back, diag)) << diag.Text();
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].msgid, e.msgid);
  EXPECT_EQ(back.entries[0].msgstr, e.msgstr);
  EXPECT_EQ(back.entries[0].comments, e.comments);
  EXPECT_EQ(back.headerComments, po.headerComments);
  EXPECT_EQ(back.header, po.header);

  // As editors wrap them: a string split over lines, obsolete entries, CRLF line ends.
  const std::string wrapped =
      "msgid \"\"\r\nmsgstr \"\"\r\n\"Language: de_DE\\n\"\r\n\r\n"
      "#: somewhere\r\nmsgctxt \"STR_Y\"\r\nmsgid \"\"\r\n\"Boot \"\r\n\"Options\"\r\nmsgstr \"Start\"\r\n\"optionen\"\r\n\r\n"
      "#~ msgctxt \"STR_OLD\"\r\n#~ msgid \"Old\"\r\n#~ msgstr \"Alt\"\r\n";
  // Parses into the same object as above, so the count of one also requires that the earlier STR_X
  // entry is replaced, not added to, and that the "#~" lines yield no entry.
  ASSERT_TRUE(ParsePo("y.po", wrapped, back, diag)) << diag.Text();
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].msgid, "Boot Options");
  EXPECT_EQ(back.entries[0].msgstr, "Startoptionen");
  EXPECT_EQ(back.entries[0].line, 6);
}

TEST(PoFileTest, MalformedFilesNameTheLine) {
  struct Case {
    const char *text;
    const char *message;
  };
  const Case cases[] = {
      {"msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"b\n", "z.po:5: error: unterminated string"},
      {"msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\n\n", "z.po:4: error: entry without msgstr"},
      {"msgid \"\"\nmsgstr \"\"\n\nmsgstr \"b\"\n", "z.po:4: error: msgstr without a msgid"},
      {"msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgid \"b\"\n", "z.po:5: error: second msgid"},
      {"msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\" x\nmsgstr \"b\"\n", "z.po:4: error: text after the closing quote"},
      {"msgid \"\"\nmsgstr \"\"\n\"orphan\"\n\n\"x\"\n", "z.po:5: error: string continuation outside an entry"},
      {"msgctxt \"A\"\nmsgid \"a\"\nmsgstr \"b\"\n", "z.po: error: no header entry"},
      {"msgid \"\"\nmsgstr \"\"\nmsgtxt \"a\"\n", "z.po:3: error: unknown keyword msgtxt"},
  };
  for (const Case &c : cases) {
    // A new file and new diagnostics for each case, so a message left by an earlier case cannot
    // satisfy a later one.
    PoFile po;
    formsc::Diagnostics diag;
    EXPECT_FALSE(ParsePo("z.po", c.text, po, diag)) << c.text;
    EXPECT_NE(diag.Text().find(c.message), std::string::npos) << c.text << "\n" << diag.Text();
  }
}

}  // namespace
}  // namespace formspo
