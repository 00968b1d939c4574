// The defaults service on the real compiled setup forms in the simulated HII database.
// What it should write is worked out independently by formsdump's IFR reader.
#include "platform/defaults_service/defaults_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/hii_packages.h"
#include "common/setup_variables.h"
#include "platform/defaults_service/ifr_defaults.h"
#include "platform/password_service/password_service.h"
#include "setup/core/forms/packages.h"
#include "sim/hii/hii_database.h"
#include "sim/platform.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/format/ifr.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::DefaultsServiceInstance;

// Attributes given to the stores the fixture creates. The runtime bit matters once more in the
// typed-password test, where a mark carrying it must not count.
constexpr uint32_t kStoreAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Filler for bytes that no test has set. A byte still reading 0xA5 after a call was left alone, so
// comparing whole variables shows stray writes as well as missing ones.
constexpr uint8_t kFill = 0xA5;

// Identity of a variable, GUID and name together, since the name alone need not be unique. The
// ordering exists so that it can key the maps below; two keys are the same only when both parts
// match.
struct Key {
  std::array<uint8_t, 16> guid;
  std::u16string name;
  bool operator<(const Key &o) const { return std::tie(guid, name) < std::tie(o.guid, o.name); }
};

// A plain byte copy is enough because the reader keeps GUIDs in their in-memory layout;
// BuildReference relies on the same when it compares the security form set's GUID.
EFI_GUID ToEfi(const std::array<uint8_t, 16> &g) {
  EFI_GUID e;
  memcpy(&e, g.data(), 16);
  return e;
}

// One compiled form package and the made-up package-list GUID it is registered under. The size is
// held by address and read when the reference is built.
struct FormPackage {
  const uint8_t *bytes;
  const uint32_t *size;
  EFI_GUID list;
};

// Registration order; the reference applies defaults in the same order.
const FormPackage kPackages[] = {
    {setup::UefiDriversFormPackage, &setup::UefiDriversFormPackageSize, {0x1001, 0, 0, {1}}},
    {setup::AdvancedFormPackage, &setup::AdvancedFormPackageSize, {0x1002, 0, 0, {2}}},
    {setup::SecurityFormPackage, &setup::SecurityFormPackageSize, {0x1003, 0, 0, {3}}},
    {setup::MainFormPackage, &setup::MainFormPackageSize, {0x1004, 0, 0, {4}}},
};

// Stores, storing questions and defaults as formsdump reads them.
struct Reference {
  // Store sizes as the forms declare them. A store declared by several form sets has a single
  // entry, and the last declaration read sets its size.
  std::map<Key, uint16_t> sizes;
  // One default to be written: the low width bytes of value, lowest byte first, starting at
  // offset.
  struct Write {
    Key store;
    uint16_t offset;
    int width;
    uint64_t value;
  };
  // Kept in reading order, because Apply replays them in sequence and a later write to the same
  // byte wins.
  std::vector<Write> factory, security;
  // Offsets covered by questions of the security form set, whether or not those questions have a
  // default.
  std::map<Key, std::set<uint16_t>> securityBytes;
};

// Reads each package with formsdump and sorts what it finds by form set: defaults of the security
// form set go to one list, those of the other form sets to the other. It shares no parsing code
// with the service's own IFR walk, so a mistake there is not repeated in the expectation.
Reference BuildReference() {
  Reference r;
  const formsdump::Guid security = [] {
    formsdump::Guid g;
    memcpy(g.data(), &platform::SetupSecurityFormSetGuid, 16);
    return g;
  }();
  for (const FormPackage &p : kPackages) {
    formsdump::Packages packages;
    std::string error;
    EXPECT_TRUE(formsdump::ReadPackages(p.bytes, *p.size, packages, error)) << error;
    for (const formsdump::FormSet &fs : packages.formSets) {
      // Varstore ids have meaning only within their form set, so the map starts empty for each
      // one.
      std::map<uint16_t, Key> byId;
      for (const formsdump::VarStore &v : fs.varStores) {
        Key k{v.guid, std::u16string(v.name.begin(), v.name.end())};
        byId[v.id] = k;
        r.sizes[k] = v.size;
      }
      bool isSecurity = fs.guid == security;
      for (const formsdump::Form &f : fs.forms)
        for (const formsdump::Item &it : f.items) {
          // Store id 0 means the question has no storage. An id that was not declared as a
          // varstore above is left out too, as there is no variable to write.
          if (it.kind != formsdump::Item::Question || it.varStore == 0 || !byId.count(it.varStore)) continue;
          if (it.opcode != EFI_IFR_CHECKBOX_OP && it.opcode != EFI_IFR_NUMERIC_OP && it.opcode != EFI_IFR_ONE_OF_OP)
            continue;
          // A check box is stored as one byte, so its width does not come from the item.
          int width = it.opcode == EFI_IFR_CHECKBOX_OP ? 1 : it.width;
          const Key &k = byId[it.varStore];
          // Done before looking at defaults, so a security question without one still protects its
          // bytes. A two-byte question at offset 6 marks 6 and 7.
          if (isSecurity)
            for (int i = 0; i < width; ++i) r.securityBytes[k].insert((uint16_t)(it.offset + i));
          // Store 0 is the standard default class; defaults for other classes are not expected to
          // be written.
          for (const formsdump::Default &d : it.defaults)
            if (d.store == 0) (isSecurity ? r.security : r.factory).push_back({k, it.offset, width, d.value});
        }
    }
  }
  return r;
}

