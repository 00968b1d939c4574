// Start-up of the setup driver on the simulated platform: the four form sets and the
// message strings, the two lookup services, the flag variables, and the notifications
// for the start-up service, the system-information data and the end of DXE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "platform/setup_platform/capability_service.h"
#include "platform/setup_platform/security_mode_service.h"
#include "platform/setup_platform/startup_signals.h"
#include "platform/smm/smm_peer.h"
#include "sim/board/smm_peer.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/core/testing/setup_boot.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_string_locator.h"
#include "uefi/platform/startup_service.h"
#include "uefi/platform/system_info_ready.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {
namespace {

using sim::board::InstallCapabilityService;
using sim::board::InstallSecurityModeService;
using testing::Bytes;
using testing::SetupBoot;

// The order matters: index i here is also the index into gSetup.FormSets and the position of the
// list in the HII database. Security is 2 and Main is 3 throughout the tests.
const EFI_GUID kFormSets[4] = {UefiDriversFormSetGuid, AdvancedFormSetGuid, SecurityFormSetGuid, MainFormSetGuid};
// Lacks the non-volatile attribute, so a flag variable that the driver stored permanently would
// fail the attribute checks.
constexpr uint32_t kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Each record byte tells its own index, so a copied byte shows where it came from: 0x48 in a
// variable is record byte 8. The highest value is 0x5F, well within a byte.
platform::BoardCapabilities CountingRecord() {
  platform::BoardCapabilities b{};
  for (int i = 0; i < 32; ++i) b.Record[i] = static_cast<UINT8>(0x40 + i);
  return b;
}

// Runs the driver through one SetupBoot per test. A test may call Start several times to compare
// boots with different services; gSetup then has to be read afresh, since it describes the latest
// start. Steps run in the order given, so whatever the entry point should find must stand before
// SetupBoot::Load().
class SetupStartup : public ::testing::Test {
 protected:
  const sim::BootReport &Start(std::vector<sim::BootStep> steps) { return sb.Run(steps); }
  const sim::BootReport &StartWithPlatform() {
    return Start({InstallCapabilityService(CountingRecord()), InstallSecurityModeService(1), SetupBoot::Load()});
  }
  // Takes the interface from the first handle that carries the protocol, or null when there is
  // none. Callers assert on the result before they use it.
  template <class T>
  T *Interface(const EFI_GUID &guid) {
    auto handles = sb.platform().protocols().HandlesWith(guid);
    return handles.empty() ? nullptr : static_cast<T *>(sb.platform().protocols().InterfaceOn(handles[0], guid));
  }
  SetupBoot sb;
};

TEST_F(SetupStartup, PublishesFourFormSetsThenTheMessageStrings) {
  StartWithPlatform();
  ASSERT_EQ(sb.Status(), EFI_SUCCESS);
  std::vector<EFI_GUID> lists = sb.ListGuids();
  ASSERT_EQ(lists.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(GuidEquals(lists[i], kFormSets[i])) << i;
  EXPECT_TRUE(GuidEquals(lists[4], MessageStringListGuid));

  ASSERT_NE(gSetup.FormSets, nullptr);
  // The database returns its handles in the same order as the lists checked above, so handles[i]
  // belongs to form set i and handles[4] to the message strings.
  std::vector<EFI_HII_HANDLE> handles = sb.hii().db().Handles();
  for (int i = 0; i < 4; ++i) {
    const SetupFormSetInstance &inst = gSetup.FormSets[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(inst.Signature, 0x49534D53u);
    EXPECT_TRUE(GuidEquals(inst.FormSetGuid, kFormSets[i]));
    EXPECT_EQ(inst.HiiHandle, handles[i]);
    EFI_HANDLE driver = nullptr;
    // Going from the list back to its driver handle proves that the list was registered with the
    // handle that carries this instance's protocols.
    ASSERT_EQ(sb.hii().db().GetPackageListHandle(inst.HiiHandle, &driver), EFI_SUCCESS);
    EXPECT_EQ(driver, inst.DriverHandle);
    // The handle carries exactly the device path and the instance's configuration access.
    EXPECT_EQ(sb.platform().protocols().ProtocolsOn(inst.DriverHandle).size(), 2u);
    // The address has to be that of the member inside the table entry, not of a copy. The table
    // must therefore stay allocated for as long as the protocol is installed.
    EXPECT_EQ(sb.platform().protocols().InterfaceOn(inst.DriverHandle, EfiHiiConfigAccessProtocolGuid),
              &inst.ConfigAccess);
    auto *path = static_cast<const UINT8 *>(
        sb.platform().protocols().InterfaceOn(inst.DriverHandle, EfiDevicePathProtocolGuid));
    ASSERT_NE(path, nullptr);
    // A vendor hardware device path node: type 1, subtype 4, length 0x14 = 20, which is a 4-byte
    // header and the 16-byte GUID. The 4-byte end node 7F FF 04 00 follows, so the whole path
    // takes 24 bytes.
    UINT8 expected[24] = {0x01, 0x04, 0x14, 0x00};
    std::memcpy(expected + 4, &kFormSets[i], 16);
    expected[20] = 0x7F, expected[21] = 0xFF, expected[22] = 0x04, expected[23] = 0x00;
    EXPECT_EQ(Bytes(path, path + 24), Bytes(expected, expected + 24));
    // Every list carries the fifteen languages of the shared string block.
    CHAR8 langs[256];
    // In and out parameter, hence set anew for each list. Fifteen codes of five characters, 14
    // separators and the terminator need 90 bytes, so 256 leave room.
    UINTN size = sizeof langs;
    ASSERT_EQ(sb.hii().db().GetLanguages(inst.HiiHandle, langs, &size), EFI_SUCCESS);
    EXPECT_STREQ(langs, "en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW;ru-RU");
  }
  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(gSetup.MessageStrings, handles[4]);
  EXPECT_EQ(sb.hii().db().GetPackageListHandle(handles[4], &driver), EFI_NOT_FOUND);  // no device handle

  auto formSetLocators = sb.platform().protocols().HandlesWith(SetupFormSetLocatorProtocolGuid);
  auto stringLocators = sb.platform().protocols().HandlesWith(SetupStringLocatorProtocolGuid);
  ASSERT_EQ(formSetLocators.size(), 1u);
  // Comparing the handle vectors shows that both locators sit on one and the same handle.
  EXPECT_EQ(stringLocators, formSetLocators);
  EXPECT_TRUE(sb.platform().Faults().empty());
}

TEST_F(SetupStartup, FormSetLocatorFindsSecurityAndNothingForAnUnknownGuid) {
  StartWithPlatform();
  auto *locator = Interface<SETUP_FORM_SET_LOCATOR_PROTOCOL>(SetupFormSetLocatorProtocolGuid);
  ASSERT_NE(locator, nullptr);
  EFI_HII_HANDLE security = locator->GetFormSetHiiHandle(&SecurityFormSetGuid);
  EXPECT_NE(security, nullptr);
  EXPECT_EQ(security, gSetup.FormSets[2].HiiHandle);
  EXPECT_EQ(locator->GetFormSetHiiHandle(&MainFormSetGuid), gSetup.FormSets[3].HiiHandle);
  // This list is in the HII database, yet the locator answers null: being published is not enough,
  // the GUID must be that of a form set.
  EXPECT_EQ(locator->GetFormSetHiiHandle(&MessageStringListGuid), nullptr);  // not a form set
  EXPECT_EQ(locator->GetFormSetHiiHandle(&SetupVariableGuid), nullptr);
  EXPECT_EQ(locator->GetFormSetHiiHandle(nullptr), nullptr);
}

TEST_F(SetupStartup, StringLocatorItems) {
  StartWithPlatform();
  auto *locator = Interface<SETUP_STRING_LOCATOR_PROTOCOL>(SetupStringLocatorProtocolGuid);
  ASSERT_NE(locator, nullptr);
  // The rows cover the three ranges of item numbers: 0 to 125 name a string, 126 to 132 are
  // accepted but have none, and from 133 on the number itself is invalid. Items 132 and 133 pin
  // the last border.
  struct Row {
    UINT32 item;
    EFI_STATUS status;
    int list;  // index of the expected package list (4: message strings), -1 none
    EFI_STRING_ID id;
  } rows[] = {
      {133, EFI_INVALID_PARAMETER, -1, 0}, {0xFFFFFFFF, EFI_INVALID_PARAMETER, -1, 0},
      {132, EFI_NOT_FOUND, -1, 0},         {126, EFI_NOT_FOUND, -1, 0},
      {127, EFI_NOT_FOUND, -1, 0},         {128, EFI_NOT_FOUND, -1, 0},
      {129, EFI_NOT_FOUND, -1, 0},         {130, EFI_NOT_FOUND, -1, 0},
      {131, EFI_NOT_FOUND, -1, 0},         {8, EFI_SUCCESS, 3, 895},
      {23, EFI_SUCCESS, 4, 1215},          {0, EFI_SUCCESS, 2, 1205},
      {85, EFI_SUCCESS, 1, 712},           {99, EFI_SUCCESS, 1, 726},
      {53, EFI_SUCCESS, 3, 947},           {84, EFI_SUCCESS, 3, 976},
      {119, EFI_SUCCESS, 1, 663},          {125, EFI_SUCCESS, 3, 896},
  };
  std::vector<EFI_HII_HANDLE> handles = sb.hii().db().Handles();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.item);
    // Values that no successful row expects, so a failing call that writes to its outputs is
    // noticed.
    EFI_HII_HANDLE h = reinterpret_cast<EFI_HII_HANDLE>(0x1);
    EFI_STRING_ID id = 7;
    EXPECT_EQ(locator->LocateSetupString(r.item, &h, &id), r.status);
    if (r.list < 0) {
      EXPECT_EQ(h, reinterpret_cast<EFI_HII_HANDLE>(0x1));  // untouched
      EXPECT_EQ(id, 7);
    } else {
      EXPECT_EQ(h, handles[r.list]);
      EXPECT_EQ(id, r.id);
    }
  }
  EFI_HII_HANDLE h;
  EFI_STRING_ID id;
  // Item 8 succeeds in the table above, so the error can come only from the missing output
  // pointer.
  EXPECT_EQ(locator->LocateSetupString(8, nullptr, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(locator->LocateSetupString(8, &h, nullptr), EFI_INVALID_PARAMETER);

  // Every item names a string its list has in English; the empty help text for 23.
  for (UINT32 item = 0; item < 126; ++item) {
    ASSERT_EQ(locator->LocateSetupString(item, &h, &id), EFI_SUCCESS) << item;
    // GetString takes its size in bytes and writes the needed size back, so it is set to 1024
    // again for each of the 126 items.
    CHAR16 text[512];
    UINTN size = sizeof text;
    EXPECT_EQ(sb.hii().db().GetString("en-US", h, id, text, &size, nullptr), EFI_SUCCESS) << item;
    if (item == 23) EXPECT_EQ(text[0], 0);
  }
  // One instance table and four device paths. The package lists built during start-up and the
  // lookups above must leave nothing behind.
  EXPECT_EQ(sb.platform().memory().OutstandingCount(), 1u + 4u) << sb.platform().memory().LeakReport();
}

TEST_F(SetupStartup, PlatformSupportFromTheCapabilityRecord) {
  StartWithPlatform();
  // Record byte i is 0x40 + i; byte 27 stays 0 with no SMM handler to answer.
  const Bytes expected = {0x46, 0x47, 0,    0,    0,    0,    0,    0x48, 0x40, 0x41, 0,    0x42, 0x43,
                          0,    0x44, 0x45, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52,
                          0x53, 0,    0x54, 0x55, 0x56, 0,    0x58, 0x59, 0x5A, 0x5C, 0x5D, 0x5E, 1};
  // The record is rearranged, not copied: byte 7 is 0x48 from record byte 8, and byte 8 is 0x40
  // from record byte 0. Byte 31 is still 0 although record byte 23 holds 0x57, because that one is
  // filled in at the end of DXE. Byte 38 is 1 here and 0 in the tests that start without a
  // readable record.
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), expected);
  EXPECT_EQ(sb.SetupAttributes(u"PlatformSupport"), kVolatile);
}

TEST_F(SetupStartup, PlatformStateReplyBecomesByteTwentySevenAndLeavesTheRegionsClean) {
  platform::SmmPeerConfig smm = platform::DefaultSmmPeerConfig();
  smm.PlatformState = 0x5A;
  // Registered before the start, so that the SMM peer is already there when the driver asks for
  // the platform state.
  sb.OnPowerOn(sim::board::SmmPeerAtPowerOn(smm));
  StartWithPlatform();
  EXPECT_EQ(sb.Setup(u"PlatformSupport")->at(27), 0x5A);
  // Exactly one message was handled, so the state is asked for once in a start and not once per
  // use.
  EXPECT_EQ(platform::SmmPeerInstance().Stats.Handled, 1u);
  EXPECT_TRUE(platform::AuditSmmRegions().Clean());
  // Without a capability record no message is sent and the byte stays 0.
  Start({SetupBoot::Load()});
  EXPECT_EQ(platform::SmmPeerInstance().Stats.Messages, 0u);
  // All 39 bytes are zero, byte 38 included, but the variable still exists at its full size.
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), Bytes(39, 0));
  EXPECT_TRUE(sb.platform().Faults().empty());
}

