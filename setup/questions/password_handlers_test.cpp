// The password questions on the started driver, with the platform's password service,
// dialog, local user, notifications and alerts, and the form browser holding the
// Security form set open as a person in setup would.
#include "setup/questions/password_flows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/local_user/local_user_authentication.h"
#include "platform/password_dialog/password_dialog.h"
#include "platform/password_service/password_service.h"
#include "platform/setup_popup/setup_popup.h"
#include "platform/setup_services/setup_services.h"
#include "platform/smm/smm_peer.h"
#include "setup/core/setup_state.h"
#include "setup/questions/defaults_request.h"
#include "setup/questions/handlers.h"
#include "setup/questions/security_change.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/form_browser.h"
#include "sim/hii/hii_database.h"

namespace {

using namespace setup;
using setup::testing::Bytes;
using setup::testing::ConfigPathBoot;

constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// These repeat the ids from the handlers' source, where they sit in an unnamed namespace. A change
// there has to be made here too.
constexpr EFI_QUESTION_ID kCreateAdmin = 0x2027, kCreatePowerOn = 0x2028, kChangeAdmin = 0x2015,
                          kChangePowerOn = 0x2014;
// A text unlikely to occur in memory by chance, so that a hit in a search means a leaked password.
// It has 15 characters, which fits the dialog's limit and meets the default test policy of at
// least 4.
const std::u16string kSentinel = u"Zq7#Sentinel!pw";

class PasswordQuestionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_.boot().OnPowerOn([this](sim::Platform &p) {
      BindSystemTable(p.SystemTable());
      ASSERT_EQ(platform::InstallPasswordService(), EFI_SUCCESS);
      platform::PasswordServiceInstance().Iterations = 64;  // the sanitizer build hashes slowly
      ASSERT_EQ(platform::InstallPasswordDialog(), EFI_SUCCESS);
      ASSERT_EQ(platform::InstallLocalUserAuthentication(), EFI_SUCCESS);
      ASSERT_EQ(platform::InstallPasswordChangeNotify(), EFI_SUCCESS);
      ASSERT_EQ(platform::InstallAudioAlerts(), EFI_SUCCESS);
      ASSERT_EQ(platform::InstallDefaultsService(), EFI_SUCCESS);
      browser_ = &boot_.browser();  // the one ConfigPathBoot installs at each power-on
    });
    Start();
  }

  // Both variables are written again on each start. A test that needs other values after a reboot
  // has to put them back itself, before it opens the form set.
  void Start() {
    boot_.Start();
    // The platform opens the password questions (SetupMiscMemFlags[0]) and the policy
    // allows short test passwords; both read by the browser when it opens the form set.
    Put(u"SetupMiscMemFlags", {1, 0, 0, 0, 0, 0});
    SetPolicy(4, false, false, false, false, true, 0);
  }
  // Passwords created before the reboot are expected to be there afterwards.
  void Reboot() { Start(); }

  void Put(const char16_t *name, Bytes data, uint32_t attributes = kNvBsRt) {
    boot_.platform().variables().Put(name, SetupVariableGuid, attributes, std::move(data));
  }
  // Builds the 16-byte options block. The minimum length is stored low byte first, so 12 becomes
  // 12, 0. Byte 11 is the one CheckClearPasswordJumper tests. The bytes not named here stay 0.
  void SetPolicy(uint16_t min, bool symbol, bool digit, bool upper, bool lower, bool spaces, uint8_t jumper) {
    Bytes o(16, 0);
    o[0] = (uint8_t)min, o[1] = (uint8_t)(min >> 8), o[2] = symbol, o[3] = digit, o[4] = upper, o[5] = lower;
    o[6] = spaces, o[11] = jumper;
    Put(u"ZV_SecurityOptions", o);
  }
  // The browser shows the Security form set; handlers read its copies of the stores.
  sim::FormSession &Open() { return browser_->Open(gSetup.FormSets[setup::testing::kSecurity].HiiHandle); }

  // The browser's callback for the question, as the dispatch hands it on; the status the
  // handler gave (the browser itself does not look at it after CHANGED).
  EFI_STATUS Fire(EFI_QUESTION_ID id) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = boot_.Access(setup::testing::kSecurity);
    EFI_IFR_TYPE_VALUE value{};
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return access->Callback(access, EFI_BROWSER_ACTION_CHANGED, id, EFI_IFR_TYPE_ACTION, &value, &request);
  }
  // Entries are used up in the order of the prompts, so a list must follow the flow's own order:
  // for a change that is old, new, new again. An empty text means the person confirmed without
  // typing.
  static void Type(std::initializer_list<const char16_t *> entries) {
    for (const char16_t *e : entries) platform::ScriptPasswordEntry(e);
  }
  static platform::PasswordDialog &Dialog() { return platform::PasswordDialogInstance(); }
  static platform::SetupPopupService &Popups() { return platform::SetupPopupInstance(); }
  static std::u16string LastPopupLine(size_t line = 0) {
    // Count can grow beyond the records that are kept, so the index is capped at the last kept
    // one. With no pop-up at all the result is an empty text, which fails a comparison instead of
    // reading a stale record.
    const platform::SetupPopupService &p = Popups();
    return p.Count ? std::u16string(p.Records[std::min<size_t>(p.Count, platform::SetupPopupService::kMaxRecords) - 1]
                                        .Lines[line])
                   : u"";
  }
  static bool Matches(const char16_t *name, const std::u16string &pw) {
    return platform::CredentialMatches(name, pw.c_str());
  }
  // Goes straight to the password service, past the driver. The dialog's prompt count, the
  // notifications and gPendingSecurityNotice therefore still show only what the flow under test
  // did.
  void CreateDirectly(const char16_t *name, const std::u16string &pw) {
    UINT64 id = kPasswordNewCredential;
    ASSERT_EQ(platform::PasswordServiceInstance().Protocol.SetPassword(name, pw.c_str(), &id), EFI_SUCCESS);
  }

  // Where a copy of the sentinel (UCS-2 or ASCII) still is, "" when nowhere.
  std::string SentinelLeft() {
    sim::Platform &p = boot_.platform();
    // Narrowing each character is exact here because the sentinel is plain ASCII.
    std::string ascii(kSentinel.begin(), kSentinel.end());
    const uint8_t *w = reinterpret_cast<const uint8_t *>(kSentinel.data());
    // Looks for both forms of the sentinel, 30 bytes as UCS-2 and 15 as ASCII. std::search returns
    // the end of the range when it finds nothing, also when the block is shorter than the text.
    auto in = [&](const uint8_t *b, size_t n) {
      return std::search(b, b + n, w, w + kSentinel.size() * 2) != b + n ||
             std::search(b, b + n, ascii.begin(), ascii.end()) != b + n;
    };
    // Finds an entry that was freed without being wiped first.
    if (p.memory().FreedContains(w, kSentinel.size() * 2) || p.memory().FreedContains(ascii.data(), ascii.size()))
      return "freed pool";
    // Finds buffers that are still allocated. A test that holds a returned password must wipe it
    // before calling this, or its own copy is reported.
    for (const sim::Allocation &a : p.memory().Outstanding())
      if (in(static_cast<const uint8_t *>(a.address), a.size)) return "live pool";
    // The credential itself is often still in the store at this point, so this also shows that the
    // service does not keep the password as plain text.
    for (const auto &v : p.variables().All())
      if (in(v.data.data(), v.data.size())) return "variable";
    // Without a database this search is skipped and the result can still be empty. The creation
    // test therefore asserts that the database exists before it relies on the answer.
    if (sim::HiiDatabase *db = p.Get<sim::HiiDatabase>())
      for (EFI_HII_HANDLE h : db->Handles()) {
        std::vector<uint8_t> list = db->Export(h);
        if (in(list.data(), list.size())) return "HII strings";
      }
    if (!platform::AuditSmmRegions().Clean()) return "SMM regions";
    return "";
  }

  ConfigPathBoot boot_;
  sim::FormBrowser *browser_ = nullptr;
};

