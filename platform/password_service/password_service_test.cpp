// The password service stand-in: its credential store as it sits in the variable, the
// policy of "ZV_SecurityOptions", the edit lock and the authorisation a change needs.
#include "platform/password_service/password_service.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "sim/platform.h"

namespace {

using platform::PasswordServiceInstance;

class PasswordServiceTest : public ::testing::Test {
 protected:
  // The service instance is a global that outlives a test, so each test starts with a power-on
  // that wipes and reloads it.
  void SetUp() override { PowerOn(nullptr); }

  // The shared pointer is taken by value, so the variable storage stays alive while the old
  // platform is destroyed before the new one is built.
  void PowerOn(std::shared_ptr<sim::NvStore> nv) {
    platform_.reset();
    sim::PlatformOptions o;
    o.nv = std::move(nv);
    platform_ = std::make_unique<sim::Platform>(o);
    // Must come before the install, which already reads the store through gRT and registers
    // through gBS.
    BindSystemTable(platform_->SystemTable());
    ASSERT_EQ(platform::InstallPasswordService(), EFI_SUCCESS);
    // Checked before the next statement lowers it, so the real default is still covered by each
    // test.
    EXPECT_EQ(PasswordServiceInstance().Iterations, platform::kPasswordHashIterations);
    // The unoptimised sanitizer build hashes slowly; each record keeps its own count.
    PasswordServiceInstance().Iterations = kTestIterations;
  }
  static constexpr UINT32 kTestIterations = 64;
  // A new boot with the non-volatile variables of this one.
  void Reboot() { PowerOn(platform_->variables().Store()); }

  PasswordServiceProtocol &P() { return PasswordServiceInstance().Protocol; }

  // Minimum length, symbol, digit, upper, lower, spaces allowed.
  void SetPolicy(uint16_t min, bool symbol, bool digit, bool upper, bool lower, bool spaces) {
    // Sixteen bytes is the least the policy check accepts; a shorter block would switch the policy
    // off.
    std::vector<uint8_t> o(16, 0);
    // Low byte first: a minimum of 300 is stored as 0x2C, 0x01.
    o[0] = (uint8_t)min;
    o[1] = (uint8_t)(min >> 8);
    o[2] = symbol, o[3] = digit, o[4] = upper, o[5] = lower, o[6] = spaces;
    platform_->variables().Put(u"ZV_SecurityOptions", SetupVariableGuid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               o);
  }

  EFI_STATUS Set(const char16_t *name, const char16_t *pw, UINT64 *id = nullptr) {
    // The argument is both input and output. It must enter as kPasswordNewCredential to ask for a
    // creation, and on failure it comes back unchanged.
    UINT64 local = kPasswordNewCredential;
    EFI_STATUS s = P().SetPassword(name, pw, &local);
    if (id) *id = local;
    return s;
  }
  // Returns 0 when the lookup fails, because the record starts zeroed and is filled only on
  // success.
  UINT64 IdOf(const char16_t *name, EFI_STATUS *status = nullptr, UINT64 *state = nullptr) {
    PASSWORD_CREDENTIAL_INFO info = {};
    UINTN size = sizeof info;
    // An arbitrary start value, so a state seen by the test was really written by the call.
    UINT64 st = 99;
    EFI_STATUS s = P().GetCredentialInfo(name, u"", &size, &info, &st);
    if (status) *status = s;
    if (state) *state = st;
    return info.CredentialId;
  }
  bool Verify(UINT64 id, const std::u16string &pw) {
    // Two bytes per character and no terminator: six characters are passed as 12.
    return P().VerifyPassword(id, kPasswordKindText, nullptr, pw.c_str(), pw.size() * 2);
  }
  // A missing variable gives an empty vector.
  std::vector<uint8_t> StoreBytes() {
    auto v = platform_->variables().Find(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid);
    return v ? v->data : std::vector<uint8_t>{};
  }
  platform::StoredCredential Stored(size_t i) {
    platform::StoredCredential c;
    std::vector<uint8_t> b = StoreBytes();
    EXPECT_GE(b.size(), 16 + (i + 1) * sizeof c);
    // Records follow the 16-byte header back to back at 128 bytes each, so index 1 starts at
    // offset 144.
    memcpy(&c, b.data() + 16 + i * sizeof c, sizeof c);
    return c;
  }