TEST_F(SetupStartup, NoCapabilityServiceLeavesPlatformSupportZero) {
  Start({SetupBoot::Load()});
  EXPECT_EQ(sb.Status(), EFI_SUCCESS);
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), Bytes(39, 0));
  // A service that fails its query counts the same.
  Start({InstallCapabilityService(CountingRecord()),
         sim::Do([](sim::Platform &) { platform::CapabilityServiceInstance().Answer = EFI_DEVICE_ERROR; }),
         SetupBoot::Load()});
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), Bytes(39, 0));
  // The one query proves that the service was found and asked, so the zeros come from its error
  // and not from a missing service.
  EXPECT_EQ(platform::CapabilityServiceInstance().Queries, 1u);
}

TEST_F(SetupStartup, SetupMemFlagsFollowHddOptions) {
  // Byte 3 of SetupMemFlags follows the first byte of HddOptions: 2 gives 1, while 1 or a missing
  // variable gives 0. The last row has a single byte and still gives 1, so the driver must not
  // insist on a length of two.
  struct Row {
    std::optional<Bytes> hdd;
    Bytes expected;
  } rows[] = {
      {Bytes{2, 0}, {0, 0, 0, 1, 0}},
      {Bytes{1, 0}, {0, 0, 0, 0, 0}},
      {std::nullopt, {0, 0, 0, 0, 0}},
      {Bytes{2}, {0, 0, 0, 1, 0}},
  };
  for (const Row &r : rows) {
    // A copy for the step to capture by value; an empty one means that HddOptions is not created
    // at all.
    std::optional<Bytes> hdd = r.hdd;
    Start({sim::Do([hdd](sim::Platform &p) {
             if (hdd) p.variables().Put(u"HddOptions", SetupVariableGuid, kVolatile | EFI_VARIABLE_NON_VOLATILE, *hdd);
           }),
           SetupBoot::Load()});
    EXPECT_EQ(sb.Setup(u"SetupMemFlags"), r.expected) << (hdd ? int((*hdd)[0]) : -1);
  }
}

