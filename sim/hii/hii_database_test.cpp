// The simulated HII database on packages compiled by formsc: accepted and exported
// unchanged, malformed ones refused, and the string protocol over them.
#include "sim/hii/hii_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "camera/core/string_packages.h"
#include "common/globals.h"
#include "common/hii_packages.h"
#include "setup/core/forms/packages.h"
#include "sim/platform.h"
#include "uefi/protocol/device_path.h"
#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The same GUID as the form set in kForms, written there in its text form.
constexpr EFI_GUID kListGuid = {0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}};
// Lets a second list stand beside the first, since a list with the same GUID from the same driver
// is refused.
constexpr EFI_GUID kOtherGuid = {0xa0a3fec9, 0xfe9d, 0x4ce7, {0x8d, 0xb4, 0x9c, 0x54, 0xf3, 0xf1, 0x9e, 0x5a}};

// Tests rest on the gaps: id 5 is in neither table, so looking it up gives EFI_NOT_FOUND, and 6 is
// the highest id, so the next new string gets 7.
const char kEnglish[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Advanced\"\n"
    "3 STR_EMPTY \"\"\n"
    "4 STR_CAMERA \"Integrated Camera\"\n"
    "6 STR_ONLY \"English only\"\n";
// Ids 3 and 6 are left out, so a German lookup of 6 fails with EFI_INVALID_LANGUAGE while the
// English one has a text.
const char kGerman[] =
    "language \"de-DE\"\n"
    "1 STR_LANG \"Deutsch\"\n"
    "2 STR_TITLE \"Erweitert\"\n"
    "4 STR_CAMERA \"Integrierte Kamera\"\n";

// Nests a question list inside a condition inside a form, so the package has several scope levels
// to close. The malformed cases edit its first and last op-codes by position: the form set must
// stay first and its END last.
const char kForms[] =
    "guid V = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0,\n"
    "        classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC8, subclass = 0;\n"
    "  defaultstore id = 0;\n"
    "  defaultstore id = 1;\n"
    "  varstore name = CommonBuiltInDevsConfig, id = 34051, size = 4, guid = V;\n"
    "  varstore name = SetupMiscMemFlags, id = 14, size = 6, guid = V;\n"
    "  form id = 6, title = STR_TITLE;\n"
    "    label 0x0001;\n"
    "    label 0xFFFF;\n"
    "    suppressif SetupMiscMemFlags[0] == 0 or not question 136 in {1, 2};\n"
    "      checkbox id = 72, prompt = STR_CAMERA, help = STR_EMPTY, varid = CommonBuiltInDevsConfig[0], default = 1;\n"
    "      oneof id = 73, prompt = STR_CAMERA, varid = CommonBuiltInDevsConfig[2], width = 2;\n"
    "        option text = STR_ONLY, value = 1, flags = default;\n"
    "        option text = STR_LANG, value = 2;\n"
    "      endoneof;\n"
    "    endif;\n"
    "    date id = 33, prompt = STR_ONLY, default = 2015/01/01;\n"
    "    goto id = 1, form = 6, prompt = STR_TITLE, flags = callback;\n"
    "    disableif true;\n"
    "      numeric id = 136, prompt = 0, varid = SetupMiscMemFlags[0], minimum = 0, maximum = 255;\n"
    "    endif;\n"
    "  endform;\n"
    "endformset;\n";

// Compiles kForms into one form package, header included. The English table resolves the STR_
// names, so each name that kForms uses must be in kEnglish.
Bytes FormPackage() {
  formsc::StringTable en;
  formsc::Diagnostics diag;
  EXPECT_TRUE(formsc::ParseStringsFile("en-US.strings", kEnglish, en, diag)) << diag.Text();
  formsc::FormsOutput out;
  // Ignores the path it is asked for and hands back kForms, so no file on disk is read.
  formsc::FileReader reader = [](const std::string &, std::string &text) {
    text = kForms;
    return true;
  };
  EXPECT_TRUE(formsc::CompileForms("t.forms", reader, en, out, diag)) << diag.Text();
  return out.package;
}

// Goes through the same parser as a strings file, so the text must open with its language line. A
// parse error is reported but does not stop the caller.
Bytes StringPackage(const char *text) {
  formsc::StringTable t;
  formsc::Diagnostics diag;
  EXPECT_TRUE(formsc::ParseStringsFile("x.strings", text, t, diag)) << diag.Text();
  return formsc::BuildStringPackage(t);
}

// A package list: header, the packages, END.
Bytes MakeList(const EFI_GUID &guid, const std::vector<Bytes> &packages, bool withEnd = true) {
  // 16 bytes of GUID and 4 bytes of total length, which stay zero until the size is known.
  Bytes out(20, 0);
  std::memcpy(out.data(), &guid, 16);
  for (const auto &p : packages) out.insert(out.end(), p.begin(), p.end());
  // The END package is a bare header: length 4 in the low three bytes, type 0xDF in the fourth.
  if (withEnd) out.insert(out.end(), {0x04, 0x00, 0x00, 0xDF});
  // Counted after the last append, so the length covers header, packages and END. A single 4-byte
  // package with END gives 20 + 4 + 4 = 28, stored as 1C 00 00 00.
  uint32_t n = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(n >> (8 * i));
  return out;
}

// A view into the bytes, not a copy: the vector must outlive the use. A temporary list passed
// within one call expression lives until that call is done.
const EFI_HII_PACKAGE_LIST_HEADER *Header(const Bytes &b) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(b.data());
}

