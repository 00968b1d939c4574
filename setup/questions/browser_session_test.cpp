// A setup session through the form-browser stand-in over the four form sets of the
// started driver: every form opened without a handler run or a reset, one question of
// each stored kind changed and saved, kept across a reboot; a discarded change writes
// nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "platform/question_registry/question_registry.h"
#include "setup/questions/handler_table.h"
#include "setup/questions/testing/config_path_boot.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::FormSetIndex;

int gHandlerRuns;
EFI_STATUS EFIAPI CountingHandler(SetupCallbackRecord *) {
  ++gHandlerRuns;
  return EFI_SUCCESS;
}

class BrowserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gHandlerRuns = 0;
    cp.boot().OnPowerOn([](sim::Platform &) {
      // Beside the driver's own rows: handlers of the test's own that count their runs.
      for (const QuestionHandlerRow &row : kQuestionHandlerTable)
        platform::QuestionRegistryInstance().Protocol.RegisterQuestionHandler(row.QuestionId, CountingHandler);
    });
    cp.Start();
    ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
  }
  sim::FormSession &Open(FormSetIndex i) { return cp.browser().Open(cp.Hii(i)); }
  // Goes to the question's form and sets it, as a user would.
  static sim::FormSession &Change(sim::FormSession &s, EFI_QUESTION_ID q, uint64_t value) {
    for (const auto &f : s.FormSet().forms)
      for (const auto &item : f.items)
        if (item.kind == formsdump::Item::Question && item.id == q) {
          s.GoTo(f.id).Set(q, value);
          EXPECT_EQ(s.Status(), EFI_SUCCESS) << "question " << q;
          return s;
        }
    ADD_FAILURE() << "no question " << q;
    return s;
  }
  // A store's variable by the name the form set declares.
  std::optional<Bytes> Store(FormSetIndex i, const std::string &name) {
    for (const auto &v : cp.browser().Open(cp.Hii(i)).FormSet().varStores)
      if (v.name == name) {
        EFI_GUID guid;
        memcpy(&guid, v.guid.data(), 16);
        cp.browser().Session()->Exit();
        return cp.Variable(std::u16string(name.begin(), name.end()), guid);
      }
    ADD_FAILURE() << "no store " << name;
    return std::nullopt;
  }
  testing::ConfigPathBoot cp;
};

TEST_F(BrowserSessionTest, EveryFormOfEveryFormSetOpensWithoutAHandlerRunOrAReset) {
  size_t forms = 0;
  for (FormSetIndex i : {testing::kUefiDrivers, testing::kAdvanced, testing::kSecurity, testing::kMain}) {
    sim::FormSession &s = Open(i);
    ASSERT_EQ(s.Status(), EFI_SUCCESS);
    // Every store loads through the driver but those whose variable the platform has not
    // made: the factory's manufacturing data and what the information page writes later.
    for (const auto &n : s.NotLoaded())
      EXPECT_TRUE(!cp.Variable(n, SetupVariableGuid) && !cp.Variable(n, ManufacturingVariableGuid))
          << std::string(n.begin(), n.end());
    for (const auto &f : s.FormSet().forms) {
      s.GoTo(f.id);
      EXPECT_EQ(s.Status(), EFI_SUCCESS) << "form " << f.id;
      EXPECT_FALSE(s.Screen().empty());
      ++forms;
    }
    s.Exit();
  }
  EXPECT_EQ(forms, 45u) << "the forms of the four form sets";
  EXPECT_EQ(gHandlerRuns, 0);
  EXPECT_TRUE(cp.platform().Resets().empty());
  EXPECT_TRUE(cp.routing().Faults().empty());
  EXPECT_TRUE(cp.platform().Faults().empty());
}