TEST_F(SetupStartup, SecurityMemFlagsCarryTheModeAndByteNine) {
  Start({SetupBoot::Load()});
  // Byte 7 carries the security mode and byte 9 is 1 in all three starts. With no service the
  // result equals that of mode 0, so the variable alone does not tell these two cases apart.
  EXPECT_EQ(sb.Setup(u"SecurityMemFlags"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  Start({InstallSecurityModeService(1), SetupBoot::Load()});
  EXPECT_EQ(sb.Setup(u"SecurityMemFlags"), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
  Start({InstallSecurityModeService(0), SetupBoot::Load()});
  EXPECT_EQ(sb.Setup(u"SecurityMemFlags"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(SetupStartup, FlagVariablesHaveTheirSizesAndAreResetAtEveryStart) {
  // Stale nonzero values are stored before the load. Without them the zero checks at the end would
  // also pass if the driver merely left existing variables alone.
  Start({sim::Do([](sim::Platform &p) {
           p.variables().Put(u"PwDisplay", SetupVariableGuid, kVolatile, {1, 1});
           p.variables().Put(u"SecurePlatformManagementDisplay", SetupVariableGuid, kVolatile, {9, 9, 9});
           p.variables().Put(u"SetupMiscMemFlags", SetupVariableGuid, kVolatile, {1, 1, 1, 1, 1, 1});
         }),
         SetupBoot::Load()});
  struct Row {
    const char16_t *name;
    size_t size;
  } rows[] = {{u"PlatformSupport", 39}, {u"SetupMiscMemFlags", 6},  {u"SetupMemFlags", 5},
              {u"SecurityMemFlags", 11}, {u"MudAndSysIdsDisplay", 2}, {u"RestoreApplyDisplay", 4},
              {u"PwDisplay", 2},         {u"SecurePlatformManagementDisplay", 3}};
  for (const Row &r : rows) {
    auto data = sb.Setup(r.name);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), r.size);
    // The attributes are checked along with the size, because a rewrite must keep the variables
    // volatile.
    EXPECT_EQ(sb.SetupAttributes(r.name), kVolatile);
  }
  EXPECT_EQ(sb.Setup(u"PwDisplay"), Bytes(2, 0));
  EXPECT_EQ(sb.Setup(u"SecurePlatformManagementDisplay"), Bytes(3, 0));
  EXPECT_EQ(sb.Setup(u"SetupMiscMemFlags"), Bytes(6, 0));
}

// The reads of the start, by name.
std::vector<std::u16string> gReads;
decltype(EFI_RUNTIME_SERVICES::GetVariable) gInnerGet;
EFI_STATUS EFIAPI RecordingGet(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                               VOID *Data) {
  gReads.emplace_back(reinterpret_cast<const char16_t *>(Name));
  return gInnerGet(Name, Guid, Attributes, Size, Data);
}

// A display variable is read once, with the size of 0 the reset asks for, and that answer
// also tells whether one of other attributes must go first: whatever stood before, each
// ends volatile and zero.
TEST_F(SetupStartup, EachDisplayVariableIsReadOnceAndWhatStoodBeforeIsReplaced) {
  struct Case {
    const char *what;
    std::optional<uint32_t> attributes;
  } cases[] = {{"absent", std::nullopt},
               {"the driver's own", kVolatile},
               {"left non-volatile", kVolatile | EFI_VARIABLE_NON_VOLATILE},
               {"boot services only", EFI_VARIABLE_BOOTSERVICE_ACCESS}};
  const struct {
    const char16_t *name;
    size_t size;
  } displays[] = {{u"MudAndSysIdsDisplay", 2}, {u"RestoreApplyDisplay", 4}, {u"PwDisplay", 2},
                  {u"SecurePlatformManagementDisplay", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gReads.clear();
    Start({sim::Do([&](sim::Platform &p) {
             if (c.attributes)
               for (const auto &d : displays)
                 p.variables().Put(d.name, SetupVariableGuid, *c.attributes, Bytes(d.size + 1, 7));
             gInnerGet = p.RuntimeServices()->GetVariable;
             p.RuntimeServices()->GetVariable = RecordingGet;
           }),
           SetupBoot::Load()});
    ASSERT_EQ(sb.Status(), EFI_SUCCESS);
    for (const auto &d : displays) {
      EXPECT_EQ(sb.Setup(d.name), Bytes(d.size, 0));
      EXPECT_EQ(sb.SetupAttributes(d.name), kVolatile);
      EXPECT_EQ(std::count(gReads.begin(), gReads.end(), std::u16string(d.name)), 1);
    }
  }
}

TEST_F(SetupStartup, ThirdListRefusedStopsRegistrationButNotTheRest) {
  // The refusal is set up at power-on, before the entry point registers its lists.
  sb.OnPowerOn([this](sim::Platform &) { sb.hii().RefuseList(SecurityFormSetGuid); });
  platform::BoardCapabilities board = CountingRecord();
  // Record byte 23 is 0 during the start and becomes 0x77 before the end of DXE. If a refresh ran
  // in spite of the failure, byte 31 of PlatformSupport would show 0x77.
  board.Record[23] = 0;
  Start({InstallCapabilityService(board), SetupBoot::Load(), sim::Do([](sim::Platform &) {
           platform::CapabilityServiceInstance().Board.Record[23] = 0x77;
         }),
         sim::EndOfDxe()});
  EXPECT_EQ(sb.Status(), EFI_OUT_OF_RESOURCES);
  std::vector<EFI_GUID> lists = sb.ListGuids();
  // Two form sets and the message strings. Registration stops at Security, so Main is never tried,
  // but the message list is still published and moves up to index 2.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_TRUE(GuidEquals(lists[0], UefiDriversFormSetGuid));
  EXPECT_TRUE(GuidEquals(lists[1], AdvancedFormSetGuid));
  EXPECT_TRUE(GuidEquals(lists[2], MessageStringListGuid));
  EXPECT_NE(gSetup.FormSets[1].HiiHandle, nullptr);
  EXPECT_NE(gSetup.FormSets[2].DriverHandle, nullptr);  // installed before the list was refused
  // A null HiiHandle next to a valid DriverHandle marks an entry that stopped half way. Code that
  // walks the table must therefore test HiiHandle to know whether a form set is published.
  EXPECT_EQ(gSetup.FormSets[2].HiiHandle, nullptr);
  EXPECT_EQ(gSetup.FormSets[3].DriverHandle, nullptr);
  // The entry after the failure was not touched, so its signature is still 0.
  EXPECT_EQ(gSetup.FormSets[3].Signature, 0u);

  // The services and variables are there all the same ...
  auto *strings = Interface<SETUP_STRING_LOCATOR_PROTOCOL>(SetupStringLocatorProtocolGuid);
  ASSERT_NE(strings, nullptr);
  EFI_HII_HANDLE h;
  EFI_STRING_ID id;
  // Item 85 belongs to the Advanced list, which was published before the failure. Item 0 belongs
  // to the refused Security list and must give an error rather than success with a null handle.
  EXPECT_EQ(strings->LocateSetupString(85, &h, &id), EFI_SUCCESS);
  EXPECT_EQ(strings->LocateSetupString(0, &h, &id), EFI_NOT_FOUND);  // "Security" is not there
  EXPECT_EQ(sb.Setup(u"SecurityMemFlags")->at(9), 1);
  EXPECT_EQ(sb.Setup(u"PlatformSupport")->at(38), 1);
  // ... but nobody waits for the system-information data, and the end of DXE changed nothing.
  EXPECT_EQ(sb.platform().protocols().NotifyCount(SystemInfoReadyProtocolGuid), 0u);
  // Still the 0 from the start and not 0x77, so no refresh took place.
  EXPECT_EQ(sb.Setup(u"PlatformSupport")->at(31), 0);
}

TEST_F(SetupStartup, EndOfDxeRefreshesTwoBytesOnce) {
  // Builds a boot step that changes three record bytes. The tests below call the step directly on
  // the running boot, because Start has already returned; the values are captured by copy so that
  // the step can outlive this call.
  auto change = [](UINT8 usb, UINT8 cd, UINT8 first) {
    return sim::Do([=](sim::Platform &) {
      platform::BoardCapabilities &b = platform::CapabilityServiceInstance().Board;
      b.Record[23] = usb, b.Record[29] = cd, b.Record[0] = first;
    });
  };
  StartWithPlatform();
  Bytes atStart = *sb.Setup(u"PlatformSupport");
  // After a complete start the driver waits for the system-information data with exactly one
  // registration; after a failed one there is none.
  EXPECT_EQ(sb.platform().protocols().NotifyCount(SystemInfoReadyProtocolGuid), 1u);
  change(0xA1, 0xA2, 0xA3)(sb.boot());
  sb.boot().SignalEndOfDxe();
  Bytes expected = atStart;
  // Record byte 23 goes to byte 31 and record byte 29 to byte 36. The other 37 bytes must keep
  // their values from the start, which is why the whole variable is compared.
  expected[31] = 0xA1, expected[36] = 0xA2;  // byte 8 (record byte 0) is not refreshed
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), expected);
  change(0xB1, 0xB2, 0xB3)(sb.boot());
  sb.boot().SignalEndOfDxe();  // the event was closed: nothing runs again
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), expected);
  EXPECT_TRUE(sb.platform().Faults().empty());
}

TEST_F(SetupStartup, EndOfDxeLeavesAnOddSizedOrUnreadableRecordAlone) {
  StartWithPlatform();
  // Replaces the 39-byte variable by one of 10 bytes. Writing to bytes 31 and 36 would need a
  // longer one, so the refresh has to leave the contents and the size as they are.
  sb.platform().variables().Put(u"PlatformSupport", SetupVariableGuid, kVolatile, Bytes(10, 5));
  sb.boot().SignalEndOfDxe();
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), Bytes(10, 5));

  StartWithPlatform();
  Bytes atStart = *sb.Setup(u"PlatformSupport");
  // The query fails only now, after a good start. The changed record byte would turn byte 31 into
  // 0xEE if the refresh used the record in spite of the error.
  platform::CapabilityServiceInstance().Answer = EFI_NOT_READY;
  platform::CapabilityServiceInstance().Board.Record[23] = 0xEE;
  sb.boot().SignalEndOfDxe();
  EXPECT_EQ(sb.Setup(u"PlatformSupport"), atStart);
  // The same five allocations as after the start: neither the refresh nor its error path may keep
  // a buffer.
  EXPECT_EQ(sb.platform().memory().OutstandingCount(), 1u + 4u) << sb.platform().memory().LeakReport();
}

