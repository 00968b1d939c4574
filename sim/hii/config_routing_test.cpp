// The simulated configuration routing: the block conversions, routing of single and
// multi-strings to the driver that owns each store, ExportConfig, the catalogue of
// malformed strings (status, Progress, nothing written, nothing leaked), and the faults
// it records for drivers that put Progress in the wrong place.
#include "sim/hii/config_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/hii/testing/compile_forms.h"
#include "sim/hii/testing/config_access_driver.h"
#include "sim/hii/testing/malformed_config.h"
#include "sim/hii/testing/setup_form_sets.h"
#include "sim/platform.h"

namespace {

using sim::hiitest::ConfigAccessDriver;

// Both form texts below spell this same GUID for all three of their stores, so Var can find each
// variable with it. Changing it in one place only makes every lookup come back empty.
constexpr EFI_GUID kSetupGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};

const char kStrings[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Test\"\n"
    "3 STR_A \"A\"\n";

// The expected bytes in the tests rest on these defaults. In Alpha, byte 0 is the checkbox (1),
// byte 1 belongs to no question and stays 0, and bytes 2 and 3 hold 500, which is 0x01F4 and so is
// stored as F4 01. Beta's byte 0 takes the option flagged default (3), and its byte 1 has no
// question.
const char kForms[] =
    "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0;\n"
    "  defaultstore id = 0;\n"
    "  varstore name = Alpha, id = 1, size = 4, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  varstore name = Beta, id = 2, size = 2, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  form id = 1, title = STR_TITLE;\n"
    "    checkbox id = 10, prompt = STR_A, varid = Alpha[0], default = 1;\n"
    "    numeric id = 11, prompt = STR_A, varid = Alpha[2], width = 2, minimum = 0, maximum = 1000, default = 500;\n"
    "    oneof id = 12, prompt = STR_A, varid = Beta[0];\n"
    "      option text = STR_A, value = 3, flags = default;\n"
    "      option text = STR_A, value = 4;\n"
    "    endoneof;\n"
    "  endform;\n"
    "endformset;\n";

// Gamma carries the same GUID as Alpha and Beta, so the GUID alone cannot tell which driver owns a
// store; the name and path have to. Two of its three bytes have no question and stay 0.
const char kOtherForms[] =
    "formset guid = 4D2B0B66-3C1E-4115-B810-30EF8669EB08, title = STR_TITLE, help = 0;\n"
    "  defaultstore id = 0;\n"
    "  varstore name = Gamma, id = 1, size = 3, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  form id = 1, title = STR_TITLE;\n"
    "    numeric id = 20, prompt = STR_A, varid = Gamma[0], width = 1, minimum = 0, maximum = 255, default = 7;\n"
    "  endform;\n"
    "endformset;\n";

std::u16string A(const char *s) { return sim::ConfigAscii(s); }

// A missing variable gives an empty vector, so a comparison with expected bytes fails as an
// ordinary test failure instead of dereferencing null.
std::vector<uint8_t> Var(sim::Platform &p, const char16_t *name) {
  auto v = p.variables().Find(name, kSetupGuid);
  return v ? v->data : std::vector<uint8_t>{};
}

// A BlockToConfig case: the request after the header, and what the routing answers.
struct BlockRow {
  const char *name;
  const char *request;
  EFI_STATUS status;
  // Counted from the end of the header, not from the start of the string, so rows do not depend on
  // how long the header is.
  ptrdiff_t progress;  // -1: at the end
  // Null means that no string may come back; an empty text means that the header alone must come
  // back.
  const char *config;
};

class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest() {
    routing = &sim::ConfigRouting::Install(platform);
    proto = routing->Protocol();
    auto f = sim::hiitest::CompileForms(kForms, kStrings);
    auto g = sim::hiitest::CompileForms(kOtherForms, kStrings);
    // The order of creation matters: the store list is expected to hold this driver's Alpha and
    // Beta before the other driver's Gamma, and the ExportConfig text follows the same order.
    one = std::make_unique<ConfigAccessDriver>(platform, f.forms, f.strings, 1);
    two = std::make_unique<ConfigAccessDriver>(platform, g.forms, g.strings, 2);
  }

  struct Result {
    EFI_STATUS status;
    ptrdiff_t progress;  // -1: NULL
    std::u16string text;
  };
  // Progress points into the request, so it is turned into an offset while the request is still
  // alive. An offset equal to the request's length means that the whole string was consumed.
  Result Extract(const std::u16string &request) {
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS st = proto->ExtractConfig(proto, const_cast<CHAR16 *>(request.c_str()), &progress, &results);
    // The result is copied before the pool buffer is freed, which lets callers compare the text
    // and still expect no outstanding allocations.
    Result r{st, progress ? progress - request.c_str() : -1, results ? std::u16string(results) : u""};
    if (results) platform.BootServices()->FreePool(results);
    // A failed call must leave no result string behind; every test that goes through this helper
    // checks that as well.
    if (st != EFI_SUCCESS) EXPECT_EQ(results, nullptr);
    return r;
  }
  Result Route(const std::u16string &config) {
    EFI_STRING progress = nullptr;
    EFI_STATUS st = proto->RouteConfig(proto, const_cast<CHAR16 *>(config.c_str()), &progress);
    return {st, progress ? progress - config.c_str() : -1, u""};
  }
  // Builds the request from header and row, then checks status, Progress and the returned text.
  // The response is expected to repeat the header unchanged, so only the part after it is listed
  // in the row.
  void ExpectBlockToConfig(const std::u16string &header, const BlockRow &row, const UINT8 *block, UINTN size) {
    SCOPED_TRACE(row.name);
    std::u16string request = header + sim::ConfigAscii(row.request);
    EFI_STRING config = nullptr, progress = nullptr;
    EXPECT_EQ(proto->BlockToConfig(proto, request.data(), block, size, &config, &progress), row.status);
    EXPECT_EQ(progress - request.c_str(), row.progress < 0 ? static_cast<ptrdiff_t>(request.size())
                                                           : static_cast<ptrdiff_t>(header.size() + row.progress));
    if (row.config) {
      // ASSERT leaves only this helper, not the test that called it, so the remaining rows still
      // run.
      ASSERT_NE(config, nullptr);
      EXPECT_EQ(std::u16string(config), header + sim::ConfigAscii(row.config));
      platform.BootServices()->FreePool(config);
    } else {
      EXPECT_EQ(config, nullptr);
    }
  }
  // Works for either driver: the one without an Alpha store gives an empty header for it, and
  // Gamma is used instead. What is returned is the run of hex digits after "&PATH=", up to the end
  // of the header.
  std::u16string Path(const ConfigAccessDriver &d) {
    std::u16string h = d.Header("Alpha").empty() ? d.Header("Gamma") : d.Header("Alpha");
    return h.substr(h.find(u"&PATH=") + 6);
  }

  // Declared before the drivers because members are destroyed in reverse order: the drivers, which
  // were built on this platform, must go first.
  sim::Platform platform;
  sim::ConfigRouting *routing = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *proto = nullptr;
  std::unique_ptr<ConfigAccessDriver> one, two;
};