// Five calls with a null record and 34 with foreign ids: the four password handlers each get seven
// of the eight ids, and the restore handler, which owns two, gets six.
TEST_F(PasswordQuestionsTest, EveryHandlerRefusesANullRecordAndAForeignQuestion) {
  struct Row {
    QuestionHandler handler;
    std::vector<EFI_QUESTION_ID> own;
  } rows[] = {{CreateAdminPasswordHandler, {kCreateAdmin}},
              {CreatePowerOnPasswordHandler, {kCreatePowerOn}},
              {ChangeAdminPasswordHandler, {kChangeAdmin}},
              {ChangePowerOnPasswordHandler, {kChangePowerOn}},
              {RestoreSecurityDefaultsHandler, {0x201C, 0x201D}}};
  // The last two values belong to none of the handlers in the table.
  const EFI_QUESTION_ID all[] = {kCreateAdmin, kCreatePowerOn, kChangeAdmin, kChangePowerOn, 0x201C, 0x201D, 0x1001, 0};
  for (const Row &r : rows) {
    EXPECT_EQ(r.handler(nullptr), EFI_INVALID_PARAMETER);
    for (EFI_QUESTION_ID id : all) {
      // A handler's own id would start the real flow, so it is left out.
      if (std::find(r.own.begin(), r.own.end(), id) != r.own.end()) continue;
      SetupCallbackRecord rec{};
      rec.QuestionId = id;
      EXPECT_EQ(r.handler(&rec), EFI_INVALID_PARAMETER) << r.own[0] << " given " << id;
    }
  }
  // Shows that the refusals came before any dialog, not after one had been opened and given up.
  EXPECT_EQ(Dialog().PromptCount, 0u);
}

