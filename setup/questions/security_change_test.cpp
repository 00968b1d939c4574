// The security-change step and the browser-data exchange it uses, on the started driver
// with the "Security" form set open in the browser.
#include "setup/questions/security_change.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "platform/setup_platform/security_mode_service.h"
#include "setup/hii/browser_data.h"
#include "setup/questions/testing/config_path_boot.h"
#include "uefi/platform/password_service.h"
#include "uefi/protocol/form_browser2.h"

namespace setup {
namespace {

using testing::Bytes;

// SetUp and the tests pass these same attributes at each Put, so only the contents of the variable
// change between steps.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Values ApplyChange received, in call order. It lives at file scope because the service's
// function takes only the value and has no context to reach the fixture.
std::vector<UINT8> gChanges;
// Security mode ApplyChange leaves behind. SetUp does not reset it, so a test that installs the
// service sets it before calling ApplySecuritySettingChange.
BOOLEAN gModeAfter;
// Plays the password service: it records the value and moves the security mode as a side effect,
// so a mode read before the call and one read after it can differ.
EFI_STATUS EFIAPI ApplyChange(UINT8 Value) {
  gChanges.push_back(Value);
  platform::SecurityModeServiceInstance().Mode = gModeAfter;
  return EFI_SUCCESS;
}

class SecurityChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gChanges.clear();
    cp.Start();
    // Starting at 1 means that gModeAfter alone decides whether a test sees the step from 1 to 0
    // or no step.
    platform::ResetSecurityModeService(1);
    ASSERT_EQ(platform::InstallSecurityModeService(gBS), EFI_SUCCESS);
    // The variable differs from what the browser loaded: a copy would show.
    Bytes options(16, 0);
    // OpenSecurity runs after SetUp, so 20 is what the browser loads; tests then change the
    // variable behind its back.
    options[0] = 20;
    cp.platform().variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, kNvBsRt, options);
  }
  // Separate from SetUp so that one test can run without the service. The null handle makes the
  // boot services create a new one, and the installed interface is the fixture's own member.
  void InstallService() {
    service.ApplySecurityChange = ApplyChange;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&h, &PasswordServiceProtocolGuid, EFI_NATIVE_INTERFACE, &service),
              EFI_SUCCESS);
  }
  sim::FormSession &OpenSecurity() { return cp.browser().Open(cp.Hii(testing::kSecurity)); }
  // The 0xEE fill makes bytes the exchange failed to write stand out, where zeros could pass for
  // real option bytes.
  Bytes BrowserOptions() {
    Bytes block(16, 0xEE);
    EXPECT_TRUE(GetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
    return block;
  }
  testing::ConfigPathBoot cp;
  PasswordServiceProtocol service{};
};

TEST_F(SecurityChangeTest, ModeStayingOneLeavesTheBrowsersCopy) {
  InstallService();
  sim::FormSession &s = OpenSecurity();
  // Written after the form set was opened, so the browser still holds 20 in byte 0. A wrongly made
  // copy would turn the block into sixteen nines and break the comparison below.
  cp.platform().variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, kNvBsRt, Bytes(16, 9));
  Bytes before = BrowserOptions();
  gModeAfter = 1;
  ApplySecuritySettingChange(1);
  EXPECT_EQ(gChanges, (std::vector<UINT8>{1}));
  EXPECT_EQ(BrowserOptions(), before);
  s.Exit();
}

// Traces one refresh: the browser loads 20, the variable becomes 25, ApplyChange takes the mode
// from 1 to 0, and the open session then shows 25 without being reopened.
TEST_F(SecurityChangeTest, ModeGoingFromOneToZeroGivesTheBrowserTheVariable) {
  InstallService();
  sim::FormSession &s = OpenSecurity();
  EXPECT_EQ(s.Value(12), 20u);
  Bytes options(16, 0);
  options[0] = 25;  // the platform changed it meanwhile
  cp.platform().variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, kNvBsRt, options);
  gModeAfter = 0;
  ApplySecuritySettingChange(0);
  EXPECT_EQ(gChanges, (std::vector<UINT8>{0}));
  EXPECT_EQ(s.Value(12), 25u) << "\"Password Minimum Length\" now shows the variable's value";
  s.Exit();
}

TEST_F(SecurityChangeTest, AShortVariableIsNotReadPastItsEnd) {
  InstallService();
  sim::FormSession &s = OpenSecurity();
  Bytes before = BrowserOptions();
  // Three bytes where sixteen are expected. The block has to stay exactly as it was, with 20 in
  // front: not even the 30 that does exist may be taken over.
  cp.platform().variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, kNvBsRt, {30, 0, 1});
  gModeAfter = 0;
  ApplySecuritySettingChange(0);
  EXPECT_EQ(BrowserOptions(), before);
  s.Exit();
}

TEST_F(SecurityChangeTest, WithoutThePasswordServiceNothingHappens) {
  sim::FormSession &s = OpenSecurity();
  // Counted after the form set is open, so queries made while opening do not matter. An unchanged
  // count shows that the mode is not even read when the service is absent.
  size_t queries = platform::SecurityModeServiceInstance().Queries;
  ApplySecuritySettingChange(1);
  EXPECT_EQ(platform::SecurityModeServiceInstance().Queries, queries);
  s.Exit();
}

