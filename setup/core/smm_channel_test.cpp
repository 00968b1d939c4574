// The SMM message channel against the SMM stand-in on the simulated platform: buffer
// discipline in the region table, the two messages, and the failure statuses.
#include "setup/core/smm_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "sim/board/smm_peer.h"
#include "sim/boot.h"
#include "sim/platform.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/protocol/smm_communication.h"

namespace {

using platform::AuditSmmRegions;
using platform::DefaultSmmPeerConfig;
using platform::SmmPeerConfig;
using platform::SmmPeerInstance;

constexpr UINT32 kConventional = 7;

class SmmChannel : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(DefaultSmmPeerConfig()); }
  void TearDown() override {
    if (p) ExpectCleanRegions();
  }

  // A new platform with the stand-in in that configuration, and the channel as at load.
  void Fresh(const SmmPeerConfig &config, bool resetChannel = true) {
    p.reset();
    p = std::make_unique<sim::Platform>();
    BindSystemTable(p->SystemTable());
    if (resetChannel) ResetSmmChannel();
    ASSERT_EQ(platform::InstallSmmPeer(p->SystemTable(), config), EFI_SUCCESS);
  }

  EFI_MEMORY_DESCRIPTOR Desc(UINT32 i) const {
    const platform::SmmPeer &peer = SmmPeerInstance();
    EFI_MEMORY_DESCRIPTOR d{};
    std::memcpy(&d, peer.Table + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(i) * 40, sizeof d);
    return d;
  }
  void SetDesc(UINT32 i, const EFI_MEMORY_DESCRIPTOR &d) {
    platform::SmmPeer &peer = SmmPeerInstance();
    std::memcpy(peer.Table + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(i) * 40, &d, sizeof d);
  }
  UINT8 *Region(UINT32 i) { return reinterpret_cast<UINT8 *>(SmmPeerInstance().RegionStart[i]); }

  // After any message: every descriptor as published, every region zero, and no message
  // found residue of an earlier one.
  void ExpectCleanRegions() {
    platform::SmmRegionAudit a = AuditSmmRegions();
    EXPECT_EQ(a.ChangedDescriptors, 0u) << "first changed descriptor " << a.FirstChanged;
    EXPECT_EQ(a.DirtyRegions, 0u) << "first dirty region " << a.FirstDirty;
    EXPECT_EQ(SmmPeerInstance().Stats.MessagesWithResidue, 0u);
  }

  std::vector<UINT8> Variable(const char16_t *name, UINT32 *attributes = nullptr) {
    UINTN size = 0;
    UINT32 attr = 0;
    if (gRT->GetVariable(name, &ManufacturingVariableGuid, &attr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
    std::vector<UINT8> data(size);
    EXPECT_EQ(gRT->GetVariable(name, &ManufacturingVariableGuid, &attr, &size, data.data()), EFI_SUCCESS);
    if (attributes) *attributes = attr;
    return data;
  }

  static std::u16string TextOf(const std::vector<UINT8> &store) {
    std::u16string s;
    for (size_t i = 0; i + 1 < store.size(); i += 2) {
      char16_t c = char16_t(store[i] | (store[i + 1] << 8));
      if (c == 0) break;
      s += c;
    }
    return s;
  }

  static EFI_STATUS Send(UINT8 command, const char16_t *text, ManufacturingDataRequest *out = nullptr) {
    ManufacturingDataRequest r{command, {}, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(text)),
                               EFI_INVALID_PARAMETER};
    EFI_STATUS status = SendManufacturingDataMessage(&r);
    if (out) *out = r;
    return status;
  }

  std::unique_ptr<sim::Platform> p;
};

// --- platform-state message -------------------------------------------------------------

struct PlatformStateCase {
  const char *name;
  bool protocol;
  bool table;
  UINT8 subFunction;
  UINT8 expectedReply;
  UINTN expectedMessages;
};

