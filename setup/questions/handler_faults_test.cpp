// Each pool allocation of each manufacturing-data, defaults, exit and boot-switch
// handler failing in turn, with the browser holding its form set open: no crash, no
// leak, no fault, and the handler works again once memory is back. (The handlers that
// reset allocate nothing of their own before the reset.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/defaults_service/defaults_service.h"
#include "platform/setup_popup/setup_popup.h"
#include "platform/setup_services/setup_services.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "setup/questions/handler_table.h"
#include "setup/questions/testing/handler_boot.h"

namespace setup {
namespace {

using testing::FormSetIndex;
using testing::HandlerBoot;

std::u16string ValidFeatureByte() { return platform::FeatureByteText(u"F3ATUR3"); }

struct Case {
  FormSetIndex set;
  EFI_QUESTION_ID question;
  const char16_t *entry;  // for the editor, or nullptr
  bool allocates;
};

class HandlerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    hb.Start();
    ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
    hb.OpenMiscQuestions();
    platform::ExitPolicyInstance().ResetAfterSave = FALSE;
    // The defaults service has its own sweep; here only what the handlers allocate.
    platform::DefaultsService &d = platform::DefaultsServiceInstance();
    ASSERT_EQ(hb.platform().BootServices()->UninstallProtocolInterface(d.Handle, &DefaultsServiceProtocolGuid,
                                                                        &d.Protocol),
              EFI_SUCCESS);
  }

  void Sweep(const std::vector<Case> &cases) {
    sim::Platform &p = hb.platform();
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << "question 0x" << std::hex << c.question);
      hb.Open(c.set);
      // The action a browser delivers the user's choice of this question with.
      const QuestionHandlerRow *row = FindQuestionHandlerRow(c.question);
      ASSERT_NE(row, nullptr);
      size_t baseline = p.memory().OutstandingCount();
      uint64_t n = 1;
      EFI_STATUS status = EFI_SUCCESS;
      bool hit = true;
      for (; hit && n < 3000; ++n) {
        platform::ResetSetupPopup();
        if (c.entry) platform::ScriptDialogEntry(c.entry);
        uint64_t failedBefore = p.memory().FailedAllocations();
        p.memory().FailNthAllocation(n);
        EXPECT_FALSE(hb.Resets([&] { status = hb.Fire(c.set, c.question, row->DispatchAction); })) << n;
        p.memory().ClearFailures();
        hit = p.memory().FailedAllocations() > failedBefore;
        ASSERT_EQ(p.memory().OutstandingCount(), baseline) << "allocation " << n << "\n" << p.memory().LeakReport();
      }
      // The allocations seen, once each: what the figures of a run report.
      std::printf("question 0x%X: %llu allocations failed in turn\n", c.question, static_cast<unsigned long long>(n - 2));
      if (c.allocates) EXPECT_GT(n, 3u) << "the handler allocates";
      EXPECT_EQ(status, c.question == 0x1002 ? EFI_NOT_FOUND : EFI_SUCCESS) << "once nothing fails";
      EXPECT_TRUE(p.Faults().empty());
      hb.cp().browser().Session()->Exit();
    }
    EXPECT_TRUE(platform::AuditSmmRegions().Clean());
  }
  HandlerBoot hb;
};

TEST_F(HandlerFaults, EditorsBootSwitchesAndExitActions) {
  const std::u16string feature = ValidFeatureByte(), longText(70, u'L');
  Sweep({
      {testing::kMain, 0x2000, u"ASSET-42", true},
      {testing::kMain, 0x2005, u" ", true},
      {testing::kMain, 0x1008, feature.c_str(), true},
      {testing::kMain, 0x1009, u"BUILD-7", true},
      {testing::kMain, 0x100A, longText.c_str(), true},
      {testing::kMain, 0x100E, u"Product", true},
      {testing::kMain, 0x1001, nullptr, true},
      {testing::kMain, 0x1002, nullptr, false},
      {testing::kMain, 0x1007, nullptr, false},
      {testing::kAdvanced, 0x3002, nullptr, true},
      {testing::kAdvanced, 0x3001, nullptr, false},
      {testing::kUefiDrivers, 0xF001, nullptr, false},
  });
}

// Every store of every form set walked: some 600 allocations, the slowest sweep.
TEST_F(HandlerFaults, SaveCustomDefaults) { Sweep({{testing::kMain, 0x1003, nullptr, true}}); }

}  // namespace
}  // namespace setup