  std::unique_ptr<sim::Platform> platform_;
};

TEST_F(PasswordServiceTest, StoresAPbkdf2HashOfTheUcs2PasswordUnderItsOwnSalt) {
  const std::u16string pw = u"Corr3ct horse";
  UINT64 id = 0;
  ASSERT_EQ(Set(u"AdminPW", pw.c_str(), &id), EFI_SUCCESS);
  EXPECT_NE(id, kPasswordNewCredential);
  auto v = platform_->variables().Find(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);  // never visible to the OS
  platform::StoredCredential c = Stored(0);
  EXPECT_EQ(std::u16string(c.Name), u"AdminPW");
  EXPECT_EQ(c.Id, id);
  uint8_t expect[32];
  // OpenSSL computes the expected hash independently from the stored salt and count. The input is
  // the 13 characters as 26 bytes, without the terminator.
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.data()), (int)(pw.size() * 2), c.Salt, 16, (int)c.Iterations,
                    EVP_sha256(), 32, expect);
  EXPECT_EQ(0, memcmp(expect, c.Hash, 32));
  EXPECT_EQ(c.Iterations, kTestIterations);
  // Records keep their own count: one hashed with the firmware's default still verifies.
  PasswordServiceInstance().Iterations = platform::kPasswordHashIterations;
  UINT64 power = 0;
  ASSERT_EQ(Set(u"PowerOnPW", u"default-count", &power), EFI_SUCCESS);
  // The two records now differ, 64 iterations in the first and 4096 in the second, and both verify
  // below because the count is taken from the record.
  EXPECT_EQ(Stored(1).Iterations, platform::kPasswordHashIterations);
  EXPECT_TRUE(Verify(power, u"default-count"));
  EXPECT_TRUE(Verify(id, pw));
  // Neither the UCS-2 nor the ASCII form of the password is anywhere in the store.
  std::vector<uint8_t> b = StoreBytes();
  std::string ascii = "Corr3ct horse";
  // std::search returns the end of the range when the sequence does not occur.
  EXPECT_EQ(std::search(b.begin(), b.end(), (const uint8_t *)pw.data(), (const uint8_t *)pw.data() + pw.size() * 2),
            b.end());
  EXPECT_EQ(std::search(b.begin(), b.end(), ascii.begin(), ascii.end()), b.end());
}

