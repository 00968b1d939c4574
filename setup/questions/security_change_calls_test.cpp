// The actions that hand the platform's password service a security change of 0 before
// they reset: "Ignore Changes and Exit" -> "Yes" and both "Restore Security Settings to
// Factory Defaults" questions (with no administrator password set, so no prompt).
#include <gtest/gtest.h>

#include "common/globals.h"
#include "platform/password_dialog/password_dialog.h"
#include "platform/password_service/password_service.h"
#include "setup/questions/handler_table.h"
#include "setup/questions/testing/handler_boot.h"

namespace setup {
namespace {

using testing::HandlerBoot;

struct Case {
  testing::FormSetIndex set;
  EFI_QUESTION_ID question;
};

TEST(SecurityChangeCalls, IgnoreChangesAndTheSecurityRestoreApplyAChangeOfZeroThenReset) {
  const Case cases[] = {{testing::kMain, 0x1006}, {testing::kSecurity, 0x201C}, {testing::kSecurity, 0x201D}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "question 0x" << std::hex << c.question);
    HandlerBoot hb;
    hb.cp().boot().OnPowerOn([](sim::Platform &p) {
      BindSystemTable(p.SystemTable());
      ASSERT_EQ(platform::InstallPasswordService(), EFI_SUCCESS);
      ASSERT_EQ(platform::InstallPasswordDialog(), EFI_SUCCESS);
    });
    hb.Start();
    ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
    platform::PasswordService &service = platform::PasswordServiceInstance();
    service.LastSecurityChange = 9;  // whatever came before
    size_t before = service.SecurityChangeCount;
    const QuestionHandlerRow *row = FindQuestionHandlerRow(c.question);
    ASSERT_NE(row, nullptr);
    hb.Open(c.set);
    EXPECT_TRUE(hb.Resets([&] { hb.Fire(c.set, c.question, row->DispatchAction); }));
    EXPECT_EQ(service.SecurityChangeCount, before + 1);
    EXPECT_EQ(service.LastSecurityChange, 0);
    EXPECT_EQ(platform::PasswordDialogInstance().PromptCount, 0u) << "no administrator password to ask for";
  }
}

}  // namespace
}  // namespace setup