// Built on first use and then shared by the tests, which is fine because nothing changes it
// afterwards.
const Reference &Ref() {
  static const Reference r = BuildReference();
  return r;
}

// Gives each test a fresh simulated platform with the real forms registered, both services
// installed, and the forms' stores filled with a known byte. Tests take a Snapshot, call the
// service, and compare with what Apply computes from the reference.
class DefaultsServiceTest : public ::testing::Test {
 protected:
  // The system table is bound first because the installs that follow work through it, and the HII
  // database must exist before packages can be added.
  void SetUp() override {
    BindSystemTable(platform_.SystemTable());
    hii_ = sim::HiiDatabase::Install(platform_).DatabaseProtocol();
    for (const FormPackage &p : kPackages)
      ASSERT_NE(AddStringPackages(hii_, &p.list, nullptr, p.bytes, nullptr), nullptr);  // the forms are enough
    ASSERT_EQ(platform::InstallPasswordService(), EFI_SUCCESS);
    platform::PasswordServiceInstance().Iterations = 64;
    ASSERT_EQ(platform::InstallDefaultsService(), EFI_SUCCESS);
    // Every store present and filled, except one missing and one of the wrong size.
    for (const auto &[k, size] : Ref().sizes) {
      // One store is left out entirely, so a service that creates variables is caught by the count
      // in ExpectStores.
      if (k.name == kMissing) continue;
      // One store is a byte longer than the forms declare. A write that skipped the size check
      // would fit inside it and show up as changed filler.
      Bytes data(k.name == kWrongSize ? size + 1 : size, kFill);
      platform_.variables().Put(k.name, ToEfi(k.guid), kStoreAttributes, data);
    }
    // This is the smallest valid request: one item of the right kind. Data stays null from the
    // member's initialiser, meaning that no password was typed.
    item_.Kind = kDefaultsItemKind;
    request_.Count = 1;
    request_.Item = &item_;
  }

  // These two must name stores the forms really declare, otherwise the missing and wrong-size
  // cases would silently not be set up.
  static constexpr const char16_t *kMissing = u"ZV_BootOptions";
  static constexpr const char16_t *kWrongSize = u"HddOptions";

  // The filled stores make a policy no password meets.
  void AllowShortPasswords() {
    // The minimum length sits in bytes 0 and 1, lowest byte first. Left as filler it would be
    // 0xA5A5, or 42405 characters; here it becomes 4. Bytes 2 to 5 are cleared so that no
    // requirement such as "symbol required" is on, and the rest keeps the filler.
    Bytes policy(16, kFill);
    policy[0] = 4, policy[1] = 0, policy[2] = policy[3] = policy[4] = policy[5] = 0;
    platform_.variables().Put(u"ZV_SecurityOptions", SetupVariableGuid, kStoreAttributes, policy);
  }

  DEFAULTS_SERVICE_PROTOCOL &D() { return DefaultsServiceInstance().Protocol; }

