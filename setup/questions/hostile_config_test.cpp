// The configuration access under attack: configuration strings a firmware's routing would
// read laxly, variables shorter than their stores, changes an OS could make, values no
// question offers, and feature bytes SMM would refuse. The routing reads blocks as a
// firmware's does (lax numbers, OFFSET + WIDTH unchecked for wrap-around), so whatever the
// driver hands it unbounded reaches memory outside the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pool.h"
#include "common/setup_variables.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "setup/core/setup_state.h"
#include "setup/core/smm_channel.h"
#include "setup/questions/config_access.h"
#include "setup/questions/security_change.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/config_string.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::kAdvanced;
using testing::kMain;
using testing::kSecurity;

constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

std::u16string A(const char *s) { return sim::ConfigAscii(s); }

std::u16string Value(const Bytes &b) { return sim::ConfigValueText(b.data(), b.size()); }

std::u16string TextBytes(const std::u16string &text, size_t characters) {
  Bytes b(characters * 2, 0);
  for (size_t i = 0; i < text.size() && i < characters; ++i) {
    b[2 * i] = static_cast<uint8_t>(text[i]);
    b[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return Value(b);
}

class HostileConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.Start();
    ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
    cp.routing().SetBlockNumbers(sim::BlockNumbers::Lax);
    live = platform().memory().OutstandingCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform().memory().OutstandingCount(), live) << platform().memory().LeakReport();
    gPendingSecurityNotice = 0;
  }
  sim::Platform &platform() { return cp.platform(); }
  struct Result {
    EFI_STATUS status;
    ptrdiff_t progress;
    std::u16string results;
  };
  Result Call(testing::FormSetIndex set, bool route, const std::u16string &text) {
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *a = cp.Access(set);
    CHAR16 *t = const_cast<CHAR16 *>(text.c_str());
    EFI_STATUS s = route ? a->RouteConfig(a, t, &progress) : a->ExtractConfig(a, t, &progress, &results);
    Result r{s, progress ? progress - text.c_str() : -1, results ? std::u16string(results) : u""};
    if (results) PoolFree(results);
    return r;
  }
  Result Route(testing::FormSetIndex set, const std::u16string &text) { return Call(set, true, text); }
  std::u16string H(testing::FormSetIndex set, const char16_t *name, const EFI_GUID &guid = SetupVariableGuid) {
    return cp.Header(set, guid, name);
  }
  testing::ConfigPathBoot cp;
  size_t live = 0;
};

