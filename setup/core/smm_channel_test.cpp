// The SMM message channel's buffer discipline on the simulated platform.
#include "setup/core/smm_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/globals.h"
#include "sim/platform.h"
#include "uefi/protocol/smm_communication.h"

namespace {

// A region table in pool memory with one-page regions from AllocatePages.
struct RegionTableFixture {
  explicit RegionTableFixture(sim::Platform &p, UINT32 entries, UINT32 descriptorSize = 40) {
    size = sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(entries) * descriptorSize;
    EXPECT_EQ(p.BootServices()->AllocatePool(EfiBootServicesData, size, (VOID **)&table), EFI_SUCCESS);
    std::memset(table, 0, size);
    PI_SMM_COMMUNICATION_REGION_TABLE head{1, entries, descriptorSize, 0};
    std::memcpy(table, &head, sizeof head);
    for (UINT32 i = 0; i < entries; ++i) {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = EfiConventionalMemory;
      EXPECT_EQ(p.BootServices()->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &d.PhysicalStart),
                EFI_SUCCESS);
      std::memset(reinterpret_cast<void *>(d.PhysicalStart), 0, EFI_PAGE_SIZE);
      d.NumberOfPages = 1;
      std::memcpy(table + sizeof head + size_t(i) * descriptorSize, &d, sizeof d);
    }
    EXPECT_EQ(p.BootServices()->InstallConfigurationTable(&PiSmmCommunicationRegionTableGuid, table), EFI_SUCCESS);
  }
  EFI_MEMORY_DESCRIPTOR At(UINT32 i, UINT32 descriptorSize = 40) const {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, table + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(i) * descriptorSize, sizeof d);
    return d;
  }
  UINT8 *table = nullptr;
  size_t size = 0;
};

class SmmChannelBasic : public ::testing::Test {
 protected:
  void SetUp() override {
    BindSystemTable(p.SystemTable());
    ResetSmmChannel();
  }
  sim::Platform p;
};

TEST_F(SmmChannelBasic, ClaimMarksTheFirstFreeRegionAfterDescriptorZeroAndReleaseWipesIt) {
  RegionTableFixture t(p, 3);
  VOID *buffer = nullptr;
  ASSERT_EQ(ClaimSmmBuffer(&buffer, 48), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINTN>(buffer), t.At(1).PhysicalStart);
  EXPECT_EQ(t.At(1).Type, 0u);
  EXPECT_EQ(t.At(1).Attribute, (UINT64(48) << 32) | 1);
  EXPECT_EQ(t.At(0).Type, UINT32(EfiConventionalMemory));
  std::memset(buffer, 0x5A, 48);
  ReleaseSmmBuffers();
  EXPECT_EQ(t.At(1).Type, UINT32(EfiConventionalMemory));
  EXPECT_EQ(t.At(1).Attribute, 0u);
  const UINT8 *bytes = static_cast<const UINT8 *>(buffer);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(SmmChannelBasic, NoProtocolLeavesTheReplyAndTheStatusAsSent) {
  RegionTableFixture t(p, 3);
  UINT8 message[2] = {kPlatformStateQuery, 0};
  SendPlatformStateMessage(message);
  EXPECT_EQ(message[1], 0);
  CHAR16 text[] = u"abc";
  ManufacturingDataRequest request{kManufacturingCheckFactoryConfig, {}, text, EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingDataMessage(&request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(request.Text, text);
  for (UINT32 i = 1; i < 3; ++i) {
    EXPECT_EQ(t.At(i).Type, UINT32(EfiConventionalMemory)) << i;
    EXPECT_EQ(t.At(i).Attribute, 0u) << i;
  }
}

TEST_F(SmmChannelBasic, NoRegionTableMeansOutOfResources) {
  CHAR16 text[] = u"abc";
  ManufacturingDataRequest request{kManufacturingStoreBuildId, {}, text, EFI_INVALID_PARAMETER};
  EXPECT_EQ(SendManufacturingDataMessage(&request), EFI_OUT_OF_RESOURCES);
  VOID *buffer = nullptr;
  EXPECT_EQ(ClaimSmmBuffer(&buffer, 1), EFI_OUT_OF_RESOURCES);
}

}  // namespace