TEST_F(RoutingTest, StoresComeFromTheFormsOfListsWithADevicePath) {
  auto stores = routing->Stores();
  ASSERT_EQ(stores.size(), 3u);
  EXPECT_EQ(stores[0].name, u"Alpha");
  EXPECT_EQ(stores[0].size, 4);
  EXPECT_EQ(stores[0].driver, one->handle());
  EXPECT_EQ(stores[2].name, u"Gamma");
  EXPECT_EQ(stores[2].path, two->path());
  // The drivers created their variables from the forms' defaults: 1, 500, 3 and 7.
  EXPECT_EQ(Var(platform, u"Alpha"), (std::vector<uint8_t>{1, 0, 0xF4, 0x01}));
  EXPECT_EQ(Var(platform, u"Beta"), (std::vector<uint8_t>{3, 0}));
  EXPECT_EQ(Var(platform, u"Gamma"), (std::vector<uint8_t>{7, 0, 0}));
}

// The request goes from the first driver to the second and back to the first, so the answer has to
// follow the order of the request and not be grouped by driver. The long OFFSET checks that
// leading zeros are free beyond 16 digits and that the number is echoed as it was written.
TEST_F(RoutingTest, ExtractsAMultiRequestFromTwoDrivers) {
  std::u16string request = one->Header("Alpha") + A("&OFFSET=2&WIDTH=2") + u"&" + two->Header("Gamma") +
                           A("&OFFSET=0&WIDTH=1&OFFSET=0000000000000000001&WIDTH=2") + u"&" + one->Header("Beta");
  Result r = Extract(request);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.progress, static_cast<ptrdiff_t>(request.size()));
  // VALUE is the block as a little-endian number; a bare header returns the whole store.
  EXPECT_EQ(r.text, one->Header("Alpha") + A("&OFFSET=2&WIDTH=2&VALUE=01f4&") + two->Header("Gamma") +
                        A("&OFFSET=0&WIDTH=1&VALUE=07&OFFSET=0000000000000000001&WIDTH=2&VALUE=0000&") +
                        one->Header("Beta") + A("&OFFSET=0&WIDTH=0002&VALUE=0003"));
  // Alpha and Beta belong to the same driver, yet each header in the multi-string is a call of its
  // own.
  ASSERT_EQ(one->extracts.size(), 2u);
  EXPECT_EQ(one->extracts[0], one->Header("Alpha") + A("&OFFSET=2&WIDTH=2"));  // each driver gets its request alone
  EXPECT_TRUE(platform.Faults().empty());
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u) << platform.memory().LeakReport();
}