TEST_F(SmmChannel, PlatformStateRepliesBySubFunctionAndReadsAsSentWhenNothingAnswers) {
  const PlatformStateCase cases[] = {
      {"query", true, true, kPlatformStateQuery, 0x5C, 1},
      {"jumper", true, true, kPlatformStateClearPwJumper, 1, 1},
      {"unknown_sub_function", true, true, 9, 0, 1},
      {"no_protocol", false, true, kPlatformStateQuery, 0, 0},
      {"no_table_not_sent", true, false, kPlatformStateQuery, 0, 0},
  };
  for (const PlatformStateCase &c : cases) {
    SCOPED_TRACE(c.name);
    SmmPeerConfig config = DefaultSmmPeerConfig();
    config.InstallProtocol = c.protocol;
    config.InstallTable = c.table;
    config.PlatformState = 0x5C;
    config.ClearPwJumper = 1;
    Fresh(config);
    UINT8 message[2] = {c.subFunction, 0};
    SendPlatformStateMessage(message);
    EXPECT_EQ(message[0], c.subFunction);
    EXPECT_EQ(message[1], c.expectedReply);
    EXPECT_EQ(SmmPeerInstance().Stats.Messages, c.expectedMessages);
    EXPECT_EQ(SmmPeerInstance().Stats.Refused, 0u);
    ExpectCleanRegions();
  }
}

TEST_F(SmmChannel, PlatformStateBufferIsTheWholeHeaderedMessageInDescriptorOne) {
  // The peer refuses a buffer outside its regions or shorter than header + MessageLength,
  // so a handled message shows both; the claim is visible while the handler runs.
  UINT8 message[2] = {kPlatformStateQuery, 0};
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.PlatformState = 3;
  Fresh(config);
  SendPlatformStateMessage(message);
  EXPECT_EQ(message[1], 3);
  EXPECT_EQ(SmmPeerInstance().Stats.Handled, 1u);
  EXPECT_EQ(SmmPeerInstance().Stats.LastStatus, EFI_SUCCESS);
}

// --- manufacturing-data message ---------------------------------------------------------

TEST_F(SmmChannel, StoreCommandsWriteTheirVariablesNonVolatile) {
  EXPECT_EQ(Send(kManufacturingStoreFactoryConfig, u"3K3M3Q.ABCD"), EFI_SUCCESS);
  UINT32 attributes = 0;
  std::vector<UINT8> factory = Variable(u"FactoryConfig", &attributes);
  ASSERT_EQ(factory.size(), 500u);
  EXPECT_EQ(TextOf(factory), u"3K3M3Q.ABCD");
  EXPECT_TRUE(attributes & EFI_VARIABLE_NON_VOLATILE);
  for (size_t i = 22; i < factory.size(); ++i) ASSERT_EQ(factory[i], 0) << i;
  ExpectCleanRegions();

  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"24WWSBAT6aa#SABA#DABA"), EFI_SUCCESS);
  std::vector<UINT8> build = Variable(u"BuildId");
  ASSERT_EQ(build.size(), 112u);
  EXPECT_EQ(TextOf(build), u"24WWSBAT6aa#SABA#DABA");
  EXPECT_EQ(SmmPeerInstance().Stats.Stores, 2u);
}

struct CheckCase {
  const char *name;
  std::u16string text;
  EFI_STATUS expected;
};

TEST_F(SmmChannel, CheckCommandCarriesThePlatformsVerdict) {
  const CheckCase cases[] = {
      {"valid", platform::FeatureByteText(u"3K3M3Q3X3Z"), EFI_SUCCESS},
      {"valid_empty_body", platform::FeatureByteText(u""), EFI_SUCCESS},
      {"one_digit_off", platform::FeatureByteText(u"3K3M3Q3X3Z").replace(10, 1, u"!"), EFI_CRC_ERROR},
      {"empty", u"", EFI_CRC_ERROR},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    ManufacturingDataRequest r{};
    EXPECT_EQ(Send(kManufacturingCheckFactoryConfig, c.text.c_str(), &r), c.expected);
    EXPECT_EQ(r.Status, c.expected);
    EXPECT_EQ(reinterpret_cast<const char16_t *>(r.Text), c.text.c_str());  // the caller's pointer
    EXPECT_EQ(SmmPeerInstance().Stats.Stores, 0u);
    ExpectCleanRegions();
  }
  EXPECT_TRUE(Variable(u"FactoryConfig").empty());
}

