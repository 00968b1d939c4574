// The compiled setup form sets, read back by formsdump, against the expected listings kept in
// testdata/: every form, its insertion labels and its questions (identifier, kind, prompt,
// storage and width, range, options and default, flags, conditions), the varstores and the
// hidden flag questions. Also the page totals and the en-US strings at their fixed identifiers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "setup/core/forms/packages.h"
#include "tools/formsdump/form_printer.h"
#include "tools/formsdump/ifr_reader.h"

namespace {

struct FormListing {
  std::string heading;                 // form N "Title"
  std::vector<std::string> questions;  // question lines in page order
  std::vector<std::string> labels;     // label lines in page order
  int subtitles = 0;
  int texts = 0;
};

struct FormSetListing {
  std::vector<std::string> header;  // formset, classguid, defaultstore and varstore lines
  std::vector<FormListing> forms;
};

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Reads the reverse tool's tree (or an expected listing in the same shape; '#' lines are
// comments there). Subtitles and text lines are only counted: their texts are ours to choose.
FormSetListing ParseListing(const std::string &text) {
  FormSetListing out;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (StartsWith(line, "formset ") || StartsWith(line, "classguid ") || StartsWith(line, "defaultstore ") ||
        StartsWith(line, "varstore ")) {
      out.header.push_back(line);
    } else if (StartsWith(line, "form ")) {
      out.forms.push_back(FormListing{line, {}, {}, 0, 0});
    } else if (out.forms.empty()) {
      out.header.push_back(line);
    } else if (StartsWith(line, "label ")) {
      out.forms.back().labels.push_back(line);
    } else if (line[0] >= '0' && line[0] <= '9') {
      out.forms.back().questions.push_back(line);
    } else if (StartsWith(line, "subtitle")) {
      out.forms.back().subtitles++;
    } else if (StartsWith(line, "text")) {
      out.forms.back().texts++;
    } else {
      ADD_FAILURE() << "unexpected line in listing: " << line;
    }
  }
  return out;
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads one compiled form package with the compiled string packages through the reverse
// tool's reader and prints it; prompts trimmed, the way the listings give them.
bool Dump(const std::string &name, const uint8_t *package, uint32_t size, std::string &output) {
  formsdump::Packages packages;
  std::string error;
  if (!formsdump::ReadPackages(setup::SetupStringPackages, setup::SetupStringPackagesSize, packages, error)) {
    ADD_FAILURE() << "string packages refused: " << error;
    return false;
  }
  if (!formsdump::ReadPackages(package, size, packages, error)) {
    ADD_FAILURE() << name << " refused: " << error;
    return false;
  }
  if (packages.formSets.size() != 1) {
    ADD_FAILURE() << name << " holds " << packages.formSets.size() << " form sets";
    return false;
  }
  formsdump::PrintOptions options;
  options.trim = true;
  output = formsdump::PrintFormSet(packages.formSets[0], packages.strings, options);
  return true;
}

struct FormSetCase {
  const char *name;  // file name without extension
  const uint8_t *package;
  const uint32_t *size;
};

const FormSetCase kFormSets[] = {
    {"uefi_drivers", setup::UefiDriversFormPackage, &setup::UefiDriversFormPackageSize},
    {"advanced", setup::AdvancedFormPackage, &setup::AdvancedFormPackageSize},
    {"security", setup::SecurityFormPackage, &setup::SecurityFormPackageSize},
    {"main", setup::MainFormPackage, &setup::MainFormPackageSize},
};

class FormSetListingTest : public testing::TestWithParam<FormSetCase> {};

TEST_P(FormSetListingTest, CompiledPackageReadsBackAsTheListing) {
  const FormSetCase &c = GetParam();
  std::string expected_text =
      ReadFile(std::string(PROJECT_SOURCE_DIR) + "/setup/core/forms/testdata/" + c.name + ".listing");
  ASSERT_FALSE(expected_text.empty()) << "missing testdata/" << c.name << ".listing";
  std::string dumped;
  ASSERT_TRUE(Dump(c.name, c.package, *c.size, dumped));
  FormSetListing expected = ParseListing(expected_text);
  FormSetListing actual = ParseListing(dumped);

  EXPECT_EQ(actual.header, expected.header);
  ASSERT_EQ(actual.forms.size(), expected.forms.size());
  for (size_t i = 0; i < expected.forms.size(); ++i) {
    const FormListing &e = expected.forms[i];
    const FormListing &a = actual.forms[i];
    SCOPED_TRACE(e.heading);
    EXPECT_EQ(a.heading, e.heading);
    ASSERT_EQ(a.questions.size(), e.questions.size());
    for (size_t q = 0; q < e.questions.size(); ++q) EXPECT_EQ(a.questions[q], e.questions[q]);
    EXPECT_EQ(a.labels, e.labels);
  }
}

INSTANTIATE_TEST_SUITE_P(SetupForms, FormSetListingTest, testing::ValuesIn(kFormSets),
                         [](const testing::TestParamInfo<FormSetCase> &info) { return std::string(info.param.name); });

// Totals of the four form sets together, as the pages are published: 45 forms, 329 visible
// questions by kind, 152 text lines, 165 subtitles, and the hidden flag questions.
TEST(SetupFormsTotals, PagesHoldThePublishedCounts) {
  std::map<std::string, int> kinds;
  int forms = 0, subtitles = 0, texts = 0;
  std::map<std::string, int> flags;
  for (const FormSetCase &c : kFormSets) {
    std::string dumped;
    ASSERT_TRUE(Dump(c.name, c.package, *c.size, dumped));
    FormSetListing l = ParseListing(dumped);
    forms += static_cast<int>(l.forms.size());
    for (const FormListing &f : l.forms) {
      subtitles += f.subtitles;
      texts += f.texts;
      for (const std::string &q : f.questions) {
        std::istringstream in(q);
        std::string id, kind, prompt;
        in >> id >> kind >> prompt;
        if (prompt == "\"\"")
          flags[c.name]++;
        else
          kinds[kind]++;
      }
    }
  }
  EXPECT_EQ(forms, 45);
  EXPECT_EQ(kinds["checkbox"], 161);
  EXPECT_EQ(kinds["one-of"], 56);
  EXPECT_EQ(kinds["action"], 54);
  EXPECT_EQ(kinds["link"], 50);
  EXPECT_EQ(kinds["numeric"], 6);
  EXPECT_EQ(kinds["date"], 1);
  EXPECT_EQ(kinds["time"], 1);
  EXPECT_EQ(texts, 152);
  EXPECT_EQ(subtitles, 165);
  EXPECT_EQ(flags["advanced"], 98);
  EXPECT_EQ(flags["security"], 44);
  EXPECT_EQ(flags["main"], 26);
  EXPECT_EQ(flags["uefi_drivers"], 0);
}

// A store declared in several form sets keeps its identifier, size and GUID; 135 stores in all.
TEST(SetupFormsTotals, VarstoresAgreeAcrossFormSets) {
  std::map<std::string, std::string> stores;  // name -> "id size guid"
  for (const FormSetCase &c : kFormSets) {
    std::string dumped;
    ASSERT_TRUE(Dump(c.name, c.package, *c.size, dumped));
    for (const std::string &h : ParseListing(dumped).header) {
      if (!StartsWith(h, "varstore ")) continue;
      std::istringstream in(h);
      std::string kw, id, name, size_kw, size, guid_kw, guid;
      in >> kw >> id >> name >> size_kw >> size >> guid_kw >> guid;
      std::string value = id + " " + size + " " + guid;
      auto [it, inserted] = stores.emplace(name, value);
      EXPECT_EQ(it->second, value) << name << " differs in " << c.name;
    }
  }
  EXPECT_EQ(stores.size(), 135u);
}

// The system-information lines of "Main" are text lines whose values are the strings that the
// setup-item table of the string locator names: the run-time filler finds each line through it.
TEST(SetupFormsMain, SystemInformationLinesShowTheSetupItemStrings) {
  // Item number -> string identifier, "Main" part of the setup-item table (items 10 and 11,
  // the chassis asset tag, have no line in the forms).
  std::map<int, uint16_t> items = {
      {1, 893},   {2, 943},   {3, 865},   {4, 894},   {5, 877},   {6, 875},   {7, 879},    {8, 895},
      {9, 873},   {12, 899},  {13, 900},  {14, 892},  {15, 979},  {16, 980},  {17, 981},   {18, 982},
      {19, 983},  {20, 867},  {21, 869},  {22, 871},  {24, 901},  {25, 902},  {26, 903},   {27, 881},
      {28, 905},  {29, 907},  {30, 908},  {31, 909},  {32, 910},  {33, 911},  {34, 1008},  {35, 1010},
      {36, 1001}, {37, 1003}, {38, 883},  {39, 941},  {40, 937},  {41, 939},  {42, 990},   {43, 991},
      {44, 884},  {45, 885},  {46, 887},  {47, 888},  {48, 996},  {49, 997},  {50, 993},   {51, 994},
      {52, 999},  {100, 823}, {101, 824}, {102, 825}, {103, 826}, {104, 827}, {105, 828},  {107, 1227},
      {108, 1030}, {109, 920}, {110, 918}, {120, 890}, {121, 891}, {122, 1005}, {125, 896}};
  formsdump::Packages packages;
  std::string error;
  ASSERT_TRUE(formsdump::ReadPackages(setup::MainFormPackage, setup::MainFormPackageSize, packages, error)) << error;
  ASSERT_EQ(packages.formSets.size(), 1u);
  std::vector<std::pair<uint16_t, uint16_t>> lines;  // prompt, value
  for (const formsdump::Form &f : packages.formSets[0].forms)
    for (const formsdump::Item &it : f.items)
      if (it.kind == formsdump::Item::Text) lines.emplace_back(it.prompt, it.text2);
  auto shown_as_value = [&](uint16_t id) {
    for (const auto &[prompt, value] : lines)
      if (value == id) return true;
    return false;
  };
  for (const auto &[item, id] : items) EXPECT_TRUE(shown_as_value(id)) << "item " << item << " string " << id;
  // Memory slots: the row of slot n of each array shows its locator (items 53 to 68) as the
  // prompt and its size (items 69 to 84) as the value, that is string 947 + 2k beside 946 + 2k.
  for (uint16_t k = 0; k < 16; ++k) {
    bool found = false;
    for (const auto &[prompt, value] : lines) found |= prompt == 947 + 2 * k && value == 946 + 2 * k;
    EXPECT_TRUE(found) << "memory slot row " << k;
  }
}

// ---- en-US string package

constexpr uint8_t kHiiPackageStrings = 0x04;
constexpr uint8_t kSibtEnd = 0x00;
constexpr uint8_t kSibtStringUcs2 = 0x14;
constexpr uint8_t kSibtSkip2 = 0x21;

struct StringPackage {
  std::string language;
  uint16_t language_name = 0;
  std::map<uint16_t, std::u16string> strings;
  int other_blocks = 0;
};

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Walks the length-prefixed array of string packages; every read stays inside its package.
std::vector<StringPackage> ReadStringPackages(const uint8_t *data, uint32_t size) {
  std::vector<StringPackage> out;
  if (size < 4 || Le32(data) != size) {
    ADD_FAILURE() << "bad length prefix";
    return out;
  }
  uint32_t pos = 4;
  while (pos + 4 <= size) {
    const uint8_t *pkg = data + pos;
    uint32_t len = pkg[0] | pkg[1] << 8 | pkg[2] << 16;
    if (len < 46 || pos + len > size || pkg[3] != kHiiPackageStrings) {
      ADD_FAILURE() << "bad string package at " << pos;
      return out;
    }
    StringPackage sp;
    uint32_t hdr = Le32(pkg + 4), info = Le32(pkg + 8);
    sp.language_name = Le16(pkg + 44);
    for (uint32_t i = 46; i < hdr && i < len && pkg[i] != 0; ++i) sp.language += static_cast<char>(pkg[i]);
    uint16_t id = 1;
    uint32_t b = info;
    bool ended = false;
    while (b < len && !ended) {
      uint8_t kind = pkg[b++];
      if (kind == kSibtEnd) {
        ended = true;
      } else if (kind == kSibtStringUcs2) {
        std::u16string s;
        while (b + 1 < len && Le16(pkg + b) != 0) {
          s += static_cast<char16_t>(Le16(pkg + b));
          b += 2;
        }
        b += 2;
        sp.strings[id++] = s;
      } else if (kind == kSibtSkip2 && b + 2 <= len) {
        id = static_cast<uint16_t>(id + Le16(pkg + b));
        b += 2;
        sp.other_blocks++;
      } else {
        ADD_FAILURE() << "unexpected block kind " << int(kind);
        return out;
      }
    }
    EXPECT_TRUE(ended) << "string package without end block";
    out.push_back(sp);
    pos += len;
  }
  EXPECT_EQ(pos, size);
  return out;
}

TEST(SetupStrings, EnglishPackageDefinesEveryIdentifier) {
  std::vector<StringPackage> packages = ReadStringPackages(setup::SetupStringPackages, setup::SetupStringPackagesSize);
  ASSERT_FALSE(packages.empty());
  const StringPackage &en = packages[0];
  EXPECT_EQ(en.language, "en-US");
  EXPECT_EQ(en.language_name, 1);
  EXPECT_EQ(en.other_blocks, 0) << "en-US skips no identifier";
  ASSERT_EQ(en.strings.size(), 1230u);
  EXPECT_EQ(en.strings.begin()->first, 1);
  EXPECT_EQ(en.strings.rbegin()->first, 1230);
}

// Texts that the question handlers, pop-ups and the setup-item table read at fixed identifiers.
TEST(SetupStrings, FixedIdentifiersHoldTheirTexts) {
  const std::pair<uint16_t, std::u16string> kFixed[] = {
      {1, u"English"},
      {750, u"Current Setting:"},
      {751, u"Press the space key followed by the enter key to clear current setting"},
      {755, u"Invalid Feature Byte - CRC failed"},
      {833, u"OK"},
      {866, u"Build ID"},
      {872, u"System Board CT Number"},
      {874, u"SKU Number"},
      {916, u"Product Name"},
      {925, u"Serial Number"},
      {978, u"Feature Byte"},
      {1022, u"Asset Tracking Number"},
      {1023, u"Ownership Tag"},
      {1024, u"Product Family"},
      {1037, u"BIOS Administrator Password"},
      {1038, u"POST Power-On Password"},
      {1040, u"Change BIOS Administrator Password"},
      {1042, u"Change POST Power-On Password"},
      {1043, u"Enter BIOS Administrator Password"},
      {1044, u"Enter POST Power-On Password"},
      {1045, u"Please re-enter your password to confirm"},
      {1046, u"Passwords are not the same, Please try again"},
      {1047, u"Passwords must contain characters.  Please try again."},
      {1048, u"Please type in your old password"},
      {1049, u"Please type in your new password"},
      {1050, u"Invalid Password"},
      {1051, u"Error : Doesn't meet the Password Policy requirements "},
      {1052, u"Please select another password that meets all of the following criteria "},
      {1053, u"Password Minimum Length "},
      {1054, u"Spaces are NOT allowed.                  "},
      {1055, u"BIOS Administrator Credentials"},
      {1056, u"Invalid Credentials"},
      {1186, u"Password Policies"},
      {1188, u"At least one symbol is required in Administrator and User passwords"},
      {1189, u"At least one number is required in Administrator and User passwords"},
      {1190, u"At least one upper case character is required in Administrator and User passwords"},
      {1191, u"At least one lower case character is required in Administrator and User passwords"},
      {1210, u"  Clear Password Jumper has been removed."},
      {1211, u"     Replace jumper to set a password."},
      {1212, u""},
      {1213, u"Clear Password Jumper Error"},
      {1214, u"Confirm"},
      {1215, u""},
      {1216, u"Yes"},
  };
  std::vector<StringPackage> packages = ReadStringPackages(setup::SetupStringPackages, setup::SetupStringPackagesSize);
  ASSERT_FALSE(packages.empty());
  const auto &en = packages[0].strings;
  for (const auto &[id, text] : kFixed) {
    auto it = en.find(id);
    ASSERT_NE(it, en.end()) << "string " << id;
    EXPECT_TRUE(it->second == text) << "string " << id << " differs";
  }
}

}  // namespace