// Writes only the 24-bit little-endian length; the type in byte 3 keeps its value. A length of 300
// becomes 2C 01 00.
void SetLength(Bytes &pkg, size_t length) {
  pkg[0] = static_cast<uint8_t>(length), pkg[1] = static_cast<uint8_t>(length >> 8), pkg[2] = static_cast<uint8_t>(length >> 16);
}

// GoogleTest builds a new fixture for each test, so lists and string changes of one test do not
// reach the next.
class HiiDatabaseTest : public ::testing::Test {
 protected:
  HiiDatabaseTest() {
    // Must come before the lookups below, which expect to find both HII protocols on this
    // platform.
    db = &sim::HiiDatabase::Install(platform);
    EXPECT_EQ(platform.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&EfiHiiDatabaseProtocolGuid), nullptr,
                                                      reinterpret_cast<VOID **>(&hii)),
              EFI_SUCCESS);
    EXPECT_EQ(platform.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&EfiHiiStringProtocolGuid), nullptr,
                                                      reinterpret_cast<VOID **>(&str)),
              EFI_SUCCESS);
  }

  // Expects the list to be taken and prints the database's reason if it is not. The expectation
  // does not abort the test, so the handle returned after a refusal may be null.
  EFI_HII_HANDLE Add(const Bytes &list, EFI_HANDLE driver = nullptr) {
    EFI_HII_HANDLE h = nullptr;
    EXPECT_EQ(hii->NewPackageList(hii, Header(list), driver, &h), EFI_SUCCESS) << db->LastRefusal();
    return h;
  }

  // Asks twice: with size 0 the call must report the bytes needed, then it must fill a buffer of
  // exactly that size and leave the size as it was. A null handle exports every list.
  Bytes Export(EFI_HII_HANDLE h) {
    UINTN size = 0;
    EXPECT_EQ(hii->ExportPackageLists(hii, h, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(hii->ExportPackageLists(hii, h, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(out.data())),
              EFI_SUCCESS);
    EXPECT_EQ(size, out.size());
    return out;
  }

  std::u16string Get(EFI_HII_HANDLE h, const char *lang, EFI_STRING_ID id, EFI_STATUS expect = EFI_SUCCESS) {
    CHAR16 buf[128];
    // The size is in bytes, not characters: 256 for the 128 units of buf.
    UINTN size = sizeof buf;
    EXPECT_EQ(str->GetString(str, lang, h, id, buf, &size, nullptr), expect) << lang << " " << id;
    // After an expected failure buf holds no text to rely on, so an empty string is returned
    // instead.
    return expect == EFI_SUCCESS ? std::u16string(buf) : u"";
  }

  // Initialised before the constructor body runs, so the platform is ready when the database is
  // installed on it. The pointers below are borrowed and not freed here.
  sim::Platform platform;
  sim::HiiDatabase *db = nullptr;
  EFI_HII_DATABASE_PROTOCOL *hii = nullptr;
  EFI_HII_STRING_PROTOCOL *str = nullptr;
};

TEST_F(HiiDatabaseTest, AcceptsCompiledPackagesAndExportsThemUnchanged) {
  Bytes list = MakeList(kListGuid, {FormPackage(), StringPackage(kEnglish), StringPackage(kGerman)});
  // No device path is installed on this handle value, so no package is added to the list and the
  // export can equal the input byte for byte.
  EFI_HII_HANDLE h = Add(list, reinterpret_cast<EFI_HANDLE>(0x1234));
  EXPECT_EQ(Export(h), list);

  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(hii->GetPackageListHandle(hii, h, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, reinterpret_cast<EFI_HANDLE>(0x1234));

  // A second list; exporting everything gives both, back to back.
  Bytes strings = MakeList(kOtherGuid, {StringPackage(kEnglish)});
  EFI_HII_HANDLE h2 = Add(strings);
  // The lists are expected in the order they were added, each with its own header and END.
  Bytes both = list;
  both.insert(both.end(), strings.begin(), strings.end());
  EXPECT_EQ(Export(nullptr), both);
  EXPECT_EQ(hii->GetPackageListHandle(hii, h2, &driver), EFI_NOT_FOUND);  // no driver handle given
}

TEST_F(HiiDatabaseTest, DriverDevicePathJoinsTheListAsAPackage) {
  // Vendor node with the form-set GUID, then the end node: 24 bytes.
  Bytes path = {0x01, 0x04, 0x14, 0x00};
  // The node length 0x14 is 20: 4 bytes of node header and the 16 GUID bytes appended here.
  path.insert(path.end(), reinterpret_cast<const uint8_t *>(&kListGuid), reinterpret_cast<const uint8_t *>(&kListGuid) + 16);
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  EFI_HANDLE driver = platform.InstallProtocol(EfiDevicePathProtocolGuid, path.data());
  ASSERT_NE(driver, nullptr);
  Bytes form = FormPackage();
  EFI_HII_HANDLE h = Add(MakeList(kListGuid, {form}), driver);
  // Length 0x1C is 28, the 4-byte package header plus the 24 bytes of path; the type is 0x08.
  Bytes dpPackage = {0x1C, 0x00, 0x00, 0x08};
  dpPackage.insert(dpPackage.end(), path.begin(), path.end());
  // The added package comes after the caller's own and before END, and the list length grows with
  // it.
  EXPECT_EQ(Export(h), MakeList(kListGuid, {form, dpPackage}));
  EFI_HII_HANDLE found = nullptr;
  // Room for exactly one handle, so a second match would turn the success into a failure.
  UINTN length = sizeof found;
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &length, &found), EFI_SUCCESS);
  EXPECT_EQ(found, h);
}