TEST_F(PasswordServiceTest, SaltsDifferBetweenCredentialsAndBetweenSettings) {
  ASSERT_EQ(Set(u"AdminPW", u"same-password"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PowerOnPW", u"same-password"), EFI_SUCCESS);
  // Both setups use the same password, so differing hashes can only come from the salts.
  platform::StoredCredential a = Stored(0), b = Stored(1);
  EXPECT_NE(0, memcmp(a.Salt, b.Salt, 16));
  EXPECT_NE(0, memcmp(a.Hash, b.Hash, 32));
  EXPECT_NE(a.Id, b.Id);
  // Changing to the very same password gives a new salt and hash.
  ASSERT_EQ(P().ChangePassword(a.Id, kPasswordKindText, u"same-password", u"same-password"), EFI_SUCCESS);
  // A change rewrites the record in its place, so it is still at index 0.
  platform::StoredCredential again = Stored(0);
  EXPECT_NE(0, memcmp(a.Salt, again.Salt, 16));
  EXPECT_NE(0, memcmp(a.Hash, again.Hash, 32));
}

TEST_F(PasswordServiceTest, VerifyTakesExactlyTheCharactersOfTheGivenSize) {
  UINT64 id = 0;
  ASSERT_EQ(Set(u"PowerOnPW", u"abcdef", &id), EFI_SUCCESS);
  EXPECT_TRUE(Verify(id, u"abcdef"));
  EXPECT_FALSE(Verify(id, u"abcde"));
  EXPECT_FALSE(Verify(id, u"abcdefg"));
  EXPECT_FALSE(Verify(id, u"ABCDEF"));
  // Ten bytes cover only "abcde", which hashes differently although the buffer holds the full
  // password.
  EXPECT_FALSE(P().VerifyPassword(id, kPasswordKindText, nullptr, u"abcdef", 10));  // a shorter size
  EXPECT_FALSE(P().VerifyPassword(id, kPasswordKindText, nullptr, u"abcdef", 11));  // odd size
  // Sixteen bytes are eight characters, but the text ends after six, so the lengths disagree and
  // the check fails before hashing.
  EXPECT_FALSE(P().VerifyPassword(id, kPasswordKindText, nullptr, u"abcdef\0x", 16));  // NUL inside the size
  EXPECT_FALSE(P().VerifyPassword(id, 2, nullptr, u"abcdef", 12));                    // another kind
  // No credential has this ID.
  EXPECT_FALSE(P().VerifyPassword(id + 100, kPasswordKindText, nullptr, u"abcdef", 12));
  EXPECT_FALSE(P().VerifyPassword(id, kPasswordKindText, nullptr, nullptr, 0));
}

TEST_F(PasswordServiceTest, CredentialsSurviveARebootAndKeepTheirIds) {
  UINT64 admin = 0, power = 0;
  ASSERT_EQ(Set(u"AdminPW", u"first-admin", &admin), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PowerOnPW", u"first-power", &power), EFI_SUCCESS);
  Reboot();
  UINT64 state = 0;
  EFI_STATUS status = 0;
  EXPECT_EQ(IdOf(u"AdminPW", &status, &state), admin);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(state, kCredentialStateSet);
  EXPECT_TRUE(Verify(admin, u"first-admin"));
  EXPECT_TRUE(Verify(power, u"first-power"));
  // A credential made after the reboot gets an ID never given before.
  ASSERT_TRUE(Verify(power, u"first-power"));
  // Needs the verification just before it, which authorises a clear of this one credential.
  ASSERT_TRUE(P().ClearPassword(power));
  UINT64 again = 0;
  // From an empty store the first two IDs are 1 and 2. The saved NextId of 3 survives both the
  // reboot and the clear, so this one gets 3 and not the freed 2.
  ASSERT_EQ(Set(u"PowerOnPW", u"second-power", &again), EFI_SUCCESS);
  EXPECT_NE(again, power);
  EXPECT_NE(again, admin);
}

TEST_F(PasswordServiceTest, GetCredentialInfoReportsAbsentSetAndTheRecordSize) {
  EFI_STATUS status = 0;
  UINT64 state = 7;
  IdOf(u"AdminPW", &status, &state);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(state, kCredentialStateAbsent);
  PASSWORD_CREDENTIAL_INFO info = {};
  // Too small for the record. The size is tested before the name is looked up, so the answer is
  // EFI_BUFFER_TOO_SMALL although no such credential exists.
  UINTN size = 10;
  UINT64 st = 5;
  EXPECT_EQ(P().GetCredentialInfo(u"AdminPW", u"", &size, &info, &st), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kPasswordCredentialInfoSize);
  EXPECT_EQ(P().GetCredentialInfo(nullptr, u"", &size, &info, &st), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P().GetCredentialInfo(u"AdminPW", u"", &size, &info, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PasswordServiceTest, SetPasswordOnlyCreates) {
  UINT64 id = 0;
  ASSERT_EQ(Set(u"AdminPW", u"original1", &id), EFI_SUCCESS);
  EXPECT_EQ(Set(u"AdminPW", u"replacement"), EFI_ALREADY_STARTED);
  UINT64 preset = id;  // overwriting by ID would skip the old password
  // The ID is tested before the name, hence EFI_ACCESS_DENIED here and EFI_ALREADY_STARTED above.
  EXPECT_EQ(P().SetPassword(u"AdminPW", u"replacement", &preset), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Verify(id, u"original1"));
  // A null password is refused before the ID is even considered.
  EXPECT_EQ(P().SetPassword(u"AdminPW", nullptr, &preset), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"", u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"PowerOnPW", u""), EFI_INVALID_PARAMETER);
  // The name has 32 characters, which leaves no room for its terminator; 31 is the longest
  // allowed.
  EXPECT_EQ(Set(u"ANameOfThirtyTwoCharactersLong__", u"x"), EFI_INVALID_PARAMETER);
}

TEST_F(PasswordServiceTest, ChangeNeedsTheOldPasswordOrALocalUserAuthorisation) {
  UINT64 id = 0;
  ASSERT_EQ(Set(u"AdminPW", u"old-secret", &id), EFI_SUCCESS);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"wrong", u"new-secret"), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"new-secret", u"new-secret"), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, nullptr, u"new-secret"), EFI_INVALID_PARAMETER)
      << "the caller always passes an old password";
  EXPECT_TRUE(Verify(id, u"old-secret"));
  // A verified password authorises a clear of that credential, not a change without it.
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"new-secret", u"new-secret"), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"old-secret", u"new-secret"), EFI_SUCCESS);
  EXPECT_TRUE(Verify(id, u"new-secret"));
  EXPECT_FALSE(Verify(id, u"old-secret"));

  // Locally authenticated, the setup driver hands the new password in the old one's place.
  platform::PasswordServiceAuthorizeLocalUser();
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"local-secret", u"local-secret"), EFI_SUCCESS);
  EXPECT_TRUE(Verify(id, u"local-secret"));
  // The authorisation was for one change.
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"another-one", u"another-one"), EFI_ACCESS_DENIED);
  EXPECT_EQ(P().ChangePassword(id + 9, kPasswordKindText, u"local-secret", u"x1"), EFI_NOT_FOUND);
  EXPECT_EQ(P().ChangePassword(id, 0, u"local-secret", u"x1"), EFI_INVALID_PARAMETER);
}

