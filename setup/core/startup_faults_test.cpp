// Every pool allocation of the setup driver's entry point fails in turn: the driver never
// crashes or faults, publishes nothing twice, and keeps no memory but its instance table
// and the device paths of the handles it installed.
#include <gtest/gtest.h>

#include "common/setup_variables.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/core/testing/setup_boot.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/system_info_ready.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {
namespace {

using testing::SetupBoot;

TEST(SetupStartupFaults, EachEntryAllocationFailsInTurn) {
  SetupBoot sb;
  // A clean start first: how many pool allocations the entry makes.
  uint64_t before = 0, total = 0;
  sb.Run({sim::board::InstallCapabilityService(), sim::Do([&](sim::Platform &p) {
            before = p.memory().PoolAllocationCount();
          }),
          SetupBoot::Load(),
          sim::Do([&](sim::Platform &p) { total = p.memory().PoolAllocationCount() - before; })});
  ASSERT_EQ(sb.Status(), EFI_SUCCESS);
  ASSERT_GE(total, 5u);  // table, 4 paths (the lists are put together in place)

  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    size_t outstandingBefore = 0;
    sb.Run({sim::board::InstallCapabilityService(), sim::Do([&](sim::Platform &p) {
              outstandingBefore = p.memory().OutstandingCount();
              p.memory().FailNthAllocation(n);
            }),
            SetupBoot::Load()});
    sim::Platform &p = sb.platform();
    EXPECT_TRUE(p.Faults().empty()) << p.Faults().front().kind << ": " << p.Faults().front().detail;
    EXPECT_EQ(p.memory().FailedAllocations(), 1u);

    // Nothing twice: at most one list per GUID, one handle per form set, one service handle.
    std::vector<EFI_GUID> lists = sb.ListGuids();
    for (size_t i = 0; i < lists.size(); ++i)
      for (size_t j = i + 1; j < lists.size(); ++j) EXPECT_FALSE(GuidEquals(lists[i], lists[j])) << i << "," << j;
    size_t handles = p.protocols().HandlesWith(EfiHiiConfigAccessProtocolGuid).size();
    EXPECT_LE(handles, 4u);
    EXPECT_EQ(p.protocols().HandlesWith(SetupFormSetLocatorProtocolGuid).size(), 1u);

    // A failed form set is reported and nobody is told to wait for more.
    bool all = gSetup.FormSets != nullptr && gSetup.FormSets[3].HiiHandle != nullptr;
    EXPECT_EQ(sb.Status(), all ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(p.protocols().NotifyCount(SystemInfoReadyProtocolGuid), all ? 1u : 0u);
    // Published form sets form an unbroken prefix of the table.
    size_t published = 0;
    while (gSetup.FormSets && published < 4 && gSetup.FormSets[published].HiiHandle) ++published;
    EXPECT_EQ(lists.size(), published + (gSetup.MessageStrings ? 1 : 0));
    EXPECT_GE(handles, published);

    // Kept for the driver's life: the instance table and one path per installed handle.
    size_t kept = (gSetup.FormSets ? 1 : 0) + handles;
    EXPECT_EQ(p.memory().OutstandingCount() - outstandingBefore, kept) << p.memory().LeakReport();
    // The flag variables are written whatever failed.
    EXPECT_TRUE(p.variables().Find(u"SecurityMemFlags", SetupVariableGuid).has_value());
    EXPECT_TRUE(p.variables().Find(u"PlatformSupport", SetupVariableGuid).has_value());
  }
}

}  // namespace
}  // namespace setup