// The setup packages of this build, when the build has produced them.
TEST_F(HiiDatabaseTest, AcceptsTheBuiltSetupPackages) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(PROJECT_BINARY_DIR) / "generated/setup/core/forms";
  auto read = [](const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  if (!fs::exists(dir / "strings.bin")) GTEST_SKIP() << "no setup packages built in " << dir;
  Bytes strings = read(dir / "strings.bin");
  // Guards the iterator arithmetic below, which drops the first 4 bytes of the file; what follows
  // goes into the list as package data.
  ASSERT_GE(strings.size(), 4u);
  Bytes stringPackages(strings.begin() + 4, strings.end());
  int n = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".bin" || entry.path().filename() == "strings.bin") continue;
    Bytes forms = read(entry.path());
    ASSERT_GE(forms.size(), 4u);
    Bytes package(forms.begin() + 4, forms.end());
    EFI_GUID guid = kListGuid;
    // A different last byte for each file, because all these lists share the null driver and a
    // repeated GUID would be refused.
    guid.Data4[7] = static_cast<uint8_t>(n++);
    Bytes list = MakeList(guid, {package, stringPackages});
    EFI_HII_HANDLE h = Add(list);
    EXPECT_EQ(Export(h), list) << entry.path();
  }
  // A directory with strings.bin but no form file would otherwise pass without a single list
  // checked.
  EXPECT_GT(n, 0);
}

