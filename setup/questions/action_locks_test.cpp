// Actions the forms gray out do nothing on a direct callback: the local-media update
// while "SetupMiscMemFlags" byte 0 is 0, saving and applying defaults while their
// "RestoreApplyDisplay" byte is 1. Before, each ran (and the apply actions reset the
// machine) whatever the lock said.
#include "setup/questions/action_locks.h"

#include <gtest/gtest.h>

#include "common/setup_variables.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/setup_services/setup_services.h"
#include "setup/questions/testing/handler_boot.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::kMain;

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class ActionLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { hb.Start(); }
  void Display(uint8_t byte, uint8_t value) {
    Bytes d = *hb.Variable(u"RestoreApplyDisplay", SetupVariableGuid);
    d[byte] = value;
    hb.platform().variables().Put(u"RestoreApplyDisplay", SetupVariableGuid, kBsRt, d);
  }
  testing::HandlerBoot hb;
};

TEST_F(ActionLocksTest, TheLocalMediaUpdateRunsOnlyWhenTheFormsOfferIt) {
  platform::LocalMediaUpdate &update = platform::LocalMediaUpdateInstance();
  UINTN starts = update.Starts;
  ASSERT_EQ(hb.Variable(u"SetupMiscMemFlags", SetupVariableGuid)->at(0), 0) << "locked as the driver starts";
  EXPECT_TRUE(ActionLocked(0x1002));
  EXPECT_EQ(hb.Fire(kMain, 0x1002), EFI_SUCCESS);
  EXPECT_EQ(update.Starts, starts);
  hb.OpenMiscQuestions();
  EXPECT_FALSE(ActionLocked(0x1002));
  EXPECT_EQ(hb.Fire(kMain, 0x1002), update.Result);
  EXPECT_EQ(update.Starts, starts + 1);
}

TEST_F(ActionLocksTest, DefaultsActionsRunOnlyWhenTheFormsOfferThem) {
  platform::DefaultsService &defaults = platform::DefaultsServiceInstance();
  struct Row {
    EFI_QUESTION_ID question;
    uint8_t byte;
    bool resets;
    UINTN platform::DefaultsService::*count;
    EFI_BROWSER_ACTION action;  // how a browser delivers the choice: a link's CHANGING
  } rows[] = {
      {0x1003, 1, false, &platform::DefaultsService::CustomSaves, EFI_BROWSER_ACTION_CHANGING},
      {0x1004, 2, true, &platform::DefaultsService::CustomApplied, EFI_BROWSER_ACTION_CHANGED},
      {0x1005, 3, true, &platform::DefaultsService::FactoryApplied, EFI_BROWSER_ACTION_CHANGED},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.question);
    Display(r.byte, 1);
    EXPECT_TRUE(ActionLocked(r.question));
    UINTN before = defaults.*r.count;
    EFI_STATUS s = EFI_ABORTED;
    EXPECT_FALSE(hb.Resets([&] { s = hb.Fire(kMain, r.question, r.action); }));
    EXPECT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(defaults.*r.count, before) << "nothing applied or saved";
    Display(r.byte, 0);
    EXPECT_FALSE(ActionLocked(r.question));
    EXPECT_EQ(hb.Resets([&] { hb.Fire(kMain, r.question, r.action); }), r.resets);
    if (r.resets) hb.Start();  // the machine went down: boot it again for the next row
  }
  // Questions without a lock are never locked.
  for (EFI_QUESTION_ID q : {0x1001, 0x1006, 0x1007, 0x201C, 0x201D}) EXPECT_FALSE(ActionLocked(q)) << q;
}

}  // namespace
}  // namespace setup