TEST_F(PasswordQuestionsTest, CreatingTheAdministratorPasswordThroughTheBrowser) {
  auto &s = Open();
  Type({kSentinel.c_str(), kSentinel.c_str()});
  // Selected through the browser here, where most other tests call the callback directly, so the
  // path from the form to the handler is covered as well.
  s.Select(kCreateAdmin);
  ASSERT_EQ(s.Status(), EFI_SUCCESS) << s.Log().back();
  EXPECT_TRUE(Matches(u"AdminPW", kSentinel));
  EXPECT_EQ(gPendingSecurityNotice, 1);
  ASSERT_EQ(platform::PasswordChangeNotifyInstance().Count, 1u);
  EXPECT_EQ(std::u16string(platform::PasswordChangeNotifyInstance().Records[0].Name), u"AdminPW");
  EXPECT_EQ(platform::PasswordChangeNotifyInstance().Records[0].SetOrCleared, 1);
  ASSERT_EQ(Dialog().PromptCount, 2u);
  EXPECT_EQ(std::u16string(Dialog().Prompts[0].Title), u"BIOS Administrator Password");
  EXPECT_EQ(std::u16string(Dialog().Prompts[0].Prompt), u"Enter BIOS Administrator Password");
  EXPECT_EQ(std::u16string(Dialog().Prompts[1].Prompt), u"Please re-enter your password to confirm");
  // The form set is closed before the search, so that memory released on closing is looked at too.
  s.Exit();
  ASSERT_NE(boot_.platform().Get<sim::HiiDatabase>(), nullptr);  // its strings are searched too
  EXPECT_EQ(SentinelLeft(), "");
}

// Several rows expect EFI_SUCCESS with nothing stored: the flow counts a mismatch or an empty
// entry as handled once the pop-up has been shown. Only Escape changes the status.
TEST_F(PasswordQuestionsTest, CreationOutcomes) {
  struct Row {
    const char *what;
    EFI_QUESTION_ID question;
    std::vector<const char16_t *> typed;  // nullptr: Escape
    EFI_STATUS status;
    size_t prompts;
    const char16_t *popup;  // the pop-up line shown, or nullptr for none
    bool stored;
  } rows[] = {
      {"both the same", kCreatePowerOn, {u"power-1", u"power-1"}, EFI_SUCCESS, 2, nullptr, true},
      {"confirmation differs", kCreatePowerOn, {u"power-1", u"power-2"}, EFI_SUCCESS, 2,
       u"Passwords are not the same, Please try again", false},
      {"nothing typed", kCreatePowerOn, {u"", u""}, EFI_SUCCESS, 2,
       u"Passwords must contain characters.  Please try again.", false},
      {"only the confirmation empty", kCreateAdmin, {u"admin-1", u""}, EFI_SUCCESS, 2,
       u"Passwords must contain characters.  Please try again.", false},
      {"escape at the confirmation", kCreateAdmin, {u"admin-1", nullptr}, EFI_ABORTED, 2, nullptr, false},
      {"escape at once", kCreateAdmin, {nullptr}, EFI_ABORTED, 1, nullptr, false},
  };
  for (const Row &r : rows) {
    // Each row needs a fresh start. A password left over from an earlier row would end the
    // creation with EFI_ALREADY_STARTED, and old prompts or pop-ups would spoil the counts.
    platform::RemoveCredential(u"AdminPW");
    platform::RemoveCredential(u"PowerOnPW");
    platform::ResetPasswordDialog();
    platform::ResetSetupPopup();
    auto &s = Open();
    // A null entry is scripted as a dialog that returns EFI_ABORTED, which is how Escape looks to
    // the flow.
    for (const char16_t *t : r.typed) t ? platform::ScriptPasswordEntry(t) : platform::ScriptPasswordStatus(EFI_ABORTED);
    EXPECT_EQ(Fire(r.question), r.status) << r.what;
    EXPECT_EQ(Dialog().PromptCount, r.prompts) << r.what;
    EXPECT_EQ(Popups().Count, r.popup ? 1u : 0u) << r.what;
    if (r.popup) EXPECT_EQ(LastPopupLine(), r.popup) << r.what;
    const char16_t *name = r.question == kCreateAdmin ? u"AdminPW" : u"PowerOnPW";
    EXPECT_EQ(platform::FindCredential(name) != nullptr, r.stored) << r.what;
    for (size_t i = 0; i < std::min<size_t>(Dialog().PromptCount, 64); ++i)
      EXPECT_EQ(Dialog().Prompts[i].MaxLength, kPasswordDialogMaxCharacters) << r.what;
    s.Exit();
    // 14 bytes are the 7 characters of "admin-1" without the terminator. This matters most for the
    // row that escapes at the confirmation, where the first entry has already been typed and must
    // still be wiped.
    EXPECT_EQ(boot_.platform().memory().FreedContains(u"admin-1", 14), false) << r.what;
  }
}