TEST_F(HiiDatabaseTest, RefusesMalformedPackageLists) {
  // Refusals are expected here; they are still counted, as the last check of this test shows.
  platform.SetQuietFaults(true);
  Bytes form = FormPackage();
  // The reason is a fragment of the refusal text, so a case passes only if the intended check
  // fires and not an earlier one.
  struct Case {
    const char *name;
    Bytes list;
    const char *reason;
  };
  std::vector<Case> cases;
  {
    Bytes f = form;
    // Only the 4-byte END package follows, so 40 extra bytes reach past the end of the list.
    SetLength(f, f.size() + 40);  // package claims more than the list holds
    cases.push_back({"truncated package", MakeList(kListGuid, {f}), "does not fit"});
  }
  {
    Bytes f = form;
    // The package header takes 4 bytes, so index 4 is the first op-code and index 5 its length
    // byte: bit 7 opens a scope, the low seven bits are the length. 0x81 keeps the scope and gives
    // length 1.
    f[4 + 1] = 0x81;  // form set op-code length 1
    cases.push_back({"op-code length below its header", MakeList(kListGuid, {f}), "below its header"});
  }
  {
    Bytes f = form;
    // 20 is enough for the op-code header but short of the 23 fixed bytes of a form set.
    f[4 + 1] = 0x80 | 20;  // form set op-code shorter than its fixed layout
    cases.push_back({"op-code shorter than its layout", MakeList(kListGuid, {f}), "below its layout"});
  }
  {
    Bytes f(form.begin(), form.end() - 2);  // the form set's END dropped
    // With the length corrected the package is consistent apart from the missing END, so the check
    // gets through every op-code and finds one level still open.
    SetLength(f, f.size());
    cases.push_back({"scope left open", MakeList(kListGuid, {f}), "not closed"});
  }
  {
    Bytes f = form;
    // A bare END op-code, 0x29 with length 2, placed after the form set has already been closed.
    f.insert(f.end(), {0x29, 0x02});
    SetLength(f, f.size());
    cases.push_back({"end closing nothing", MakeList(kListGuid, {f}), "closes no scope"});
  }
  {
    Bytes f = form;
    // The final byte is the length byte of the closing END. 0x7F claims 127 bytes where 2 are
    // left, with the scope bit clear.
    f.back() = 0x7F;  // the last op-code claims to run past the package end
    cases.push_back({"op-code past the package end", MakeList(kListGuid, {f}), "past the package end"});
  }
  {
    Bytes s = StringPackage(kEnglish);
    s.pop_back();  // END block gone
    // Without this the package would claim a byte it lacks and be refused for its length instead.
    SetLength(s, s.size());
    cases.push_back({"string package without end block", MakeList(kListGuid, {s}), "no end block"});
  }
  {
    Bytes s = StringPackage(kEnglish);
    s[s.size() - 3] = 0x41;  // last string's terminator overwritten: runs into the END block and beyond
    // The text now reads on through 0x0041 and finds a single byte left, less than one UCS-2 unit.
    s[s.size() - 1] = 0x41;
    cases.push_back({"unterminated string", MakeList(kListGuid, {s}), "not terminated"});
  }
  // MakeList still writes a correct total length, so the missing END is the only fault.
  cases.push_back({"no end package", MakeList(kListGuid, {form}, false), "no end package"});
  {
    Bytes l = MakeList(kListGuid, {form});
    l.insert(l.end(), form.begin(), form.end());
    // The total must be raised to cover the appended package. With the old value the check would
    // stop at END and see nothing wrong.
    uint32_t n = static_cast<uint32_t>(l.size());
    for (int i = 0; i < 4; ++i) l[16 + i] = static_cast<uint8_t>(n >> (8 * i));
    cases.push_back({"data after the end package", l, "after the end package"});
  }
  // Just a header of length 4 with type 0x03, so nothing but the type can be at fault.
  cases.push_back({"unknown package type", MakeList(kListGuid, {{0x04, 0x00, 0x00, 0x03}}), "unknown package type"});
  for (const auto &c : cases) {
    EFI_HII_HANDLE h = nullptr;
    EXPECT_EQ(hii->NewPackageList(hii, Header(c.list), nullptr, &h), EFI_INVALID_PARAMETER) << c.name;
    // A refused list must leave nothing behind, so the count stays 0 through every case.
    EXPECT_EQ(db->ListCount(), 0u) << c.name;
    EXPECT_NE(db->LastRefusal().find(c.reason), std::string::npos) << c.name << ": " << db->LastRefusal();
  }
  // One fault per refused list, neither fewer nor more.
  EXPECT_EQ(platform.FaultCount("hii"), cases.size());
}