// Elements a firmware's conversion would read as something else: each refused by the
// driver itself, at the failing pair, straight and through the firmware-lax routing, and
// nothing written. Before, the first route wrote 32 bytes from 16 before the store buffer
// (ASan: heap-buffer-overflow in the routing's ConfigToBlock) and its extract read them.
TEST_F(HostileConfigTest, BlocksTheDriverCannotReadWholeNeverReachTheFirmwaresConversion) {
  // A store of at least 16 bytes: fffffffffffffff0 + 0x20 wraps to 0x10, inside it.
  const char16_t *store = u"ZV_LegacyBootOrder";
  const std::u16string h = H(kAdvanced, store);
  const size_t n = h.size();
  const std::u16string zeros32(64, u'0');
  struct Row {
    const char *name;
    bool route;
    std::u16string elements;
    EFI_STATUS status;
    size_t progress;  // after the header
  } rows[] = {
      {"OFFSET that wraps with a non-hex digit", false, A("&OFFSET=fffffffffffffffZ&WIDTH=20"), EFI_INVALID_PARAMETER, 0},
      {"OFFSET that wraps with a non-hex digit", true, A("&OFFSET=fffffffffffffffZ&WIDTH=20&VALUE=") + zeros32,
       EFI_INVALID_PARAMETER, 0},
      {"OFFSET of 17 digits", false, A("&OFFSET=10000000000000000&WIDTH=1"), EFI_INVALID_PARAMETER, 0},
      {"OFFSET that wraps in 64 bits", false, A("&OFFSET=fffffffffffffff0&WIDTH=20"), EFI_DEVICE_ERROR, 0},
      {"OFFSET that wraps in 64 bits", true, A("&OFFSET=fffffffffffffff0&WIDTH=20&VALUE=") + zeros32,
       EFI_BUFFER_TOO_SMALL, 0},
      {"empty OFFSET", true, A("&OFFSET=&WIDTH=1&VALUE=01"), EFI_INVALID_PARAMETER, 0},
      {"WIDTH with a trailing letter", false, A("&OFFSET=0&WIDTH=1x"), EFI_INVALID_PARAMETER, 9},
      {"WIDTH of 0", true, A("&OFFSET=0&WIDTH=0&VALUE="), EFI_INVALID_PARAMETER, 9},
      {"VALUE of one digit", true, A("&OFFSET=0&WIDTH=1&VALUE=7"), EFI_INVALID_PARAMETER, 17},
      {"VALUE longer than WIDTH", true, A("&OFFSET=0&WIDTH=1&VALUE=0101"), EFI_INVALID_PARAMETER, 17},
      {"VALUE with non-hex digits", true, A("&OFFSET=0&WIDTH=1&VALUE=zz"), EFI_INVALID_PARAMETER, 17},
      {"trailing '&'", false, A("&OFFSET=0&WIDTH=1&"), EFI_INVALID_PARAMETER, 17},
      {"a good block, then one that wraps", true,
       A("&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=fffffffffffffffZ&WIDTH=20&VALUE=") + zeros32, EFI_INVALID_PARAMETER, 26},
  };
  const Bytes stored = *cp.Variable(store, SetupVariableGuid);
  ASSERT_GE(stored.size(), 16u);
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.route ? "RouteConfig " : "ExtractConfig ") + row.name);
    std::u16string text = h + row.elements;
    Result r = Call(kAdvanced, row.route, text);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.progress, (ptrdiff_t)(n + row.progress));
    EXPECT_TRUE(r.results.empty());
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = cp.routing().Protocol();
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS s = row.route ? routing->RouteConfig(routing, text.data(), &progress)
                             : routing->ExtractConfig(routing, text.data(), &progress, &results);
    EXPECT_EQ(s, row.status) << "through the routing";
    EXPECT_EQ(progress - text.c_str(), (ptrdiff_t)(n + row.progress)) << "through the routing";
    if (results) PoolFree(results);
    EXPECT_EQ(*cp.Variable(store, SetupVariableGuid), stored);
  }
  // What the driver reads whole still goes through: leading zeros, upper-case digits.
  EXPECT_EQ(Route(kAdvanced, H(kAdvanced, u"ZV_BootOptions") + A("&OFFSET=00000000000000000003&WIDTH=0001&VALUE=0A")).status,
            EFI_SUCCESS);
  EXPECT_EQ(cp.Variable(u"ZV_BootOptions", SetupVariableGuid)->at(3), 10);
  EXPECT_TRUE(cp.routing().Faults().empty());
}

// A "BuildId" or "FactoryConfig" variable of 2 bytes: the text handed to SMM ends inside
// what was read. Before, the SMM message counted the text up to the field's capacity over
// the 2-byte buffer (ASan: heap-buffer-overflow in StrLenBounded from
// SendManufacturingDataMessage), and the bytes behind were stored.
TEST_F(HostileConfigTest, AShortManufacturingVariableIsNotReadPastItsEnd) {
  platform::SmmPeer &smm = platform::SmmPeerInstance();
  platform().variables().Put(u"BuildId", ManufacturingVariableGuid, kNvBsRt, {0x41, 0});
  Result r = Route(kMain, H(kMain, u"BuildId", ManufacturingVariableGuid) + A("&OFFSET=0&WIDTH=2&VALUE=0042"));
  EXPECT_EQ(r.status, EFI_SUCCESS);
  Bytes stored = *cp.Variable(u"BuildId", ManufacturingVariableGuid);
  ASSERT_EQ(stored.size(), 112u);
  Bytes expected(112, 0);
  expected[0] = 0x42;
  EXPECT_EQ(stored, expected) << "\"B\" and nothing behind it";

  // The short feature byte is read as far as it goes too: one character, which the check refuses.
  platform().variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNvBsRt, {0x41, 0});
  UINTN stores = smm.Stats.Stores;
  r = Route(kMain, H(kMain, u"FactoryConfig", ManufacturingVariableGuid) + A("&OFFSET=0&WIDTH=2&VALUE=0042"));
  EXPECT_EQ(r.status, EFI_CRC_ERROR);
  EXPECT_EQ(smm.Stats.Stores, stores);
  EXPECT_EQ(*cp.Variable(u"FactoryConfig", ManufacturingVariableGuid), (Bytes{0x41, 0}));
}

