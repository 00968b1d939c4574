// The defaults and exit actions of "Main", the diagnostics launch and the local-media
// update as a person reaches them in the browser, with the whole scenarios across the
// resets they end in.
#include "setup/questions/defaults_and_exit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/setup_variables.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/diagnostics_app/diagnostics_app.h"
#include "platform/setup_services/setup_services.h"
#include "setup/core/setup_state.h"
#include "setup/questions/testing/handler_boot.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::HandlerBoot;

// "Main" questions and the forms that hold its actions.
constexpr EFI_QUESTION_ID kWifiTimeout = 31, kFwUpdateService = 19, kNetworkUpdates = 21;
// In hexadecimal these are 0x1001 to 0x1007, the ids that the handlers check before they act: 4097
// is 0x1001 for the diagnostics, 4103 is 0x1007 for save and exit.
constexpr EFI_QUESTION_ID kDiagnostics = 4097, kLocalMedia = 4098, kSaveCustom = 4099, kApplyCustom = 4100,
                          kApplyFactory = 4101, kIgnoreChanges = 4102, kSaveAndExit = 4103;
constexpr EFI_FORM_ID kSaveCustomForm = 11, kApplyCustomForm = 6, kApplyFactoryForm = 5, kIgnoreForm = 4;

// Little-endian, and b must hold at least two bytes: 58 02 reads as 0x0258, which is 600.
uint16_t Word(const Bytes &b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

// Starts a boot for each test; a test calls Boot again to play the restart after a reset. hb lives
// as long as the test, so non-volatile variables carry over from one Boot to the next, while the
// form session is opened afresh through Main after each.
class DefaultsAndExitTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void Boot() {
    hb.Start();
    ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
  }
  sim::FormSession &Main() { return hb.Open(testing::kMain); }
  // Edits in the browser only; the variable changes with a later Save or submit. Returning the
  // session lets the caller chain that Save.
  sim::FormSession &Change(sim::FormSession &s, EFI_QUESTION_ID q, uint64_t v) {
    hb.GoToQuestion(s, q).Set(q, v);
    EXPECT_EQ(s.Status(), EFI_SUCCESS) << "question " << q;
    return s;
  }
  // Dereferences the lookup directly, so the variable must exist by then.
  uint16_t WifiTimeout() { return Word(*hb.Variable(u"C1E5937F", SetupVariableGuid)); }
  uint8_t Byte(const std::u16string &name) { return hb.Variable(name, SetupVariableGuid)->at(0); }
  HandlerBoot hb;
};

TEST_F(DefaultsAndExitTest, SystemDiagnosticsStartsTheApplicationFromTheDriversVolume) {
  sim::FormSession &s = Main();
  // Counted with the form already open, so that only what the handler itself leaves allocated
  // would show.
  size_t live = hb.platform().memory().OutstandingCount();
  EXPECT_FALSE(hb.Resets([&] { s.Select(kDiagnostics); }));
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(platform::DiagnosticsRecordInstance().Runs, 1u);
  EXPECT_EQ(platform::DiagnosticsRecordInstance().LastParent, gSetup.ImageHandle) << "started by the setup driver";
  EXPECT_EQ(hb.platform().memory().OutstandingCount(), live) << hb.platform().memory().LeakReport();
  EXPECT_TRUE(s.IsOpen()) << "back on the form";
}

TEST_F(DefaultsAndExitTest, LocalMediaUpdateHandsOverAndPassesItsStatusBack) {
  hb.OpenMiscQuestions();  // "Update System BIOS" is grayed out until the platform opens it
  sim::FormSession &s = Main();
  hb.GoToQuestion(s, kLocalMedia).Select(kLocalMedia);
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(platform::LocalMediaUpdateInstance().Starts, 1u);
  EXPECT_EQ(hb.Fire(testing::kMain, kLocalMedia), EFI_NOT_FOUND) << "no update on any medium";
  platform::LocalMediaUpdateInstance().Result = EFI_SUCCESS;
  EXPECT_EQ(hb.Fire(testing::kMain, kLocalMedia), EFI_SUCCESS);
  EXPECT_EQ(platform::LocalMediaUpdateInstance().Starts, 3u);
}