struct FailureCase {
  const char *name;
  SmmPeerConfig config;
  UINT8 command;
  EFI_STATUS expected;
  UINTN expectedMessages;
};

SmmPeerConfig With(void (*edit)(SmmPeerConfig &)) {
  SmmPeerConfig c = DefaultSmmPeerConfig();
  edit(c);
  return c;
}

TEST_F(SmmChannel, FailureStatusesOfTheManufacturingMessage) {
  const FailureCase cases[] = {
      // Nothing answers: the Status field comes back as sent.
      {"no_protocol", With([](SmmPeerConfig &c) { c.InstallProtocol = FALSE; }), kManufacturingStoreFactoryConfig,
       EFI_INVALID_PARAMETER, 0},
      {"no_table", With([](SmmPeerConfig &c) { c.InstallTable = FALSE; }), kManufacturingCheckFactoryConfig,
       EFI_OUT_OF_RESOURCES, 0},
      {"neither", With([](SmmPeerConfig &c) { c.InstallTable = c.InstallProtocol = FALSE; }),
       kManufacturingCheckFactoryConfig, EFI_OUT_OF_RESOURCES, 0},
      // Descriptor 0 is never used, so one entry leaves nothing to claim.
      {"one_entry", With([](SmmPeerConfig &c) { c.NumberOfEntries = 1; }), kManufacturingCheckFactoryConfig,
       EFI_OUT_OF_RESOURCES, 0},
      {"no_entries", With([](SmmPeerConfig &c) { c.NumberOfEntries = 0; }), kManufacturingCheckFactoryConfig,
       EFI_OUT_OF_RESOURCES, 0},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.config);
    ManufacturingDataRequest r{};
    EXPECT_EQ(Send(c.command, u"ABC", &r), c.expected);
    EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(SmmPeerInstance().Stats.Messages, c.expectedMessages);
    EXPECT_TRUE(Variable(u"FactoryConfig").empty());
    EXPECT_TRUE(Variable(u"BuildId").empty());
    if (c.config.InstallTable) ExpectCleanRegions();
  }
}

TEST_F(SmmChannel, OneEntryTableRefusesEveryClaim) {
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.NumberOfEntries = 1;
  config.PagesPerRegion = 8;
  Fresh(config);
  VOID *buffer = nullptr;
  for (UINTN size : {UINTN(1), UINTN(26), UINTN(48), UINTN(4096)}) EXPECT_EQ(ClaimSmmBuffer(&buffer, size), EFI_OUT_OF_RESOURCES);
  UINT8 message[2] = {kPlatformStateQuery, 0};
  SendPlatformStateMessage(message);
  EXPECT_EQ(message[1], 0);
  EXPECT_EQ(SmmPeerInstance().Stats.Messages, 0u);
}

// A 2,100-character text with a single one-page region: the buffer takes descriptor 1 and
// the copy finds no second region.
TEST_F(SmmChannel, LongTextWithOneOnePageRegion) {
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.NumberOfEntries = 2;
  std::u16string text(2100, u'7');

  // The check goes out with no text; the platform refuses the missing text.
  Fresh(config);
  ManufacturingDataRequest r{};
  EXPECT_EQ(Send(kManufacturingCheckFactoryConfig, text.c_str(), &r), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SmmPeerInstance().Stats.Handled, 1u);
  EXPECT_EQ(SmmPeerInstance().Stats.LastHandlerStatus, EFI_INVALID_PARAMETER);
  ExpectCleanRegions();

  // A store goes out with address 0 as well, and the result is the platform's answer:
  // nothing is stored.
  for (UINT8 command : {kManufacturingStoreFactoryConfig, kManufacturingStoreBuildId}) {
    SCOPED_TRACE(int(command));
    Fresh(config);
    r = ManufacturingDataRequest{};
    EXPECT_EQ(Send(command, text.c_str(), &r), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SmmPeerInstance().Stats.Messages, 1u);
    EXPECT_EQ(SmmPeerInstance().Stats.LastHandlerStatus, EFI_INVALID_PARAMETER);
    EXPECT_EQ(SmmPeerInstance().Stats.Stores, 0u);
    ExpectCleanRegions();
  }
}