TEST_F(PasswordServiceTest, ClearNeedsAVerifiedPasswordOfThatCredential) {
  UINT64 admin = 0, power = 0;
  ASSERT_EQ(Set(u"AdminPW", u"admin-pass", &admin), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PowerOnPW", u"power-pass", &power), EFI_SUCCESS);
  // Creating a credential authorises nothing, so the clear is refused.
  EXPECT_FALSE(P().ClearPassword(power));
  ASSERT_TRUE(Verify(admin, u"admin-pass"));
  // The refusal also uses up the authorisation, so the administrator credential could not be
  // cleared now either.
  EXPECT_FALSE(P().ClearPassword(power));  // verified another credential
  ASSERT_TRUE(Verify(power, u"power-pass"));
  ASSERT_FALSE(Verify(power, u"wrong"));    // a failed check withdraws it
  EXPECT_FALSE(P().ClearPassword(power));
  ASSERT_TRUE(Verify(power, u"power-pass"));
  // Works because the last verification was successful, for this very credential, and not yet
  // used.
  EXPECT_TRUE(P().ClearPassword(power));
  EFI_STATUS status = 0;
  UINT64 state = 9;
  IdOf(u"PowerOnPW", &status, &state);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(state, kCredentialStateAbsent);
  EXPECT_FALSE(P().ClearPassword(power));
  // Reading the store afresh proves that the removal reached the variable and not just memory.
  Reboot();
  IdOf(u"PowerOnPW", &status, &state);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(Verify(admin, u"admin-pass"));
}

TEST_F(PasswordServiceTest, PolicyOfTheSavedSecurityOptionsAppliesToTheSetupPasswords) {
  // One policy with one password and the status expected for it. Rows mostly come in pairs that
  // differ just enough to cross a single rule.
  struct Row {
    uint16_t min;
    bool symbol, digit, upper, lower, spaces;
    const char16_t *password;
    EFI_STATUS expect;
  } rows[] = {
      {8, false, false, false, false, true, u"1234567", EFI_SECURITY_VIOLATION},
      {8, false, false, false, false, true, u"12345678", EFI_SUCCESS},
      {300, false, false, false, false, true, u"12345678", EFI_SECURITY_VIOLATION},  // 16-bit minimum
      {4, true, false, false, false, true, u"abcd1", EFI_SECURITY_VIOLATION},
      {4, true, false, false, false, true, u"abcd!", EFI_SUCCESS},
      {4, false, true, false, false, true, u"abcd!", EFI_SECURITY_VIOLATION},
      {4, false, true, false, false, true, u"abcd9", EFI_SUCCESS},
      {4, false, false, true, false, true, u"abcd9", EFI_SECURITY_VIOLATION},
      {4, false, false, true, false, true, u"abCd9", EFI_SUCCESS},
      {4, false, false, false, true, true, u"ABCD9", EFI_SECURITY_VIOLATION},
      {4, false, false, false, true, true, u"ABcD9", EFI_SUCCESS},
      {4, false, false, false, false, false, u"ab cd", EFI_SECURITY_VIOLATION},
      {4, false, false, false, false, true, u"ab cd", EFI_SUCCESS},
      {4, true, false, false, false, true, u"ab cd", EFI_SECURITY_VIOLATION},  // a blank is no symbol
      {4, false, false, false, false, true, u"123456789012345678901234567890123", EFI_SECURITY_VIOLATION},
      {4, false, false, false, false, true, u"12345678901234567890123456789012", EFI_SUCCESS},
  };
  for (const Row &r : rows) {
    // The policy variable is read at each check, so a new row takes effect without a reload.
    SetPolicy(r.min, r.symbol, r.digit, r.upper, r.lower, r.spaces);
    // Only the first three characters go into the failure message, which is why the passwords must
    // have at least three.
    EXPECT_EQ(Set(u"AdminPW", r.password), r.expect) << std::string(r.password, r.password + 3) << " min " << r.min;
    // The same result is expected for the other setup password, here through the check alone,
    // which stores nothing.
    EXPECT_EQ(platform::CheckPasswordPolicy(u"PowerOnPW", r.password), r.expect);
    if (r.expect == EFI_SUCCESS) {
      UINT64 id = IdOf(u"AdminPW");
      // Needed for the clear that follows, which in turn frees the name: SetPassword only creates,
      // so the next row would otherwise get EFI_ALREADY_STARTED.
      ASSERT_TRUE(Verify(id, r.password));
      ASSERT_TRUE(P().ClearPassword(id));
    } else {
      EFI_STATUS status = 0;
      // A refused password must leave no record behind.
      IdOf(u"AdminPW", &status);
      EXPECT_EQ(status, EFI_NOT_FOUND);
    }
  }
  // The local user's secret is not a setup password: only the length bounds apply.
  SetPolicy(20, true, true, true, true, false);
  // The password breaks the length, digit, upper-case, symbol and blank rules just set, yet passes
  // because the name is not one of the two setup passwords.
  EXPECT_EQ(Set(u"VizuLocalUser1", u"ab cd"), EFI_SUCCESS);
  // A change is held to the policy too.
  SetPolicy(4, false, false, false, false, true);
  UINT64 id = 0;
  ASSERT_EQ(Set(u"PowerOnPW", u"short", &id), EFI_SUCCESS);
  SetPolicy(10, false, false, false, false, true);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"short", u"tiny"),
            EFI_SECURITY_VIOLATION);
  // The stored password has 5 characters and falls below the new minimum of 10, but checking it
  // does not consult the policy. It also shows that the refused change altered nothing.
  EXPECT_TRUE(Verify(id, u"short"));
}