// Saved custom defaults survive a reboot; applying them after other changes brings the
// saved values back after the reset.
TEST_F(DefaultsAndExitTest, CustomDefaultsSavedChangedAndAppliedAcrossReboots) {
  sim::FormSession &s = Main();
  Change(s, kWifiTimeout, 600);
  Change(s, kFwUpdateService, 0).Save();
  // Saved with the wifi timeout changed once more but not yet saved: the copy holds what
  // the user sees.
  Change(s, kWifiTimeout, 700);
  s.GoTo(kSaveCustomForm).Select(kSaveCustom);
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(platform::DefaultsServiceInstance().CustomSaves, 1u);
  EXPECT_EQ(hb.popup().Count, 0u) << "no failure to report";
  for (const char16_t *name : {u"C1E5937F_CUSTOM_BS", u"ZV_FwUpdate_CUSTOM_BS", u"ZV_TAGS_CUSTOM_BS"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    ASSERT_TRUE(hb.cp().Attributes(name, SetupVariableGuid));
    EXPECT_EQ(*hb.cp().Attributes(name, SetupVariableGuid), uint32_t{EFI_VARIABLE_BOOTSERVICE_ACCESS})
        << "the driver's copy is for this boot";
  }
  EXPECT_EQ(Word(*hb.Variable(u"C1E5937F_CUSTOM_BS", SetupVariableGuid)), 700);
  EXPECT_EQ(hb.Variable(u"ZV_FwUpdate_CUSTOM_BS", SetupVariableGuid)->at(0), 0);
  EXPECT_FALSE(hb.Variable(u"ZV_BootOptions_CUSTOM_BS", SetupVariableGuid)) << "no browser data: skipped";
  s.Exit();

  Boot();  // the driver's copies are gone; the defaults service kept its own
  EXPECT_FALSE(hb.Variable(u"C1E5937F_CUSTOM_BS", SetupVariableGuid));
  ASSERT_TRUE(hb.Variable(u"C1E5937F_CUSTOM_NV", SetupVariableGuid));
  EXPECT_EQ(*hb.cp().Attributes(u"C1E5937F_CUSTOM_NV", SetupVariableGuid),
            uint32_t{EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS});
  sim::FormSession &t = Main();
  Change(t, kWifiTimeout, 42);
  Change(t, kFwUpdateService, 1).Save();
  EXPECT_EQ(WifiTimeout(), 42);
  EXPECT_TRUE(hb.Resets([&] { t.GoTo(kApplyCustomForm).Select(kApplyCustom); }));
  EXPECT_EQ(hb.platform().Resets().back().type, EfiResetCold);
  EXPECT_EQ(platform::DefaultsServiceInstance().CustomApplied, 1u);

  Boot();
  EXPECT_EQ(WifiTimeout(), 700);
  EXPECT_EQ(Byte(u"ZV_FwUpdate"), 0);
  EXPECT_EQ(Main().Value(kWifiTimeout), 700u) << "and the browser shows them";
}

// Bytes of a store that no question of the browser covers are copied as stored, not as
// zeros that applying the copy would write back.
TEST_F(DefaultsAndExitTest, ACustomCopyKeepsTheStoredBytesTheBrowserDoesNotShow) {
  Bytes mem = *hb.Variable(u"SetupMemFlags", SetupVariableGuid);
  ASSERT_EQ(mem.size(), 5u);
  mem[3] = 0x5A;  // byte 3: no question of "Main" stores it
  EFI_GUID g = SetupVariableGuid;
  ASSERT_EQ(hb.platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"SetupMemFlags"), &g,
                                                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                         mem.size(), mem.data()),
            EFI_SUCCESS);
  sim::FormSession &s = Main();
  s.GoTo(kSaveCustomForm).Select(kSaveCustom);
  auto copy = hb.Variable(u"SetupMemFlags_CUSTOM_BS", SetupVariableGuid);
  ASSERT_TRUE(copy);
  // Byte 3 can only come from the stored variable; a copy started from zeros would hold 0 there
  // instead of 0x5A.
  EXPECT_EQ(*copy, mem);
}

// All three values are saved away from their starting point first. The two switches have a default
// of 1 and must return to it; the timeout has none and must stay at 600.
TEST_F(DefaultsAndExitTest, FactoryDefaultsBringTheFormsDefaultsBackAfterTheReset) {
  sim::FormSession &s = Main();
  Change(s, kFwUpdateService, 0);
  Change(s, kNetworkUpdates, 0);
  Change(s, kWifiTimeout, 600).Save();
  EXPECT_EQ(Byte(u"ZV_FwUpdate"), 0);
  EXPECT_EQ(Byte(u"ZvNetUpdateBiosViaNetwork"), 0);
  EXPECT_TRUE(hb.Resets([&] { s.GoTo(kApplyFactoryForm).Select(kApplyFactory); }));
  EXPECT_EQ(platform::DefaultsServiceInstance().FactoryApplied, 1u);

  Boot();
  EXPECT_EQ(Byte(u"ZV_FwUpdate"), 1) << "default = 1";
  EXPECT_EQ(Byte(u"ZvNetUpdateBiosViaNetwork"), 1) << "default = 1";
  EXPECT_EQ(WifiTimeout(), 600) << "a question without a default keeps its value";
}