TEST_F(HiiDatabaseTest, ListsRemovesAndUpdates) {
  EFI_HII_HANDLE forms = Add(MakeList(kListGuid, {FormPackage(), StringPackage(kEnglish)}));
  EFI_HII_HANDLE strings = Add(MakeList(kOtherGuid, {StringPackage(kEnglish)}));

  EFI_HII_HANDLE found[4] = {};
  // Zero room and a null buffer ask for the size: one list has forms, so one handle's worth of
  // bytes comes back and is passed on to the next call.
  UINTN length = 0;
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_FORMS, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_FORMS, nullptr, &length, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], forms);
  // The call writes the bytes used back into length, so it is set to the full array again before
  // each new query.
  length = sizeof found;
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_STRINGS, nullptr, &length, found), EFI_SUCCESS);
  EXPECT_EQ(length, 2 * sizeof(EFI_HII_HANDLE));
  // Handles come in the order the lists were added, so the second list is at index 1.
  EXPECT_EQ(found[1], strings);
  length = sizeof found;
  // A search by the GUID package type needs a GUID to compare with; null is refused.
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &length, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_FONTS, nullptr, &length, found), EFI_NOT_FOUND);

  // The same GUID from the same driver again is refused.
  EFI_HII_HANDLE dup = nullptr;
  Bytes again = MakeList(kOtherGuid, {StringPackage(kEnglish)});
  EXPECT_EQ(hii->NewPackageList(hii, Header(again), nullptr, &dup), EFI_INVALID_PARAMETER);

  // Updating with a string package replaces every string package, keeps the form package.
  Bytes before = Export(forms);
  EXPECT_EQ(hii->UpdatePackageList(hii, forms, Header(MakeList(kListGuid, {StringPackage(kGerman)}))), EFI_SUCCESS);
  EXPECT_EQ(Get(forms, "de-DE", 4), u"Integrierte Kamera");
  // The update carried German only, so English has gone from this list and counts as an unknown
  // language.
  Get(forms, "en-US", 4, EFI_INVALID_LANGUAGE);
  Bytes after = Export(forms);
  Bytes formPkg = FormPackage();
  // The form package's bytes must appear in the export as one unbroken run, wherever they sit.
  EXPECT_TRUE(std::search(after.begin(), after.end(), formPkg.begin(), formPkg.end()) != after.end());
  EXPECT_NE(before, after);

  EXPECT_EQ(hii->RemovePackageList(hii, strings), EFI_SUCCESS);
  // A handle that has been removed is reported as not found, here and in the export below.
  EXPECT_EQ(hii->RemovePackageList(hii, strings), EFI_NOT_FOUND);
  UINTN size = 0;
  EXPECT_EQ(hii->ExportPackageLists(hii, strings, &size, nullptr), EFI_NOT_FOUND);
  // Only the forms list remains; the refused duplicate did not add to the count.
  EXPECT_EQ(db->ListCount(), 1u);
}

// Kept outside the fixture because the callback is a plain function without a context argument.
int notified = 0;
EFI_HII_HANDLE notifiedHandle = nullptr;
EFI_STATUS EFIAPI OnPackage(UINT8 type, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *pkg, EFI_HII_HANDLE h,
                            EFI_HII_DATABASE_NOTIFY_TYPE) {
  // Counts only when the type argument and the type in the package header agree.
  if (type == EFI_HII_PACKAGE_FORMS && pkg->Type == EFI_HII_PACKAGE_FORMS) ++notified;
  notifiedHandle = h;
  return EFI_SUCCESS;
}

TEST_F(HiiDatabaseTest, NotifiesNewFormPackages) {
  EFI_HANDLE reg = nullptr;
  // The counter outlives the fixture, so it is reset before use.
  notified = 0;
  ASSERT_EQ(hii->RegisterPackageNotify(hii, EFI_HII_PACKAGE_FORMS, nullptr, OnPackage, EFI_HII_DATABASE_NOTIFY_NEW_PACK,
                                       &reg),
            EFI_SUCCESS);
  EFI_HII_HANDLE h = Add(MakeList(kListGuid, {FormPackage(), StringPackage(kEnglish)}));
  // The count is already 1 when Add returns, and the string package in the same list did not raise
  // it.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(notifiedHandle, h);
  EXPECT_EQ(hii->UnregisterPackageNotify(hii, reg), EFI_SUCCESS);
  // Has a form package too, so an unchanged count shows that the registration is gone.
  Add(MakeList(kOtherGuid, {FormPackage()}));
  EXPECT_EQ(notified, 1);
}