TEST_F(PasswordServiceTest, WithoutAReadablePolicyOnlyTheLengthBoundsApply) {
  // There is no policy variable yet, so a single character is enough.
  EXPECT_EQ(Set(u"AdminPW", u"a"), EFI_SUCCESS);
  // If these four bytes were used, the minimum would be 0xFFFF = 65535 and the password below
  // could not pass.
  platform_->variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                             std::vector<uint8_t>(4, 0xFF));  // too short to be the policy
  EXPECT_EQ(Set(u"PowerOnPW", u"b"), EFI_SUCCESS);
}

TEST_F(PasswordServiceTest, EditLockRefusesEveryEdit) {
  UINT64 id = 0;
  ASSERT_EQ(Set(u"AdminPW", u"before-lock", &id), EFI_SUCCESS);
  EXPECT_EQ(P().CheckPasswordEdit(), EFI_SUCCESS);
  // The edit can be opened once per load of the service.
  EXPECT_EQ(P().CheckPasswordEdit(), EFI_ALREADY_STARTED);
  platform::PasswordServiceLock(TRUE);
  // The lock is tested before the opened flag, so it decides the answer although the edit was
  // opened earlier.
  EXPECT_EQ(P().CheckPasswordEdit(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"PowerOnPW", u"during-lock"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"before-lock", u"during-lock"), EFI_WRITE_PROTECTED);
  ASSERT_TRUE(Verify(id, u"before-lock"));  // checking still works while locked
  // Refused in spite of the fresh verification above, so the lock outranks an authorisation.
  EXPECT_FALSE(P().ClearPassword(id));
  platform::PasswordServiceLock(FALSE);
  // Unlocking does not reset the opened flag.
  EXPECT_EQ(P().CheckPasswordEdit(), EFI_ALREADY_STARTED);
  // Confirms that the change tried under the lock did not touch the record.
  EXPECT_TRUE(Verify(id, u"before-lock"));
}