TEST_F(RoutingTest, HeadersAreReadInEitherCase) {
  std::u16string h = one->Header("Alpha");
  // Only hex digits can fall in this range, since the keywords GUID, NAME and PATH are already
  // upper case. The header then names the same store in different characters, so a plain text
  // comparison of headers would not find it.
  for (auto &c : h)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  Result r = Extract(h + A("&OFFSET=0&WIDTH=1"));
  EXPECT_EQ(r.status, EFI_SUCCESS);
}

// 03E8 is 1000, the numeric's maximum, and lands in the store as E8 03. Gamma is sent the value it
// already holds, so its driver must see the call but write nothing.
TEST_F(RoutingTest, RoutesAMultiResponseAndWritesOnlyWhatChanged) {
  std::u16string config = one->Header("Alpha") + A("&OFFSET=2&WIDTH=2&VALUE=03E8") + u"&" + two->Header("Gamma") +
                          A("&OFFSET=0&WIDTH=1&VALUE=07");
  Result r = Route(config);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.progress, static_cast<ptrdiff_t>(config.size()));
  EXPECT_EQ(Var(platform, u"Alpha"), (std::vector<uint8_t>{1, 0, 0xE8, 0x03}));
  EXPECT_EQ(one->written, std::vector<std::u16string>{u"Alpha"});
  EXPECT_EQ(two->routes.size(), 1u);
  EXPECT_TRUE(two->written.empty());  // Gamma held 7 already
}

TEST_F(RoutingTest, EmbeddedNulEndsTheString) {
  std::u16string config = one->Header("Beta") + A("&OFFSET=0&WIDTH=1&VALUE=04");
  // The NUL is pushed separately because ConfigAscii stops at the first NUL of its argument and
  // could not carry one. The text after it has a VALUE that is not hex, so reading on would turn
  // success into an error.
  config.push_back(u'\0');
  config += A("&OFFSET=1&WIDTH=1&VALUE=zz");
  EFI_STRING progress = nullptr;
  EXPECT_EQ(proto->RouteConfig(proto, config.data(), &progress), EFI_SUCCESS);
  // Progress must stand on the embedded NUL, not at the end of the std::u16string, which is
  // longer.
  EXPECT_EQ(*progress, 0);
  EXPECT_EQ(Var(platform, u"Beta"), (std::vector<uint8_t>{4, 0}));
}