// The text is counted within the capacity of its store, so a second one-page region holds
// the copy of any text; a text that fills the field is sent whole (and terminated), and
// the platform refuses it as too long rather than storing it cut by one character.
struct CapacityCase {
  const char *name;
  UINT8 command;
  size_t bufferCharacters;  // what the caller hands over, exactly (no terminator unless < fill)
  size_t textCharacters;    // non-NUL characters at its start
  const char16_t *variable;
  EFI_STATUS status;        // the platform's answer
  size_t storedCharacters;  // when stored
};

TEST_F(SmmChannel, TextIsCountedWithinItsStoreAndAlwaysSentTerminated) {
  const CapacityCase cases[] = {
      {"factory_2100_terminated", kManufacturingStoreFactoryConfig, 2101, 2100, u"FactoryConfig", EFI_BAD_BUFFER_SIZE, 0},
      {"factory_store_full_unterminated", kManufacturingStoreFactoryConfig, 250, 250, u"FactoryConfig", EFI_BAD_BUFFER_SIZE, 0},
      {"factory_249_fits", kManufacturingStoreFactoryConfig, 250, 249, u"FactoryConfig", EFI_SUCCESS, 249},
      {"build_id_store_full_unterminated", kManufacturingStoreBuildId, 56, 56, u"BuildId", EFI_BAD_BUFFER_SIZE, 0},
      {"build_id_field_full_unterminated", kManufacturingStoreBuildId, 55, 55, u"BuildId", EFI_BAD_BUFFER_SIZE, 0},
      {"build_id_54_fits", kManufacturingStoreBuildId, 55, 54, u"BuildId", EFI_SUCCESS, 54},
      {"build_id_short", kManufacturingStoreBuildId, 55, 3, u"BuildId", EFI_SUCCESS, 3},
  };
  for (const CapacityCase &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(DefaultSmmPeerConfig());
    // Heap memory of exactly the size handed over: a read past it is an ASan error.
    std::vector<char16_t> store(c.bufferCharacters, 0);
    for (size_t i = 0; i < c.textCharacters; ++i) store[i] = char16_t(u'A' + i % 26);
    std::vector<char16_t> before = store;
    EXPECT_EQ(Send(c.command, store.data()), c.status);
    EXPECT_EQ(store, before);
    if (c.status == EFI_SUCCESS) {
      std::u16string stored = TextOf(Variable(c.variable));
      EXPECT_EQ(stored, std::u16string(store.data(), c.storedCharacters));
    } else {
      EXPECT_EQ(SmmPeerInstance().Stats.Stores, 0u);
    }
    ExpectCleanRegions();
  }
}

TEST_F(SmmChannel, StoredBuildIdKeepsTheStoresLastTwoBytes) {
  std::vector<UINT8> old(112, 0);
  old[110] = 0x34;
  old[111] = 0x12;
  ASSERT_EQ(gRT->SetVariable(u"BuildId", &ManufacturingVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             old.size(), old.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"XY"), EFI_SUCCESS);
  std::vector<UINT8> now = Variable(u"BuildId");
  ASSERT_EQ(now.size(), 112u);
  EXPECT_EQ(TextOf(now), u"XY");
  EXPECT_EQ(now[110], 0x34);
  EXPECT_EQ(now[111], 0x12);
}