TEST_F(PasswordServiceTest, ADamagedStoreNeverReadsAsNoPassword) {
  ASSERT_EQ(Set(u"AdminPW", u"kept-safe"), EFI_SUCCESS);
  // One record, so 16 + 128 = 144 bytes, and the header's NextId is 2. The cases below each spoil
  // one property of it: byte 6 is the low byte of the count, and byte 16 + 64 is the low byte of
  // the record's ID.
  std::vector<uint8_t> good = StoreBytes();
  struct Damage {
    const char *what;
    std::vector<uint8_t> bytes;
    uint32_t attributes;
  } cases[] = {
      {"truncated record", std::vector<uint8_t>(good.begin(), good.end() - 1), platform::kCredentialStoreAttributes},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 15), platform::kCredentialStoreAttributes},
      {"bad signature", [&] { auto b = good; b[0] ^= 1; return b; }(), platform::kCredentialStoreAttributes},
      {"count too large", [&] { auto b = good; b[6] = 2; return b; }(), platform::kCredentialStoreAttributes},
      {"id past next", [&] { auto b = good; b[16 + 64] = 0x7F; return b; }(), platform::kCredentialStoreAttributes},
      {"runtime-visible", good,
       platform::kCredentialStoreAttributes | EFI_VARIABLE_RUNTIME_ACCESS},
  };
  // The variable is replaced behind the service's back, so each case needs the reload to be
  // noticed.
  for (const Damage &d : cases) {
    platform_->variables().Put(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid,
                               d.attributes, d.bytes);
    platform::ReloadPasswordService();
    EFI_STATUS status = 0;
    UINT64 state = 9;
    IdOf(u"AdminPW", &status, &state);
    EXPECT_EQ(status, EFI_VOLUME_CORRUPTED) << d.what;
    // Damage is told apart from a missing password by the status alone, as the state reads absent
    // in both.
    EXPECT_EQ(state, kCredentialStateAbsent) << d.what;
    EXPECT_EQ(Set(u"PowerOnPW", u"new-one"), EFI_VOLUME_CORRUPTED) << d.what;
  }
  platform_->variables().Put(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid,
                             platform::kCredentialStoreAttributes, good);
  // The reload wipes the damage flag and reads the intact bytes again. It also sets the iteration
  // count back to the default, which does not matter to the old record with its own count of 64.
  platform::ReloadPasswordService();
  EXPECT_TRUE(Verify(IdOf(u"AdminPW"), u"kept-safe"));
}

TEST_F(PasswordServiceTest, AFailedStoreWriteLeavesTheCredentialsAsTheyWere) {
  UINT64 id = 0;
  ASSERT_EQ(Set(u"AdminPW", u"stays-valid", &id), EFI_SUCCESS);
  platform_->variables().FailSets(EFI_OUT_OF_RESOURCES);
  // The status of the failed variable write is passed on to the caller.
  EXPECT_EQ(Set(u"PowerOnPW", u"not-stored"), EFI_OUT_OF_RESOURCES);
  EFI_STATUS status = 0;
  // The new record was already in the table when the write failed, so its absence shows that the
  // snapshot came back.
  IdOf(u"PowerOnPW", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  platform_->variables().FailSets(EFI_DEVICE_ERROR);
  EXPECT_EQ(P().ChangePassword(id, kPasswordKindText, u"stays-valid", u"not-stored"), EFI_DEVICE_ERROR);
  // The failed change had already replaced salt and hash in memory; the old password matches only
  // if both were restored.
  EXPECT_TRUE(Verify(id, u"stays-valid"));
  // Repeats the check on what the variable holds, which must still be the first successful write.
  Reboot();
  EXPECT_TRUE(Verify(id, u"stays-valid"));
}

TEST_F(PasswordServiceTest, ApplySecurityChangeIsRecorded) {
  // The two values differ so that the last one can be told from the first, while the count shows
  // that both calls were seen.
  EXPECT_EQ(P().ApplySecurityChange(1), EFI_SUCCESS);
  EXPECT_EQ(P().ApplySecurityChange(0), EFI_SUCCESS);
  EXPECT_EQ(PasswordServiceInstance().SecurityChangeCount, 2u);
  EXPECT_EQ(PasswordServiceInstance().LastSecurityChange, 0);
}

}  // namespace
