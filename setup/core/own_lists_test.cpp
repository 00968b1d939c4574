// The setup driver answers questions about its own package lists from what it published,
// without exporting them from the database; the answers are the ones the database itself
// gives (every list exported and its GUID read, in database order), and the lists hold
// the bytes they would have when each is built on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "common/hii_packages.h"
#include "common/pool.h"
#include "setup/core/form_sets.h"
#include "setup/core/forms/packages.h"
#include "setup/core/locators.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_items.h"
#include "setup/core/setup_state.h"
#include "setup/core/testing/setup_boot.h"
#include "setup/hii/hii_handles.h"
#include "setup/hii/testing/string_lists.h"
#include "uefi/protocol/device_path.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::SetupBoot;

constexpr EFI_GUID kForeign = {0x0f0e0d0c, 0x0b0a, 0x4908, {0x87, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};
const EFI_GUID kOwn[5] = {UefiDriversFormSetGuid, AdvancedFormSetGuid, SecurityFormSetGuid, MainFormSetGuid,
                          MessageStringListGuid};

EFI_GUID GuidOf(const Bytes &list) {
  EFI_GUID g;
  std::memcpy(&g, list.data(), sizeof g);
  return g;
}

// The handles of the lists of that GUID (all lists for NULL) as the database shows them.
std::vector<EFI_HII_HANDLE> HandlesByExport(sim::HiiDatabase &db, const EFI_GUID *guid) {
  std::vector<EFI_HII_HANDLE> out;
  for (EFI_HII_HANDLE h : db.Handles())
    if (guid == nullptr || GuidEquals(GuidOf(db.Export(h)), *guid)) out.push_back(h);
  return out;
}

std::vector<EFI_HII_HANDLE> Take(EFI_HII_HANDLE *handles) {
  std::vector<EFI_HII_HANDLE> out;
  for (EFI_HII_HANDLE *h = handles; h && *h; ++h) out.push_back(*h);
  if (handles) PoolFree(handles);
  return out;
}

struct Located {
  EFI_STATUS status;
  EFI_HII_HANDLE handle;
  EFI_STRING_ID id;
  bool operator==(const Located &) const = default;
};

// LocateSetupString answered from the database: the first list of the item's GUID.
Located LocateByExport(sim::HiiDatabase &db, UINT32 item) {
  Located r{EFI_SUCCESS, reinterpret_cast<EFI_HII_HANDLE>(0x5a), 0x5a5a};
  if (item > 132) return r.status = EFI_INVALID_PARAMETER, r;
  const SetupItem *entry = nullptr;
  for (const SetupItem &e : kSetupItems)
    if (e.ItemNumber == item) entry = &e;
  if (entry == nullptr) return r.status = EFI_NOT_FOUND, r;
  const EFI_GUID *guid = entry->FormSet == kItemNoFormSet ? &MessageStringListGuid : kSetupFormSets[entry->FormSet].Guid;
  std::vector<EFI_HII_HANDLE> handles = HandlesByExport(db, guid);
  if (handles.empty()) return r.status = EFI_NOT_FOUND, r;
  return {EFI_SUCCESS, handles[0], entry->StringId};
}

Located Locate(UINT32 item) {
  Located r{EFI_SUCCESS, reinterpret_cast<EFI_HII_HANDLE>(0x5a), 0x5a5a};
  r.status = LocateSetupString(item, &r.handle, &r.id);
  return r;
}

struct Scenario {
  const char *name;
  bool foreignLists;    // another driver's lists before and after the setup driver's
  bool refuseSecurity;  // the database refuses the third form set's list
};

class OwnLists : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario &s = GetParam();
    auto foreign = sim::Do([this](sim::Platform &) {
      Bytes list = testing::PackageList(kForeign, {testing::StringPackage("en-US", {{1, u"theirs"}})});
      EFI_HII_HANDLE h = nullptr;
      sb.hii().DatabaseProtocol()->NewPackageList(sb.hii().DatabaseProtocol(),
                                                  reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()),
                                                  nullptr, &h);
    });
    std::vector<sim::BootStep> steps;
    if (s.refuseSecurity) steps.push_back(sim::Do([this](sim::Platform &) { sb.hii().RefuseList(SecurityFormSetGuid); }));
    if (s.foreignLists) steps.push_back(foreign);
    steps.push_back(sim::board::InstallCapabilityService());
    steps.push_back(SetupBoot::Load());
    if (s.foreignLists) steps.push_back(foreign);
    sb.Run(steps);
    ASSERT_EQ(sb.Status(), s.refuseSecurity ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
  }
  size_t Exports() { return sb.hii().CallsByName().count("ExportPackageLists") ? sb.hii().CallsByName().at("ExportPackageLists") : 0; }
  SetupBoot sb;
};