TEST_F(SmmChannel, NullTextGoesOutAsAddressZeroForEveryCommand) {
  for (UINT8 command : {kManufacturingCheckFactoryConfig, kManufacturingStoreFactoryConfig}) {
    SCOPED_TRACE(int(command));
    Fresh(DefaultSmmPeerConfig());
    EXPECT_EQ(Send(command, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SmmPeerInstance().Stats.Handled, 1u);
  }
}

// --- the region table as others share it -------------------------------------------------

// The descriptors lie every 40 bytes whatever the table's DescriptorSize field says: a
// platform that publishes 0 there, or a larger figure, works the same.
TEST_F(SmmChannel, DescriptorsLieAtAFixedStrideWhateverDescriptorSizeSays) {
  for (UINT32 size : {40u, 0u, 48u, 32u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    SmmPeerConfig config = DefaultSmmPeerConfig();
    config.DescriptorSize = size;
    config.NumberOfEntries = 4;
    Fresh(config);
    std::u16string text = platform::FeatureByteText(u"1234");
    EXPECT_EQ(Send(kManufacturingCheckFactoryConfig, text.c_str()), EFI_SUCCESS);
    UINT8 message[2] = {kPlatformStateClearPwJumper, 0};
    SmmPeerInstance().Config.ClearPwJumper = 1;
    SendPlatformStateMessage(message);
    EXPECT_EQ(message[1], 1);
    EXPECT_EQ(SmmPeerInstance().Stats.Refused, 0u);
    ExpectCleanRegions();
  }
}

TEST_F(SmmChannel, ClaimsAreVisibleInTheTableUntilTheRelease) {
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.Pages[2] = 2;
  Fresh(config);
  VOID *small = nullptr;
  VOID *large = nullptr;
  ASSERT_EQ(ClaimSmmBuffer(&small, 48), EFI_SUCCESS);
  ASSERT_EQ(ClaimSmmBuffer(&large, 4097), EFI_SUCCESS);  // two pages: only descriptor 2 has them
  EXPECT_EQ(small, Region(1));
  EXPECT_EQ(large, Region(2));
  EXPECT_EQ(Desc(1).Type, 0u);
  EXPECT_EQ(Desc(1).Attribute, (UINT64(48) << 32) | 1);
  EXPECT_EQ(Desc(2).Attribute, (UINT64(4097) << 32) | 1);
  EXPECT_EQ(Desc(0).Type, kConventional);  // never used
  VOID *third = nullptr;
  EXPECT_EQ(ClaimSmmBuffer(&third, 1), EFI_OUT_OF_RESOURCES);
  std::memset(large, 0xEE, 4097);
  UINTN size = 48;
  EXPECT_EQ(SendSmmBuffer(small, &size), EFI_SUCCESS);  // the peer refuses it; that is not looked at
  EXPECT_EQ(Desc(1).Type, kConventional);
  EXPECT_EQ(Desc(1).Attribute, (UINT64(48) << 32) | 1);  // the mark stays until the release
  ReleaseSmmBuffers();
  ExpectCleanRegions();
}

TEST_F(SmmChannel, OnlyItsOwnClaimsAreRetypedWipedAndReleased) {
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.NumberOfEntries = 5;
  Fresh(config);
  // Descriptor 1: another component's claim of 16 bytes, in use; descriptor 2 is boot
  // services data. Neither is the channel's to touch.
  EFI_MEMORY_DESCRIPTOR other = Desc(1);
  other.Type = 0;
  other.Attribute = (UINT64(16) << 32) | 1;
  SetDesc(1, other);
  std::memset(Region(1), 0x42, 16);
  EFI_MEMORY_DESCRIPTOR boot = Desc(2);
  boot.Type = EfiBootServicesData;
  SetDesc(2, boot);

  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"B1"), EFI_SUCCESS);  // descriptors 3 and 4
  UINT8 message[2] = {kPlatformStateQuery, 0};
  SendPlatformStateMessage(message);

  EXPECT_EQ(Desc(1).Type, 0u);
  EXPECT_EQ(Desc(1).Attribute, (UINT64(16) << 32) | 1);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(Region(1)[i], 0x42) << i;
  EXPECT_EQ(Desc(2).Type, UINT32(EfiBootServicesData));
  EXPECT_EQ(TextOf(Variable(u"BuildId")), u"B1");
  for (UINT32 i : {3u, 4u}) {
    EXPECT_EQ(Desc(i).Type, kConventional) << i;
    EXPECT_EQ(Desc(i).Attribute, 0u) << i;
  }
  // Both messages saw the other component's claim beside their own regions.
  EXPECT_EQ(SmmPeerInstance().Stats.MessagesWithResidue, 2u);
  SmmPeerInstance().Stats.MessagesWithResidue = 0;
  // Put the other component's state back so the audit sees the table as published.
  std::memset(Region(1), 0, 16);
  SetDesc(1, [&] { EFI_MEMORY_DESCRIPTOR d = Desc(1); d.Type = kConventional; d.Attribute = 0; return d; }());
  SetDesc(2, [&] { EFI_MEMORY_DESCRIPTOR d = Desc(2); d.Type = kConventional; return d; }());
}