// The scripted entries are valid, so a flow that missed the existing password would get as far as
// replacing it, and both the prompt count and the old value would show it.
TEST_F(PasswordQuestionsTest, CreatingAPasswordThatExistsStopsBeforeAnyPrompt) {
  CreateDirectly(u"PowerOnPW", u"already");
  Open();
  Type({u"x1", u"x1"});
  EXPECT_EQ(Fire(kCreatePowerOn), EFI_ALREADY_STARTED);
  EXPECT_EQ(Dialog().PromptCount, 0u);
  EXPECT_TRUE(Matches(u"PowerOnPW", u"already"));
}

TEST_F(PasswordQuestionsTest, LockedPasswordsAreWriteProtectedWithoutADialog) {
  platform::PasswordServiceLock(TRUE);
  // The form set has to be open: without the browser's copy of the options the creation questions
  // would fail in the jumper check and never reach the lock.
  Open();
  Type({u"x1", u"x1"});
  for (EFI_QUESTION_ID q : {kCreateAdmin, kCreatePowerOn, kChangeAdmin, kChangePowerOn})
    EXPECT_EQ(Fire(q), EFI_WRITE_PROTECTED) << q;
  EXPECT_EQ(Dialog().PromptCount, 0u);
}

TEST_F(PasswordQuestionsTest, ThePolicyPopUpHoldsFiveLinesForItsExample) {
  // "short1" has 6 characters and no symbol, so it breaks two of these rules. The pop-up lists the
  // rules in force, not the ones broken: two heading lines, the length, the symbol and the digit
  // make five.
  SetPolicy(8, true, true, false, false, true, 0);
  Open();
  Type({u"short1", u"short1"});
  EXPECT_EQ(Fire(kCreateAdmin), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(platform::FindCredential(u"AdminPW"), nullptr);
  ASSERT_EQ(Dialog().MessageCount, 1u);
  const platform::DialogMessage &m = Dialog().Messages[0];
  EXPECT_EQ(std::u16string(m.Title), u"Password Policies");
  ASSERT_EQ(m.LineCount, 5);
  EXPECT_EQ(std::u16string(m.Lines[0]), u"Error : Doesn't meet the Password Policy requirements ");
  EXPECT_EQ(std::u16string(m.Lines[1]), u"Please select another password that meets all of the following criteria ");
  EXPECT_EQ(std::u16string(m.Lines[2]), u"Password Minimum Length  : 8 characters");
  EXPECT_EQ(std::u16string(m.Lines[3]), u"At least one symbol is required in Administrator and User passwords");
  EXPECT_EQ(std::u16string(m.Lines[4]), u"At least one number is required in Administrator and User passwords");
  EXPECT_EQ(std::u16string(m.Button), u"OK");
  // All rules and no spaces: eight lines.
  SetPolicy(12, true, true, true, true, false, 0);
  Type({u"short1", u"short1"});
  EXPECT_EQ(Fire(kCreatePowerOn), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Dialog().MessageCount, 2u);
  // Two heading lines, the length, four character rules and the line about spaces. The second
  // policy was saved while the form set stayed open, so the pop-up must come from the saved
  // variable.
  EXPECT_EQ(Dialog().Messages[1].LineCount, 8);
  EXPECT_EQ(std::u16string(Dialog().Messages[1].Lines[2]), u"Password Minimum Length  : 12 characters");
  EXPECT_EQ(std::u16string(Dialog().Messages[1].Lines[7]), u"Spaces are NOT allowed.                  ");
}

TEST_F(PasswordQuestionsTest, TheJumperIsCheckedOnlyWhenHonoured) {
  platform::SmmPeerInstance().Config.ClearPwJumper = 1;  // removed
  // The order matters. With the jumper honoured nothing is created, so the second round can create
  // both passwords. The other way round, the honoured round would start with both passwords
  // already there.
  for (uint8_t honoured : {1, 0}) {
    SetPolicy(4, false, false, false, false, true, honoured);
    for (EFI_QUESTION_ID q : {kCreateAdmin, kCreatePowerOn}) {
      // The honoured round leaves its two scripted entries unused; clearing them keeps them from
      // answering a later prompt.
      platform::ResetPasswordDialog();
      platform::ResetSetupPopup();
      // Opened anew for each case, because the jumper check reads the browser's copy of the
      // options and that copy is taken on opening.
      auto &s = Open();
      Type({u"pw-123", u"pw-123"});
      EXPECT_EQ(Fire(q), honoured ? EFI_INVALID_PARAMETER : EFI_SUCCESS) << q;
      EXPECT_EQ(Dialog().PromptCount, honoured ? 0u : 2u);
      if (honoured) {
        ASSERT_EQ(Popups().Count, 1u);
        EXPECT_EQ(std::u16string(Popups().Records[0].Title), u"Clear Password Jumper Error");
        EXPECT_EQ(std::u16string(Popups().Records[0].Lines[0]), u"  Clear Password Jumper has been removed.");
      }
      s.Exit();
    }
  }
  // Without the browser's copy of the options the creation does not start.
  platform::ResetPasswordDialog();
  // The last session has been closed, so there is no copy to read. Both passwords exist by now, so
  // EFI_INVALID_PARAMETER rather than EFI_ALREADY_STARTED shows that the jumper check ended the
  // flow.
  EXPECT_EQ(Fire(kCreateAdmin), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dialog().PromptCount, 0u);
}

TEST_F(PasswordQuestionsTest, ChangeFlowAcrossAReboot) {
  {
    // The inner scope ends this session's reference before the reboot, after which the form set is
    // opened again.
    auto &s = Open();
    Type({kSentinel.c_str(), kSentinel.c_str()});
    s.Select(kCreateAdmin).Exit();
    ASSERT_TRUE(Matches(u"AdminPW", kSentinel));
  }
  Reboot();
  // Start has just reset these flags, so they are set after the reboot and before the form set is
  // opened.
  Put(u"SetupMiscMemFlags", {1, 1, 0, 0, 0, 0});  // the platform shows "Change" now
  auto &s = Open();
  // Wrong old password: refused with a message, nothing changed.
  Type({u"not-it"});
  // Only one entry is queued: after a wrong old password the flow must not go on to ask for a new
  // one.
  s.Select(kChangeAdmin);
  // A wrong password is reported to the person by the pop-up, not through the status.
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(LastPopupLine(), u"Invalid Password");
  EXPECT_EQ(std::u16string(Popups().Records[0].Title), u"Change BIOS Administrator Password");
  EXPECT_TRUE(Matches(u"AdminPW", kSentinel));
  // Right old password, a new one twice.
  Type({kSentinel.c_str(), u"second-pw", u"second-pw"});
  EXPECT_EQ(Fire(kChangeAdmin), EFI_SUCCESS);
  EXPECT_TRUE(Matches(u"AdminPW", u"second-pw"));
  EXPECT_EQ(gPendingSecurityNotice, 1);
  // Only the confirmation typed: the mismatch message.
  Type({u"second-pw", u"", u"third-pw"});
  EXPECT_EQ(Fire(kChangeAdmin), EFI_SUCCESS);
  EXPECT_EQ(LastPopupLine(), u"Passwords are not the same, Please try again");
  EXPECT_TRUE(Matches(u"AdminPW", u"second-pw"));
  // Both new entries empty: cleared, notified with 0.
  Type({u"second-pw", u"", u""});
  EXPECT_EQ(Fire(kChangeAdmin), EFI_SUCCESS);
  EXPECT_EQ(platform::FindCredential(u"AdminPW"), nullptr);
  const platform::PasswordChangeNotify &n = platform::PasswordChangeNotifyInstance();
  // Counted since the reboot: one notification for the change to "second-pw" and one for the
  // clear. The wrong password and the mismatch add none, and the creation before the reboot is not
  // included.
  ASSERT_EQ(n.Count, 2u);
  EXPECT_EQ(n.Records[1].SetOrCleared, 0);
  // The limit is the same for the old password, the new one and the confirmation.
  for (size_t i = 0; i < Dialog().PromptCount; ++i) EXPECT_EQ(Dialog().Prompts[i].MaxLength, 32) << i;
  s.Exit();
  EXPECT_EQ(SentinelLeft(), "");
}

TEST_F(PasswordQuestionsTest, AChangeTheServiceDidNotMakeIsNotReportedAsMade) {
  // Created before the write failure is set up, which would otherwise hit this write instead of
  // the flow's.
  CreateDirectly(u"PowerOnPW", u"power-old");
  Open();
  boot_.platform().variables().FailSets(EFI_DEVICE_ERROR, 1);  // the store write fails
  Type({u"power-old", u"power-new", u"power-new"});
  // The store's own error comes back through the service and the flow unchanged.
  EXPECT_EQ(Fire(kChangePowerOn), EFI_DEVICE_ERROR);
  EXPECT_EQ(LastPopupLine(), u"The operation failed.");
  EXPECT_TRUE(Matches(u"PowerOnPW", u"power-old"));
  EXPECT_EQ(gPendingSecurityNotice, 0);
  EXPECT_EQ(platform::PasswordChangeNotifyInstance().Count, 0u);
  // A clear the store does not take is not passed over in silence either.
  boot_.platform().variables().FailSets(EFI_DEVICE_ERROR, 1);
  // Both failures show the same line, so the first pop-up must be gone or it could pass for the
  // second.
  platform::ResetSetupPopup();
  Type({u"power-old", u"", u""});
  // The service's clear reports no status, so the flow returns the one left from the prompts. The
  // pop-up is the only sign of the failure.
  EXPECT_EQ(Fire(kChangePowerOn), EFI_SUCCESS);
  EXPECT_EQ(LastPopupLine(), u"The operation failed.");
  EXPECT_TRUE(Matches(u"PowerOnPW", u"power-old"));
  EXPECT_EQ(platform::PasswordChangeNotifyInstance().Count, 0u);
  // Once the store takes writes again the same change goes through.
  Type({u"power-old", u"power-new", u"power-new"});
  EXPECT_EQ(Fire(kChangePowerOn), EFI_SUCCESS);
  EXPECT_TRUE(Matches(u"PowerOnPW", u"power-new"));
}

// What the change flow hands the service's ChangePassword, recorded on the way through.
PASSWORD_CHANGE gRealChange;
std::vector<std::u16string> gChangeOld;
EFI_STATUS EFIAPI RecordingChange(UINT64 Id, UINT32 Kind, const CHAR16 *Old, const CHAR16 *New) {
  gChangeOld.push_back(Old ? std::u16string(Old) : u"(null)");
  return gRealChange(Id, Kind, Old, New);
}

TEST_F(PasswordQuestionsTest, TheLocalUserChangesTheAdministratorPasswordWithoutTheOldOne) {
  CreateDirectly(u"AdminPW", u"admin-old");
  ASSERT_EQ(platform::EnrollLocalUser(u"local-secret"), EFI_SUCCESS);
  gRealChange = platform::PasswordServiceInstance().Protocol.ChangePassword;
  gChangeOld.clear();
  platform::PasswordServiceInstance().Protocol.ChangePassword = RecordingChange;
  Open();
  Type({u"local-secret", u"admin-new", u"admin-new"});
  EXPECT_EQ(Fire(kChangeAdmin), EFI_SUCCESS);
  EXPECT_TRUE(Matches(u"AdminPW", u"admin-new"));
  EXPECT_EQ(gChangeOld, std::vector<std::u16string>{u"admin-new"}) << "the new entry in the old one's place";
  platform::PasswordServiceInstance().Protocol.ChangePassword = gRealChange;
  EXPECT_EQ(std::u16string(Dialog().Prompts[0].Title), u"Local User Authentication");
  // A failed local authentication ends the flow with its status and no message.
  platform::ResetSetupPopup();
  Type({u"wrong-secret"});
  EXPECT_EQ(Fire(kChangeAdmin), EFI_ACCESS_DENIED);
  EXPECT_EQ(Popups().Count, 0u);
  // The power-on password still asks for its old one.
  CreateDirectly(u"PowerOnPW", u"power-old");
  size_t before = Dialog().PromptCount;
  Type({u"power-old", u"power-new", u"power-new"});
  EXPECT_EQ(Fire(kChangePowerOn), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Dialog().Prompts[before].Prompt), u"Please type in your old password");
}

