// The SMM stand-in as a sender meets it: what it publishes, what it refuses, how it
// answers, and what its audit sees.
#include "platform/smm/smm_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "sim/platform.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"

namespace platform {
namespace {

// Every message starts with this header, and the sizes below build on it: a platform state message
// is 24 + 2 = 26 bytes, a manufacturing message 24 + 24 = 48.
constexpr UINTN kHeader = EFI_SMM_COMMUNICATE_HEADER_SIZE;

// CRC-16/CCITT-FALSE over bytes, bit by bit, checked against its catalogued check value.
UINT16 ReferenceCrc(const std::vector<uint8_t> &bytes) {
  UINT16 crc = 0xFFFF;
  for (uint8_t b : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      // The data bit is folded into the register's top bit before the shift, so no trailing zero
      // bits have to be fed in. With no bytes at all the loop never runs and the result is the
      // start value 0xFFFF.
      bool top = ((crc >> 15) & 1) != ((b >> bit) & 1);
      crc = UINT16(crc << 1);
      if (top) crc ^= 0x1021;
    }
  return crc;
}

TEST(SmmFeatureByte, CrcIsCcittOverTheCodeUnitsLowByteFirst) {
  std::string check = "123456789";
  // The reference has to be proven first, and fatally: if it were wrong, agreement with
  // FeatureByteCrc below would mean nothing.
  ASSERT_EQ(ReferenceCrc({check.begin(), check.end()}), 0x29B1);
  // The last text has a code unit with a non-zero high byte, so swapping the byte order changes
  // the CRC: 0x20AC goes in as AC 20, then 0x00FF as FF 00.
  const std::u16string texts[] = {u"", u"A", u"3K3M3Q3X3Z", u"\u20ac\u00ff#"};
  for (const std::u16string &t : texts) {
    std::vector<uint8_t> bytes;
    for (char16_t c : t) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
    }
    EXPECT_EQ(FeatureByteCrc(reinterpret_cast<const CHAR16 *>(t.data()), t.size()), ReferenceCrc(bytes));
  }
}

TEST(SmmFeatureByte, RuleWantsADotAndFourUpperCaseDigits) {
  // Builds body, dot, digits. The CRC covers the body alone, not the dot. The "%04" pads with
  // zeros, so a small CRC still gives four digits, and a UINT16 never needs more, which is why
  // five chars with the NUL are enough.
  auto withDigits = [](const std::u16string &body, const char *format) {
    std::vector<uint8_t> bytes;
    for (char16_t c : body) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
    }
    char digits[5];
    snprintf(digits, sizeof digits, format, ReferenceCrc(bytes));
    std::u16string text = body + u".";
    for (int i = 0; i < 4; ++i) text += char16_t(digits[i]);
    return text;
  };
  // "3K3M" has a CRC with letters among its digits, so the lower-case form differs.
  std::u16string good = withDigits(u"3K3M", "%04X");
  // Without a letter among the digits both forms would be the same string, and the table would
  // expect it to be both valid and invalid.
  ASSERT_NE(good, withDigits(u"3K3M", "%04x"));
  struct Case {
    std::u16string text;
    bool valid;
  };
  // In "3K3M.dddd" the dot is at index 4 and the digits start at 5, which is where the substr
  // calls cut. An empty body is valid too: its CRC stays 0xFFFF, so the text is ".FFFF".
  const Case cases[] = {
      {good, true},
      {withDigits(u"", "%04X"), true},
      {withDigits(u"3K3M", "%04x"), false},
      {good.substr(0, good.size() - 1), false},                // three digits
      {u"3K3N" + good.substr(4), false},                       // body changed
      {u"3K3M-" + good.substr(5), false},                      // no dot
      {good + u"0", false},                                    // five digits
      {u"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(bool(FeatureByteValid(reinterpret_cast<const CHAR16 *>(c.text.data()), c.text.size())), c.valid);
  }
}

TEST(SmmHandlers, GuidsInRegistryForm) {
  // The first three fields print as integers and Data4 byte by byte in memory order. The text
  // takes 36 characters and a NUL, which fits the 40 bytes.
  auto text = [](const EFI_GUID &g) {
    char s[40];
    snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
             g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return std::string(s);
  };
  EXPECT_EQ(text(SmmPlatformStateHandlerGuid), "FEFB7305-20A7-4780-8848-F8ACFEAEB72E");
  EXPECT_EQ(text(SmmManufacturingDataHandlerGuid), "3B46CDA7-0BD6-4323-A03B-BDF94A023F0A");
}

class SmmPeerTest : public ::testing::Test {
 protected:
  // A fatal failure here leaves only this helper. When it happens in SetUp, gtest also skips the
  // test body; a test that calls Install itself runs on.
  void Install(const SmmPeerConfig &c) { ASSERT_EQ(InstallSmmPeer(p.SystemTable(), c), EFI_SUCCESS); }
  void SetUp() override { Install(DefaultSmmPeerConfig()); }