  // Current contents of the stores the forms declare. Absent variables get no entry, and variables
  // outside the forms, such as the custom copies, are not looked at.
  std::map<Key, Bytes> Snapshot() {
    std::map<Key, Bytes> s;
    for (const auto &[k, size] : Ref().sizes) {
      auto v = platform_.variables().Find(k.name, ToEfi(k.guid));
      if (v) s[k] = v->data;
    }
    return s;
  }
  // An absent variable comes back as an empty vector, so index the result only where the variable
  // is known to exist.
  Bytes Var(const char16_t *name, const EFI_GUID &guid = SetupVariableGuid) {
    auto v = platform_.variables().Find(name, guid);
    return v ? v->data : Bytes{};
  }
  // Builds the same key the reference uses, so a store can be looked up by its literal name.
  static Key KeyOf(const char16_t *name, const EFI_GUID &guid = SetupVariableGuid) {
    Key k{{}, name};
    memcpy(k.guid.data(), &guid, 16);
    return k;
  }
  // What the variables must hold after the reference writes go over the given state.
  static std::map<Key, Bytes> Apply(std::map<Key, Bytes> state, const std::vector<Reference::Write> &writes,
                                    bool keepSecurityBytes) {
    // Pure calculation on a copy of the state; no variable is touched.
    for (const Reference::Write &w : writes) {
      auto it = state.find(w.store);
      // Stores that are absent or not of the declared size are passed over, which is the rule the
      // service has to follow.
      if (it == state.end() || it->second.size() != Ref().sizes.at(w.store)) continue;
      for (int i = 0; i < w.width; ++i) {
        uint16_t at = (uint16_t)(w.offset + i);
        // Decided for each byte and not for each question: if another form set's question overlaps
        // a security one, only the shared bytes are kept.
        if (keepSecurityBytes && Ref().securityBytes.count(w.store) && Ref().securityBytes.at(w.store).count(at))
          continue;
        // Little-endian: value 0x0102 with width 2 puts 02 at the offset and 01 after it.
        it->second[at] = (uint8_t)(w.value >> (8 * i));
      }
    }
    return state;
  }
  // The counts are compared first, so a variable created or deleted by the service fails here even
  // when the remaining contents match.
  void ExpectStores(const std::map<Key, Bytes> &expect) {
    std::map<Key, Bytes> now = Snapshot();
    ASSERT_EQ(now.size(), expect.size());
    for (const auto &[k, bytes] : expect) {
      std::string name(k.name.begin(), k.name.end());
      EXPECT_EQ(now[k], bytes) << name;
    }
  }

  sim::Platform platform_;
  EFI_HII_DATABASE_PROTOCOL *hii_ = nullptr;
  DEFAULTS_ITEM item_{};
  DEFAULTS_REQUEST request_{};
};

TEST_F(DefaultsServiceTest, FactoryDefaultsAreTheFormsStandardDefaultsOutsideTheSecurityQuestions) {
  // Without this an empty reference would make the comparison below pass with nothing checked.
  ASSERT_GT(Ref().factory.size(), 100u);  // the forms carry defaults to apply
  std::map<Key, Bytes> before = Snapshot();
  // The request carries no password: factory defaults need no administrator because they stay off
  // the security bytes.
  ASSERT_EQ(D().ApplyFactoryDefaults(&request_), EFI_SUCCESS);
  ExpectStores(Apply(before, Ref().factory, true));
  EXPECT_GT(DefaultsServiceInstance().StoresWritten, 20u);
  RecordProperty("reference_default_writes", (int)Ref().factory.size());
  RecordProperty("stores_written", (int)DefaultsServiceInstance().StoresWritten);
  // Spot checks that do not depend on the reference: "Launch Hotkeys without Fn Keypress"
  // defaults to Auto (2); the password-policy check boxes are the security restore's.
  EXPECT_EQ(Var(u"MiscMobileKBCDevConfig")[0], 2);
  EXPECT_EQ(Var(u"ZV_SecurityOptions")[2], kFill);
  EXPECT_EQ(Var(u"ZV_SecurityOptions")[0], kFill);
  EXPECT_TRUE(Var(kMissing).empty());                       // nothing created
  EXPECT_EQ(Var(kWrongSize), Bytes(Ref().sizes.at(KeyOf(kWrongSize)) + 1, kFill));  // not this store's window
  EXPECT_EQ(platform_.memory().OutstandingCount(), 0u) << platform_.memory().LeakReport();
}