TEST_F(DefaultsAndExitTest, DefaultsAndExitResetEvenWithoutTheService) {
  // The hook removes the service at each later power-on, so RequestDefaults returns EFI_NOT_FOUND;
  // the handlers ignore that status and reset all the same. It takes effect from the next Boot,
  // not from the one in SetUp.
  hb.cp().boot().OnPowerOn([](sim::Platform &p) {
    VOID *iface = nullptr;
    if (p.BootServices()->LocateProtocol(&DefaultsServiceProtocolGuid, nullptr, &iface) == EFI_SUCCESS)
      p.BootServices()->UninstallProtocolInterface(platform::DefaultsServiceInstance().Handle,
                                                   &DefaultsServiceProtocolGuid, iface);
  });
  for (EFI_QUESTION_ID q : {kApplyCustom, kApplyFactory}) {
    // Each handler ends its boot with a reset, so each question needs a fresh one.
    Boot();
    sim::FormSession &s = Main();
    EXPECT_TRUE(hb.Resets([&] { s.GoTo(q == kApplyCustom ? kApplyCustomForm : kApplyFactoryForm).Select(q); })) << q;
  }
}

TEST_F(DefaultsAndExitTest, IgnoreChangesAndExitResetsWithoutSaving) {
  sim::FormSession &s = Main();
  Change(s, kFwUpdateService, 0);
  EXPECT_TRUE(hb.Resets([&] { s.GoTo(kIgnoreForm).Select(kIgnoreChanges); }));
  // No store was routed, so the edit never left the browser.
  EXPECT_TRUE(s.Routed().empty());
  Boot();
  // The store may not exist yet: a missing variable and the default of 1 both show that 0 was not
  // written.
  auto stored = hb.Variable(u"ZV_FwUpdate", SetupVariableGuid);
  EXPECT_TRUE(!stored || stored->at(0) == 1) << "the change was dropped";
}

// The handler only records the policy's answer and asks the browser to submit; FinishSaveAndExit
// resets once the submit is reported. That order is why both stores are routed and both values
// survive the reset.
TEST_F(DefaultsAndExitTest, SaveChangesAndExitSavesFirstAndResetsWhenThePolicyAsks) {
  sim::FormSession &s = Main();
  Change(s, kFwUpdateService, 0);
  Change(s, kWifiTimeout, 321);
  EXPECT_TRUE(hb.Resets([&] { hb.GoToQuestion(s, kSaveAndExit).Select(kSaveAndExit); }));
  EXPECT_EQ(platform::ExitPolicyInstance().ResetQueries, 1u);
  EXPECT_EQ(platform::ExitPolicyInstance().ForeignThis, 0u);
  ASSERT_EQ(s.Routed().size(), 2u) << "both stores routed before the reset";
  EXPECT_EQ(hb.platform().Resets().back().type, EfiResetCold);
  Boot();
  EXPECT_EQ(Byte(u"ZV_FwUpdate"), 0);
  EXPECT_EQ(WifiTimeout(), 321);
}

// Through the browser, which sends no SUBMITTED when there was nothing to save.
TEST_F(DefaultsAndExitTest, SaveChangesAndExitWithNothingChangedStillResets) {
  sim::FormSession &s = Main();
  ASSERT_TRUE(hb.Resets([&] { hb.GoToQuestion(s, kSaveAndExit).Select(kSaveAndExit); }));
  EXPECT_TRUE(s.Routed().empty()) << "nothing to save";
  EXPECT_EQ(hb.platform().Resets().back().type, EfiResetCold);
}

TEST_F(DefaultsAndExitTest, SaveChangesAndExitWithoutAResetSavesAndLeaves) {
  // The handler asks the policy while it runs, so the answer must be set before the Select. With
  // FALSE the pending-reset flag stays clear for the later save as well.
  platform::ExitPolicyInstance().ResetAfterSave = FALSE;
  sim::FormSession &s = Main();
  Change(s, kWifiTimeout, 99);
  EXPECT_FALSE(hb.Resets([&] { hb.GoToQuestion(s, kSaveAndExit).Select(kSaveAndExit); }));
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_FALSE(s.IsOpen()) << "the browser left";
  EXPECT_EQ(WifiTimeout(), 99);
  // A later save of this boot is not followed by a reset either.
  sim::FormSession &t = Main();
  EXPECT_FALSE(hb.Resets([&] { Change(t, kWifiTimeout, 98).Save(); }));
}