  SmmPeer &peer() { return SmmPeerInstance(); }
  UINT8 *Region(UINT32 i) { return reinterpret_cast<UINT8 *>(peer().RegionStart[i]); }
  UINT8 *DescAt(UINT32 i) {
    return peer().Table + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(i) * SmmPeer::kDescriptorStride;
  }
  // Marks descriptor i as the sender's claim of size bytes.
  void Claim(UINT32 i, UINT64 size) {
    UINT32 type = 0;
    UINT64 attribute = (size << 32) | 1;
    std::memcpy(DescAt(i) + offsetof(EFI_MEMORY_DESCRIPTOR, Type), &type, 4);
    std::memcpy(DescAt(i) + offsetof(EFI_MEMORY_DESCRIPTOR, Attribute), &attribute, 8);
  }
  void Unclaim(UINT32 i) {
    std::memcpy(DescAt(i), peer().Published + (DescAt(i) - peer().Table), SmmPeer::kDescriptorStride);
  }
  static void Header(UINT8 *at, const EFI_GUID &guid, UINT64 length) {
    std::memcpy(at, &guid, 16);
    std::memcpy(at + 16, &length, 8);
  }
  EFI_STATUS Communicate(VOID *buffer, UINTN *size) {
    return peer().Protocol.Communicate(&peer().Protocol, buffer, size);
  }
  // A manufacturing message in region 1 with its text copied into region 2 (claimed).
  EFI_STATUS SendManufacturing(UINT8 command, const std::u16string &text, EFI_STATUS *answer) {
    Claim(1, 48);
    Header(Region(1), SmmManufacturingDataHandlerGuid, 24);
    SMM_MANUFACTURING_DATA m{};
    m.Command = command;
    m.Status = EFI_INVALID_PARAMETER;
    size_t bytes = (text.size() + 1) * 2;
    Claim(2, bytes);
    std::memcpy(Region(2), text.c_str(), bytes);
    m.Text = peer().RegionStart[2];
    std::memcpy(Region(1) + kHeader, &m, sizeof m);
    UINTN size = 48;
    EFI_STATUS s = Communicate(Region(1), &size);
    std::memcpy(&m, Region(1) + kHeader, sizeof m);
    *answer = m.Status;
    return s;
  }