TEST_F(SetupStartup, StartupServiceFoundAtStartOrWhenItComes) {
  Start({sim::board::InstallStartupService(), SetupBoot::Load()});
  EXPECT_EQ(gSetup.StartupService, platform::StartupServiceInterface());
  // A service found at once needs no notification, so none is registered. The second half covers
  // the other path, where the pointer stays null until the protocol is installed.
  EXPECT_EQ(sb.platform().protocols().NotifyCount(StartupServiceProtocolGuid), 0u);

  Start({SetupBoot::Load()});
  EXPECT_EQ(gSetup.StartupService, nullptr);
  EXPECT_EQ(sb.platform().protocols().NotifyCount(StartupServiceProtocolGuid), 1u);
  sb.boot().InstallProtocol(StartupServiceProtocolGuid, platform::StartupServiceInterface());
  EXPECT_EQ(gSetup.StartupService, platform::StartupServiceInterface());
}

TEST_F(SetupStartup, StartupServiceGoneBeforeTheNotificationRanStaysAwaitedByOneEvent) {
  Start({SetupBoot::Load()});
  // The baseline for the rounds below. The driver may replace its event, but each round has to end
  // with the same number of open events.
  size_t events = sb.platform().events().OpenEventCount();
  EFI_BOOT_SERVICES *bs = sb.platform().BootServices();
  // Several rounds, so that one event or registration left over per round adds up and is caught
  // even if the first round looks right.
  for (int round = 0; round < 3; ++round) {
    // Installed and removed again while notifications wait above TPL_NOTIFY.
    EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
    // Null makes the install call create a new handle, so each round starts without one from the
    // round before.
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&h, &StartupServiceProtocolGuid, EFI_NATIVE_INTERFACE,
                                           platform::StartupServiceInterface()),
              EFI_SUCCESS);
    // Removed while the task priority is still raised. When the notification finally runs, the
    // lookup for the service finds nothing.
    ASSERT_EQ(bs->UninstallProtocolInterface(h, &StartupServiceProtocolGuid, platform::StartupServiceInterface()),
              EFI_SUCCESS);
    // Lowering the priority lets the pending notification run at this point. It must neither store
    // a stale pointer nor give up waiting, so the checks below expect null and one registration.
    bs->RestoreTPL(old);
    EXPECT_EQ(gSetup.StartupService, nullptr);
    EXPECT_EQ(sb.platform().protocols().NotifyCount(StartupServiceProtocolGuid), 1u) << round;
    EXPECT_EQ(sb.platform().events().OpenEventCount(), events) << round;
  }
  // The service now stays installed, which shows that the registration that survived the rounds
  // still works.
  sb.boot().InstallProtocol(StartupServiceProtocolGuid, platform::StartupServiceInterface());
  EXPECT_EQ(gSetup.StartupService, platform::StartupServiceInterface());
  EXPECT_TRUE(sb.platform().Faults().empty());
}

