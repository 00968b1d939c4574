// The four small setup-side services: what each records and answers.
#include "platform/setup_services/setup_services.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "sim/platform.h"

namespace {

class SetupServicesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so platform_ starts fresh every time. The
  // Install calls take no table argument, which is why the system table is bound here first.
  void SetUp() override { BindSystemTable(platform_.SystemTable()); }
  template <class T>
  T *Located(const EFI_GUID &guid) {
    VOID *iface = nullptr;
    // EXPECT is used because a GoogleTest ASSERT needs a function returning void. A failed lookup
    // is reported, but the pointer is still returned to the caller.
    EXPECT_EQ(platform_.BootServices()->LocateProtocol(&guid, nullptr, &iface), EFI_SUCCESS);
    return static_cast<T *>(iface);
  }
  sim::Platform platform_;
};

TEST_F(SetupServicesTest, AudioAlertsKeepTheirOrder) {
  ASSERT_EQ(platform::InstallAudioAlerts(), EFI_SUCCESS);
  auto *a = Located<AUDIO_ALERT_PROTOCOL>(AudioAlertProtocolGuid);
  a->FailureAlert();
  a->SuccessAlert();
  a->FailureAlert();
  EXPECT_STREQ(platform::AudioAlertsInstance().Log, "FSF");
  // Two of the three alerts were failures; the success in between adds to Log but not to this
  // count.
  EXPECT_EQ(platform::AudioAlertsInstance().Failures, 2u);
}

TEST_F(SetupServicesTest, PasswordChangeNotificationsAreRecorded) {
  ASSERT_EQ(platform::InstallPasswordChangeNotify(), EFI_SUCCESS);
  auto *n = Located<PASSWORD_CHANGE_NOTIFY_PROTOCOL>(PasswordChangeNotifyProtocolGuid);
  n->NotifyPasswordChange(u"AdminPW", kPasswordNotifySet);
  n->NotifyPasswordChange(u"PowerOnPW", kPasswordNotifyCleared);
  // A null name is refused and leaves no record, so Count below is 2 after three calls.
  EXPECT_EQ(n->NotifyPasswordChange(nullptr, 1), EFI_INVALID_PARAMETER);
  auto &r = platform::PasswordChangeNotifyInstance();
  ASSERT_EQ(r.Count, 2u);
  EXPECT_EQ(std::u16string(r.Records[0].Name), u"AdminPW");
  EXPECT_EQ(r.Records[0].SetOrCleared, 1);
  EXPECT_EQ(std::u16string(r.Records[1].Name), u"PowerOnPW");
  EXPECT_EQ(r.Records[1].SetOrCleared, 0);
}

TEST_F(SetupServicesTest, ExitPolicyAnswersItsSettingsAndNotesAForeignThis) {
  ASSERT_EQ(platform::InstallExitPolicy(), EFI_SUCCESS);
  auto *e = Located<EXIT_POLICY_PROTOCOL>(ExitPolicyProtocolGuid);
  EXPECT_TRUE(e->ResetAfterSave(e));
  EXPECT_FALSE(e->OptionRomManagementAllowed());
  // The settings are changed behind the interface pointer already located, so the answers must be
  // read at call time, not fixed at installation.
  platform::ExitPolicyInstance().ResetAfterSave = FALSE;
  platform::ExitPolicyInstance().OptionRomManagementAllowed = TRUE;
  EXPECT_FALSE(e->ResetAfterSave(nullptr));
  EXPECT_TRUE(e->OptionRomManagementAllowed());
  // Both ResetAfterSave calls count here, while ForeignThis counts just the one made with nullptr.
  EXPECT_EQ(platform::ExitPolicyInstance().ResetQueries, 2u);
  EXPECT_EQ(platform::ExitPolicyInstance().ForeignThis, 1u);
}

TEST_F(SetupServicesTest, LocalMediaUpdateReportsItsResult) {
  ASSERT_EQ(platform::InstallLocalMediaUpdate(), EFI_SUCCESS);
  auto *m = Located<LOCAL_MEDIA_UPDATE_PROTOCOL>(LocalMediaUpdateProtocolGuid);
  // Before a test sets Result, an update answers EFI_NOT_FOUND. That attempt still counts in
  // Starts.
  EXPECT_EQ(m->StartUpdate(), EFI_NOT_FOUND);
  platform::LocalMediaUpdateInstance().Result = EFI_SUCCESS;
  EXPECT_EQ(m->StartUpdate(), EFI_SUCCESS);
  EXPECT_EQ(platform::LocalMediaUpdateInstance().Starts, 2u);
}

}  // namespace
