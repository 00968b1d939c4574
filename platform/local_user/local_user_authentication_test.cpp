// Local-user authentication through the dialog and the credential store, and the one
// change it authorises.
#include "platform/local_user/local_user_authentication.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "platform/password_dialog/password_dialog.h"
#include "platform/password_service/password_service.h"
#include "sim/platform.h"

namespace {

// Starts each test with the password service, one "AdminPW" credential and the local-user protocol
// in place. The local user is not enrolled and no dialog is installed, so a test adds those itself
// when it needs them.
class LocalUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, because the installs below reach the boot services through gBS.
    BindSystemTable(platform_.SystemTable());
    ASSERT_EQ(platform::InstallPasswordService(), EFI_SUCCESS);
    // A low count keeps the hashing short; it is set before the first credential is stored.
    platform::PasswordServiceInstance().Iterations = 64;
    ASSERT_EQ(platform::InstallLocalUserAuthentication(), EFI_SUCCESS);
    UINT64 id = kPasswordNewCredential;
    ASSERT_EQ(Service().SetPassword(u"AdminPW", u"admin-secret", &id), EFI_SUCCESS);
    // SetPassword replaces the new-credential marker with the id that ChangePassword expects
    // later.
    adminId_ = id;
  }
  PasswordServiceProtocol &Service() { return platform::PasswordServiceInstance().Protocol; }
  EFI_STATUS Authenticate(UINT8 interactive = 1) {
    return platform::LocalUserAuthenticationInstance().Protocol.AuthenticateLocalUser(interactive);
  }
  sim::Platform platform_;
  UINT64 adminId_ = 0;
};

TEST_F(LocalUserTest, NotEnrolledOrNoDialog) {
  EXPECT_EQ(Authenticate(), EFI_NOT_FOUND);
  ASSERT_EQ(platform::EnrollLocalUser(u"local-pin"), EFI_SUCCESS);
  EXPECT_EQ(Authenticate(), EFI_NOT_READY);  // no dialog to ask with
  // The argument is refused before the credential or the dialog is looked up, so the missing
  // dialog does not show here.
  EXPECT_EQ(Authenticate(0), EFI_UNSUPPORTED);
}

TEST_F(LocalUserTest, TheRightSecretAuthorisesOneChangeWithoutTheOldPassword) {
  ASSERT_EQ(platform::EnrollLocalUser(u"local-pin"), EFI_SUCCESS);
  ASSERT_EQ(platform::InstallPasswordDialog(), EFI_SUCCESS);
  platform::ScriptPasswordEntry(u"wrong-pin");
  platform::ScriptPasswordStatus(EFI_ABORTED);
  platform::ScriptPasswordEntry(u"local-pin");
  EXPECT_EQ(Authenticate(), EFI_ACCESS_DENIED);
  // Locally authenticated, the new password stands in the old one's place.
  EXPECT_EQ(Service().ChangePassword(adminId_, kPasswordKindText, u"changed-1", u"changed-1"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Authenticate(), EFI_ABORTED);
  EXPECT_EQ(Authenticate(), EFI_SUCCESS);
  EXPECT_EQ(Service().ChangePassword(adminId_, kPasswordKindText, u"changed-1", u"changed-1"), EFI_SUCCESS);
  EXPECT_TRUE(platform::CredentialMatches(u"AdminPW", u"changed-1"));
  EXPECT_EQ(Service().ChangePassword(adminId_, kPasswordKindText, u"changed-2", u"changed-2"), EFI_ACCESS_DENIED);
  EXPECT_EQ(platform::LocalUserAuthenticationInstance().Attempts, 3u);
  EXPECT_EQ(platform::LocalUserAuthenticationInstance().Successes, 1u);
  // The secrets went through pool buffers that were wiped and freed.
  EXPECT_EQ(platform_.memory().OutstandingCount(), 0u);
  const std::u16string pin = u"local-pin";
  EXPECT_FALSE(platform_.memory().FreedContains(pin.data(), pin.size() * 2));
  EXPECT_EQ(std::u16string(platform::PasswordDialogInstance().Prompts[0].Title), u"Local User Authentication");
}

}  // namespace