TEST_F(RoutingTest, NullArguments) {
  // Starts as a non-null dummy so that the check below proves the call set Progress to null and
  // did not merely leave it alone.
  EFI_STRING progress = reinterpret_cast<EFI_STRING>(1), results = nullptr;
  EXPECT_EQ(proto->ExtractConfig(proto, nullptr, &progress, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, nullptr);
  std::u16string h = one->Header("Beta");
  EXPECT_EQ(proto->ExtractConfig(proto, h.data(), nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto->ExtractConfig(proto, h.data(), &progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto->RouteConfig(proto, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto->RouteConfig(proto, h.data(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto->ExportConfig(proto, nullptr), EFI_INVALID_PARAMETER);
  UINT8 block[4] = {};
  UINTN size = sizeof block;
  EXPECT_EQ(proto->BlockToConfig(proto, h.data(), nullptr, 4, &results, &progress), EFI_INVALID_PARAMETER);
  // With a valid string but no block, Progress goes to the start of the string, unlike the null
  // string above, where there is nothing to point into.
  EXPECT_EQ(progress, h.data());
  EXPECT_EQ(proto->ConfigToBlock(proto, h.data(), block, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto->ConfigToBlock(proto, nullptr, block, &size, &progress), EFI_INVALID_PARAMETER);
}

// Every malformed string gets its defined status and Progress from the routing, nothing
// is written, nothing leaks, and no fault is recorded against the driver.
TEST_F(RoutingTest, MalformedStringsThroughRouting) {
  std::u16string other = Path(*two);
  // One byte of the path is changed, so its length stays even and it still parses; it just matches
  // no driver. The eight digits after it, the size of a device path's four-byte end node, are
  // kept.
  other.replace(other.size() - 10, 2, u"77");  // a device nobody has
  size_t count = 0;
  for (bool response : {false, true}) {
    for (const auto &row : sim::hiitest::MalformedConfigCatalogue(one->Header("Alpha"), other, 4, response)) {
      SCOPED_TRACE((response ? "RouteConfig: " : "ExtractConfig: ") + row.name);
      // The variables and the live allocation count are taken anew for each row, so a stray write
      // or a leak is reported against the row that caused it and not against all the later ones.
      auto vars = platform.variables().All();
      size_t live = platform.memory().OutstandingCount();
      Result r = response ? Route(row.text) : Extract(row.text);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.progress, static_cast<ptrdiff_t>(row.progress));
      EXPECT_EQ(platform.variables().All().size(), vars.size());
      for (size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(platform.variables().All()[i].data, vars[i].data);
      EXPECT_EQ(platform.memory().OutstandingCount(), live) << platform.memory().LeakReport();
      ++count;
    }
  }
  EXPECT_TRUE(one->written.empty());
  EXPECT_TRUE(platform.Faults().empty());
  // Guards against the loops passing because the catalogue came back empty or much shorter than
  // expected.
  EXPECT_GE(count, 100u);
}

// The catalogue also describes what a conforming driver answers when called directly.
TEST_F(RoutingTest, MalformedStringsStraightToTheTestDriver) {
  std::u16string other = Path(*two);
  other.replace(other.size() - 10, 2, u"77");
  EFI_HII_CONFIG_ACCESS_PROTOCOL *a = one->access();
  for (bool response : {false, true}) {
    for (const auto &row : sim::hiitest::MalformedConfigCatalogue(one->Header("Alpha"), other, 4, response)) {
      // These rows are answered by the routing itself, so a driver called directly is not held to
      // them.
      if (row.routingOnly) continue;
      SCOPED_TRACE(row.name);
      // Reset for each row. RouteConfig has no results argument, so for responses the null check
      // below holds trivially; it has force only for ExtractConfig.
      EFI_STRING progress = nullptr, results = nullptr;
      EFI_STATUS st = response ? a->RouteConfig(a, const_cast<CHAR16 *>(row.text.c_str()), &progress)
                               : a->ExtractConfig(a, const_cast<CHAR16 *>(row.text.c_str()), &progress, &results);
      EXPECT_EQ(st, row.status);
      EXPECT_EQ(progress - row.text.c_str(), static_cast<ptrdiff_t>(row.progress));
      EXPECT_EQ(results, nullptr);
    }
  }
  EXPECT_TRUE(one->written.empty());
}

TEST_F(RoutingTest, ADriverAnsweringSuccessWithProgressShortOfTheEndIsAFault) {
  platform.SetQuietFaults(true);
  // The driver now reports Progress one character before the end while still answering success.
  one->progressShortBy = 1;
  std::u16string request = one->Header("Beta") + A("&OFFSET=0&WIDTH=1");
  // The caller still gets success: the routing records the driver's mistake on the side and does
  // not turn it into an error status.
  EXPECT_EQ(Extract(request).status, EFI_SUCCESS);
  EXPECT_EQ(Route(one->Header("Beta") + A("&OFFSET=0&WIDTH=1&VALUE=03")).status, EFI_SUCCESS);
  // ASSERT, because the lines below index both entries. The platform's own count for "hii-routing"
  // must agree with the routing's list.
  ASSERT_EQ(routing->Faults().size(), 2u);
  EXPECT_EQ(routing->Faults()[0].call, "ExtractConfig");
  EXPECT_EQ(routing->Faults()[0].driver, one->handle());
  EXPECT_NE(routing->Faults()[0].detail.find("not at the end"), std::string::npos) << routing->Faults()[0].detail;
  EXPECT_EQ(routing->Faults()[1].call, "RouteConfig");
  EXPECT_EQ(platform.FaultCount("hii-routing"), 2u);
}

TEST_F(RoutingTest, ExportConfigGivesEveryStoreWhole) {
  EFI_STRING results = nullptr;
  ASSERT_EQ(proto->ExportConfig(proto, &results), EFI_SUCCESS);
  std::u16string text(results);
  platform.BootServices()->FreePool(results);
  // VALUE runs from the last byte to the first: Alpha's 01 00 F4 01 becomes 01f40001, and Gamma's
  // 07 00 00 becomes 000007. WIDTH is padded to four digits, while OFFSET is a single 0.
  EXPECT_EQ(text, one->Header("Alpha") + A("&OFFSET=0&WIDTH=0004&VALUE=01f40001&") + one->Header("Beta") +
                      A("&OFFSET=0&WIDTH=0002&VALUE=0003&") + two->Header("Gamma") + A("&OFFSET=0&WIDTH=0003&VALUE=000007"));
  // A store whose variable is gone is left out.
  platform.variables().Erase(u"Beta", kSetupGuid);
  ASSERT_EQ(proto->ExportConfig(proto, &results), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(results).find(one->Header("Beta")), std::u16string::npos);
  platform.BootServices()->FreePool(results);
}

TEST_F(RoutingTest, ExportConfigOverTheSetupFormSets) {
  // These form sets join the two drivers of the fixture on the same platform, so the store count
  // compared below covers both groups.
  sim::hiitest::SetupFormSets sets(platform);
  EFI_STRING results = nullptr;
  ASSERT_EQ(proto->ExportConfig(proto, &results), EFI_SUCCESS);
  std::u16string text(results);
  platform.BootServices()->FreePool(results);
  size_t headers = 0;
  // The first header has no '&' before it, so the first search leaves it out; later ones need it.
  // Names and paths are hex digits and cannot contain the keyword, so each hit is one header.
  for (size_t at = text.find(u"GUID="); at != std::u16string::npos; at = text.find(u"&GUID=", at + 1)) ++headers;
  EXPECT_EQ(headers, routing->Stores().size());
  EXPECT_NE(text.find(sets.advanced().Header("CommonBuiltInDevsConfig")), std::u16string::npos);
  EXPECT_TRUE(platform.Faults().empty());
}

// ---------------------------------------------------------------------------------------
// Block conversions

TEST_F(RoutingTest, BlockToConfig) {
  // No driver has this header. The conversion works on the caller's block alone, so the header
  // only needs to parse: 32 GUID digits, NAME digits in fours and a PATH of whole bytes.
  const std::u16string H = A("GUID=00000000000000000000000000000000&NAME=0000&PATH=00");
  const UINT8 block[4] = {0x01, 0x02, 0x03, 0xAB};
  // A range that ends exactly at byte 4 is accepted and one past it is refused: 1 + 3 = 4 passes,
  // 2 + 3 = 5 fails. Progress names the '&' of the failing element: "&OFFSET=0&WIDTH=1" is 17
  // characters, so an error in what follows it is reported at 17.
  const BlockRow rows[] = {
      {"one byte", "&OFFSET=0&WIDTH=1", EFI_SUCCESS, -1, "&OFFSET=0&WIDTH=1&VALUE=01"},
      {"little-endian value", "&OFFSET=1&WIDTH=3", EFI_SUCCESS, -1, "&OFFSET=1&WIDTH=3&VALUE=ab0302"},
      {"two blocks, digits kept as given", "&OFFSET=0000&WIDTH=0002&OFFSET=3&WIDTH=1", EFI_SUCCESS, -1,
       "&OFFSET=0000&WIDTH=0002&VALUE=0201&OFFSET=3&WIDTH=1&VALUE=ab"},
      {"bare header", "", EFI_SUCCESS, -1, ""},
      {"past the block", "&OFFSET=2&WIDTH=3", EFI_DEVICE_ERROR, 0, nullptr},
      {"second block past the block", "&OFFSET=0&WIDTH=1&OFFSET=4&WIDTH=1", EFI_DEVICE_ERROR, 17, nullptr},
      {"name/value element", "&Foo", EFI_INVALID_PARAMETER, 0, nullptr},
      {"VALUE in the request", "&OFFSET=0&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER, 17, nullptr},
      {"a second request", "&OFFSET=0&WIDTH=1&GUID=00000000000000000000000000000000&NAME=0000&PATH=00",
       EFI_INVALID_PARAMETER, 17, nullptr},
  };
  for (const auto &row : rows) ExpectBlockToConfig(H, row, block, sizeof block);
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u);
}

TEST_F(RoutingTest, BlockToConfigRefusesToBuildAnUnboundedString) {
  // 1000 elements of the whole 64 KiB block would be 131 million characters.
  std::vector<UINT8> block(0xFFFF, 0x5A);
  std::u16string request = A("GUID=00000000000000000000000000000000&NAME=0000&PATH=00");
  // Each element fits the block exactly (0 + FFFF), so the range check passes every time and only
  // the length of the whole answer can stop the call.
  for (int i = 0; i < 1000; ++i) request += A("&OFFSET=0&WIDTH=FFFF");
  EFI_STRING config = nullptr, progress = nullptr;
  EXPECT_EQ(proto->BlockToConfig(proto, request.data(), block.data(), block.size(), &config, &progress),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(config, nullptr);
  // Progress returns to the start of the request, not to the element at which the limit was
  // passed.
  EXPECT_EQ(progress, request.c_str());
}

TEST_F(RoutingTest, ConfigToBlock) {
  const std::u16string H = A("GUID=00000000000000000000000000000000&NAME=0000&PATH=00");
  struct Row {
    const char *name;
    const char *resp;
    EFI_STATUS status;
    // Offsets count from the end of the header. A complete first element,
    // "&OFFSET=0&WIDTH=1&VALUE=01", is 26 characters, so a second one that does not fit is
    // reported at 26; one that lacks its WIDTH is reported after its OFFSET, at 26 + 9 = 35.
    ptrdiff_t progress;
    std::vector<uint8_t> block;
    // On success this is the index of the last byte written, not a count: 1 + 1 - 1 = 1 and 0 + 4
    // - 1 = 3. When the block is too small it is the size needed, 4 + 2 = 6. A bare header or a
    // syntax error leaves it at the 4 passed in.
    UINTN size;  // BlockSize on return
  } rows[] = {
      {"one byte", "&OFFSET=1&WIDTH=1&VALUE=7f", EFI_SUCCESS, -1, {0xEE, 0x7F, 0xEE, 0xEE}, 1},
      {"little-endian value", "&OFFSET=0&WIDTH=4&VALUE=0A0B0C0D", EFI_SUCCESS, -1, {0x0D, 0x0C, 0x0B, 0x0A}, 3},
      {"bare header changes nothing", "", EFI_SUCCESS, -1, {0xEE, 0xEE, 0xEE, 0xEE}, 4},
      {"too small: nothing written, size needed", "&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=4&WIDTH=2&VALUE=0102",
       EFI_BUFFER_TOO_SMALL, 26, {0xEE, 0xEE, 0xEE, 0xEE}, 6},
      {"odd VALUE", "&OFFSET=0&WIDTH=1&VALUE=1", EFI_INVALID_PARAMETER, 17, {0xEE, 0xEE, 0xEE, 0xEE}, 4},
      {"syntax error after a good block writes nothing", "&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1",
       EFI_INVALID_PARAMETER, 35, {0xEE, 0xEE, 0xEE, 0xEE}, 4},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::u16string resp = H + A(row.resp);
    // The filler differs from every value the rows write, so a byte that should have been left
    // alone shows up if it changed.
    std::vector<uint8_t> block(4, 0xEE);
    UINTN size = block.size();
    EFI_STRING progress = nullptr;
    EXPECT_EQ(proto->ConfigToBlock(proto, resp.data(), block.data(), &size, &progress), row.status);
    EXPECT_EQ(progress - resp.c_str(),
              row.progress < 0 ? static_cast<ptrdiff_t>(resp.size()) : static_cast<ptrdiff_t>(H.size() + row.progress));
    EXPECT_EQ(block, row.block);
    EXPECT_EQ(size, row.size);
  }
}

// The firmware's lax reading: what the strict rows above refuse, read as a firmware's
// routing reads it. The block sits inside a larger buffer so that a wrapped OFFSET reads
// or writes marked bytes around it rather than unowned memory.
TEST_F(RoutingTest, LaxBlockNumbersReadAsTheFirmwareDoes) {
  // The setting stays on this fixture's routing, and each test gets a fresh fixture, so the strict
  // tests are not affected.
  routing->SetBlockNumbers(sim::BlockNumbers::Lax);
  const std::u16string H = A("GUID=00000000000000000000000000000000&NAME=0000&PATH=00");
  std::vector<UINT8> buffer(64, 0x5A);
  // 32 bytes lie before the block and 32 from its start on, enough for the widest wrapped row,
  // which reads from 16 bytes before it to 16 after its start.
  UINT8 *block = buffer.data() + 32;  // 16 bytes
  const UINT8 bytes[4] = {0x01, 0x02, 0x03, 0xAB};
  std::memcpy(block, bytes, 4);
  // The size passed is 16, so 0x10 + 1 and 1 + 0x10 both give 17 and are refused. With 17 digits
  // the leading 1 is shifted out of the 64 bits, which leaves offset 3 and its byte AB.
  const BlockRow rows[] = {
      {"non-hex digits read as 0", "&OFFSET=1Z&WIDTH=1", EFI_DEVICE_ERROR, 0, nullptr},  // 0x10
      {"a letter after the digits", "&OFFSET=1&WIDTH=1x", EFI_DEVICE_ERROR, 0, nullptr},  // 1 + 0x10
      {"empty OFFSET is 0", "&OFFSET=&WIDTH=1", EFI_SUCCESS, -1, "&OFFSET=&WIDTH=1&VALUE=01"},
      {"17 digits keep the low 64 bits", "&OFFSET=10000000000000003&WIDTH=1", EFI_SUCCESS, -1,
       "&OFFSET=10000000000000003&WIDTH=1&VALUE=ab"},
      {"trailing '&'", "&OFFSET=0&WIDTH=1&", EFI_SUCCESS, -1, "&OFFSET=0&WIDTH=1&VALUE=01"},
      // fffffffffffffff0 + 0x20 wraps to 0x10, the block's size: the sum passes and the 32 bytes from
      // block - 16 are read, the 16 bytes before the block among them.
      {"wrapped OFFSET reads before the block", "&OFFSET=fffffffffffffffZ&WIDTH=20", EFI_SUCCESS, -1,
       "&OFFSET=fffffffffffffffZ&WIDTH=20&VALUE=5a5a5a5a5a5a5a5a5a5a5a5aab0302015a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},
  };
  for (const auto &row : rows) ExpectBlockToConfig(H, row, block, 16);
  // ConfigToBlock: short and long VALUEs as numbers, WIDTH 0 refused, and a wrapped
  // OFFSET writes before the block.
  struct Row {
    const char *name;
    const char *resp;
    EFI_STATUS status;
    // Index 4 is the block's first byte. In the wrapped row, fffffffffffffffe + 3 gives 1, which
    // passes the size check; the bytes 33 22 11 then start two before the block and fill indexes 2
    // to 4.
    std::vector<uint8_t> around;  // buffer bytes 28 to 35: 4 before the block and the block
  } writes[] = {
      {"one-digit VALUE", "&OFFSET=0&WIDTH=2&VALUE=7", EFI_SUCCESS, {0x5A, 0x5A, 0x5A, 0x5A, 0x07, 0x00, 0x03, 0xAB}},
      {"VALUE longer than WIDTH keeps its low bytes", "&OFFSET=1&WIDTH=1&VALUE=0177", EFI_SUCCESS,
       {0x5A, 0x5A, 0x5A, 0x5A, 0x01, 0x77, 0x03, 0xAB}},
      {"non-hex VALUE digits", "&OFFSET=0&WIDTH=1&VALUE=zz", EFI_SUCCESS, {0x5A, 0x5A, 0x5A, 0x5A, 0x00, 0x02, 0x03, 0xAB}},
      {"empty VALUE", "&OFFSET=1&WIDTH=2&VALUE=", EFI_SUCCESS, {0x5A, 0x5A, 0x5A, 0x5A, 0x01, 0x00, 0x00, 0xAB}},
      {"WIDTH 0", "&OFFSET=0&WIDTH=0&VALUE=00", EFI_INVALID_PARAMETER, {0x5A, 0x5A, 0x5A, 0x5A, 0x01, 0x02, 0x03, 0xAB}},
      {"wrapped OFFSET writes before the block", "&OFFSET=fffffffffffffffe&WIDTH=3&VALUE=112233", EFI_SUCCESS,
       {0x5A, 0x5A, 0x33, 0x22, 0x11, 0x02, 0x03, 0xAB}},
  };
  for (const auto &row : writes) {
    SCOPED_TRACE(row.name);
    // Both the marks and the block are restored for every row, since a successful row changes them
    // and the next expectation starts from the original bytes.
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    std::memcpy(block, bytes, 4);
    std::u16string resp = H + A(row.resp);
    // Only the first four bytes count as the block here, not the 16 used for reading above.
    UINTN size = 4;
    EFI_STRING progress = nullptr;
    EXPECT_EQ(proto->ConfigToBlock(proto, resp.data(), block, &size, &progress), row.status);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 28, buffer.begin() + 36), row.around);
  }
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u);
}

TEST_F(RoutingTest, GetAltConfigPicksTheSection) {
  std::u16string h = one->Header("Beta");
  // Both sections address the same byte of the same store but hold different values, 03 and 09, so
  // the result shows which one was picked.
  std::u16string resp = h + A("&OFFSET=0&WIDTH=1&VALUE=03&") + h + A("&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=09");
  EFI_STRING out = nullptr;
  UINT16 mfg = 1, safe = 2;
  ASSERT_EQ(proto->GetAltConfig(proto, resp.data(), &kSetupGuid, const_cast<CHAR16 *>(u"Beta"), nullptr, &mfg, &out),
            EFI_SUCCESS);
  // The chosen section comes back as a plain response: its ALTCFG element is dropped and the rest
  // kept.
  EXPECT_EQ(std::u16string(out), h + A("&OFFSET=0&WIDTH=1&VALUE=09"));
  platform.BootServices()->FreePool(out);
  // Null filters match any store, and a null alternative id asks for the section that has no
  // ALTCFG.
  ASSERT_EQ(proto->GetAltConfig(proto, resp.data(), nullptr, nullptr, nullptr, nullptr, &out), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), h + A("&OFFSET=0&WIDTH=1&VALUE=03"));
  platform.BootServices()->FreePool(out);
  // No section has ALTCFG=0002, and the call must not fall back to the plain one. The variable
  // still holds the pointer freed above, so the null check after it proves that the call clears it
  // on failure.
  EXPECT_EQ(proto->GetAltConfig(proto, resp.data(), nullptr, nullptr, nullptr, &safe, &out), EFI_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