TEST_F(DefaultsServiceTest, SecurityRestoreNeedsTheAdministratorAndAppliesTheSecurityDefaults) {
  // Must come before SetPassword: the filler policy would refuse these ten-character passwords.
  AllowShortPasswords();
  UINT64 id = kPasswordNewCredential;
  ASSERT_EQ(platform::PasswordServiceInstance().Protocol.SetPassword(u"AdminPW", u"admin-pass", &id), EFI_SUCCESS);
  // The id is passed by address, so it is set again to ask for a second new credential.
  id = kPasswordNewCredential;
  ASSERT_EQ(platform::PasswordServiceInstance().Protocol.SetPassword(u"PowerOnPW", u"power-pass", &id), EFI_SUCCESS);
  // Taken after the policy edit, so the shortened policy is part of the state that the refusals
  // must preserve.
  std::map<Key, Bytes> before = Snapshot();

  // Differs from the real password only in the case of its last letter, so a comparison that
  // ignores case would be caught.
  CHAR16 wrong[33] = u"admin-pasS";
  item_.Data = wrong;
  EXPECT_EQ(D().RestoreSecurityDefaults(&request_), EFI_ACCESS_DENIED);
  item_.Data = nullptr;
  EXPECT_EQ(D().RestoreSecurityDefaults(&request_), EFI_ACCESS_DENIED);
  // Neither refusal may leave a partial restore behind: the stores are unchanged and the power-on
  // password is still there.
  ExpectStores(before);
  EXPECT_NE(platform::FindCredential(u"PowerOnPW"), nullptr);

  CHAR16 right[33] = u"admin-pass";
  item_.Data = right;
  // As the setup driver does: the administrator verified first, then the request.
  PasswordServiceProtocol &ps = platform::PasswordServiceInstance().Protocol;
  UINT64 admin = platform::FindCredential(u"AdminPW")->Id;
  // The length is in bytes: ten characters of two bytes each make 20.
  ASSERT_TRUE(ps.VerifyPassword(admin, kPasswordKindText, nullptr, right, 20));
  ASSERT_EQ(D().RestoreSecurityDefaults(&request_), EFI_SUCCESS);
  // Clearing would succeed if the earlier verification still counted. Its refusal shows that one
  // verification cannot pay for two privileged actions.
  EXPECT_FALSE(ps.ClearPassword(admin));  // the verification was spent on the restore
  // The security bytes are not held back this time, since they are exactly what this restore
  // writes.
  ExpectStores(Apply(before, Ref().security, false));
  EXPECT_EQ(Var(u"ZV_SecurityOptions")[2], 0);          // "symbol required" back to its default
  EXPECT_EQ(Var(u"MiscMobileKBCDevConfig")[0], kFill);  // not a security setting
  EXPECT_EQ(platform::FindCredential(u"PowerOnPW"), nullptr);
  EXPECT_TRUE(platform::CredentialMatches(u"AdminPW", u"admin-pass"));
  EXPECT_EQ(DefaultsServiceInstance().SecurityRestores, 1u);
  // One refusal for the wrong password and one for the null one.
  EXPECT_EQ(DefaultsServiceInstance().SecurityRefusals, 2u);
}

// Each row sets up a different state and sends a null password, so the outcome depends only on
// that state. With an administrator set, only a just-authenticated local user or a nonzero mark
// without runtime access opens the restore.
TEST_F(DefaultsServiceTest, SecurityRestoreWithoutATypedPassword) {
  struct Row {
    const char *what;
    bool admin;
    bool localUser;
    int smc;  // -1 absent, else the byte
    uint32_t smcAttributes;
    EFI_STATUS expect;
  } rows[] = {
      {"no administrator password", false, false, -1, 0, EFI_SUCCESS},
      {"administrator set", true, false, -1, 0, EFI_ACCESS_DENIED},
      {"local user just authenticated", true, true, -1, 0, EFI_SUCCESS},
      {"remote management marked by the platform", true, false, 1, EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_SUCCESS},
      {"remote-management mark visible to the OS", true, false, 1, kStoreAttributes, EFI_ACCESS_DENIED},
      {"remote-management mark cleared", true, false, 0, EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_ACCESS_DENIED},
  };
  for (const Row &r : rows) {
    // Rows share one platform, so what the row before left is removed first. The credential
    // variable is erased before the reload, so that the service starts again from an absent store.
    platform_.variables().Erase(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid);
    platform_.variables().Erase(u"SmcInProgress", SetupVariableGuid);
    platform::ReloadPasswordService();
    platform::PasswordServiceInstance().Iterations = 64;
    AllowShortPasswords();
    if (r.admin) {
      UINT64 id = kPasswordNewCredential;
      ASSERT_EQ(platform::PasswordServiceInstance().Protocol.SetPassword(u"AdminPW", u"admin-pass", &id), EFI_SUCCESS);
    }
    if (r.localUser) platform::PasswordServiceAuthorizeLocalUser();
    // A value of -1 leaves the variable absent, which is a different case from present with 0.
    if (r.smc >= 0) platform_.variables().Put(u"SmcInProgress", SetupVariableGuid, r.smcAttributes, {(uint8_t)r.smc});
    item_.Data = nullptr;
    EXPECT_EQ(D().RestoreSecurityDefaults(&request_), r.expect) << r.what;
  }
}