TEST_F(BrowserSessionTest, ChangesOfEachKindAreSavedAndKeptAcrossAReboot) {
  // Check box and one-of in "Advanced", numeric in "Security", numeric and check box in
  // "Main"; the date and time of "Main" are the platform clock's, stored in no store.
  sim::FormSession &advanced = Open(testing::kAdvanced);
  Change(advanced, 116, 1);
  Change(advanced, 14, 3).Save();
  EXPECT_EQ(advanced.Status(), EFI_SUCCESS);
  advanced.Exit();
  sim::FormSession &security = Open(testing::kSecurity);
  Change(security, 12, 12).Save();
  EXPECT_EQ(security.Status(), EFI_SUCCESS);
  security.Exit();
  sim::FormSession &main = Open(testing::kMain);
  Change(main, 31, 600);
  Change(main, 19, 0).Save();
  EXPECT_EQ(main.Status(), EFI_SUCCESS);
  main.Exit();
  EXPECT_EQ(gHandlerRuns, 0);

  // A change discarded before leaving writes nothing.
  const Bytes sid = *Store(testing::kSecurity, "BlockSidAuthSetup");  // the platform's defaults
  sim::FormSession &discarded = Open(testing::kSecurity);
  Change(discarded, 30, 1).Discard().Exit();
  EXPECT_EQ(Store(testing::kSecurity, "BlockSidAuthSetup"), sid);

  cp.Start();  // reboot: non-volatile variables kept
  ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
  ASSERT_TRUE(Store(testing::kAdvanced, "MeOptions"));
  EXPECT_EQ(Store(testing::kAdvanced, "MeOptions")->at(9), 1);
  EXPECT_EQ(Store(testing::kAdvanced, "ZV_BootOptions")->at(3), 3);
  Bytes options = *Store(testing::kSecurity, "ZV_SecurityOptions");
  EXPECT_EQ(options[0] | options[1] << 8, 12);
  Bytes wifi = *Store(testing::kMain, "C1E5937F");
  EXPECT_EQ(wifi[0] | wifi[1] << 8, 600);
  EXPECT_EQ(Store(testing::kMain, "ZV_FwUpdate")->at(0), 0);
  EXPECT_EQ(Store(testing::kSecurity, "BlockSidAuthSetup"), sid);

  // And the browser shows them again.
  sim::FormSession &again = Open(testing::kAdvanced);
  EXPECT_EQ(again.Value(116), 1u);
  EXPECT_EQ(again.Value(14), 3u);
  again.Exit();
  EXPECT_EQ(Open(testing::kMain).Value(31), 600u);
  EXPECT_TRUE(cp.routing().Faults().empty());
}

// A firmware's browser delivers the user's choice of a link with CHANGING alone (OVMF
// sends no CHANGED for a goto), of an action, check box or one-of with CHANGED after
// the value is taken: each row must run on the one its question's kind gets.
TEST_F(BrowserSessionTest, EveryRowRunsOnTheActionItsQuestionsKindIsChosenWith) {
  std::map<EFI_QUESTION_ID, uint8_t> opcodes;
  for (FormSetIndex i : {testing::kUefiDrivers, testing::kAdvanced, testing::kSecurity, testing::kMain}) {
    sim::FormSession &s = Open(i);
    for (const auto &f : s.FormSet().forms)
      for (const auto &item : f.items)
        if (item.kind == formsdump::Item::Question) opcodes.emplace(item.id, item.opcode);
    s.Exit();
  }
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) {
    SCOPED_TRACE(::testing::Message() << "question 0x" << std::hex << row.QuestionId);
    auto found = opcodes.find(static_cast<EFI_QUESTION_ID>(row.QuestionId));
    ASSERT_NE(found, opcodes.end());
    EFI_BROWSER_ACTION chosenWith =
        found->second == EFI_IFR_REF_OP ? EFI_BROWSER_ACTION_CHANGING : EFI_BROWSER_ACTION_CHANGED;
    EXPECT_EQ(row.DispatchAction, chosenWith) << "opcode 0x" << std::hex << int(found->second);
  }
}

// A question with the callback flag that no handler serves: the browser's load of the
// defaults gives it its form's default (a callback answering EFI_SUCCESS to a default
// action would hand the browser the current value as the default instead).
TEST_F(BrowserSessionTest, LoadingDefaultsResetsACallbackQuestionNoHandlerServes) {
  constexpr EFI_QUESTION_ID kBacklightTimeout = 70;  // one-of, callback flag, default 1
  Bytes kbc(9, 0);
  kbc[2] = 3;
  EFI_GUID g = SetupVariableGuid;
  ASSERT_EQ(cp.platform().RuntimeServices()->SetVariable(
                const_cast<CHAR16 *>(u"MiscMobileKBCBuiltInConfig"), &g,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, kbc.size(),
                kbc.data()),
            EFI_SUCCESS);
  sim::FormSession &s = Open(testing::kAdvanced);
  ASSERT_EQ(s.Value(kBacklightTimeout), 3u);
  s.LoadDefaults();
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(s.Value(kBacklightTimeout), 1u);
  EXPECT_EQ(gHandlerRuns, 0);
}

}  // namespace
}  // namespace setup