// "Yes" under "Save Custom Defaults" is a link: a firmware's browser calls back for it
// with CHANGING and follows it, and sends no CHANGED.
TEST_F(DefaultsAndExitTest, SaveCustomDefaultsRunsOnTheCallbackALinkGets) {
  sim::FormSession &s = Main();
  Change(s, kWifiTimeout, 650);
  s.GoTo(kSaveCustomForm);
  for (EFI_BROWSER_ACTION a : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE}) hb.Fire(testing::kMain, kSaveCustom, a);
  EXPECT_EQ(platform::DefaultsServiceInstance().CustomSaves, 0u) << "opening the form saves nothing";
  EXPECT_EQ(hb.Fire(testing::kMain, kSaveCustom, EFI_BROWSER_ACTION_CHANGING), EFI_SUCCESS);
  EXPECT_EQ(platform::DefaultsServiceInstance().CustomSaves, 1u);
  ASSERT_TRUE(hb.Variable(u"C1E5937F_CUSTOM_BS", SetupVariableGuid));
  EXPECT_EQ(Word(*hb.Variable(u"C1E5937F_CUSTOM_BS", SetupVariableGuid)), 650);
  hb.Fire(testing::kMain, kSaveCustom, EFI_BROWSER_ACTION_FORM_CLOSE);
  EXPECT_EQ(platform::DefaultsServiceInstance().CustomSaves, 1u);
}

// The callbacks a firmware's browser sends for "Save Changes and Exit": CHANGING and
// CHANGED of the action, SUBMITTED only when a store was saved, FORM_CLOSE as it leaves.
struct SaveAndExitCase {
  const char *what;
  bool changed;      // the browser saved something (SUBMITTED follows)
  bool policyReset;  // the exit policy's answer
  bool resets;
};

TEST_F(DefaultsAndExitTest, SaveChangesAndExitResetsAfterTheSaveWhateverItSaved) {
  const SaveAndExitCase cases[] = {
      {"a change saved, the policy asks for the reset", true, true, true},
      {"nothing to save, the policy asks for the reset", false, true, true},
      {"a change saved, no reset asked", true, false, false},
      {"nothing to save, no reset asked", false, false, false},
  };
  for (const SaveAndExitCase &c : cases) {
    SCOPED_TRACE(c.what);
    Boot();
    platform::ExitPolicyInstance().ResetAfterSave = c.policyReset;
    sim::FormSession &s = Main();
    hb.GoToQuestion(s, kSaveAndExit);
    bool reset = hb.Resets([&] {
      EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
      hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_CHANGING);
      EXPECT_EQ(hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_CHANGED, &request), EFI_SUCCESS);
      EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_SUBMIT) << "the browser is asked to save first";
      if (c.changed) hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_SUBMITTED);
      hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_FORM_CLOSE);
    });
    ASSERT_EQ(reset, c.resets);
    if (reset) {
      EXPECT_EQ(hb.platform().Resets().back().type, EfiResetCold);
      continue;
    }
    // Nothing left pending: a later save of this boot is not followed by a reset.
    EXPECT_FALSE(hb.Resets([&] {
      hb.Fire(testing::kMain, kWifiTimeout, EFI_BROWSER_ACTION_SUBMITTED);
      hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_FORM_CLOSE);
    }));
  }
}

// A save that fails keeps the browser on the form: the reset asked for is dropped with
// the next thing the user does, and a later, unrelated save does not reset.
TEST_F(DefaultsAndExitTest, AFailedSaveAndExitLeavesNoResetPending) {
  sim::FormSession &s = Main();
  hb.GoToQuestion(s, kSaveAndExit);
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_FALSE(hb.Resets([&] {
    hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_CHANGED, &request);
    // The save failed: neither SUBMITTED nor FORM_CLOSE; the user goes on.
    hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_CHANGING);
  }));
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_SUBMIT);
  EXPECT_FALSE(hb.Resets([&] {
    hb.Fire(testing::kMain, kWifiTimeout, EFI_BROWSER_ACTION_SUBMITTED);
    hb.Fire(testing::kMain, kSaveAndExit, EFI_BROWSER_ACTION_FORM_CLOSE);
  }));
}

}  // namespace
}  // namespace setup