TEST_F(PasswordQuestionsTest, AdministratorAuthentication) {
  Put(u"ZV_AudioAlert", {1, 1});
  CHAR16 *pw = nullptr;
  UINT16 size = 7;
  EXPECT_TRUE(AuthenticateAdministrator(&pw, &size));  // no administrator password
  EXPECT_EQ(pw, nullptr);
  EXPECT_EQ(Dialog().PromptCount, 0u);

  CreateDirectly(u"AdminPW", kSentinel);
  Type({u"wrong-one"});
  EXPECT_FALSE(AuthenticateAdministrator(&pw, &size));
  EXPECT_EQ(pw, nullptr);
  EXPECT_EQ(LastPopupLine(), u"Invalid Credentials");
  Type({kSentinel.c_str()});
  ASSERT_TRUE(AuthenticateAdministrator(&pw, &size));
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(size, kSentinel.size() * 2);
  EXPECT_EQ(std::u16string(pw), kSentinel);
  WipePasswordEntry(&pw, size / 2);
  EXPECT_STREQ(platform::AudioAlertsInstance().Log, "FS");
  EXPECT_EQ(std::u16string(Dialog().Prompts[0].Title), u"BIOS Administrator Password");

  size_t popups = Popups().Count;
  platform::ScriptPasswordStatus(EFI_ABORTED);
  EXPECT_FALSE(AuthenticateAdministrator(&pw, &size));
  EXPECT_EQ(Popups().Count, popups);  // given up: no message

  // "SmcInProgress" passes only as the platform leaves it: boot services only, volatile
  // or not; a copy the OS could have written (runtime access) does not.
  struct Row {
    uint32_t attributes;
    bool prompted;
  } rows[] = {{EFI_VARIABLE_BOOTSERVICE_ACCESS, false},
              {kNvBsRt, true},
              {EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, true},
              {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, false}};
  for (const Row &r : rows) {
    Put(u"SmcInProgress", {1}, r.attributes);
    size_t prompts = Dialog().PromptCount;
    platform::ScriptPasswordStatus(EFI_ABORTED);
    EXPECT_EQ(AuthenticateAdministrator(&pw, &size), !r.prompted) << r.attributes;
    EXPECT_EQ(Dialog().PromptCount - prompts, r.prompted ? 1u : 0u) << r.attributes;
    platform::ResetPasswordDialog();
  }
  EXPECT_EQ(SentinelLeft(), "");
}

