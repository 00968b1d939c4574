// ExtractConfig and RouteConfig of the setup driver, started on the simulated laptop with
// the configuration routing and the SMM peer.
#include "setup/questions/config_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "setup/core/form_sets.h"
#include "setup/core/setup_state.h"
#include "setup/questions/declared_stores.h"
#include "setup/questions/security_change.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/config_string.h"
#include "sim/hii/testing/malformed_config.h"
#include "uefi/platform/password_service.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::kAdvanced;
using testing::kMain;
using testing::kSecurity;

// The attributes that the forms' default store is expected to carry, and that most tests give the
// variables they put themselves.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::u16string A(const char *s) { return sim::ConfigAscii(s); }

// A password service of the test's own: it records the security changes handed to it.
std::vector<UINT8> gSecurityChanges;
// Stands in for the real security change and reports success, so a test sees which values were
// handed over and how often.
EFI_STATUS EFIAPI RecordSecurityChange(UINT8 Value) {
  gSecurityChanges.push_back(Value);
  return EFI_SUCCESS;
}

// Boots the simulated laptop for each test and hands out the driver's access protocol per form
// set. Two checks run after every test body: the outstanding allocations must equal the count in
// live, and the configuration routing must have recorded no fault. A test that leaves memory
// behind on purpose has to take live again, as InstallPasswordService does.
class ConfigAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSecurityChanges.clear();
    cp.Start();
    ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
    // Taken only after the boot, so what the driver keeps for its own running is in the baseline
    // and only the test's own leaks show up.
    live = platform().memory().OutstandingCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform().memory().OutstandingCount(), live) << platform().memory().LeakReport();
    EXPECT_TRUE(cp.routing().Faults().empty()) << cp.routing().Faults()[0].detail;
  }
  sim::Platform &platform() { return cp.platform(); }
  // What a call returned, with Progress turned from a pointer into a count of characters from the
  // start of the string passed in; -1 means that there was no position to measure.
  struct Result {
    EFI_STATUS status;
    ptrdiff_t progress;
    std::u16string results;
  };
  // Calls the driver directly, without the routing in between. With null set the request pointer
  // itself is null, which is a different case from an empty string, and the request argument is
  // then ignored.
  Result Extract(testing::FormSetIndex set, const std::u16string &request, bool null = false) {
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp.Access(set);
    EFI_STATUS s = a->ExtractConfig(a, null ? nullptr : const_cast<CHAR16 *>(request.c_str()), &progress, &results);
    // A null request has no start to subtract from, so its progress is reported as -1 whatever the
    // driver set. The results are copied here because the pool buffer is freed on the next line.
    Result r{s, null || !progress ? -1 : progress - request.c_str(), results ? std::u16string(results) : u""};
    // The caller of ExtractConfig owns the results; without this free every successful extract
    // would fail the leak check in TearDown.
    if (results) PoolFree(results);
    return r;
  }
  // RouteConfig hands back no text, so results stays empty. The string belongs to the caller,
  // which must keep it alive during the call because progress points into it.
  Result Route(testing::FormSetIndex set, const std::u16string &config) {
    EFI_STRING progress = nullptr;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp.Access(set);
    EFI_STATUS s = a->RouteConfig(a, const_cast<CHAR16 *>(config.c_str()), &progress);
    return {s, progress ? progress - config.c_str() : -1, u""};
  }
  // Call this before the code under test: the protocol database keeps a pointer to the service
  // member, and the baseline is taken again at the end, which would hide any leak made earlier in
  // the test.
  void InstallPasswordService() {
    service = PasswordServiceProtocol{};
    service.ApplySecurityChange = RecordSecurityChange;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&h, &PasswordServiceProtocolGuid, EFI_NATIVE_INTERFACE, &service),
              EFI_SUCCESS);
    // The installed interface stays until the platform goes away, so whatever it holds in memory
    // must count as baseline and not as a leak.
    live = platform().memory().OutstandingCount();
  }
  // The configuration header (GUID, name and path) of a store at the given form set's path; most
  // stores use the setup GUID, hence the default.
  std::u16string H(testing::FormSetIndex set, const char16_t *name, const EFI_GUID &guid = SetupVariableGuid) {
    return cp.Header(set, guid, name);
  }
  testing::ConfigPathBoot cp;
  PasswordServiceProtocol service{};
  size_t live = 0;
};