TEST_F(HiiDatabaseTest, StringProtocolReadsAndChangesStrings) {
  Bytes list = MakeList(kListGuid, {FormPackage(), StringPackage(kEnglish), StringPackage(kGerman)});
  EFI_HII_HANDLE h = Add(list);
  EXPECT_EQ(Get(h, "en-US", 4), u"Integrated Camera");
  EXPECT_EQ(Get(h, "de-de", 4), u"Integrierte Kamera");  // tags compare without case
  Get(h, "de-DE", 6, EFI_INVALID_LANGUAGE);              // skipped in German only
  Get(h, "en-US", 5, EFI_NOT_FOUND);                     // in no language
  Get(h, "fr-FR", 4, EFI_INVALID_LANGUAGE);

  // Size negotiation: the size includes the terminating NUL.
  UINTN size = 0;
  EXPECT_EQ(str->GetString(str, "en-US", h, 4, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // 17 characters and the NUL make 18 units, 36 bytes.
  EXPECT_EQ(size, sizeof(u"Integrated Camera"));

  CHAR8 langs[32];
  // Too small on purpose: "en-US;de-DE" needs 11 characters and a NUL, so the call must answer 12,
  // which then serves as the size for the second try.
  UINTN langSize = 3;
  EXPECT_EQ(str->GetLanguages(str, h, langs, &langSize), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(langSize, sizeof("en-US;de-DE"));
  EXPECT_EQ(str->GetLanguages(str, h, langs, &langSize), EFI_SUCCESS);
  EXPECT_STREQ(langs, "en-US;de-DE");

  // A change lives in the database: the export now carries it.
  CHAR16 text[] = u"Camera";
  EXPECT_EQ(str->SetString(str, h, 4, "en-US", text, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(h, "en-US", 4), u"Camera");
  // SetString changes an existing string; it does not create the id 99.
  EXPECT_EQ(str->SetString(str, h, 99, "en-US", text, nullptr), EFI_NOT_FOUND);
  Bytes exported = Export(h);
  EXPECT_NE(exported, list);
  sim::Platform *p = &platform;
  (void)p;
  // The rebuilt list is still well-formed: it can be added again under another GUID.
  std::memcpy(exported.data(), &kOtherGuid, 16);
  EFI_HII_HANDLE copy = Add(exported);
  EXPECT_EQ(Get(copy, "en-US", 4), u"Camera");
  EXPECT_EQ(Get(copy, "de-DE", 4), u"Integrierte Kamera");

  // A new string gets the next identifier in every language.
  EFI_STRING_ID id = 0;
  CHAR16 fresh[] = u"New line";
  EXPECT_EQ(str->NewString(str, h, &id, "en-US", nullptr, fresh, nullptr), EFI_SUCCESS);
  // One past the highest id, 6; the unused id 5 is not filled.
  EXPECT_EQ(id, 7);
  EXPECT_EQ(Get(h, "de-DE", 7), u"New line");
}

// Empty means that no removal has been seen yet. The callback copies the bytes, so they can be
// compared after the list is gone.
Bytes removedStrings;
EFI_STATUS EFIAPI OnStringsRemoved(UINT8, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *pkg, EFI_HII_HANDLE,
                                   EFI_HII_DATABASE_NOTIFY_TYPE) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(pkg);
  // Keeps only the first package reported. The length is the 24-bit little-endian value in bytes 0
  // to 2, header included.
  if (removedStrings.empty()) removedStrings.assign(b, b + (b[0] | (b[1] << 8) | (b[2] << 16)));
  return EFI_SUCCESS;
}

// A string package is re-encoded only when its bytes are next read, not at every change.
// Whatever reads them (an export, the packages of a type, a removal notification) gets
// the encoding of the texts as they stand: the package formsc builds from those texts,
// as when every change re-encoded the package at once.
TEST_F(HiiDatabaseTest, ChangedStringsReadBackAsTheirFreshEncoding) {
  EFI_HII_HANDLE h = Add(MakeList(kListGuid, {FormPackage(), StringPackage(kEnglish), StringPackage(kGerman)}));
  // These two maps mirror what the database should hold. Each change goes to both, and the
  // expected packages are built afresh from the maps.
  std::map<uint16_t, std::string> en = {{1, "English"}, {2, "Advanced"}, {3, ""}, {4, "Integrated Camera"},
                                        {6, "English only"}};
  std::map<uint16_t, std::string> de = {{1, "Deutsch"}, {2, "Erweitert"}, {4, "Integrierte Kamera"}};
  // Writes the map out as a strings file in id order and compiles it. Symbol names such as S4 are
  // made up from the id.
  auto package = [](const char *tag, const std::map<uint16_t, std::string> &texts) {
    std::string file = std::string("language \"") + tag + "\"\n";
    for (const auto &[id, text] : texts) file += std::to_string(id) + " S" + std::to_string(id) + " \"" + text + "\"\n";
    return StringPackage(file.c_str());
  };
  auto set = [&](const char *tag, uint16_t id, const std::string &text) {
    // Widens one char to one UTF-16 unit, which is right for ASCII texts only.
    std::u16string wide(text.begin(), text.end());
    // A failed ASSERT leaves just this lambda, before the map is changed; the test itself goes on.
    ASSERT_EQ(str->SetString(str, h, id, tag, wide.data(), nullptr), EFI_SUCCESS);
    (std::string(tag) == "en-US" ? en : de)[id] = text;
  };
  auto expected = [&] { return MakeList(kListGuid, {FormPackage(), package("en-US", en), package("de-DE", de)}); };

  set("en-US", 4, "Camera");
  EXPECT_EQ(Export(h), expected());
  // Many changes between two reads, longer and shorter texts, both languages.
  for (int i = 0; i < 40; ++i) set(i % 2 ? "de-DE" : "en-US", static_cast<uint16_t>(1 + i % 4), std::string(i, 'x'));
  set("de-DE", 2, "Mehr");
  // The loop touched English ids 1 and 3 and German ids 2 and 4, which exist in their languages.
  // The last texts left are 36 to 39 characters long, and German 2 is then cut to four.
  EXPECT_EQ(Export(h), expected());
  EXPECT_EQ(Export(h), expected());  // a second read of unchanged packages

  EFI_STRING_ID id = 0;
  CHAR16 fresh[] = u"New line";
  ASSERT_EQ(str->NewString(str, h, &id, "en-US", nullptr, fresh, nullptr), EFI_SUCCESS);
  // NewString gives the text to every language of the list, so both maps take it under the
  // returned id.
  en[id] = de[id] = "New line";
  set("en-US", 6, "Only in English");
  // Reads the packages by type after the new string and one more change, without an export in
  // between.
  auto strings = db->PackagesOf(h, EFI_HII_PACKAGE_STRINGS);
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0], package("en-US", en));
  EXPECT_EQ(strings[1], package("de-DE", de));

  set("en-US", 3, "Last change");
  // OnStringsRemoved stores a package only while this is empty.
  removedStrings.clear();
  EFI_HANDLE reg = nullptr;
  ASSERT_EQ(hii->RegisterPackageNotify(hii, EFI_HII_PACKAGE_STRINGS, nullptr, OnStringsRemoved,
                                       EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &reg),
            EFI_SUCCESS);
  // No read has happened since id 3 changed, so the removal itself must deliver the new encoding.
  ASSERT_EQ(hii->RemovePackageList(hii, h), EFI_SUCCESS);
  // English is the first string package of the list, so it is the one captured.
  EXPECT_EQ(removedStrings, package("en-US", en));
  EXPECT_EQ(hii->UnregisterPackageNotify(hii, reg), EFI_SUCCESS);
}

}  // namespace