  sim::Platform p;
};

TEST_F(SmmPeerTest, PublishesTheConfiguredTableAndProtocol) {
  SmmPeerConfig c = DefaultSmmPeerConfig();
  c.NumberOfEntries = 4;
  // Longer than the 40-byte descriptor, so a reader that steps by the structure's size would land
  // in padding from the second entry on.
  c.DescriptorSize = 64;
  c.PagesPerRegion = 2;
  // An entry in Pages overrides PagesPerRegion for that region alone: region 3 must publish 5
  // pages, the others 2.
  c.Pages[3] = 5;
  c.Attribute = 0x8;
  Install(c);
  auto *table = static_cast<const PI_SMM_COMMUNICATION_REGION_TABLE *>(p.ConfigurationTable(PiSmmCommunicationRegionTableGuid));
  // Fatal, because the checks that follow read through this pointer.
  ASSERT_EQ(static_cast<const void *>(table), peer().Table);
  EXPECT_EQ(table->NumberOfEntries, 4u);
  EXPECT_EQ(table->DescriptorSize, 64u);
  for (UINT32 i = 0; i < 4; ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, DescAt(i), sizeof d);
    EXPECT_EQ(d.Type, UINT32(EfiConventionalMemory));
    EXPECT_EQ(d.NumberOfPages, i == 3 ? 5u : 2u);
    EXPECT_EQ(d.Attribute, 0x8u);
    EXPECT_EQ(d.PhysicalStart % EFI_PAGE_SIZE, 0u);
    ASSERT_TRUE(p.memory().Find(reinterpret_cast<void *>(d.PhysicalStart)).has_value());
  }
  EXPECT_TRUE(AuditSmmRegions().Clean());  // the pages come zeroed, not with the pool's fill
  VOID *iface = nullptr;
  EXPECT_EQ(p.BootServices()->LocateProtocol(&EfiSmmCommunicationProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &peer().Protocol);
}

TEST_F(SmmPeerTest, AbsentPartsAreAbsentAndRemovalFreesEverything) {
  // SetUp has already installed a peer; it has to go before the baseline is taken, or its
  // allocations would be counted in.
  RemoveSmmPeer();
  size_t baseline = p.memory().OutstandingCount();
  SmmPeerConfig c = DefaultSmmPeerConfig();
  // Protocol and table are independent: leaving out one must not keep the other from being
  // published.
  c.InstallProtocol = FALSE;
  Install(c);
  VOID *iface = nullptr;
  EXPECT_EQ(p.BootServices()->LocateProtocol(&EfiSmmCommunicationProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_NE(p.ConfigurationTable(PiSmmCommunicationRegionTableGuid), nullptr);
  RemoveSmmPeer();
  EXPECT_EQ(p.ConfigurationTable(PiSmmCommunicationRegionTableGuid), nullptr);
  EXPECT_EQ(p.memory().OutstandingCount(), baseline) << p.memory().LeakReport();

  c = DefaultSmmPeerConfig();
  c.InstallTable = FALSE;
  Install(c);
  EXPECT_EQ(p.ConfigurationTable(PiSmmCommunicationRegionTableGuid), nullptr);
  // With no regions published, no buffer is acceptable.
  std::vector<UINT8> buffer(26, 0);
  // Header, length and size are all consistent (24 + 2 = 26), so only the buffer's location can be
  // the reason for the refusal.
  Header(buffer.data(), SmmPlatformStateHandlerGuid, 2);
  UINTN size = 26;
  EXPECT_EQ(Communicate(buffer.data(), &size), EFI_ACCESS_DENIED);
  RemoveSmmPeer();
  EXPECT_EQ(p.memory().OutstandingCount(), baseline) << p.memory().LeakReport();
}

TEST_F(SmmPeerTest, DescriptorsFollowEveryFortyBytesWhateverTheSizeFieldSays) {
  SmmPeerConfig c = DefaultSmmPeerConfig();
  c.DescriptorSize = 0;
  Install(c);
  auto *table = static_cast<const PI_SMM_COMMUNICATION_REGION_TABLE *>(p.ConfigurationTable(PiSmmCommunicationRegionTableGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->DescriptorSize, 0u);
  const UINT8 *first = reinterpret_cast<const UINT8 *>(table) + 16;
  for (UINT32 i = 0; i < c.NumberOfEntries; ++i) {
    UINT32 type;
    UINT64 start;
    std::memcpy(&type, first + 40 * i, 4);
    std::memcpy(&start, first + 40 * i + 8, 8);
    EXPECT_EQ(type, UINT32(EfiConventionalMemory)) << i;
    EXPECT_EQ(start, peer().RegionStart[i]) << i;
  }
  EXPECT_EQ(peer().TableSize, 16u + 40u * c.NumberOfEntries);
}

// One message and the status Communicate must return for it. messageLength counts the payload only
// and commSize the header as well, so a matching pair is 2 and 26.
struct RefusalCase {
  const char *name;
  UINT64 bufferOffset;  // in region 1; kOutside for a pool buffer
  const EFI_GUID *guid;
  UINT64 messageLength;
  UINT64 commSize;      // kNoSize: CommSize NULL
  EFI_STATUS expected;
};
constexpr UINT64 kOutside = ~0ull;
constexpr UINT64 kNoSize = ~0ull;

TEST_F(SmmPeerTest, RefusesBuffersOutsideItsRegionsOrShorterThanTheMessage) {
  const EFI_GUID &state = SmmPlatformStateHandlerGuid;
  const EFI_GUID &mfg = SmmManufacturingDataHandlerGuid;
  const EFI_GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The boundary rows differ by one byte: from offset 4070, 26 bytes end exactly at 4096 and 27
  // run over. In "length_wraps" the length plus 24 overflows to 13, which a plain sum compared
  // with a CommSize of 26 would let through. A header length that overruns the region answers
  // EFI_BAD_BUFFER_SIZE, while a CommSize that does so with a fitting length answers
  // EFI_ACCESS_DENIED.
  const RefusalCase cases[] = {
      {"accepted", 0, &state, 2, 26, EFI_SUCCESS},
      {"accepted_without_size", 0, &state, 2, kNoSize, EFI_SUCCESS},
      {"accepted_at_region_end", 4096 - 26, &state, 2, 26, EFI_SUCCESS},
      {"pool_buffer", kOutside, &state, 2, 26, EFI_ACCESS_DENIED},
      {"header_past_region_end", 4096 - 20, &state, 2, 26, EFI_ACCESS_DENIED},
      {"size_past_region_end", 4096 - 26, &state, 2, 27, EFI_ACCESS_DENIED},
      {"size_below_message", 0, &state, 2, 25, EFI_BAD_BUFFER_SIZE},
      {"length_past_region_end", 0, &state, 4096, 4096 + 24, EFI_BAD_BUFFER_SIZE},
      {"length_wraps", 0, &state, ~0ull - 10, 26, EFI_BAD_BUFFER_SIZE},
      {"state_length_1", 0, &state, 1, 25, EFI_BAD_BUFFER_SIZE},
      {"manufacturing_length_23", 0, &mfg, 23, 47, EFI_BAD_BUFFER_SIZE},
      {"unknown_handler", 0, &unknown, 2, 26, EFI_NOT_FOUND},
  };
  std::vector<UINT8> pool(64, 0);
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    UINT8 *at = c.bufferOffset == kOutside ? pool.data() : Region(1) + c.bufferOffset;
    // Clears the previous row's answer, which would otherwise look like one written for this row.
    std::memset(Region(1), 0, EFI_PAGE_SIZE);
    // The row at offset 4076 has room for only 20 bytes, so writing its header or command here
    // would run past the region's end.
    if (c.bufferOffset == kOutside || c.bufferOffset + kHeader <= EFI_PAGE_SIZE) Header(at, *c.guid, c.messageLength);
    if (c.bufferOffset == kOutside || c.bufferOffset + 26 <= EFI_PAGE_SIZE) at[kHeader] = SMM_PLATFORM_STATE_QUERY;
    // A value that nothing else in the message holds, so finding it in the second payload byte
    // shows that the handler answered.
    peer().Config.PlatformState = 0x77;
    UINTN size = UINTN(c.commSize);
    UINTN handled = peer().Stats.Handled;
    EXPECT_EQ(Communicate(at, c.commSize == kNoSize ? nullptr : &size), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(at[kHeader + 1], 0x77);
    } else {
      EXPECT_EQ(peer().Stats.Handled, handled);
      // A refused message must be left unanswered. For kOutside the sum wraps to 25, so the pool
      // buffer is checked as well.
      if (c.bufferOffset + 26 <= EFI_PAGE_SIZE) EXPECT_EQ(at[kHeader + 1], 0);
    }
  }
  std::memset(Region(1), 0, EFI_PAGE_SIZE);
  EXPECT_EQ(Communicate(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(peer().Protocol.Communicate(nullptr, Region(1), nullptr), EFI_INVALID_PARAMETER);
}

// One Text address and the verdict on it. The message itself is well formed in each row, so
// Communicate succeeds and the verdict comes back in the Status field.
struct TextCase {
  const char *name;
  // Where Text points: region index and offset; region kPool for pool memory, kZero for 0.
  UINT32 region;
  UINT64 offset;
  UINT64 claimSize;  // of region 2; 0 leaves it unclaimed
  bool terminated;   // a NUL within the claim
  EFI_STATUS expected;
};
// These two are markers, not regions, and must be sorted out before RegionStart is indexed.
constexpr UINT32 kPool = 100;
constexpr UINT32 kZero = 101;

TEST_F(SmmPeerTest, ManufacturingTextMustLieInAClaimedRegionWithItsTerminator) {
  // With a claim of 8 bytes, offset 2 still leaves "BC" and its NUL inside, while offset 8 is the
  // first byte beyond it. The claim of 4097 is one byte more than the region has.
  const TextCase cases[] = {
      {"in_claim", 2, 0, 8, true, EFI_SUCCESS},
      {"inside_claim_offset", 2, 2, 8, true, EFI_SUCCESS},
      {"zero", kZero, 0, 8, true, EFI_INVALID_PARAMETER},
      {"odd", 2, 1, 8, true, EFI_INVALID_PARAMETER},
      {"unclaimed_region", 2, 0, 0, true, EFI_ACCESS_DENIED},
      {"buffers_own_region", 1, 100, 8, true, EFI_ACCESS_DENIED},
      {"past_the_claim", 2, 8, 8, true, EFI_ACCESS_DENIED},
      {"pool_memory", kPool, 0, 8, true, EFI_ACCESS_DENIED},
      {"no_terminator_in_claim", 2, 0, 8, false, EFI_BAD_BUFFER_SIZE},
      {"claim_larger_than_region", 2, 0, 4097, true, EFI_ACCESS_DENIED},
  };
  // A proper terminated text, so that its address alone can get it refused.
  std::vector<char16_t> pool = {u'A', 0};
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(Region(1), 0, EFI_PAGE_SIZE);
    std::memset(Region(2), 0, EFI_PAGE_SIZE);
    // A claim lasts until it is undone, and the row with claimSize 0 needs region 2 as published.
    Unclaim(2);
    // Claims all of region 1, so the text at offset 100 lies in a claim and is refused for sharing
    // the message's region, not for lack of a claim.
    Claim(1, EFI_PAGE_SIZE);
    if (c.claimSize != 0) Claim(2, c.claimSize);
    // "ABC" then NUL at character 3 (byte 6), or four characters filling 8 bytes, then
    // a NUL just past the claim that must not count.
    const char16_t text[] = {u'A', u'B', u'C', char16_t(c.terminated ? 0 : u'D'), 0};
    // Copies 10 bytes: the last NUL is at byte 8, just outside the 8-byte claim.
    std::memcpy(Region(2), text, sizeof text);
    std::memcpy(Region(1) + 100, text, sizeof text);
    SMM_MANUFACTURING_DATA m{};
    m.Command = SMM_MANUFACTURING_STORE_BUILD_ID;
    m.Status = EFI_INVALID_PARAMETER;
    m.Text = c.region == kZero ? 0
             : c.region == kPool ? UINT64(reinterpret_cast<uintptr_t>(pool.data()))
                                 : peer().RegionStart[c.region] + c.offset;
    Header(Region(1), SmmManufacturingDataHandlerGuid, 24);
    std::memcpy(Region(1) + kHeader, &m, sizeof m);
    UINTN size = 48;
    EXPECT_EQ(Communicate(Region(1), &size), EFI_SUCCESS);
    std::memcpy(&m, Region(1) + kHeader, sizeof m);
    EXPECT_EQ(m.Status, c.expected);
  }
  // Only the first two rows may store; a refused text must not count.
  EXPECT_EQ(peer().Stats.Stores, 2u);
}

TEST_F(SmmPeerTest, CommandsAnswerInTheStatusField) {
  EFI_STATUS answer;
  // An unknown command is still a delivered message: Communicate succeeds and the refusal is in
  // the answer.
  EXPECT_EQ(SendManufacturing(7, u"x", &answer), EFI_SUCCESS);
  EXPECT_EQ(answer, EFI_UNSUPPORTED);
  // One character too many: 250 and the NUL take 502 bytes, while the 249 sent further down take
  // 500 and are accepted.
  EXPECT_EQ(SendManufacturing(SMM_MANUFACTURING_STORE_FACTORY_CONFIG, std::u16string(250, u'F'), &answer), EFI_SUCCESS);
  EXPECT_EQ(answer, EFI_BAD_BUFFER_SIZE);
  // The build ID has a tighter limit than the factory configuration: 55 characters are already
  // refused.
  EXPECT_EQ(SendManufacturing(SMM_MANUFACTURING_STORE_BUILD_ID, std::u16string(55, u'B'), &answer), EFI_SUCCESS);
  EXPECT_EQ(answer, EFI_BAD_BUFFER_SIZE);
  // Has to come before the accepted store below, which creates this variable.
  EXPECT_FALSE(p.variables().Find(u"FactoryConfig", ManufacturingVariableGuid).has_value());
  EXPECT_EQ(SendManufacturing(SMM_MANUFACTURING_STORE_FACTORY_CONFIG, std::u16string(249, u'F'), &answer), EFI_SUCCESS);
  EXPECT_EQ(answer, EFI_SUCCESS);
  auto v = p.variables().Find(u"FactoryConfig", ManufacturingVariableGuid);
  ASSERT_TRUE(v.has_value());
  // The terminator is stored with the text: (249 + 1) * 2 = 500.
  EXPECT_EQ(v->data.size(), 500u);
  EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(v->data[496], 'F');  // character 248, the last one
  EXPECT_EQ(v->data[497], 0);
  EXPECT_EQ(v->data[498], 0);
  EXPECT_EQ(v->data[499], 0);
}

TEST_F(SmmPeerTest, AuditAndResidueSeeLeftClaimsAndBytes) {
  EXPECT_TRUE(AuditSmmRegions().Clean());
  // Changes the descriptor but no region byte, so the audit must report the one and not the other.
  Claim(2, 16);
  SmmRegionAudit a = AuditSmmRegions();
  EXPECT_EQ(a.ChangedDescriptors, 1u);
  EXPECT_EQ(a.FirstChanged, 2u);
  EXPECT_EQ(a.DirtyRegions, 0u);
  Unclaim(2);
  // The last byte of a one-page region, so a scan that stops early would miss it.
  Region(0)[4095] = 1;
  a = AuditSmmRegions();
  EXPECT_EQ(a.DirtyRegions, 1u);
  EXPECT_EQ(a.FirstDirty, 0u);
  EXPECT_EQ(a.ChangedDescriptors, 0u);

  // A message arriving with that byte left in another region counts it as residue; its
  // own region does not count.
  Claim(1, 26);
  Header(Region(1), SmmPlatformStateHandlerGuid, 2);
  UINTN size = 26;
  EXPECT_EQ(Communicate(Region(1), &size), EFI_SUCCESS);
  EXPECT_EQ(peer().Stats.MessagesWithResidue, 1u);
  Region(0)[4095] = 0;
  // The same message again with the stray byte gone: Messages goes up to 2 and the residue count
  // stays at 1.
  EXPECT_EQ(Communicate(Region(1), &size), EFI_SUCCESS);
  EXPECT_EQ(peer().Stats.MessagesWithResidue, 1u);
  EXPECT_EQ(peer().Stats.Messages, 2u);
}

}  // namespace
}  // namespace platform