TEST_F(ConfigAccessTest, BareHeaderReturnsTheWholeStoreWithProgressAtTheEnd) {
  std::u16string h = H(kAdvanced, u"PlatformSupport");
  Result r = Extract(kAdvanced, h);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.progress, (ptrdiff_t)h.size());
  Bytes stored = *cp.Variable(u"PlatformSupport", SetupVariableGuid);
  // Numbers in configuration strings are hexadecimal: WIDTH=27 is 39 bytes, the size that
  // MalformedStrings also gives for this store.
  EXPECT_EQ(r.results, h + A("&OFFSET=0&WIDTH=27&VALUE=") + sim::ConfigValueText(stored.data(), stored.size()));
}

// The platform's variable defaults made the stores at first boot; the driver makes none.
TEST_F(ConfigAccessTest, AStoreWithoutItsVariableIsNeitherReadNorCreated) {
  EXPECT_EQ(*cp.Variable(u"ZV_BootOptions", SetupVariableGuid), (Bytes{1, 0, 0, 0, 1, 1})) << "the forms' defaults";
  EXPECT_EQ(*cp.Attributes(u"ZV_BootOptions", SetupVariableGuid), kNvBsRt);
  EXPECT_EQ(*cp.Attributes(u"ZV_SecurityOptions", SetupVariableGuid),
            (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS))
      << "a store of \"Security\" is out of the OS's reach";
  // From here the store is still declared by the form set but has no variable, which is the case
  // both calls below must refuse.
  platform().variables().Erase(u"ZV_BootOptions", SetupVariableGuid);
  std::u16string h = H(kAdvanced, u"ZV_BootOptions");
  Result r = Extract(kAdvanced, h + A("&OFFSET=0&WIDTH=6"));
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_TRUE(r.results.empty());
  // The route is well formed and within the six bytes, so the absent variable is the only reason
  // left for it to fail.
  EXPECT_EQ(Route(kAdvanced, h + A("&OFFSET=2&WIDTH=1&VALUE=01")).status, EFI_NOT_FOUND);
  EXPECT_FALSE(cp.Variable(u"ZV_BootOptions", SetupVariableGuid)) << "nothing created";
}

TEST_F(ConfigAccessTest, NullRequestReturnsEveryDeclaredStoreOfTheFormSet) {
  Result r = Extract(kAdvanced, u"", true);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // Every store whose variable exists.
  size_t stores = 0;
  DeclaredStore s;
  // Walks the same declarations that the driver serves from, so the expected number follows the
  // compiled forms and needs no change when a store is added.
  for (size_t i = 0; DeclaredStoreAt(kSetupFormSets[kAdvanced].FormPackage, i, &s); ++i) {
    // The name is ASCII inside the form package; widening it byte by byte gives the UTF-16 name
    // under which the variable is looked up.
    std::string name(reinterpret_cast<const char *>(s.Name));
    if (cp.Variable(std::u16string(name.begin(), name.end()), s.Guid)) ++stores;
  }
  size_t headers = 0;
  // Each store's answer opens with one header, so counting "GUID=" counts the stores answered. The
  // search resumes one character further on to move past the match just found.
  for (size_t at = r.results.find(u"GUID="); at != std::u16string::npos; at = r.results.find(u"GUID=", at + 1)) ++headers;
  EXPECT_EQ(headers, stores);
  EXPECT_NE(r.results.find(H(kAdvanced, u"ZV_BootOptions") + A("&OFFSET=0&WIDTH=6&VALUE=")), std::u16string::npos);
  EXPECT_EQ(Extract(testing::kUefiDrivers, u"", true).status, EFI_NOT_FOUND) << "a form set without stores";
}