// What the OS could set to loosen the administrator's protection. Before, each change
// was written: the flag bytes that open locked questions, a password minimum length of 0,
// a check box of 2; and the password policy was a runtime variable the OS could rewrite.
TEST_F(HostileConfigTest, SettingsTheOsCouldLoosenAreRefusedOrOutOfItsReach) {
  // The flag variables are the platform's and the driver's own: taken as stored.
  for (const char16_t *flags : {u"SetupMiscMemFlags", u"SecurityMemFlags", u"PlatformSupport", u"PwDisplay"}) {
    SCOPED_TRACE(std::string(flags, flags + std::char_traits<char16_t>::length(flags)));
    Bytes before = *cp.Variable(flags, SetupVariableGuid);
    Bytes changed = before;
    changed[0] ^= 1;
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = cp.routing().Protocol();
    for (testing::FormSetIndex set : {kAdvanced, kSecurity, kMain}) {
      std::u16string text = H(set, flags) + A("&OFFSET=0&WIDTH=") + sim::ConfigNumberText(before.size()) + A("&VALUE=") +
                            Value(changed);
      EFI_STRING progress = nullptr;
      EFI_STATUS s = routing->RouteConfig(routing, text.data(), &progress);
      EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND) << s;  // not every form set declares each
    }
    EXPECT_EQ(*cp.Variable(flags, SetupVariableGuid), before);
  }

  // A changed byte outside its question's options or range: refused at its block.
  struct Row {
    const char *name;
    testing::FormSetIndex set;
    const char16_t *store;
    const char *elements;
    EFI_STATUS status;
  } rows[] = {
      {"password minimum length 1 (range 4 to 32)", kSecurity, u"ZV_SecurityOptions", "&OFFSET=0&WIDTH=2&VALUE=0001",
       EFI_INVALID_PARAMETER},
      {"password minimum length 33", kSecurity, u"ZV_SecurityOptions", "&OFFSET=0&WIDTH=2&VALUE=0021",
       EFI_INVALID_PARAMETER},
      {"check box 2", kSecurity, u"ZV_SecurityOptions", "&OFFSET=2&WIDTH=1&VALUE=02", EFI_INVALID_PARAMETER},
      {"startup delay 13 (options 0 to 12)", kAdvanced, u"ZV_BootOptions", "&OFFSET=3&WIDTH=1&VALUE=0d",
       EFI_INVALID_PARAMETER},
      {"second block refused after a good one", kAdvanced, u"ZV_BootOptions",
       "&OFFSET=2&WIDTH=1&VALUE=01&OFFSET=3&WIDTH=1&VALUE=ff", EFI_INVALID_PARAMETER},
      {"password minimum length 8", kSecurity, u"ZV_SecurityOptions", "&OFFSET=0&WIDTH=2&VALUE=0008", EFI_SUCCESS},
      {"startup delay 12", kAdvanced, u"ZV_BootOptions", "&OFFSET=3&WIDTH=1&VALUE=0c", EFI_SUCCESS},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Bytes before = *cp.Variable(row.store, SetupVariableGuid);
    std::u16string h = H(row.set, row.store), text = h + A(row.elements);
    Result r = Route(row.set, text);
    EXPECT_EQ(r.status, row.status);
    if (row.status == EFI_SUCCESS) {
      EXPECT_NE(*cp.Variable(row.store, SetupVariableGuid), before);
    } else {
      EXPECT_EQ(r.progress, (ptrdiff_t)text.rfind(u"&OFFSET=")) << "at the block that carries it";
      EXPECT_EQ(*cp.Variable(row.store, SetupVariableGuid), before);
    }
  }

  // The password policy as the platform made it: out of the OS's reach at runtime.
  Bytes policy = *cp.Variable(u"ZV_SecurityOptions", SetupVariableGuid);
  EXPECT_EQ(*cp.Attributes(u"ZV_SecurityOptions", SetupVariableGuid), kNvBs);
  EXPECT_EQ(*cp.Attributes(u"TpmOptions", SetupVariableGuid), kNvBs);
  platform().variables().EnterRuntime();
  Bytes zeros(16, 0);
  EFI_GUID guid = SetupVariableGuid;
  EXPECT_NE(platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"ZV_SecurityOptions"), &guid, kNvBsRt,
                                                      zeros.size(), zeros.data()),
            EFI_SUCCESS);
  EXPECT_EQ(*cp.Variable(u"ZV_SecurityOptions", SetupVariableGuid), policy);
}