// The user stays enrolled while the protocol that could authenticate them is gone. The result must
// be a refusal, with no fall-back to asking for the administrator password, hence the zero
// prompts.
TEST_F(PasswordQuestionsTest, AnEnrolledLocalUserWithoutItsServiceIsNotAuthenticated) {
  CreateDirectly(u"AdminPW", u"admin-pw");
  ASSERT_EQ(platform::EnrollLocalUser(u"local-secret"), EFI_SUCCESS);
  sim::Platform &p = boot_.platform();
  ASSERT_EQ(p.BootServices()->UninstallProtocolInterface(platform::LocalUserAuthenticationInstance().Handle,
                                                         &LocalUserAuthenticationProtocolGuid,
                                                         &platform::LocalUserAuthenticationInstance().Protocol),
            EFI_SUCCESS);
  CHAR16 *pw = nullptr;
  UINT16 size = 0;
  EXPECT_FALSE(AuthenticateAdministrator(&pw, &size));
  EXPECT_EQ(LastPopupLine(), u"Invalid Credentials");
  EXPECT_EQ(Dialog().PromptCount, 0u);
}

// Fails the n-th pool allocation of Run for n = 1, 2, ... until a run makes fewer than n
// allocations; after each: nothing leaked, no copy of the sentinel anywhere. Returns the
// number of runs.
uint64_t SweepAllocations(sim::Platform &p, const std::function<void()> &Prepare, const std::function<void()> &Run,
                          const std::function<std::string()> &Left, uint64_t Last = 1000) {
  // Taken once, before the first Prepare. Prepare and Run together must return to this count, so
  // whatever a test keeps open over the sweep has to be allocated before the call.
  size_t baseline = p.memory().OutstandingCount();
  // Each run is checked on its own: the quarantine needs to hold one run's frees only
  // (a few KiB, measured), which keeps the scans short.
  p.memory().SetQuarantineLimit(1u << 20);
  uint64_t n = 1;
  for (; n <= Last; ++n) {
    Prepare();
    uint64_t failedBefore = p.memory().FailedAllocations();
    // Armed after Prepare, so that n counts only the allocations made by Run.
    p.memory().FailNthAllocation(n);
    Run();
    // Disarmed before the checks, since the search for the sentinel may allocate memory itself.
    p.memory().ClearFailures();
    EXPECT_EQ(p.memory().OutstandingCount(), baseline) << n << "\n" << p.memory().LeakReport();
    EXPECT_EQ(Left(), "") << n;
    // If Run makes 5 allocations, rounds 1 to 5 each fail one, round 6 fails none and ends the
    // loop, and the result is 6. If Last ends the loop first, the result is Last + 1.
    if (p.memory().FailedAllocations() == failedBefore) break;  // every allocation was failed once
  }
  return n;
}