TEST_F(SetupStartup, FailedDevicePathAllocationStopsAtThatFormSet) {
  // Pool allocations of the entry: instance table, then a path per form set (the package
  // lists are put together in place).
  Start({sim::Do([](sim::Platform &p) { p.memory().FailNthAllocation(4); }), SetupBoot::Load()});
  EXPECT_EQ(sb.Status(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(sb.platform().protocols().HandlesWith(EfiHiiConfigAccessProtocolGuid).size(), 2u);
  EXPECT_EQ(gSetup.FormSets[2].DriverHandle, nullptr);
  EXPECT_EQ(sb.ListGuids().size(), 3u);  // two form sets and the message strings
  EXPECT_EQ(sb.platform().memory().OutstandingCount(), 1u + 2u) << sb.platform().memory().LeakReport();
  EXPECT_TRUE(sb.platform().Faults().empty());
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// The laptop's own boot with the stand-ins in another order: the capability service
// comes after the driver, so start-up writes zeros and only the end-of-DXE refresh sees
// the record.
TEST(SetupStartupOrder, CapabilityServiceAfterTheDriverIsSeenOnlyAtTheEndOfDxe) {
  // Uses the plain laptop boot instead of the fixture, since here the driver is loaded by its file
  // GUID in the middle of the other steps.
  sim::Boot boot;
  sim::board::AddSetupDriver(boot);
  platform::BoardCapabilities board = sim::board::LaptopCapabilities();
  // Only these two record bytes reach the variable at the end of DXE; the values differ so that a
  // swap of the two would show.
  board.Record[23] = 0x31, board.Record[29] = 0x36;
  boot.Run({sim::board::InstallStartupService(), sim::LoadDriver(sim::board::ZvSetupFileGuid),
            sim::board::InstallCapabilityService(board), sim::board::InstallSystemInfoReady(), sim::EndOfDxe()});
  EXPECT_EQ(boot.Report().StatusOf(sim::board::ZvSetupFileGuid), EFI_SUCCESS);
  auto v = boot.platform().variables().Find(u"PlatformSupport", SetupVariableGuid);
  ASSERT_TRUE(v.has_value());
  // Everything else stays zero, byte 38 included: the late refresh does not make up for what the
  // start could not read.
  Bytes expected(39, 0);
  expected[31] = 0x31, expected[36] = 0x36;
  EXPECT_EQ(v->data, expected);
  // The start-up service was installed before the driver, so it is found even though the
  // capability service was not there yet.
  EXPECT_EQ(gSetup.StartupService, platform::StartupServiceInterface());
}

}  // namespace
}  // namespace setup