// The drivers' own packages, put together by the shared routine as the drivers do.
namespace {

TEST_F(HiiDatabaseTest, TakesTheDriversPackagesThroughAddStringPackages) {
  // AddStringPackages takes no system table, so this platform's table is bound before the first
  // call.
  BindSystemTable(platform.SystemTable());
  // The closing nullptr ends the package arguments, whose number differs between the two calls
  // here.
  EFI_HII_HANDLE setup = AddStringPackages(hii, &kListGuid, nullptr, setup::AdvancedFormPackage,
                                           setup::SetupStringPackages, nullptr);
  ASSERT_NE(setup, nullptr) << db->LastRefusal();
  EXPECT_EQ(Get(setup, "en-US", 1), u"English");
  EXPECT_EQ(Get(setup, "en-US", 1216), u"Yes");
  EFI_HII_HANDLE found = nullptr;
  UINTN length = sizeof found;
  EXPECT_EQ(hii->ListPackageLists(hii, EFI_HII_PACKAGE_FORMS, nullptr, &length, &found), EFI_SUCCESS);
  EXPECT_EQ(found, setup);

  EFI_HII_HANDLE cam = AddStringPackages(hii, &kOtherGuid, nullptr, camera::CameraStringPackages, nullptr);
  ASSERT_NE(cam, nullptr) << db->LastRefusal();
  CHAR8 langs[256];
  UINTN size = sizeof langs;
  ASSERT_EQ(str->GetLanguages(str, cam, langs, &size), EFI_SUCCESS);
  std::string all = langs;
  // Splits the list at semicolons. For "en-US;de-DE" the tags are at 0 to 5 and 6 to 11; start
  // then becomes 12, past the size 11, and the loop ends.
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find(';', start);
    // The last tag has no semicolon after it and runs to the end.
    if (end == std::string::npos) end = all.size();
    std::string tag = all.substr(start, end - start);
    EXPECT_FALSE(Get(cam, tag.c_str(), 2).empty()) << tag;  // the device name
    start = end + 1;
  }
}

}  // namespace