TEST_F(SecurityChangeTest, BrowserBlocksOnlyWhileAFormSetIsOpen) {
  Bytes block(16, 0);
  EXPECT_FALSE(GetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
  EXPECT_FALSE(SetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
  sim::FormSession &s = OpenSecurity();
  // Reads the whole block, changes one byte and writes it back, so the other fifteen bytes must
  // survive the round trip.
  block = BrowserOptions();
  block[0] = 7;
  EXPECT_TRUE(SetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
  EXPECT_EQ(s.Value(12), 7u);
  EXPECT_EQ(BrowserOptions(), block);
  // An open form set is not enough: a store name the browser does not know still fails.
  EXPECT_FALSE(GetBrowserBlock(&SetupVariableGuid, u"NoSuchStore", block.size(), block.data()));
  // With null as the text the call fetches instead of sending. The caller owns the returned pool
  // string and frees it.
  CHAR16 *text = BrowserDataExchange(&SetupVariableGuid, u"ZV_SecurityOptions", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text).rfind(u"OFFSET=", 0), 0u) << "the browser's text, without routing information";
  PoolFree(text);
  s.Exit();
}

TEST(BrowserDataWithoutABrowser, EveryOperationFails) {
  testing::ConfigPathBoot cp;
  cp.boot().OnPowerOn([](sim::Platform &p) {
    // Take the browser away again before the driver starts.
    EFI_HANDLE h = nullptr;
    VOID *iface = nullptr;
    // Size in bytes, with room for one handle. If several handles carried the protocol,
    // LocateHandle would return EFI_BUFFER_TOO_SMALL and nothing would be uninstalled.
    UINTN n = sizeof h;
    if (p.BootServices()->LocateHandle(ByProtocol, &EfiFormBrowser2ProtocolGuid, nullptr, &n, &h) ==
            EFI_SUCCESS &&
        p.BootServices()->HandleProtocol(h, &EfiFormBrowser2ProtocolGuid, &iface) == EFI_SUCCESS)
      p.BootServices()->UninstallProtocolInterface(h, &EfiFormBrowser2ProtocolGuid, iface);
  });
  cp.Start();
  Bytes block(16, 0);
  EXPECT_FALSE(GetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
  EXPECT_FALSE(SetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", block.size(), block.data()));
  EXPECT_EQ(BrowserDataExchange(&SetupVariableGuid, u"ZV_SecurityOptions", nullptr), nullptr);
}

// A browser that holds a store whose configuration text is empty: fetching it gives an
// empty string, not NULL (a failure). Both answers a browser may give to the size query:
// EFI_SUCCESS at once, or EFI_BUFFER_TOO_SMALL asking for the terminator's two bytes.
struct EmptyTextBrowser {
  EFI_FORM_BROWSER2_PROTOCOL proto;
  BOOLEAN successAtOnce;
  // Tells the two answers apart: one call when the size query succeeds, two when the text is
  // fetched after it.
  UINTN calls;
};
// Static storage keeps the installed interface valid through each boot and zeroes the protocol
// members that are never set. Only BrowserCallback may be used, so no form is opened on this
// browser.
EmptyTextBrowser gEmptyBrowser;
EFI_STATUS EFIAPI EmptyBrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, EFI_STRING Data, BOOLEAN Retrieve,
                                       const EFI_GUID *, const CHAR16 *) {
  gEmptyBrowser.calls++;
  if (!Retrieve || Size == nullptr) return EFI_INVALID_PARAMETER;
  // Leaves both the size and the buffer as the caller passed them, so the caller has to supply the
  // terminator itself.
  if (gEmptyBrowser.successAtOnce) return EFI_SUCCESS;
  if (*Size < sizeof(CHAR16)) {
    *Size = sizeof(CHAR16);
    return EFI_BUFFER_TOO_SMALL;
  }
  Data[0] = 0;
  *Size = sizeof(CHAR16);
  return EFI_SUCCESS;
}

TEST(BrowserDataOfAnEmptyStore, IsAnEmptyStringNotNull) {
  for (BOOLEAN atOnce : {TRUE, FALSE}) {
    SCOPED_TRACE(atOnce ? "success at the size query" : "buffer too small, then the text");
    testing::ConfigPathBoot cp;
    cp.boot().OnPowerOn([](sim::Platform &p) {
      EFI_HANDLE h = nullptr;
      VOID *iface = nullptr;
      UINTN n = sizeof h;
      if (p.BootServices()->LocateHandle(ByProtocol, &EfiFormBrowser2ProtocolGuid, nullptr, &n, &h) == EFI_SUCCESS &&
          p.BootServices()->HandleProtocol(h, &EfiFormBrowser2ProtocolGuid, &iface) == EFI_SUCCESS)
        p.BootServices()->UninstallProtocolInterface(h, &EfiFormBrowser2ProtocolGuid, iface);
      // The simulated browser is removed first, which leaves this one as the protocol's only
      // instance for the driver to find.
      gEmptyBrowser.proto.BrowserCallback = EmptyBrowserCallback;
      EFI_HANDLE mine = nullptr;
      p.BootServices()->InstallProtocolInterface(&mine, &EfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &gEmptyBrowser.proto);
    });
    gEmptyBrowser.successAtOnce = atOnce;
    // Zeroed before Start, so the expected totals also require that starting the driver makes no
    // call to this browser.
    gEmptyBrowser.calls = 0;
    cp.Start();
    ResetBrowserData();
    CHAR16 *text = BrowserDataExchange(&SetupVariableGuid, u"ZV_TAGS", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
    // In the second case the first call reports that two bytes are needed and the second writes
    // the terminator, hence 2.
    EXPECT_EQ(gEmptyBrowser.calls, atOnce ? 1u : 2u);
    PoolFree(text);
  }
}

}  // namespace
}  // namespace setup
