// Encodings checked against byte layouts written out from the UEFI IFR and HII package
// definitions, and the compiler's diagnostics.
#include "tools/formsc/forms_compiler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace formsc {
namespace {

using Bytes = std::vector<uint8_t>;

// Identifiers above 255 make the byte order visible in the expected packages: 300 is 0x012C and
// appears as 2C 01, 513 is 0x0201 and appears as 01 02.
const char kStrings[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Title\"\n"
    "300 STR_P \"Prompt\"\n"
    "513 STR_H \"Help\"\n"
    "514 STR_O1 \"One\"\n"
    "515 STR_O2 \"Two\"\n";

// Five lines before the body, so a body line n is source line n + 5.
const char kHead[] =
    "formset guid = 01020304-0506-0708-090A-0B0C0D0E0F10, title = STR_TITLE, help = 0;\n"
    "  defaultstore id = 0;\n"
    "  defaultstore id = 1;\n"
    "  varstore name = S, id = 0x0102, size = 16, guid = 01020304-0506-0708-090A-0B0C0D0E0F10;\n"
    "  form id = 1, title = STR_TITLE;\n";
// Closes the form and the form set that kHead opens. The tests for unclosed forms leave it out.
const char kTail[] = "  endform;\nendformset;\n";
// Must equal the line count of kHead. A line added there also moves the positions written out in
// expected messages, such as main.forms:6 and main.forms:5:3.
constexpr int kHeadLines = 5;

// Compiles from memory: the string table comes from SetUp and the sources from files_. Body and
// Error both put a form body between kHead and kTail and hand it to Compile; Body expects success
// and returns op-codes, Error expects failure and returns the messages. Tests that need another
// header or a missing tail call Compile themselves.
class FormsCompilerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs with a table
  // that did not parse.
  void SetUp() override {
    Diagnostics d;
    ASSERT_TRUE(ParseStringsFile("en-US.strings", kStrings, strings_, d)) << d.Text();
  }

  // Include files must be in files_ before the call. The package is copied out even when
  // compilation fails, so the return value, not pkg, tells whether it worked.
  bool Compile(const std::string &main, Bytes &pkg, Diagnostics &diag) {
    files_["main.forms"] = main;
    // A path that is not in the map returns false and leaves text alone, which is how a missing
    // file is reported to the compiler.
    FileReader reader = [this](const std::string &path, std::string &text) {
      auto it = files_.find(path);
      if (it == files_.end()) return false;
      text = it->second;
      return true;
    };
    FormsOutput out;
    bool ok = CompileForms("main.forms", reader, strings_, out, diag);
    pkg = out.package;
    return ok;
  }

  // The op-codes between the form op-code and the form's end op-code.
  Bytes Body(const std::string &body) {
    Diagnostics diag;
    Bytes empty, full;
    // The empty form shows where body op-codes begin. Both sources share kHead, and the package
    // length is a fixed-size field in the first four bytes, so a longer body does not shift that
    // point.
    EXPECT_TRUE(Compile(std::string(kHead) + kTail, empty, diag)) << diag.Text();
    EXPECT_TRUE(Compile(std::string(kHead) + body + "\n" + kTail, full, diag)) << diag.Text();
    // EXPECT_TRUE does not stop the helper, so a failed second compile can reach this point with a
    // shorter package. Returning no bytes then makes the caller's comparison fail.
    if (full.size() < empty.size()) return {};
    // An end op-code is 29 02, so the two take four bytes. If the empty package has N bytes and
    // the body is one 7-byte subtitle, the full package has N + 7, and the slice from N - 4 to N +
    // 3 is the subtitle.
    size_t start = empty.size() - 4;  // before the form's and the form set's end op-codes
    return Bytes(full.begin() + start, full.end() - 4);
  }

  // Returns the text of the diagnostics, so the caller can search it for both position and
  // message. A body that compiles unexpectedly fails the test here.
  std::string Error(const std::string &body) {
    Diagnostics diag;
    Bytes pkg;
    EXPECT_FALSE(Compile(std::string(kHead) + body + "\n" + kTail, pkg, diag));
    return diag.Text();
  }

  StringTable strings_;
  // Keyed by the exact path the reader is asked for, such as stores.inc. The framework builds a
  // new fixture for each test, so files added by one test are not seen by another.
  std::map<std::string, std::string> files_;
};

// A flag question at S[1] (id 16) and one at S[2] (id 17) for the condition cases.
const char kFlags[] =
    "numeric id = 16, prompt = 0, varid = S[1], minimum = 0, maximum = 255;\n"
    "numeric id = 17, prompt = 0, varid = S[2], minimum = 0, maximum = 255;\n";
// Two numerics of 17 bytes (0x11), without a scope bit because they have no default. The question
// ids 10 00 and 11 00 are what the condition op-codes refer to: S[1] in a condition becomes
// question 16, because that question stores at offset 1.
const Bytes kFlagBytes = {0x07, 0x11, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x00,
                          0x07, 0x11, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x00};
// Seven bytes: op-code, length, prompt 300 as 2C 01, no help, no flags. The condition cases use it
// as the statement inside the scope.
const Bytes kSubtitle = {0x02, 0x07, 0x2C, 0x01, 0x00, 0x00, 0x00};

// The source is a form body without header or tail, and expected holds only the op-codes of that
// body, as Body cuts them out.
struct EncodingCase {
  const char *name;
  std::string source;
  Bytes expected;
};

// Joins byte runs in order, so an expected package can be written as named pieces such as
// kFlagBytes and kSubtitle.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The second byte of an op-code holds its length in the low seven bits and the scope flag in 0x80.
// The checkbox has 0x8E, 14 bytes with an open scope, so a closing 29 02 must follow its defaults.
// The numeric without a default has plain 0x14, 20 bytes, and no end op-code.
TEST_F(FormsCompilerTest, EachOpCodeKindEncodesAsTheIfrLayout) {
  // A default yields two default op-codes, because kHead declares default stores 0 and 1. A one-of
  // carries an unused range of three values at its width: 6 zero bytes at width 2, 24 at width 8.
  // Conditions are postfix: "S[1] == 2 or not question 16 == 0x0304" gives equal, equal, not, or,
  // end. Its first op-code has 0x86, length 6 plus scope; a condition of one op-code, such as
  // true, needs neither scope nor end.
  const std::vector<EncodingCase> cases = {
      {"checkbox with callback and default on",
       "checkbox id = 0x1234, prompt = STR_P, help = STR_H, varid = S[5], flags = callback, default = 1;",
       {0x06, 0x8E, 0x2C, 0x01, 0x01, 0x02, 0x34, 0x12, 0x02, 0x01, 0x05, 0x00, 0x04, 0x03,  //
        0x5B, 0x06, 0x00, 0x00, 0x04, 0x01,                                                  // standard default
        0x5B, 0x06, 0x01, 0x00, 0x04, 0x01,                                                  // manufacturing
        0x29, 0x02}},
      {"checkbox default off",
       "checkbox id = 2, prompt = STR_P, help = STR_H, varid = S[15];",
       {0x06, 0x8E, 0x2C, 0x01, 0x01, 0x02, 0x02, 0x00, 0x02, 0x01, 0x0F, 0x00, 0x00, 0x00,  //
        0x5B, 0x06, 0x00, 0x00, 0x04, 0x00, 0x5B, 0x06, 0x01, 0x00, 0x04, 0x00, 0x29, 0x02}},
      {"one-of of width 2 with a default option",
       "oneof id = 7, prompt = STR_P, help = STR_H, varid = S[2], width = 2;\n"
       "  option text = STR_O1, value = 0x0100;\n"
       "  option text = STR_O2, value = 3, flags = default;\n"
       "endoneof;",
       {0x05, 0x94, 0x2C, 0x01, 0x01, 0x02, 0x07, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01,  //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                  // unused range
        0x09, 0x08, 0x02, 0x02, 0x00, 0x01, 0x00, 0x01,                                      // option 0x0100
        0x09, 0x08, 0x03, 0x02, 0x30, 0x01, 0x03, 0x00,                                      // option 3, default
        0x5B, 0x07, 0x00, 0x00, 0x01, 0x03, 0x00, 0x5B, 0x07, 0x01, 0x00, 0x01, 0x03, 0x00, 0x29, 0x02}},
      {"numeric of width 2 without default",
       "numeric id = 134, prompt = STR_P, help = STR_H, varid = S[7], width = 2, minimum = 0, maximum = 23;",
       {0x07, 0x14, 0x2C, 0x01, 0x01, 0x02, 0x86, 0x00, 0x02, 0x01, 0x07, 0x00, 0x00, 0x11,  //
        0x00, 0x00, 0x17, 0x00, 0x00, 0x00}},
      {"numeric of width 1 with step and default",
       "numeric id = 9, prompt = 0, varid = S[0], minimum = 1, maximum = 200, step = 5, default = 10;",
       {0x07, 0x91, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x10, 0x01, 0xC8, 0x05,  //
        0x5B, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x5B, 0x06, 0x01, 0x00, 0x00, 0x0A, 0x29, 0x02}},
      {"numeric of width 4",
       "numeric id = 9, prompt = 0, varid = S[12], width = 4, minimum = 1, maximum = 0x01020304;",
       {0x07, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x02, 0x01, 0x0C, 0x00, 0x00, 0x12,  //
        0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"one-of of width 8",
       "oneof id = 7, prompt = STR_P, varid = S[8], width = 8;\n  option text = STR_O1, value = 0x0102030405060708;\nendoneof;",
       {0x05, 0xA6, 0x2C, 0x01, 0x00, 0x00, 0x07, 0x00, 0x02, 0x01, 0x08, 0x00, 0x00, 0x03,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // unused range
        0x09, 0x0E, 0x02, 0x02, 0x00, 0x03, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x29, 0x02}},
      {"action without configuration string",
       "action id = 8221, prompt = STR_P, help = STR_H, flags = callback;",
       {0x0C, 0x0D, 0x2C, 0x01, 0x01, 0x02, 0x1D, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0x04}},
      {"action with configuration string",
       "action id = 8221, prompt = STR_P, help = STR_H, config = STR_O1;",
       {0x0C, 0x0F, 0x2C, 0x01, 0x01, 0x02, 0x1D, 0x20, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x02, 0x02}},
      {"link to a form",
       "goto id = 1, form = 1, prompt = STR_P, help = STR_H, flags = callback | reset_required;",
       {0x0F, 0x0F, 0x2C, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x14, 0x01, 0x00}},
      {"date with default, stored in the browser's clock",
       "date id = 33, prompt = STR_P, help = STR_H, default = 2015/01/01;",
       {0x1A, 0x8E, 0x2C, 0x01, 0x01, 0x02, 0x21, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x10,  //
        0x5B, 0x09, 0x00, 0x00, 0x06, 0xDF, 0x07, 0x01, 0x01, 0x5B, 0x09, 0x01, 0x00, 0x06, 0xDF, 0x07, 0x01, 0x01,
        0x29, 0x02}},
      {"time without seconds, default 12:00",
       "time id = 34, prompt = STR_P, help = STR_H, flags = second_suppress, default = 12:00;",
       {0x1B, 0x8E, 0x2C, 0x01, 0x01, 0x02, 0x22, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x14,  //
        0x5B, 0x08, 0x00, 0x00, 0x05, 0x0C, 0x00, 0x00, 0x5B, 0x08, 0x01, 0x00, 0x05, 0x0C, 0x00, 0x00, 0x29, 0x02}},
      {"subtitle", "subtitle text = STR_P;", kSubtitle},
      {"text with a second text", "text prompt = STR_P, help = STR_H, text = STR_O1;",
       {0x03, 0x08, 0x2C, 0x01, 0x01, 0x02, 0x02, 0x02}},
      {"label through the extension GUID", "label 0x9519;",
       {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE,
        0x00, 0x19, 0x95}},
      // An expression of several op-codes: scope on its first, END after its last.
      {"suppress-if: or, not, equality with values, in postfix order",
       std::string(kFlags) + "suppressif S[1] == 2 or not question 16 == 0x0304;\n subtitle text = STR_P;\nendif;",
       Cat({kFlagBytes,
            {0x0A, 0x82, 0x12, 0x86, 0x10, 0x00, 0x02, 0x00, 0x12, 0x06, 0x10, 0x00, 0x04, 0x03, 0x17, 0x02, 0x16, 0x02,
             0x29, 0x02},
            kSubtitle,
            {0x29, 0x02}})},
      {"gray-out-if: and, equality of two questions, true",
       std::string(kFlags) + "grayoutif question 16 == S[2] and true;\n subtitle text = STR_P;\nendif;",
       Cat({kFlagBytes, {0x19, 0x82, 0x13, 0x86, 0x10, 0x00, 0x11, 0x00, 0x46, 0x02, 0x15, 0x02, 0x29, 0x02}, kSubtitle,
            {0x29, 0x02}})},
      {"disable-if: value list",
       std::string(kFlags) + "disableif question 16 in {1, 2, 0x300};\n subtitle text = STR_P;\nendif;",
       Cat({kFlagBytes,
            {0x1E, 0x82, 0x14, 0x0C, 0x10, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x03},
            kSubtitle,
            {0x29, 0x02}})},
      {"not-equal is not of equal; false; and binds tighter than or",
       std::string(kFlags) + "suppressif false or question 17 != 5 and S[1] = 1;\n subtitle text = STR_P;\nendif;",
       Cat({kFlagBytes,
            {0x0A, 0x82, 0x47, 0x82, 0x12, 0x06, 0x11, 0x00, 0x05, 0x00, 0x17, 0x02, 0x12, 0x06, 0x10, 0x00, 0x01, 0x00,
             0x15, 0x02, 0x16, 0x02, 0x29, 0x02},
            kSubtitle,
            {0x29, 0x02}})},
      {"nested scopes close innermost first",
       std::string(kFlags) + "suppressif true;\ngrayoutif true;\n subtitle text = STR_P;\nendif;\nendif;",
       Cat({kFlagBytes, {0x0A, 0x82, 0x46, 0x02, 0x19, 0x82, 0x46, 0x02}, kSubtitle, {0x29, 0x02, 0x29, 0x02}})},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run names every case that differs.
  for (const auto &c : cases) {
    EXPECT_EQ(Body(c.source), c.expected) << c.name;
  }
}

// Body cuts the header away, so this test compares a whole package instead. The two-byte values
// mostly have unequal bytes, such as 0x0304 and 0x0A0B, so that a swapped order shows.
TEST_F(FormsCompilerTest, FormSetHeaderEncodesAsTheIfrLayout) {
  const std::string src =
      "guid G = 01020304-0506-0708-090A-0B0C0D0E0F10;\n"
      "formset guid = G, title = STR_TITLE, help = STR_H,\n"
      "        classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC8, subclass = 0;\n"
      "  defaultstore id = 0;\n"
      "  defaultstore id = 1, name = STR_P;\n"
      "  varstore name = Ab, id = 0x0102, size = 0x0304, guid = G;\n"
      "  form id = 0x0A0B, title = STR_TITLE;\n"
      "  endform;\n"
      "endformset;\n";
  // The first three GUID fields are stored little-endian and the last eight bytes in written
  // order: 01020304-0506-0708 becomes 04 03 02 01, 06 05, 08 07, and then 09 0A follow unchanged.
  const Bytes g = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  // The GUID that marks the class, subclass and label extension op-codes. Each is 0x15 = 21 bytes:
  // 2 of header, 16 of GUID, 1 for the kind and 2 for the value.
  const Bytes ext = {0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE};
  // The form set op-code is 0xA7, scope plus 39 bytes: 2 of header, 16 of GUID, 5 for title, help
  // and flags, and 16 for the class GUID. The sizes add up to the package length: 4 + 39 + 21 + 21
  // + 6 + 6 + 25 + 6 + 2 + 2 = 132. A changed piece needs a new length in the first row too.
  const Bytes expected = Cat({
      {0x84, 0x00, 0x00, 0x02},  // form package, 132 bytes
      {0x0E, 0xA7}, g, {0x02, 0x00, 0x01, 0x02, 0x01},
      {0xD7, 0x91, 0x05, 0x94, 0x74, 0xBF, 0x56, 0x4A, 0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23},
      {0x5F, 0x15}, ext, {0x03, 0xC8, 0x00},  // class
      {0x5F, 0x15}, ext, {0x04, 0x00, 0x00},  // subclass
      {0x5C, 0x06, 0x00, 0x00, 0x00, 0x00},
      {0x5C, 0x06, 0x2C, 0x01, 0x01, 0x00},
      {0x24, 0x19}, g, {0x02, 0x01, 0x04, 0x03, 'A', 'b', 0x00},
      {0x01, 0x86, 0x0B, 0x0A, 0x02, 0x00, 0x29, 0x02},
      {0x29, 0x02},
  });
  Diagnostics diag;
  Bytes pkg;
  ASSERT_TRUE(Compile(src, pkg, diag)) << diag.Text();
  EXPECT_EQ(pkg, expected);
  // The prefix counts itself: 132 + 4 = 136, which is 0x88 in four little-endian bytes.
  Bytes prefixed = LengthPrefixed(pkg);
  EXPECT_EQ(Bytes(prefixed.begin(), prefixed.begin() + 4), (Bytes{0x88, 0x00, 0x00, 0x00}));
}

TEST(StringPackage, EncodesHeaderStringsSkipsAndEnd) {
  StringTable t;
  Diagnostics diag;
  ASSERT_TRUE(ParseStringsFile("x.strings",
                               "# comment\nlanguage \"en-US\"\n1 STR_A \"En\"\n\n3 STR_B \"A\\u00e9\"  # tail\n4 STR_C \"\"\n",
                               t, diag))
      << diag.Text();
  // The package length 0x49 is 73 bytes. The header ends at 0x34 = 52, after 12 fixed bytes, the
  // 32-byte window, the 2-byte language name and the 6-byte tag; the string blocks take the other
  // 21.
  Bytes expected = {0x49, 0x00, 0x00, 0x04, 0x34, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00};
  expected.resize(expected.size() + 32, 0);  // language window
  // Blocks carry no identifiers; a string's number follows from its place. The source jumps from 1
  // to 3, so a skip block with count 1 must stand between them, or STR_B would be read as string
  // 2. Text is two bytes a character with a two-byte terminator, so the empty string still takes
  // three bytes.
  Bytes rest = {0x01, 0x00, 'e',  'n',  '-',  'U',  'S',  0x00,                    // name string 1, tag
                0x14, 'E',  0x00, 'n',  0x00, 0x00, 0x00,                          // 1 "En"
                0x21, 0x01, 0x00,                                                  // skip 2
                0x14, 'A',  0x00, 0xE9, 0x00, 0x00, 0x00,                          // 3 "Aé"
                0x14, 0x00, 0x00,                                                  // 4 ""
                0x00};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(BuildStringPackage(t), expected);
}

TEST(StringPackage, TextDecodesUtf8AndEscapes) {
  StringTable t;
  Diagnostics diag;
  ASSERT_TRUE(ParseStringsFile("x.strings", "language \"ja-JA\"\n1 N \"\xE6\x97\xA5 \\\"q\\\" \\\\ \\n\"\n", t, diag))
      << diag.Text();
  EXPECT_EQ(t.entries[0].text, u"\u65E5 \"q\" \\ \n");
  EXPECT_EQ(t.language, "ja-JA");
}

// The message needs to be only a part of the diagnostic text, so a case can leave out wording that
// it does not test.
struct ErrorCase {
  const char *name;
  std::string body;
  int line;  // body line (1-based) named by the message
  const char *message;
};

TEST_F(FormsCompilerTest, ErrorsNameTheSourceLine) {
  const std::vector<ErrorCase> cases = {
      {"undefined varstore", "subtitle text = STR_P;\ncheckbox id = 1, prompt = STR_P, varid = Nope[0];", 2,
       "unknown varstore Nope"},
      {"offset past the store", "numeric id = 1, prompt = 0, varid = S[15], width = 2, minimum = 0, maximum = 1;", 1,
       "offset 15 with width 2 is past the end of varstore S (size 16)"},
      {"duplicate question id", "checkbox id = 5, prompt = STR_P, varid = S[0];\n\ncheckbox id = 5, prompt = STR_P, varid = S[1];",
       3, "duplicate question id 5 in this form set (first at main.forms:6)"},
      {"unknown string", "subtitle text = STR_P;\n  subtitle text = STR_NOPE;", 2, "unknown string STR_NOPE"},
      {"condition on an unknown question", "suppressif question 999 == 1;\nsubtitle text = STR_P;\nendif;", 1,
       "condition on unknown question 999"},
      {"condition on a byte no question stores", "suppressif S[3] == 1;\nsubtitle text = STR_P;\nendif;", 1,
       "condition on S[3], but no question of this form set stores there"},
      {"ambiguous byte", "checkbox id = 1, prompt = STR_P, varid = S[3];\ncheckbox id = 2, prompt = STR_P, varid = S[3];\n"
                         "grayoutif S[3] == 0;\nsubtitle text = STR_P;\nendif;",
       3, "questions 1, 2 store there"},
      {"link to a missing form", "goto id = 3, form = 77, prompt = STR_P;", 1, "goto to form 77"},
      {"default out of range", "numeric id = 1, prompt = 0, varid = S[0], minimum = 1, maximum = 9, default = 10;", 1,
       "default 10 is outside 1..9"},
      {"unknown attribute", "checkbox id = 1, prompt = STR_P, varid = S[0], colour = 3;", 1,
       "unknown attribute colour for checkbox"},
      {"missing attribute", "checkbox id = 1, varid = S[0];", 1, "checkbox needs prompt"},
      {"endif closing nothing", "subtitle text = STR_P;\nendif;", 2, "'endif' closes nothing"},
      {"missing endif", "suppressif true;\nsubtitle text = STR_P;\n", 1, "suppressif is not closed (missing 'endif;' before 'endform'"},
      {"syntax", "checkbox id = 1 prompt = STR_P;", 1, "expected ',' or ';' after attribute id"},
      {"conditions nested too deeply", [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "suppressif true;\n";
         return s;
       }(), 65, "conditions nested deeper than 64"},
      {"two default options",
       "oneof id = 1, prompt = STR_P, varid = S[0];\noption text = STR_O1, value = 0, flags = default;\n"
       "option text = STR_O2, value = 1, flags = default;\nendoneof;",
       3, "second default option"},
      {"value wider than the question", "oneof id = 1, prompt = STR_P, varid = S[0];\noption text = STR_O1, value = 256;\nendoneof;",
       2, "value = 256 is out of range (at most 255)"},
  };
  for (const auto &c : cases) {
    std::string text = Error(c.body);
    std::string where = "main.forms:" + std::to_string(c.line + kHeadLines) + ":";
    EXPECT_NE(text.find(where), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
}

TEST_F(FormsCompilerTest, UnclosedFormNamesItsOpeningLine) {
  Diagnostics diag;
  Bytes pkg;
  EXPECT_FALSE(Compile(std::string(kHead) + "subtitle text = STR_P;\n", pkg, diag));
  EXPECT_NE(diag.Text().find("main.forms:5:3: error: form is not closed (missing 'endform;' before the end of the file)"),
            std::string::npos)
      << diag.Text();
  EXPECT_FALSE(Compile(std::string(kHead) + "subtitle text = STR_P;\nendformset;\n", pkg, diag));
  EXPECT_NE(diag.Text().find("main.forms:5:3: error: form is not closed (missing 'endform;' before 'endformset' at line 7)"),
            std::string::npos)
      << diag.Text();
}

TEST_F(FormsCompilerTest, ErrorInAnIncludedFileNamesThatFile) {
  files_["stores.inc"] = "varstore name = T, id = 9, size = 4, guid = 01020304-0506-0708-090A-0B0C0D0E0F10;\n"
                         "varstore name = T2, id = 9, size = 4, guid = NoSuchGuid;\n";
  // Replacing zero characters inserts the include before the form statement, where varstore
  // declarations belong. The search text starts with two blanks, so it does not match formset at
  // the start of kHead.
  std::string src = std::string(kHead).replace(std::string(kHead).find("  form"), 0, "include \"stores.inc\";\n");
  Diagnostics diag;
  Bytes pkg;
  EXPECT_FALSE(Compile(src + kTail, pkg, diag));
  EXPECT_NE(diag.Text().find("stores.inc:2:"), std::string::npos) << diag.Text();
  EXPECT_NE(diag.Text().find("unknown GUID name NoSuchGuid"), std::string::npos) << diag.Text();
}

TEST_F(FormsCompilerTest, IncludedFileContributesDeclarations) {
  files_["stores.inc"] = "varstore name = T, id = 9, size = 4, guid = 01020304-0506-0708-090A-0B0C0D0E0F10;\n";
  std::string head = kHead;
  head.replace(head.find("  form"), 0, "include \"stores.inc\";\n");
  Diagnostics diag;
  Bytes pkg;
  // T is declared only in the include, so the checkbox compiles only if that declaration reached
  // the main file. Offset 3 is the last byte of the 4-byte store.
  EXPECT_TRUE(Compile(head + "checkbox id = 1, prompt = STR_P, varid = T[3];\n" + kTail, pkg, diag)) << diag.Text();
}

TEST(StringsFile, ErrorsNameTheLine) {
  struct Case {
    const char *text;
    int line;
    const char *message;
  } cases[] = {
      {"language \"en-US\"\n2 A \"x\"\n2 B \"y\"\n", 3, "does not ascend"},
      {"language \"en-US\"\n1 A \"x\"\n2 A \"y\"\n", 3, "string name A used twice"},
      {"language \"en-US\"\n1 A \"bad \\t\"\n", 2, "unknown escape"},
      {"language \"en-US\"\n\n1 A \"open\n", 3, "unterminated text"},
      {"1 A \"x\"\n", 1, "expected language"},
      {"language \"en-US\"\n1 A \"\xF0\x9F\x98\x80\"\n", 2, "outside the UCS-2 range"},
      {"language \"en-US\"\n1 A \"\xC3\"\n", 2, "not valid UTF-8"},
      {"language \"en-US\"\n0 A \"x\"\n", 2, "1 to 65535"},
      {"language \"en-US\"\n1 A \"x\" y\n", 2, "unexpected text after the closing quote"},
  };
  for (const auto &c : cases) {
    // A new table and new diagnostics for each case keep an earlier message from satisfying a
    // later search.
    StringTable t;
    Diagnostics diag;
    EXPECT_FALSE(ParseStringsFile("f.strings", c.text, t, diag)) << c.text;
    std::string where = "f.strings:" + std::to_string(c.line) + ":";
    EXPECT_NE(diag.Text().find(where), std::string::npos) << diag.Text();
    EXPECT_NE(diag.Text().find(c.message), std::string::npos) << diag.Text();
  }
}

TEST(StringsFile, OtherLanguagesMatchTheReference) {
  StringTable en, de, bad;
  Diagnostics diag;
  ASSERT_TRUE(ParseStringsFile("en.strings", "language \"en-US\"\n1 A \"x\"\n2 B \"y\"\n3 C \"z\"\n", en, diag));
  // The German file leaves out string 2, which is allowed: a translation may have gaps, but it
  // must not rename or add identifiers.
  ASSERT_TRUE(ParseStringsFile("de.strings", "language \"de-DE\"\n1 A \"x\"\n3 C \"z\"\n", de, diag));
  ASSERT_TRUE(ParseStringsFile("xx.strings", "language \"xx\"\n1 A \"x\"\n2 C \"y\"\n4 D \"w\"\n", bad, diag));
  EXPECT_TRUE(CheckAgainstReference(en, de, diag)) << diag.Text();
  EXPECT_FALSE(CheckAgainstReference(en, bad, diag));
  EXPECT_NE(diag.Text().find("xx.strings:3: error: string identifier 2 is named C here but B"), std::string::npos)
      << diag.Text();
  EXPECT_NE(diag.Text().find("xx.strings:4: error: string identifier 4 is not in en.strings"), std::string::npos)
      << diag.Text();
}

}  // namespace
}  // namespace formsc
