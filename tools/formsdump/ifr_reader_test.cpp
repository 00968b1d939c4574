// The reader and printer on packages made by formsc, and on broken packages.
#include "tools/formsdump/ifr_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsdump/form_printer.h"

namespace formsdump {
namespace {

using Bytes = std::vector<uint8_t>;

// String 4 carries spaces on both ends so that the trim option has something to remove, and string
// 9 carries escaped quotes that must survive compiling, reading and printing. String 3 is defined
// but empty, unlike in the German table, where id 3 is missing.
const char kEnglish[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Boot Options\"\n"
    "3 STR_EMPTY \"\"\n"
    "4 STR_FAST \" Fast Boot \"\n"
    "5 STR_DELAY \"Startup Delay (sec.)\"\n"
    "6 STR_0 \"0\"\n"
    "7 STR_5 \"5\"\n"
    "8 STR_HOUR \"Hour\"\n"
    "9 STR_LINK \"Secure Boot \\\"Config\\\"\"\n"
    "10 STR_DATE \"Set Date\"\n"
    "11 STR_ONLY_EN \"Only English\"\n";
// The jump from id 2 to id 4 and the stop after 4 are deliberate: the missing ids exercise skipped
// strings and the fallback to English.
const char kGerman[] =
    "language \"de-DE\"\n"
    "1 STR_LANG \"Deutsch\"\n"
    "2 STR_TITLE \"Startoptionen\"\n"
    "4 STR_FAST \"Schnellstart\"\n";

// Expr records question ids and has no field for a variable store, so the conditions on Flags[0]
// and Flags[1] rely on numerics 136 and 137, which map those bytes under "disableif true". The
// suppressif mixes not, and, or and parentheses to check that grouping survives the round trip.
const char kSource[] =
    "guid V = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0,\n"
    "        classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC8, subclass = 0;\n"
    "  defaultstore id = 0;\n"
    "  defaultstore id = 1;\n"
    "  varstore name = ZV_BootOptions, id = 6, size = 6, guid = V;\n"
    "  varstore name = Flags, id = 14, size = 6, guid = V;\n"
    "  form id = 2, title = STR_TITLE;\n"
    "    subtitle text = STR_ONLY_EN;\n"
    "    label 0x0004;\n"
    "    label 0xFFFF;\n"
    "    grayoutif Flags[0] == 0;\n"
    "      oneof id = 14, prompt = STR_DELAY, varid = ZV_BootOptions[3], flags = callback;\n"
    "        option text = STR_0, value = 0;\n"
    "        option text = STR_5, value = 1, flags = default;\n"
    "      endoneof;\n"
    "    endif;\n"
    "    suppressif not (Flags[1] == 1 or question 14 == 2) and Flags[0] == 0 or question 14 in {3, 4};\n"
    "      checkbox id = 12290, prompt = STR_FAST, varid = ZV_BootOptions[2], default = 1;\n"
    "    endif;\n"
    "    numeric id = 134, prompt = STR_HOUR, varid = ZV_BootOptions[4], width = 2, minimum = 0, maximum = 23, default = 7;\n"
    "    goto id = 4, form = 2, prompt = STR_LINK;\n"
    "    action id = 8221, prompt = STR_HOUR, flags = callback;\n"
    "    date id = 33, prompt = STR_DATE, default = 2015/01/01;\n"
    "    disableif true;\n"
    "      numeric id = 136, prompt = 0, varid = Flags[0], minimum = 0, maximum = 255;\n"
    "      numeric id = 137, prompt = 0, varid = Flags[1], minimum = 0, maximum = 255;\n"
    "    endif;\n"
    "  endform;\n"
    "endformset;\n";

// Compared as a whole, so every space and line break counts. An option prints as value=text with a
// star on the default: value 1 with text "5" becomes 1=5*. A prompt of 0 prints as an empty pair
// of quotes.
const char kExpected[] =
    "formset 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5 \"Boot Options\"\n"
    "  classguid 940591D7-BF74-4A56-AFAC-F7A02BEAE023 class 0x00C8 subclass 0x0000\n"
    "  defaultstore 0 name 0\n"
    "  defaultstore 1 name 0\n"
    "  varstore 6 ZV_BootOptions size 6 guid FB3B9ECE-4ABA-4933-B49D-B4D67D892351\n"
    "  varstore 14 Flags size 6 guid FB3B9ECE-4ABA-4933-B49D-B4D67D892351\n"
    "  form 2 \"Boot Options\"\n"
    "    subtitle \"Only English\"\n"
    "    label 0x0004\n"
    "    label 0xFFFF\n"
    "    14 one-of \"Startup Delay (sec.)\" — ZV_BootOptions[3] [callback] {0=0; 1=5*} — grayed when Flags[0] = 0\n"
    "    12290 checkbox \"Fast Boot\" — ZV_BootOptions[2] *default on* — hidden when not (Flags[1] = 1 or question 14 = 2) "
    "and Flags[0] = 0 or question 14 in {3, 4}\n"
    "    134 numeric \"Hour\" — ZV_BootOptions[4] (2 bytes) 0..23 default 7\n"
    "    4 link \"Secure Boot \\\"Config\\\"\" — to form 2\n"
    "    8221 action \"Hour\" — [callback]\n"
    "    33 date \"Set Date\" — default 2015/01/01\n"
    "    136 numeric \"\" — Flags[0] 0..255 — disabled when true\n"
    "    137 numeric \"\" — Flags[1] 0..255 — disabled when true\n";

// Returns the bare form package without a length prefix. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value; after a failure the caller still gets
// whatever was produced.
Bytes Compile(const std::string &source) {
  formsc::StringTable en;
  formsc::Diagnostics diag;
  EXPECT_TRUE(formsc::ParseStringsFile("en-US.strings", kEnglish, en, diag)) << diag.Text();
  formsc::FormsOutput out;
  // Supplies the source from memory whatever path is asked for, so "t.forms" is only a name and no
  // file is needed.
  formsc::FileReader reader = [&](const std::string &, std::string &text) {
    text = source;
    return true;
  };
  EXPECT_TRUE(formsc::CompileForms("t.forms", reader, en, out, diag)) << diag.Text();
  return out.package;
}

// English goes first and German second; tests rely on this order when they index strings[0] and
// strings[1].
Bytes StringsBlock() {
  formsc::StringTable en, de;
  formsc::Diagnostics diag;
  EXPECT_TRUE(formsc::ParseStringsFile("en-US.strings", kEnglish, en, diag));
  EXPECT_TRUE(formsc::ParseStringsFile("de-DE.strings", kGerman, de, diag));
  Bytes all = formsc::BuildStringPackage(en);
  Bytes g = formsc::BuildStringPackage(de);
  all.insert(all.end(), g.begin(), g.end());
  // One prefix covers both packages, so the first package header starts at byte 4.
  return formsc::LengthPrefixed(all);
}

TEST(FormsDump, PrintsTheTreeOfACompiledFormSet) {
  Bytes forms = formsc::LengthPrefixed(Compile(kSource));
  Bytes strings = StringsBlock();
  // Both reads fill the same Packages. The second must add to what the first stored, which the two
  // counts below confirm.
  Packages p;
  std::string error;
  ASSERT_TRUE(ReadPackages(strings.data(), strings.size(), p, error)) << error;
  ASSERT_TRUE(ReadPackages(forms.data(), forms.size(), p, error)) << error;
  ASSERT_EQ(p.formSets.size(), 1u);
  ASSERT_EQ(p.strings.size(), 2u);
  PrintOptions o;
  o.trim = true;
  EXPECT_EQ(PrintFormSet(p.formSets[0], p.strings, o), kExpected);
}

// German has string 4 but not string 11, so one listing must mix "Schnellstart" with the English
// subtitle.
TEST(FormsDump, OtherLanguageFallsBackToEnglishForSkippedStrings) {
  Bytes forms = Compile(kSource);
  Bytes strings = StringsBlock();
  Packages p;
  std::string error;
  ASSERT_TRUE(ReadPackages(strings.data(), strings.size(), p, error)) << error;
  ASSERT_TRUE(ReadPackages(forms.data(), forms.size(), p, error)) << error;  // bare package
  PrintOptions o;
  o.language = "de-DE";
  std::string text = PrintFormSet(p.formSets[0], p.strings, o);
  EXPECT_NE(text.find("form 2 \"Startoptionen\""), std::string::npos) << text;
  EXPECT_NE(text.find("12290 checkbox \"Schnellstart\""), std::string::npos) << text;
  EXPECT_NE(text.find("subtitle \"Only English\""), std::string::npos) << text;
}

// Id 3 must be absent from the German map, not present as an empty string; otherwise a lookup
// could not tell a skipped string from an empty one.
TEST(FormsDump, ReadsStringPackages) {
  Bytes strings = StringsBlock();
  Packages p;
  std::string error;
  ASSERT_TRUE(ReadPackages(strings.data(), strings.size(), p, error)) << error;
  EXPECT_EQ(p.strings[1].language, "de-DE");
  EXPECT_EQ(p.strings[1].strings.size(), 3u);
  EXPECT_EQ(p.strings[1].strings.count(3), 0u);  // skipped
  EXPECT_EQ(p.strings[1].strings.at(4), u"Schnellstart");
  EXPECT_EQ(p.strings[0].strings.at(9), u"Secure Boot \"Config\"");
}

// Smallest valid form package: a form set with one empty form.
Bytes Minimal() {
  // The first three bytes are the package length, little-endian, and the fourth is the type. In an
  // op-code's second byte the top bit opens a scope and the low seven bits give the length: 0x97
  // is a scope and 23 bytes. The sum is 4 + 23 + 6 + 2 + 2 = 37. The tests below patch fixed
  // offsets: the form op-code starts at 27 and the last end op-code at 35.
  return {0x25, 0x00, 0x00, 0x02,                                                  // header, 37 bytes
          0x0E, 0x97, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x02, 0x00, 0x00, 0x00, 0x00,  // form set
          0x01, 0x86, 0x01, 0x00, 0x02, 0x00,                                      // form
          0x29, 0x02, 0x29, 0x02};
}

TEST(FormsDump, RefusesMalformedPackages) {
  struct Case {
    const char *name;
    Bytes bytes;
    const char *message;
  };
  Bytes truncated = Minimal();
  // The header still claims 37 bytes.
  truncated.resize(20);
  Bytes badLength = Minimal();
  badLength[28] = 0x81;  // form op-code claims length 1
  Bytes tooLong = Minimal();
  // 0x8F keeps the scope bit and claims 15 bytes, so the op-code would run from 27 to 42 in a
  // package of 37.
  tooLong[28] = 0x86 + 9;  // form runs past the end
  Bytes unclosed = Minimal();
  // The end op-code at 33 still closes the form, leaving just the form set's scope open.
  unclosed[35] = 0x47;  // the form set's end op-code becomes a FALSE op-code
  Bytes extraEnd = Minimal();
  // The length grows from 37 to 39 so that the added end op-code lies inside the package.
  extraEnd[0] = 0x27;
  extraEnd.push_back(0x29);
  extraEnd.push_back(0x02);
  // The form set claims 4 bytes, which take in the trailing 0x29 0x02. That fits the package and
  // exceeds the two-byte op-code header, but has no room for the GUID.
  Bytes shortFormSet = {0x08, 0x00, 0x00, 0x02, 0x0E, 0x84, 0x29, 0x02};
  std::vector<Case> cases = {
      {"package longer than the bytes", truncated, "does not fit"},
      {"op-code length below its header", badLength, "has length 1"},
      {"op-code past the package end", tooLong, "runs past the package end"},
      {"scope left open", unclosed, "not closed"},
      {"end without scope", extraEnd, "end op-code closes no scope"},
      {"op-code shorter than its layout", shortFormSet, "shorter than its layout"},
  };
  for (const auto &c : cases) {
    std::vector<FormSet> sets;
    std::string error;
    EXPECT_FALSE(ReadFormPackage(c.bytes.data(), c.bytes.size(), sets, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the offset.
    EXPECT_EQ(error.rfind("offset ", 0), 0u) << c.name << ": " << error;
  }
  std::vector<FormSet> sets;
  std::string error;
  // The unpatched package must pass, which ties each refusal above to its one change.
  Bytes ok = Minimal();
  EXPECT_TRUE(ReadFormPackage(ok.data(), ok.size(), sets, error)) << error;
}

// Deep nesting is refused before it can exhaust the stack of the printer.
TEST(FormsDump, RefusesDeeplyNestedConditionsAndScopes) {
  // Places op-codes inside the form of an otherwise valid package. The inner bytes must leave
  // their scopes balanced, because the two end op-codes added here close the form and the form
  // set.
  auto wrap = [](Bytes inner) {
    Bytes out = {0, 0, 0, 0x02, 0x0E, 0x97, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x02, 0x00, 0x00, 0x00, 0x00,
                 0x01, 0x86, 0x01, 0x00, 0x02, 0x00};
    out.insert(out.end(), inner.begin(), inner.end());
    out.insert(out.end(), {0x29, 0x02, 0x29, 0x02});
    // The length is known only now, so it replaces the three leading zeros. The 300 scopes give 33
    // + 1800 + 4 = 1837 bytes, stored as 2D 07 00.
    out[0] = static_cast<uint8_t>(out.size()), out[1] = static_cast<uint8_t>(out.size() >> 8), out[2] = static_cast<uint8_t>(out.size() >> 16);
    return out;
  };
  // Expressions are postfix: each not wraps the result before it, giving a tree 301 deep while
  // only three scopes are open.
  Bytes expr = {0x0A, 0x82, 0x46, 0x02};  // suppress-if true, then 300 nots
  for (int i = 0; i < 300; ++i) expr.insert(expr.end(), {0x17, 0x02});
  expr.insert(expr.end(), {0x29, 0x02});
  Bytes scopes;
  // Each suppress-if has its own one-node expression, so here the scope count passes the limit and
  // not the expression depth.
  for (int i = 0; i < 300; ++i) scopes.insert(scopes.end(), {0x0A, 0x82, 0x46, 0x02});
  for (int i = 0; i < 300; ++i) scopes.insert(scopes.end(), {0x29, 0x02});
  struct Case {
    Bytes bytes;
    const char *message;
  } cases[] = {{wrap(expr), "nested deeper than 256"}, {wrap(scopes), "scopes nested deeper than 256"}};
  for (const auto &c : cases) {
    std::vector<FormSet> sets;
    std::string error;
    EXPECT_FALSE(ReadFormPackage(c.bytes.data(), c.bytes.size(), sets, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A long chain of one operator is not deep: true or true or ... (400 terms) reads fine.
  Bytes chain = {0x0A, 0x82, 0x46, 0x02};
  // Each round pushes a true and joins it with or, giving 1 + 399 = 400 terms. Built as nested
  // pairs the tree would be 400 deep and refused; it passes because the reader gathers a run of
  // the same operator under one node.
  for (int i = 0; i < 399; ++i) chain.insert(chain.end(), {0x46, 0x02, 0x16, 0x02});
  // Conditions are reachable only through the items they apply to, so the expression needs an item
  // beneath it to be inspected.
  chain.insert(chain.end(), {0x02, 0x07, 0, 0, 0, 0, 0, 0x29, 0x02});  // a subtitle under it
  Bytes pkg = wrap(chain);
  std::vector<FormSet> sets;
  std::string error;
  ASSERT_TRUE(ReadFormPackage(pkg.data(), pkg.size(), sets, error)) << error;
  ASSERT_EQ(sets[0].forms[0].items.size(), 1u);
  EXPECT_EQ(sets[0].forms[0].items[0].conditions[0]->expr->children.size(), 400u);
}

TEST(FormsDump, RefusesMalformedStringPackages) {
  Bytes good = StringsBlock();
  // Drops the block's 4-byte length; the resize below then drops the German package.
  Bytes en(good.begin() + 4, good.end());
  uint32_t len = en[0] | (en[1] << 8) | (en[2] << 16);
  en.resize(len);
  struct Case {
    const char *name;
    size_t cut;
    const char *message;
  } cases[] = {
      {"no end block", len - 1, "no end block"},
      {"string cut short", len - 4, "not terminated"},
  };
  for (const auto &c : cases) {
    Bytes b(en.begin(), en.begin() + c.cut);
    // The header length is set to the cut size, so the package fits its bytes and the reader gets
    // as far as the blocks.
    b[0] = static_cast<uint8_t>(c.cut), b[1] = static_cast<uint8_t>(c.cut >> 8), b[2] = 0;
    StringPackage sp;
    std::string error;
    EXPECT_FALSE(ReadStringPackage(b.data(), b.size(), sp, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  Bytes badType = en;
  // Byte 4 of the package gives the offset of the first block; using this byte alone works while
  // the header is shorter than 256 bytes.
  badType[en[4]] = 0x7E;  // first block
  StringPackage sp;
  std::string error;
  EXPECT_FALSE(ReadStringPackage(badType.data(), badType.size(), sp, error));
  EXPECT_NE(error.find("unknown string block type 0x7E"), std::string::npos) << error;
}

}  // namespace
}  // namespace formsdump