TEST_F(SmmChannel, PresetAttributeBitsAreNotTouched) {
  // UC (bit 0, which reads like a claim mark), WB and RUNTIME (bit 63): a release that
  // trusted any low bit 1 would wipe 2 GiB from every region.
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.NumberOfEntries = 4;
  config.Attribute = 0x1 | 0x8 | (UINT64(1) << 63);
  Fresh(config);
  std::memset(Region(0), 0x99, EFI_PAGE_SIZE);  // descriptor 0's region is someone's
  std::u16string text = platform::FeatureByteText(u"Z");
  EXPECT_EQ(Send(kManufacturingCheckFactoryConfig, text.c_str()), EFI_SUCCESS);
  UINT8 message[2] = {kPlatformStateQuery, 0};
  SendPlatformStateMessage(message);
  for (UINT32 i = 0; i < 4; ++i) {
    EXPECT_EQ(Desc(i).Attribute, config.Attribute) << i;
    EXPECT_EQ(Desc(i).Type, kConventional) << i;
  }
  for (UINTN i = 0; i < EFI_PAGE_SIZE; ++i) ASSERT_EQ(Region(0)[i], 0x99) << i;
  EXPECT_EQ(SmmPeerInstance().Stats.MessagesWithResidue, 2u);  // descriptor 0's bytes, seen by both
  SmmPeerInstance().Stats.MessagesWithResidue = 0;
  std::memset(Region(0), 0, EFI_PAGE_SIZE);
}

// --- arguments and the cached protocol --------------------------------------------------

TEST_F(SmmChannel, ArgumentChecksComeBeforeAnyEffect) {
  VOID *buffer = nullptr;
  EXPECT_EQ(ClaimSmmBuffer(&buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ClaimSmmBuffer(nullptr, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ClaimSmmBuffer(&buffer, UINTN(1) << 32), EFI_INVALID_PARAMETER);  // the mark keeps 32 bits
  EXPECT_EQ(ClaimSmmCopy(nullptr, 8, "12345678"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendSmmBuffer(Region(1), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendManufacturingDataMessage(nullptr), EFI_INVALID_PARAMETER);
  SendPlatformStateMessage(nullptr);
  EXPECT_EQ(SmmPeerInstance().Stats.Messages, 0u);
  EXPECT_EQ(AuditSmmRegions().ChangedDescriptors, 0u);

  ASSERT_EQ(ClaimSmmCopy(&buffer, 8, "12345678"), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, "12345678", 8), 0);
  ReleaseSmmBuffers();
}

TEST_F(SmmChannel, NoProtocolIsNotFoundAndNoRegionIsLeftClaimed) {
  SmmPeerConfig config = DefaultSmmPeerConfig();
  config.InstallProtocol = FALSE;
  Fresh(config);
  VOID *buffer = nullptr;
  ASSERT_EQ(ClaimSmmBuffer(&buffer, 26), EFI_SUCCESS);
  UINTN size = 26;
  EXPECT_EQ(SendSmmBuffer(buffer, &size), EFI_NOT_FOUND);
  ReleaseSmmBuffers();
}

TEST_F(SmmChannel, TheCachedProtocolDoesNotOutliveItsPlatform) {
  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"first"), EFI_SUCCESS);
  SmmPeerConfig noProtocol = DefaultSmmPeerConfig();
  noProtocol.InstallProtocol = FALSE;
  // Without the reset, the pointer cached on the first platform would still be called.
  Fresh(noProtocol, /*resetChannel=*/false);
  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"second"), EFI_SUCCESS);
  EXPECT_EQ(SmmPeerInstance().Stats.Messages, 1u);
  Fresh(noProtocol);
  EXPECT_EQ(Send(kManufacturingStoreBuildId, u"third"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SmmPeerInstance().Stats.Messages, 0u);
  EXPECT_TRUE(Variable(u"BuildId").empty());
}