TEST_F(ConfigAccessTest, OnlyTheCalledFormSetsStoresAtItsPath) {
  // "ZV_TAGS" is a store of "Main", not of "Advanced"; "HddOptions" exists in both
  // "Advanced" and "Security" but each is asked at its own path.
  platform().variables().Put(u"ZV_TAGS", SetupVariableGuid, kNvBsRt, Bytes(324, 0x41));
  EXPECT_EQ(Extract(kAdvanced, cp.Header(kAdvanced, SetupVariableGuid, u"ZV_TAGS")).status, EFI_NOT_FOUND);
  EXPECT_EQ(Extract(kMain, cp.Header(kMain, SetupVariableGuid, u"ZV_TAGS")).status, EFI_SUCCESS);
  // The right store name at the path of "Main", handed to the instance of "Advanced": the path has
  // to match the instance that is called, not just any form set of the driver.
  std::u16string mainPathOnAdvanced = H(kMain, u"ZV_TAGS");
  EXPECT_EQ(Extract(kAdvanced, mainPathOnAdvanced).status, EFI_NOT_FOUND);
  // A variable that exists but that no form declares is not served.
  platform().variables().Put(u"Secret", SetupVariableGuid, kNvBsRt, Bytes(8, 7));
  Result r = Extract(kAdvanced, H(kAdvanced, u"Secret") + A("&OFFSET=0&WIDTH=8"));
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  // Progress at the very start says that the header itself was refused, not one of the elements
  // after it.
  EXPECT_EQ(r.progress, 0);
  EXPECT_EQ(Route(kAdvanced, H(kAdvanced, u"Secret") + A("&OFFSET=0&WIDTH=1&VALUE=00")).status, EFI_NOT_FOUND);
  EXPECT_EQ(*cp.Variable(u"Secret", SetupVariableGuid), Bytes(8, 7));
  // A zeroed protocol at an address the driver never installed. The function is reached through
  // the real instance, so only the This argument is wrong.
  EFI_HII_CONFIG_ACCESS_PROTOCOL foreign{};
  EFI_STRING progress;
  std::u16string h = H(kAdvanced, u"PlatformSupport");
  EXPECT_EQ(cp.Access(kAdvanced)->RouteConfig(&foreign, const_cast<CHAR16 *>(h.c_str()), &progress),
            EFI_INVALID_PARAMETER)
      << "not one of the driver's instances";
}