// Flag variables an OS left behind non-volatile (with runtime access) do not survive the
// next start: the driver's own volatile ones replace them. Before, the driver's write
// failed on the other attributes and the forms tested the OS's bytes ("SetupMiscMemFlags"
// byte 0 = 1 opened every locked question).
TEST_F(HostileConfigTest, FlagVariablesAnOsLeftBehindAreReplacedAtStart) {
  for (const char16_t *flags : {u"SetupMiscMemFlags", u"PlatformSupport", u"RestoreApplyDisplay"}) {
    Bytes planted(cp.Variable(flags, SetupVariableGuid)->size(), 0);
    planted[0] = 1;
    platform().variables().Put(flags, SetupVariableGuid, kNvBsRt, planted);
  }
  cp.Start();  // the next boot: non-volatile variables kept
  ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
  live = platform().memory().OutstandingCount();
  const UINT32 volatileBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EXPECT_EQ(*cp.Attributes(u"SetupMiscMemFlags", SetupVariableGuid), volatileBsRt);
  EXPECT_EQ(*cp.Variable(u"SetupMiscMemFlags", SetupVariableGuid), Bytes(6, 0));
  EXPECT_EQ(*cp.Attributes(u"RestoreApplyDisplay", SetupVariableGuid), volatileBsRt);
  EXPECT_EQ(*cp.Variable(u"RestoreApplyDisplay", SetupVariableGuid), Bytes(4, 0));
  EXPECT_EQ(*cp.Attributes(u"PlatformSupport", SetupVariableGuid), volatileBsRt);
}

// A feature byte routed in goes through the editor's check first. Before, an invalid one
// was stored as it came.
TEST_F(HostileConfigTest, ARoutedFeatureByteIsCheckedBeforeItIsStored) {
  platform::SmmPeer &smm = platform::SmmPeerInstance();
  platform().variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNvBsRt, Bytes(500, 0));
  const std::u16string h = H(kMain, u"FactoryConfig", ManufacturingVariableGuid);
  std::u16string good = platform::FeatureByteText(u"3X3K7Q"), bad = good;
  bad.back() = bad.back() == u'0' ? u'1' : u'0';
  auto route = [&](const std::u16string &text) {
    return Route(kMain, h + A("&OFFSET=0&WIDTH=1f4&VALUE=") + TextBytes(text, 250)).status;
  };
  UINTN stores = smm.Stats.Stores;
  EXPECT_EQ(route(bad), EFI_CRC_ERROR);
  EXPECT_EQ(smm.Stats.Stores, stores);
  EXPECT_EQ(*cp.Variable(u"FactoryConfig", ManufacturingVariableGuid), Bytes(500, 0));
  EXPECT_EQ(route(good), EFI_SUCCESS);
  EXPECT_EQ(smm.Stats.Stores, stores + 1);
  Bytes stored = *cp.Variable(u"FactoryConfig", ManufacturingVariableGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(stored.data())), good);
}

// Without SMM communication a route of "FactoryConfig" or "BuildId" answers the status
// the request was sent with, EFI_INVALID_PARAMETER, stores nothing and leaves a pending
// security notice. Before: EFI_SUCCESS (the request's Status went out as 0) and the notice
// consumed.
TEST_F(HostileConfigTest, WithoutSmmAManufacturingRouteFailsAndConsumesNothing) {
  platform::SmmPeer &smm = platform::SmmPeerInstance();
  ASSERT_EQ(platform().BootServices()->UninstallProtocolInterface(smm.Handle, &EfiSmmCommunicationProtocolGuid,
                                                                  &smm.Protocol),
            EFI_SUCCESS);
  ResetSmmChannel();  // as at load: the protocol is looked up again, and not found
  platform().variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNvBsRt, Bytes(500, 0));
  platform().variables().Put(u"BuildId", ManufacturingVariableGuid, kNvBsRt, Bytes(112, 0));
  for (const char16_t *name : {u"FactoryConfig", u"BuildId"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    gPendingSecurityNotice = 1;
    Bytes before = *cp.Variable(name, ManufacturingVariableGuid);
    std::u16string text = platform::FeatureByteText(u"AB");
    Result r = Route(kMain, H(kMain, name, ManufacturingVariableGuid) + A("&OFFSET=0&WIDTH=") +
                                sim::ConfigNumberText(text.size() * 2) + A("&VALUE=") + TextBytes(text, text.size()));
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(gPendingSecurityNotice, 1) << "not consumed";
    EXPECT_EQ(*cp.Variable(name, ManufacturingVariableGuid), before);
  }
}

}  // namespace
}  // namespace setup