TEST_F(DefaultsServiceTest, CustomDefaultsComeFromTheCopiesAndKeepTheSecurityQuestionsBytes) {
  std::map<Key, Bytes> before = Snapshot();
  EXPECT_EQ(D().ApplyCustomDefaults(&request_), EFI_NOT_FOUND);  // no copies: nothing to apply
  // Saving does not make copies by itself: with none present it reports the same status as
  // applying.
  EXPECT_EQ(D().SaveCustomDefaults(&request_), EFI_NOT_FOUND);
  ExpectStores(before);

  // The values all differ, so a shifted or truncated copy would not compare equal.
  Bytes misc = {1, 2, 3, 4, 5, 6};
  Bytes policy(16, 0x11);
  // The two good copies carry different attributes, one volatile and one not, because attributes
  // must not decide whether a copy counts.
  platform_.variables().Put(u"MiscMobileKBCDevConfig_CUSTOM_BS", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            misc);
  platform_.variables().Put(u"ZV_SecurityOptions_CUSTOM_BS", SetupVariableGuid,
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, policy);
  platform_.variables().Put(u"WakeOnUSB_CUSTOM_BS", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            Bytes(5, 0x22));  // not the store's size: not a copy of it
  EXPECT_EQ(D().SaveCustomDefaults(&request_), EFI_SUCCESS);
  // Three copies exist, but the five-byte one does not match its store's size and is not counted.
  EXPECT_EQ(DefaultsServiceInstance().CustomCopiesSeen, 2u);
  // Saving must not alter the live stores; only applying does.
  ExpectStores(before);

  ASSERT_EQ(D().ApplyCustomDefaults(&request_), EFI_SUCCESS);
  std::map<Key, Bytes> expect = before;
  expect[KeyOf(u"MiscMobileKBCDevConfig")] = misc;
  Bytes &p = expect[KeyOf(u"ZV_SecurityOptions")];
  // In the policy store, bytes owned by security questions stay 0xA5 and the others take the
  // copy's 0x11.
  const std::set<uint16_t> &kept = Ref().securityBytes.at(KeyOf(u"ZV_SecurityOptions"));
  for (uint16_t i = 0; i < 16; ++i)
    if (!kept.count(i)) p[i] = 0x11;
  EXPECT_TRUE(kept.count(0) && kept.count(1));  // the minimum length has no default but is the restore's
  EXPECT_FALSE(kept.count(7));                  // a flag byte only "Advanced" stores
  ExpectStores(expect);
}

// Covers a null request, a null item, a count of two and a wrong item kind, each against all four
// members. None may get as far as writing.
TEST_F(DefaultsServiceTest, EveryMemberRefusesAMalformedRequest) {
  DEFAULTS_ITEM wrongKind = {3, 0, nullptr};
  DEFAULTS_REQUEST noItem = {1, {}, nullptr}, twoItems = {2, {}, &item_}, kind = {1, {}, &wrongKind};
  // The members are called as plain function pointers without a this argument, so the service has
  // to find its state through its single instance.
  DEFAULTS_ACTION members[] = {D().ApplyFactoryDefaults, D().ApplyCustomDefaults, D().SaveCustomDefaults,
                               D().RestoreSecurityDefaults};
  std::map<Key, Bytes> before = Snapshot();
  for (DEFAULTS_ACTION m : members)
    for (DEFAULTS_REQUEST *r : {(DEFAULTS_REQUEST *)nullptr, &noItem, &twoItems, &kind})
      EXPECT_EQ(m(r), EFI_INVALID_PARAMETER);
  ExpectStores(before);
}

