// The viewer's document on a form set made by formsc: expression trees, storage, defaults,
// strings per language, the variable dump, and texts that must not end the page's script.
#include "tools/formsview/page_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsview/page_writer.h"

namespace formsview {
namespace {

using Bytes = std::vector<uint8_t>;

// The leading numbers are string ids, and the tests expect them in the page data, so renumbering
// breaks the expected parts. Id 4 holds the markup that the script test looks for in escaped form,
// and nothing in kSource names id 7.
const char kEnglish[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Boot Options\"\n"
    "3 STR_FAST \" Fast Boot \"\n"
    "4 STR_DELAY \"Startup Delay </script><b>\"\n"
    "5 STR_0 \"0\"\n"
    "6 STR_5 \"5\"\n"
    "7 STR_UNUSED \"never shown\"\n";
// Ids 3 to 7 are left undefined, so the language test sees a smaller table than the English one.
const char kGerman[] =
    "language \"de-DE\"\n"
    "1 STR_LANG \"Deutsch\"\n"
    "2 STR_TITLE \"Startoptionen\"\n";

// Conditions name Flags bytes, but the page data speaks of question ids. Questions 136 and 137 are
// bound to Flags[0] and Flags[1], so Flags[0] == 0 is expected as ["=",136,0], even though both
// questions come after the conditions and sit under disableif true.
const char kSource[] =
    "guid V = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0;\n"
    "  defaultstore id = 0;\n"
    "  defaultstore id = 1;\n"
    "  varstore name = ZV_BootOptions, id = 6, size = 6, guid = V;\n"
    "  varstore name = Flags, id = 14, size = 6, guid = V;\n"
    "  form id = 2, title = STR_TITLE;\n"
    "    grayoutif Flags[0] == 0;\n"
    "      oneof id = 14, prompt = STR_DELAY, varid = ZV_BootOptions[3], flags = callback;\n"
    "        option text = STR_0, value = 0;\n"
    "        option text = STR_5, value = 1, flags = default;\n"
    "      endoneof;\n"
    "    endif;\n"
    "    suppressif not (Flags[1] == 1 or question 14 == 2) and Flags[0] == 0 or question 14 in {3, 4};\n"
    "      checkbox id = 12290, prompt = STR_FAST, varid = ZV_BootOptions[2], default = 1;\n"
    "    endif;\n"
    "    numeric id = 134, prompt = STR_FAST, varid = ZV_BootOptions[4], width = 2, minimum = 0, maximum = 23, default = 7;\n"
    "    goto id = 4, form = 2, prompt = STR_TITLE;\n"
    "    disableif true;\n"
    "      numeric id = 136, prompt = 0, varid = Flags[0], minimum = 0, maximum = 255;\n"
    "      numeric id = 137, prompt = 0, varid = Flags[1], minimum = 0, maximum = 255;\n"
    "    endif;\n"
    "  endform;\n"
    "endformset;\n";

// Compiles the texts above into packages and reads those back, with both ReadPackages calls
// filling the same p. The checks are EXPECT because ASSERT returns without a value, which a
// function returning Packages does not allow.
formsdump::Packages Read() {
  formsc::StringTable en, de;
  formsc::Diagnostics diag;
  EXPECT_TRUE(formsc::ParseStringsFile("en-US.strings", kEnglish, en, diag)) << diag.Text();
  EXPECT_TRUE(formsc::ParseStringsFile("de-DE.strings", kGerman, de, diag)) << diag.Text();
  formsc::FormsOutput out;
  // Hands back kSource whatever path is asked for, so no forms file has to exist on disk.
  formsc::FileReader reader = [](const std::string &, std::string &text) {
    text = kSource;
    return true;
  };
  EXPECT_TRUE(formsc::CompileForms("t.forms", reader, en, out, diag)) << diag.Text();
  Bytes strings = formsc::BuildStringPackage(en), german = formsc::BuildStringPackage(de);
  strings.insert(strings.end(), german.begin(), german.end());
  formsdump::Packages p;
  std::string error;
  EXPECT_TRUE(formsdump::ReadPackages(strings.data(), strings.size(), p, error)) << error;
  EXPECT_TRUE(formsdump::ReadPackages(out.package.data(), out.package.size(), p, error)) << error;
  return p;
}

// PageInput holds pointers, so p and dump must outlive the PageData call; a temporary from Read()
// lasts that long. Without a dump the name vars.txt is still set, yet the first test expects
// "dump":null.
std::string Document(const formsdump::Packages &p, const std::vector<DumpVariable> *dump = nullptr) {
  PageInput in;
  in.packages = &p;
  in.dump = dump;
  in.dumpName = "vars.txt";
  return PageData(in);
}

// Plain substring search, so an expected part must match key order and spacing exactly.
bool Has(const std::string &doc, const std::string &part) { return doc.find(part) != std::string::npos; }

TEST(FormsViewDocument, QuestionsCarryStorageDefaultsAndConditionTrees) {
  formsdump::Packages p = Read();
  std::string doc = Document(p);
  const std::string store = "ZV_BootOptions/FB3B9ECE-4ABA-4933-B49D-B4D67D892351";
  EXPECT_TRUE(Has(doc, "\"op\":\"one-of\",\"id\":14,\"st\":\"" + store + "\",\"off\":3,\"w\":1,\"def\":1")) << doc;
  // An option is a pair of string id and value: STR_5 has id 6 and value 1, giving [6,1].
  EXPECT_TRUE(Has(doc, "\"cb\":true,\"opts\":[[5,0],[6,1]]"));
  EXPECT_TRUE(Has(doc, "\"id\":134,\"st\":\"" + store + "\",\"off\":4,\"w\":2,\"min\":0,\"max\":23"));
  EXPECT_TRUE(Has(doc, "\"op\":\"link\",\"id\":4,\"to\":2"));
  // Conditions in the order met, each once; or-chains kept flat as the reader gives them.
  EXPECT_TRUE(Has(doc, "\"conds\":[{\"k\":\"grayout\",\"e\":[\"=\",136,0]},"
                       "{\"k\":\"suppress\",\"e\":[\"or\",[\"and\",[\"not\",[\"or\",[\"=\",137,1],[\"=\",14,2]]],"
                       "[\"=\",136,0]],[\"in\",14,[3,4]]]},{\"k\":\"disable\",\"e\":[\"true\"]}]"))
      << doc;
  // The source's default = 1 is expected under both def and mfg. The 1 in "c" is an index into
  // conds, counted from zero, and picks the suppress entry.
  EXPECT_TRUE(Has(doc, "\"id\":12290,\"st\":\"" + store + "\",\"off\":2,\"w\":1,\"def\":1,\"mfg\":1,\"c\":[1]"));
  EXPECT_TRUE(Has(doc, "\"Flags/FB3B9ECE-4ABA-4933-B49D-B4D67D892351\":{\"name\":\"Flags\",\"guid\":"
                       "\"FB3B9ECE-4ABA-4933-B49D-B4D67D892351\",\"size\":6}"));
  EXPECT_TRUE(Has(doc, "\"dump\":null"));
}

TEST(FormsViewDocument, StringsPerLanguageOnlyWhereUsed) {
  std::string doc = Document(Read());
  // The part stops inside the map, so entries after id 3 are not checked here. The spaces around
  // Fast Boot must survive, and id 1 gives the language name without appearing in "s".
  EXPECT_TRUE(Has(doc, "{\"tag\":\"en-US\",\"name\":\"English\",\"s\":{\"2\":\"Boot Options\",\"3\":\" Fast Boot \""));
  // A language leaves out what it does not define; the page falls back and flags it.
  EXPECT_TRUE(Has(doc, "{\"tag\":\"de-DE\",\"name\":\"Deutsch\",\"s\":{\"2\":\"Startoptionen\"}}"));
  EXPECT_FALSE(Has(doc, "never shown"));
}

TEST(FormsViewDocument, NoTextCanCloseThePageScript) {
  std::string page = WritePage(Document(Read()));
  size_t data = page.find("<script type=\"application/json\" id=\"setup-data\">");
  ASSERT_NE(data, std::string::npos);
  size_t end = page.find("</script>", data);
  std::string json = page.substr(data, end - data);
  EXPECT_TRUE(Has(json, "Startup Delay \\u003c/script\\u003e\\u003cb\\u003e")) << json;
  // The text begins with the '<' of its own opening tag, so the search starts at index 1.
  EXPECT_EQ(json.find('<', 1), std::string::npos);
  EXPECT_FALSE(Has(page, "http:") || Has(page, "https:") || Has(page, " src=")) << "the page loads nothing";
}

TEST(FormsViewDocument, VariableDumpSeedsTheStoresItNames) {
  // The name field takes four hex digits per character: 005a is Z, 0056 is V. The first data field
  // has twelve digits, which is six bytes, the size of the varstore.
  const std::string file =
      "sim-nv-variables 1\n"
      "# ZV_BootOptions, then a name no varstore can have\n"
      "fb3b9ece-4aba-4933-b49d-b4d67d892351 00000007 005a0056005f0042006f006f0074004f007000740069006f006e0073 "
      "000100070201\n"
      "fb3b9ece-4aba-4933-b49d-b4d67d892351 00000007 00e9 01\n";
  std::vector<DumpVariable> dump;
  std::string error;
  ASSERT_TRUE(ReadVariableDump(file, dump, error)) << error;
  // The second record, named with the single character 00e9, is dropped without failing the read.
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].name, "ZV_BootOptions");
  std::string doc = Document(Read(), &dump);
  EXPECT_TRUE(Has(doc, "\"dump\":\"vars.txt\""));
  // The dump writes its GUID in lower case and the store key is upper case, so the match has to
  // ignore case.
  EXPECT_TRUE(Has(doc, "\"size\":6,\"dump\":\"000100070201\"}"));

  // An empty file, a wrong first line, a GUID that is not hex, and data with an odd number of
  // digits.
  const char *broken[] = {"", "not a store\n", "sim-nv-variables 1\nzz 00000007 0041 00\n",
                          "sim-nv-variables 1\nfb3b9ece-4aba-4933-b49d-b4d67d892351 00000007 0041 0\n"};
  for (const char *text : broken) {
    std::vector<DumpVariable> none;
    EXPECT_FALSE(ReadVariableDump(text, none, error)) << text;
  }
}

}  // namespace
}  // namespace formsview