// The stand-in joins a simulated boot; its store survives into the next boot.
constexpr EFI_GUID kSmmUserFile = {0x51aa0c3e, 0x9b0d, 0x4c8f, {0x8e, 0x11, 0x2a, 0x47, 0x60, 0x3d, 0x0b, 0x5c}};

EFI_STATUS EFIAPI StoreOnStart(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  BindSystemTable(SystemTable);
  ResetSmmChannel();
  CHAR16 text[] = u"BOOT-ID";
  ManufacturingDataRequest r{kManufacturingStoreBuildId, {}, text, EFI_INVALID_PARAMETER};
  return SendManufacturingDataMessage(&r);
}

TEST(SmmChannelBoot, StoredTextIsReadOnTheNextBoot) {
  sim::Boot boot;
  boot.AddDriver(kSmmUserFile, "SmmUser", StoreOnStart);
  const sim::BootReport &first =
      boot.Run({sim::board::InstallSmmPeer(DefaultSmmPeerConfig()), sim::LoadDriver(kSmmUserFile)});
  EXPECT_EQ(first.StatusOf(kSmmUserFile), EFI_SUCCESS);
  EXPECT_EQ(SmmPeerInstance().Stats.Stores, 1u);
  EXPECT_TRUE(AuditSmmRegions().Clean());
  // The next boot has the stand-in from power-on, on its own fresh table.
  SmmPeerConfig second = DefaultSmmPeerConfig();
  second.NumberOfEntries = 5;
  boot.OnPowerOn(sim::board::SmmPeerAtPowerOn(second));
  boot.Run({});
  EXPECT_TRUE(boot.platform().Faults().empty());
  EXPECT_EQ(SmmPeerInstance().Stats.Messages, 0u);
  auto *table = static_cast<const PI_SMM_COMMUNICATION_REGION_TABLE *>(
      boot.platform().ConfigurationTable(PiSmmCommunicationRegionTableGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->NumberOfEntries, 5u);
  std::optional<sim::Variable> v = boot.platform().variables().Find(u"BuildId", ManufacturingVariableGuid);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->data.size(), 112u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(v->data.data()), 7), u"BOOT-ID");
}

// A claim hands out its bytes zeroed, whatever the region held: the message is built on
// them and a stale byte would go to SMM. Only the claimed size is zeroed.
TEST_F(SmmChannel, AClaimZeroesWhatItHandsOut) {
  Fresh(DefaultSmmPeerConfig());
  std::memset(Region(1), 0xA5, 64);
  VOID *buffer = nullptr;
  ASSERT_EQ(ClaimSmmBuffer(&buffer, 48), EFI_SUCCESS);
  ASSERT_EQ(buffer, Region(1));
  for (int i = 0; i < 48; ++i) ASSERT_EQ(Region(1)[i], 0) << i;
  for (int i = 48; i < 64; ++i) ASSERT_EQ(Region(1)[i], 0xA5) << "past the claim, byte " << i;
  ReleaseSmmBuffers();
  std::memset(Region(1), 0, 64);
}

}  // namespace