// Fails the first allocation, then the second, and so on until a run gets through. Until then the
// stores must be untouched, so the service has to finish allocating before its first write.
TEST_F(DefaultsServiceTest, AnAllocationFailureAnywhereWritesNothingAndLeaksNothing) {
  std::map<Key, Bytes> before = Snapshot();
  size_t baseline = platform_.memory().OutstandingCount();
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  uint64_t n = 1;
  // The upper limit only stops the loop if the call never succeeds; the status check after it then
  // fails.
  for (; status == EFI_OUT_OF_RESOURCES && n < 2000; ++n) {
    platform_.memory().FailNthAllocation(n);
    status = D().ApplyFactoryDefaults(&request_);
    // The injected failure is lifted before anything else runs, so the checks below are not
    // affected by it.
    platform_.memory().ClearFailures();
    EXPECT_EQ(platform_.memory().OutstandingCount(), baseline) << n;
    if (status != EFI_SUCCESS) {
      ASSERT_EQ(status, EFI_OUT_OF_RESOURCES) << n;
      ExpectStores(before);
    }
  }
  EXPECT_EQ(status, EFI_SUCCESS);
  // Guards against a run that succeeds almost at once, which would mean the injected failures were
  // hardly reached.
  EXPECT_GT(n, 5u);
  RecordProperty("allocation_failures_before_success", (int)(n - 1));
}

// Uses its own platform without the fixture, because the fixture registers the forms. The two
// statuses keep apart a database that is not there yet and one that holds no setup forms.
TEST(DefaultsService, NothingToDoWithoutTheFormsInTheDatabase) {
  sim::Platform bare;
  BindSystemTable(bare.SystemTable());
  ASSERT_EQ(platform::InstallDefaultsService(), EFI_SUCCESS);
  DEFAULTS_ITEM item = {kDefaultsItemKind, 0, nullptr};
  DEFAULTS_REQUEST request = {1, {}, &item};
  EXPECT_EQ(DefaultsServiceInstance().Protocol.ApplyFactoryDefaults(&request), EFI_NOT_READY);  // no HII database
  sim::HiiDatabase::Install(bare);
  EXPECT_EQ(DefaultsServiceInstance().Protocol.ApplyFactoryDefaults(&request), EFI_NOT_FOUND);  // no form package
}

// The IFR walk over hand-made packages: lengths and scopes checked, defaults found.
Bytes Package(const Bytes &ops) {
  // The header is a 24-bit little-endian length that counts its own four bytes, then the type. Two
  // bytes of op-codes give 06 00 00 and the forms type.
  Bytes p(4);
  uint32_t length = (uint32_t)(ops.size() + 4);
  p[0] = (uint8_t)length, p[1] = (uint8_t)(length >> 8), p[2] = (uint8_t)(length >> 16), p[3] = EFI_HII_PACKAGE_FORMS;
  p.insert(p.end(), ops.begin(), ops.end());
  return p;
}

// The second byte holds the length 23 in its low seven bits and the scope flag in the top one, so
// each use needs a matching End. The length is 2 for the header, 16 for the GUID and 5 zero bytes.
Bytes FormSetOp() {
  Bytes b = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  b.resize(2 + 16 + 5, 0);
  b[2] = 0x77;
  return b;
}

// The name starts at byte 22, after header, GUID, id and size. For "S" the length is 24, and the
// zero fill supplies the terminator.
Bytes VarStoreOp(uint16_t id, uint16_t size, const char *name) {
  size_t len = 22 + strlen(name) + 1;
  Bytes b = {EFI_IFR_VARSTORE_OP, (uint8_t)len};
  b.resize(len, 0);
  b[18] = (uint8_t)id, b[19] = (uint8_t)(id >> 8), b[20] = (uint8_t)size, b[21] = (uint8_t)(size >> 8);
  memcpy(b.data() + 22, name, strlen(name));
  return b;
}

// A one-byte numeric of 17 bytes. Ids and offsets are written as their low byte only, so keep them
// below 256. With scope set, the defaults follow it and an End must close it.
Bytes NumericOp(uint16_t qid, uint16_t store, uint16_t offset, bool scope) {
  Bytes b = {EFI_IFR_NUMERIC_OP, (uint8_t)((scope ? 0x80 : 0) | 17)};
  b.resize(17, 0);
  b[6] = (uint8_t)qid, b[8] = (uint8_t)store, b[10] = (uint8_t)offset;
  b[13] = EFI_IFR_NUMERIC_SIZE_1;
  return b;
}