TEST_F(PasswordQuestionsTest, EveryAllocationFailingInTurnLeavesNoPasswordAndNoLeak) {
  sim::Platform &p = boot_.platform();
  // Opened before the sweeps and closed after them, so the session's memory is part of the
  // baseline.
  auto &s = Open();
  auto left = [&] { return SentinelLeft(); };
  uint64_t runs = SweepAllocations(
      p,
      [&] {
        // Some runs succeed in spite of a failed allocation, for example when only the title is
        // missing, so the password may already exist from the round before.
        platform::RemoveCredential(u"AdminPW");
        platform::ResetPasswordDialog();
        Type({kSentinel.c_str(), kSentinel.c_str()});
      },
      [&] { Fire(kCreateAdmin); }, left);
  RecordProperty("create_runs", (int)runs);
  // More than three runs mean that at least three allocations were really failed. A flow that
  // stopped early would otherwise pass the sweep without testing much.
  EXPECT_GT(runs, 3u);
  EXPECT_TRUE(Matches(u"AdminPW", kSentinel));  // the last run, with nothing failed, created it
  runs = SweepAllocations(
      p,
      [&] {
        // A round may or may not have changed the password, so it is removed and created again to
        // make the scripted old password right each time.
        platform::RemoveCredential(u"AdminPW");
        CreateDirectly(u"AdminPW", kSentinel);
        platform::ResetPasswordDialog();
        Type({kSentinel.c_str(), u"changed-pw", u"changed-pw"});
      },
      [&] { Fire(kChangeAdmin); }, left);
  RecordProperty("change_runs", (int)runs);
  EXPECT_GT(runs, 3u);
  EXPECT_TRUE(Matches(u"AdminPW", u"changed-pw"));
  s.Exit();
}