TEST_P(OwnLists, EveryItemIsLocatedAsTheDatabaseShowsItWithoutAnExport) {
  for (UINT32 item = 0; item <= 134; ++item) {
    size_t before = Exports();
    Located got = Locate(item);
    size_t exports = Exports() - before;
    EXPECT_EQ(got, LocateByExport(sb.hii().db(), item)) << "item " << item;
    // The reference reads the database past the proxy: only the driver's exports count
    // here. A list of ours that was not published is looked for among the others.
    if (got.status == EFI_SUCCESS) EXPECT_EQ(exports, 0u) << "item " << item;
  }
}

TEST_P(OwnLists, HandlesByGuidAreTheDatabasesAndOnlyForeignListsAreExported) {
  std::vector<const EFI_GUID *> guids = {nullptr, &kForeign};
  for (const EFI_GUID &g : kOwn) guids.push_back(&g);
  size_t foreign = HandlesByExport(sb.hii().db(), &kForeign).size();
  size_t outstanding = sb.platform().memory().OutstandingCount();
  for (const EFI_GUID *guid : guids) {
    size_t before = Exports();
    EXPECT_EQ(Take(GetHiiHandlesByGuid(guid)), HandlesByExport(sb.hii().db(), guid));
    // Each foreign list is exported twice (its size, then its bytes); ours not at all.
    EXPECT_EQ(Exports() - before, guid == nullptr ? 0 : 2 * foreign);
  }
  EXPECT_EQ(sb.platform().memory().OutstandingCount(), outstanding) << sb.platform().memory().LeakReport();
}

TEST_P(OwnLists, EachListHoldsTheBytesItHasWhenBuiltOnItsOwn) {
  // Each list of ours is exported, removed, and built again on its own under the same GUID
  // and device handle (the database takes no second list of one GUID on one handle).
  // The string block the lists were put together around is as the build made it.
  UINT32 prefix;
  std::memcpy(&prefix, SetupStringPackages, sizeof prefix);
  EXPECT_EQ(prefix, SetupStringPackagesSize);
  EXPECT_EQ(Bytes(SetupStringPackagesRoom, SetupStringPackagesRoom + SetupStringPackagesRoomBefore),
            Bytes(SetupStringPackagesRoomBefore, 0));

  const UINT8 *forms[5] = {UefiDriversFormPackage, AdvancedFormPackage, SecurityFormPackage, MainFormPackage, nullptr};
  EFI_HII_DATABASE_PROTOCOL *db = sb.hii().DatabaseProtocol();
  for (int i = 0; i < 5; ++i) {
    EFI_HII_HANDLE ours = i < 4 ? gSetup.FormSets[i].HiiHandle : gSetup.MessageStrings;
    if (GetParam().refuseSecurity && (i == 2 || i == 3)) {
      EXPECT_EQ(ours, nullptr) << i;
      continue;
    }
    ASSERT_NE(ours, nullptr) << i;
    Bytes published = sb.hii().db().Export(ours);
    ASSERT_EQ(db->RemovePackageList(db, ours), EFI_SUCCESS);
    EFI_HANDLE device = i < 4 ? gSetup.FormSets[i].DriverHandle : nullptr;
    EFI_HII_HANDLE alone = AddStringPackages(db, &kOwn[i], device, SetupStringPackages, forms[i], nullptr);
    ASSERT_NE(alone, nullptr) << i;
    EXPECT_EQ(published, sb.hii().db().Export(alone)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, OwnLists,
                         ::testing::Values(Scenario{"OnlyOurs", false, false}, Scenario{"WithForeignLists", true, false},
                                           Scenario{"SecurityRefused", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