// The browser, the routing and drivers share the database's reading of a form package:
// it must be what the reader makes of the bytes, made once per package, and a package
// that an update replaces must be read afresh.
TEST_F(HiiDatabaseTest, FormSetsAreTheReadersSetsOncePerPackage) {
  Bytes forms = FormPackage();
  // A reading made without the database, used as the reference for both of its readings below.
  std::vector<formsdump::FormSet> direct;
  std::string error;
  ASSERT_TRUE(formsdump::ReadFormPackage(forms.data(), forms.size(), direct, error)) << error;
  ASSERT_EQ(direct.size(), 1u);
  // Compares the parts by count, name, size and id. The ASSERTs on the counts return from the
  // lambda before an index could run past a shorter vector.
  auto same = [&](const formsdump::FormSet &s) {
    EXPECT_EQ(s.guid, direct[0].guid);
    ASSERT_EQ(s.varStores.size(), direct[0].varStores.size());
    for (size_t i = 0; i < s.varStores.size(); ++i) {
      EXPECT_EQ(s.varStores[i].name, direct[0].varStores[i].name);
      EXPECT_EQ(s.varStores[i].id, direct[0].varStores[i].id);
      EXPECT_EQ(s.varStores[i].size, direct[0].varStores[i].size);
    }
    ASSERT_EQ(s.forms.size(), direct[0].forms.size());
    for (size_t i = 0; i < s.forms.size(); ++i) {
      EXPECT_EQ(s.forms[i].id, direct[0].forms[i].id);
      ASSERT_EQ(s.forms[i].items.size(), direct[0].forms[i].items.size());
      for (size_t k = 0; k < s.forms[i].items.size(); ++k) EXPECT_EQ(s.forms[i].items[k].id, direct[0].forms[i].items[k].id);
    }
  };

  EFI_HII_HANDLE h = Add(MakeList(kListGuid, {forms, StringPackage(kEnglish)}));
  auto read = db->FormSetsOf(h);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]->ok);
  ASSERT_EQ(read[0]->sets.size(), 1u);
  same(read[0]->sets[0]);
  EXPECT_EQ(db->FormSetsOf(h)[0], read[0]);  // read once

  // A string update keeps the form package and its reading; a forms update replaces both.
  EXPECT_EQ(hii->UpdatePackageList(hii, h, Header(MakeList(kListGuid, {StringPackage(kGerman)}))), EFI_SUCCESS);
  // Compares pointers: the same object must come back, not merely an equal one.
  EXPECT_EQ(db->FormSetsOf(h)[0], read[0]);
  EXPECT_EQ(hii->UpdatePackageList(hii, h, Header(MakeList(kListGuid, {forms}))), EFI_SUCCESS);
  auto fresh = db->FormSetsOf(h);
  ASSERT_EQ(fresh.size(), 1u);
  // The bytes are the same, so only the object can differ. The old reading is still held by read,
  // so its address cannot be reused for the new one.
  EXPECT_NE(fresh[0], read[0]);
  ASSERT_EQ(fresh[0]->sets.size(), 1u);
  same(fresh[0]->sets[0]);

  // A list without a form package gives an empty result, and so does a removed handle below.
  EXPECT_TRUE(db->FormSetsOf(Add(MakeList(kOtherGuid, {StringPackage(kEnglish)}))).empty());
  EXPECT_EQ(hii->RemovePackageList(hii, h), EFI_SUCCESS);
  EXPECT_TRUE(db->FormSetsOf(h).empty());
}

// A driver's own reading is taken only for the package of exactly the bytes it read.
TEST_F(HiiDatabaseTest, SharedFormsReadingNeedsTheSameBytes) {
  Bytes forms = FormPackage();
  // Filled by the test as a driver would do it; its address later shows whose reading the database
  // returns.
  auto mine = std::make_shared<sim::HiiDatabase::FormsRead>();
  std::string error;
  mine->ok = formsdump::ReadFormPackage(forms.data(), forms.size(), mine->sets, error);
  ASSERT_TRUE(mine->ok) << error;

  EFI_HII_HANDLE h = Add(MakeList(kListGuid, {forms}));
  Bytes other = forms;
  // Changes one bit and keeps the length, so a comparison of sizes alone would not notice.
  other.back() ^= 1;
  db->ShareFormsRead(h, other.data(), other.size(), mine);
  // The right bytes but one too few: a matching prefix is not enough.
  db->ShareFormsRead(h, forms.data(), forms.size() - 1, mine);
  EXPECT_NE(db->FormSetsOf(h)[0], mine);  // read by the database itself

  EFI_HII_HANDLE h2 = Add(MakeList(kOtherGuid, {forms}));
  // Offered before anything asks for the forms of h2, so the database has no reading of its own
  // yet.
  db->ShareFormsRead(h2, forms.data(), forms.size(), mine);
  EXPECT_EQ(db->FormSetsOf(h2)[0], mine);
}