// The restore's own allocations up to its call of the defaults service, whose own sweep
// is the service's test; the service is the real one, only its entry is counted.
DEFAULTS_ACTION gRealRestore;
// The pool allocation count at the moment the restore reaches the service.
uint64_t gAllocationsAtService;
EFI_STATUS EFIAPI CountedRestore(DEFAULTS_REQUEST *Request) {
  // Read before the real call, so that the service's own allocations are not included.
  gAllocationsAtService = sim::Platform::Current().memory().PoolAllocationCount();
  return gRealRestore(Request);
}

TEST_F(PasswordQuestionsTest, SecurityRestoreWithEachAllocationFailingInTurn) {
  CreateDirectly(u"AdminPW", kSentinel);
  sim::Platform &p = boot_.platform();
  DEFAULTS_SERVICE_PROTOCOL &service = platform::DefaultsServiceInstance().Protocol;
  // The real function is saved before the entry is replaced, because CountedRestore passes the
  // call on to it.
  gRealRestore = service.RestoreSecurityDefaults;
  service.RestoreSecurityDefaults = CountedRestore;
  Open();
  Type({kSentinel.c_str()});
  uint64_t start = p.memory().PoolAllocationCount();
  // A measuring run with nothing failed. A successful restore ends in a reset, which CatchReset
  // turns into a result the test can look at.
  ASSERT_TRUE(sim::CatchReset([&] { Fire(0x201D); }));
  // If the count was 100 at the start and 106 on entry to the service, the restore made 6
  // allocations of its own, and the sweep below covers those 6.
  uint64_t own = gAllocationsAtService - start;
  ASSERT_GT(own, 3u);
  size_t resets = 0;
  uint64_t runs = SweepAllocations(
      p,
      [&] {
        platform::ResetPasswordDialog();
        Type({kSentinel.c_str()});
      },
      [&] {
        if (sim::CatchReset([&] { Fire(0x201D); })) ++resets;
        // The pending defaults data must be released whether the run ended in a reset or in an
        // error.
        EXPECT_EQ(gDefaultsItem.Data, nullptr);
      },
      [&] { return SentinelLeft(); }, own);
  // The sweep is limited to the restore's own allocations, and each round must fail one of them. A
  // round that failed nothing would end the loop early and give a smaller number.
  EXPECT_EQ(runs, own + 1);
  RecordProperty("restore_allocations_swept", (int)own);
  EXPECT_GT(resets, 0u);  // failures the flow gets over (a missing title) still restore
}

TEST_F(PasswordQuestionsTest, AFailedSecurityRestoreIsShownAndDoesNotReset) {
  CreateDirectly(u"AdminPW", kSentinel);
  platform::DefaultsService &d = platform::DefaultsServiceInstance();
  // Removes the service after the driver has started, so the restore gets through the
  // authentication and fails only when it needs the service.
  ASSERT_EQ(boot_.platform().BootServices()->UninstallProtocolInterface(d.Handle, &DefaultsServiceProtocolGuid,
                                                                         &d.Protocol),
            EFI_SUCCESS);
  Open();
  Type({kSentinel.c_str()});
  // The failure is told to the person in the pop-up; the handler still returns EFI_SUCCESS, and
  // there must be no reset.
  std::optional<sim::ResetRecord> reset = sim::CatchReset([&] { EXPECT_EQ(Fire(0x201C), EFI_SUCCESS); });
  EXPECT_FALSE(reset);
  EXPECT_EQ(LastPopupLine(), u"The security settings could not be restored.");
  EXPECT_EQ(std::u16string(Popups().Records[0].Title), u"Restore Security Settings to Factory Defaults");
  // With no reset to end the session, data left here would stay in memory, so both it and the
  // typed password must be gone.
  EXPECT_EQ(gDefaultsItem.Data, nullptr);
  EXPECT_EQ(SentinelLeft(), "");
}

}  // namespace