TEST_F(ConfigAccessTest, ExistingStoreKeepsItsAttributes) {
  // Differs from kNvBsRt by the missing non-volatile bit, so a route that wrote with fixed
  // attributes would be noticed.
  const UINT32 volatileBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  platform().variables().Put(u"LegacyPortOptions", SetupVariableGuid, volatileBsRt, Bytes(6, 1));
  std::u16string h = H(kAdvanced, u"LegacyPortOptions");
  Result r = Route(kAdvanced, h + A("&OFFSET=0&WIDTH=1&VALUE=00"));
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // The element "&OFFSET=0&WIDTH=1&VALUE=00" has 9 + 8 + 9 = 26 characters, so progress stands at
  // the terminating null.
  EXPECT_EQ(r.progress, (ptrdiff_t)(h.size() + 26));
  // Only byte 0 goes from 1 to 0; the other five must come through the read, change and write of
  // the whole variable untouched.
  EXPECT_EQ(*cp.Variable(u"LegacyPortOptions", SetupVariableGuid), (Bytes{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(*cp.Attributes(u"LegacyPortOptions", SetupVariableGuid), volatileBsRt) << "volatile stays volatile";
}

TEST_F(ConfigAccessTest, UnchangedRouteWritesNothingAndStillConsumesThePendingNotice) {
  InstallPasswordService();
  std::u16string h = H(kAdvanced, u"LegacyPortOptions");
  Bytes before = *cp.Variable(u"LegacyPortOptions", SetupVariableGuid);
  // Set by hand here in place of the code that normally leaves a notice for the next successful
  // route.
  gPendingSecurityNotice = 1;
  // Any SetVariable would fail, and with it the route.
  platform().variables().FailSets(EFI_DEVICE_ERROR);
  // Routes the stored first byte back unchanged. Success while every write is set to fail shows
  // that no write was tried.
  ASSERT_EQ(Route(kAdvanced, h + A("&OFFSET=0&WIDTH=1&VALUE=") + sim::ConfigValueText(before.data(), 1)).status,
            EFI_SUCCESS);
  platform().variables().FailSets(EFI_SUCCESS, 0);
  EXPECT_EQ(gSecurityChanges, (std::vector<UINT8>{1}));
  EXPECT_EQ(gPendingSecurityNotice, 0);
  // The same route again, now with the notice at 0: the service must not be called a second time.
  ASSERT_EQ(Route(kAdvanced, h + A("&OFFSET=0&WIDTH=1&VALUE=") + sim::ConfigValueText(before.data(), 1)).status,
            EFI_SUCCESS);
  EXPECT_EQ(gSecurityChanges.size(), 1u) << "consumed once";
  gPendingSecurityNotice = 1;
  // Offset 9 is past the end of this six-byte store, so the route fails before it may consume the
  // notice.
  EXPECT_NE(Route(kAdvanced, h + A("&OFFSET=9&WIDTH=1&VALUE=00")).status, EFI_SUCCESS);
  EXPECT_EQ(gPendingSecurityNotice, 1) << "a failed route keeps it";
  // The notice is a global that outlives the fixture, so it is not left set for whatever runs
  // next.
  gPendingSecurityNotice = 0;
}

TEST_F(ConfigAccessTest, FactoryConfigFlagsIsNeverWritten) {
  const Bytes flags = *cp.Variable(u"FactoryConfigFlags", ManufacturingVariableGuid);  // the platform's
  std::u16string h = H(kMain, u"FactoryConfigFlags", ManufacturingVariableGuid);
  // The first string is a proper element that would change the flags; the second announces 0x1a =
  // 26 bytes and gives no value at all. Both are accepted with progress at the end, yet neither
  // may reach the variable.
  for (const char *values : {"&OFFSET=0&WIDTH=1&VALUE=ff", "&OFFSET=0&WIDTH=1a&VALUE=" /* element text not looked at */}) {
    Result r = Route(kMain, h + A(values));
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.progress, (ptrdiff_t)(h + A(values)).size());
  }
  EXPECT_EQ(*cp.Variable(u"FactoryConfigFlags", ManufacturingVariableGuid), flags);
}

TEST_F(ConfigAccessTest, FactoryConfigAndBuildIdGoToSmm) {
  platform().variables().Put(u"BuildId", ManufacturingVariableGuid, kNvBsRt, Bytes(112, 0));  // the factory's
  platform::SmmPeer &smm = platform::SmmPeerInstance();
  // The peer may already have handled messages during the boot, so only the difference is checked.
  UINTN messages = smm.Stats.Messages;
  std::u16string h = H(kMain, u"BuildId", ManufacturingVariableGuid);
  // "AB" as UCS-2: 41 00 42 00.
  Result r = Route(kMain, h + A("&OFFSET=0&WIDTH=4&VALUE=00420041"));
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(smm.Stats.Messages, messages + 1);
  auto buildId = cp.Variable(u"BuildId", ManufacturingVariableGuid);
  ASSERT_TRUE(buildId) << "the SMM peer stored it";
  // VALUE is written with the last byte first, so the digits 00 42 00 41 land in the variable as
  // 41 00 42 00.
  EXPECT_EQ(Bytes(buildId->begin(), buildId->begin() + 4), (Bytes{0x41, 0, 0x42, 0}));
  EXPECT_EQ(smm.Stats.Stores, 1u);
}

TEST_F(ConfigAccessTest, BrowserStoresAfterFactoryConfigWithoutBrowserDoNotFail) {
  std::u16string h = H(kMain, u"FactoryConfig", ManufacturingVariableGuid);
  platform().variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNvBsRt, Bytes(500, 0));
  platform().variables().Erase(u"TpmOptions", SetupVariableGuid);
  platform().variables().Put(u"TpmOptions", SetupVariableGuid, kNvBsRt, {1, 2});  // shorter than its 4 bytes
  std::u16string text = platform::FeatureByteText(u"1");
  // WIDTH counts bytes while the text is counted in two-byte characters, hence the doubling in
  // both the width and the value.
  EXPECT_EQ(Route(kMain, h + A("&OFFSET=0&WIDTH=") + sim::ConfigNumberText(text.size() * 2) + A("&VALUE=") +
                             sim::ConfigValueText(reinterpret_cast<const uint8_t *>(text.data()), text.size() * 2))
                .status,
            EFI_SUCCESS);
}

// The catalogue of malformed strings, on a store that exists and on one that does not
// yet, straight to the driver and through the routing: each its status and Progress,
// nothing written, nothing left in pool.
TEST_F(ConfigAccessTest, MalformedStrings) {
  struct Store {
    const char16_t *name;
    // The sizes let the catalogue place elements inside and beyond the end of each store.
    uint16_t size;
  } stores[] = {{u"PlatformSupport", 39}, {u"ZV_BootOptions", 6}};
  std::u16string other = cp.PathText(kMain);
  // Two characters are swapped for two others, so the path keeps its length and form and only
  // names a different device.
  other.replace(other.size() - 10, 2, u"77");  // a device nobody has
  size_t rows = 0;
  for (const Store &store : stores) {
    for (bool response : {false, true}) {
      for (const auto &row : sim::hiitest::MalformedConfigCatalogue(H(kAdvanced, store.name), other, store.size, response)) {
        SCOPED_TRACE(std::string(response ? "RouteConfig " : "ExtractConfig ") + row.name);
        // Snapshot taken anew for every row, so a write is blamed on the string that caused it.
        auto vars = platform().variables().All();
        size_t before = platform().memory().OutstandingCount();
        // Some rows are meant only for the routing and have no expected answer from the driver
        // itself; for the others both ways must give the same status and progress.
        if (!row.routingOnly) {
          Result r = response ? Route(kAdvanced, row.text) : Extract(kAdvanced, row.text);
          EXPECT_EQ(r.status, row.status);
          EXPECT_EQ(r.progress, (ptrdiff_t)row.progress);
          EXPECT_TRUE(r.results.empty());
          ++rows;
        }
        EFI_STRING progress = nullptr, results = nullptr;
        EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = cp.routing().Protocol();
        EFI_STATUS s = response ? routing->RouteConfig(routing, const_cast<CHAR16 *>(row.text.c_str()), &progress)
                                : routing->ExtractConfig(routing, const_cast<CHAR16 *>(row.text.c_str()), &progress,
                                                         &results);
        EXPECT_EQ(s, row.status) << "through the routing";
        EXPECT_EQ(progress - row.text.c_str(), (ptrdiff_t)row.progress) << "through the routing";
        if (results) PoolFree(results);
        ++rows;
        auto after = platform().variables().All();
        // Stops the test when a variable appeared or vanished, since the loop below uses one index
        // for both lists.
        ASSERT_EQ(after.size(), vars.size());
        for (size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(after[i].data, vars[i].data);
        EXPECT_EQ(platform().memory().OutstandingCount(), before) << platform().memory().LeakReport();
      }
    }
  }
  // Guards against a catalogue that comes back empty or much shortened, in which case the loops
  // would pass without testing anything.
  EXPECT_GE(rows, 200u);
  EXPECT_TRUE(platform().Faults().empty());
}

// Only the request of ExtractConfig may be null, where it asks for all stores; the configuration
// of RouteConfig and every output pointer are required.
TEST_F(ConfigAccessTest, ArgumentChecks) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp.Access(kAdvanced);
  EFI_STRING progress = nullptr, results = nullptr;
  std::u16string h = H(kAdvanced, u"PlatformSupport");
  EXPECT_EQ(a->ExtractConfig(a, const_cast<CHAR16 *>(h.c_str()), nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->ExtractConfig(a, const_cast<CHAR16 *>(h.c_str()), &progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->RouteConfig(a, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->RouteConfig(a, const_cast<CHAR16 *>(h.c_str()), nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// Every pool allocation of a whole-store extract, a NULL request, a creating route and a
// writing route fails in turn: a defined status, nothing written on failure, nothing left.
TEST_F(ConfigAccessTest, EveryFailedAllocation) {
  struct Call {
    const char *what;
    std::function<EFI_STATUS()> run;
  };
  std::u16string bare = H(kAdvanced, u"ZV_BootOptions");
  // Byte 3 of the default store is 0, so the value 02 is a real change and the route cannot end
  // early as unchanged.
  std::u16string change = bare + A("&OFFSET=3&WIDTH=1&VALUE=02");
  const Bytes original = *cp.Variable(u"ZV_BootOptions", SetupVariableGuid);
  // Puts the store back between runs; without it the second run would find the byte already at 02
  // and take the shorter path of an unchanged route.
  auto restore = [&] { platform().variables().Put(u"ZV_BootOptions", SetupVariableGuid, kNvBsRt, original); };
  std::u16string write = H(kAdvanced, u"SetupMiscMemFlags") + A("&OFFSET=1&WIDTH=1&VALUE=01");
  const Call calls[] = {
      {"bare header", [&] { return Extract(kAdvanced, bare).status; }},
      {"NULL request", [&] { return Extract(kSecurity, u"", true).status; }},
      {"route changing a store", [&] { return Route(kAdvanced, change).status; }},
      {"route writing", [&] { return Route(kAdvanced, write).status; }},
  };
  for (const Call &c : calls) {
    // Every allocation of the call, or about forty spread over a long one (a NULL request
    // allocates for each of its stores alike).
    uint64_t count = platform().memory().PoolAllocationCount();
    // A run without failures, made only to learn how many pool allocations the call needs.
    c.run();
    count = platform().memory().PoolAllocationCount() - count;
    restore();
    // With 100 allocations the stride is 100 / 40 = 2 and the runs fail numbers 1, 3, 5 and so on;
    // up to 79 allocations the stride is 1 and each one is tried.
    uint64_t stride = count > 40 ? count / 40 : 1;
    // There is no condition here: the loop ends at the first n that the call no longer reaches.
    for (uint64_t n = 1;; n += stride) {
      SCOPED_TRACE(::testing::Message() << c.what << ", allocation " << n);
      auto vars = platform().variables().All();
      uint64_t failed = platform().memory().FailedAllocations();
      platform().memory().FailNthAllocation(n);
      EFI_STATUS s = c.run();
      platform().memory().ClearFailures();
      // Tells whether the planned failure really happened. Without it a success could mean either
      // a tolerated failure or a call that ended before allocation n.
      bool hit = platform().memory().FailedAllocations() > failed;
      EXPECT_EQ(platform().memory().OutstandingCount(), live) << platform().memory().LeakReport();
      if (!hit) {
        EXPECT_EQ(s, EFI_SUCCESS);
        break;
      }
      // A call may get by without the memory and still succeed, and then its changes are
      // legitimate; only a reported failure must leave every variable as it was.
      if (s != EFI_SUCCESS) {
        auto after = platform().variables().All();
        ASSERT_EQ(after.size(), vars.size());
        for (size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(after[i].data, vars[i].data);
      }
      restore();
      // Keeps the loop finite: a failure hit beyond the counted number would mean that the call
      // allocates more than in the first run.
      ASSERT_LE(n, count);
    }
    // Back to the start for the next call.
    restore();
  }
}

}  // namespace
}  // namespace setup