// Six bytes: header, default store id, a type of 0 for a one-byte number, and the value.
Bytes DefaultOp(uint16_t store, uint8_t value) { return {EFI_IFR_DEFAULT_OP, 6, (uint8_t)store, 0, 0, value}; }
Bytes End() { return {EFI_IFR_END_OP, 2}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collects what the visitor reports: offset and value of each default, and how many questions were
// seen.
struct Seen {
  std::vector<std::pair<uint16_t, uint64_t>> defaults;
  int questions = 0;
};

// The lambdas capture nothing so that they convert to plain function pointers; the result travels
// through Context. FormSet and VarStore stay null, which makes the walk accept each form set.
EFI_STATUS WalkIt(const Bytes &package, Seen &seen) {
  platform::IfrDefaultsVisitor v = {};
  v.Context = &seen;
  v.Default = [](const EFI_GUID &, const platform::IfrVarStore &, const platform::IfrQuestionDefault &d, VOID *c) {
    static_cast<Seen *>(c)->defaults.push_back({d.Offset, d.Value});
  };
  v.Question = [](const EFI_GUID &, const platform::IfrVarStore &, const platform::IfrQuestionDefault &, VOID *c) {
    static_cast<Seen *>(c)->questions++;
  };
  return platform::WalkFormPackageDefaults(package.data(), package.size(), 0, v);
}

TEST(IfrDefaults, WalksHandMadePackagesAndRefusesMalformedOnes) {
  sim::Platform p;
  BindSystemTable(p.SystemTable());
  Bytes good = Cat({FormSetOp(), VarStoreOp(1, 4, "S"), NumericOp(10, 1, 2, true), DefaultOp(1, 9),
                    DefaultOp(0, 7), End(), NumericOp(11, 1, 3, false), NumericOp(12, 1, 4, true), DefaultOp(0, 5),
                    End(), End()});
  Seen seen;
  ASSERT_EQ(WalkIt(Package(good), seen), EFI_SUCCESS);
  ASSERT_EQ(seen.defaults.size(), 1u);  // the store-1 default is not the standard one; offset 4 is past the store
  EXPECT_EQ(seen.defaults[0], (std::pair<uint16_t, uint64_t>{2, 7}));
  // Questions 10 and 11 fit the four-byte store at offsets 2 and 3. Question 11 counts although it
  // has no default, while question 12 at offset 4 is dropped.
  EXPECT_EQ(seen.questions, 2);

  struct Row {
    const char *what;
    Bytes package;
  } rows[] = {
      {"zero-length op-code", Package(Cat({FormSetOp(), Bytes{EFI_IFR_NUMERIC_OP, 0}, End()}))},
      {"op-code past the package", Package(Cat({FormSetOp(), Bytes{EFI_IFR_NUMERIC_OP, 40, 0, 0}}))},
      {"unclosed scope", Package(Cat({FormSetOp(), NumericOp(10, 1, 0, true)}))},
      {"end without scope", Package(Cat({End(), FormSetOp(), End()}))},
      {"varstore name without terminator",
       Package(Cat({FormSetOp(), [] { Bytes b = VarStoreOp(1, 4, "S"); b.back() = 'T'; return b; }(), End()}))},
      {"package longer than given", [&] { Bytes b = Package(good); b.pop_back(); return b; }()},
      {"scopes nested past the bound", [] {
         // Seventy open scopes inside the form set exceed the walker's bound of 64. Each op-code
         // has a valid length, so it is the depth check that refuses the package.
         Bytes b = FormSetOp();
         for (int i = 0; i < 70; ++i) b.insert(b.end(), {EFI_IFR_SUPPRESS_IF_OP, 0x82});
         return Package(b);
       }()},
  };
  for (const Row &r : rows) {
    Seen s;
    EXPECT_EQ(WalkIt(r.package, s), EFI_VOLUME_CORRUPTED) << r.what;
  }
  // The walk's store table must be released on the refusing paths as well as on success.
  EXPECT_EQ(p.memory().OutstandingCount(), 0u);
}

}  // namespace
