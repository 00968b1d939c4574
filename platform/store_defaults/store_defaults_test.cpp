// The platform's variable defaults made from the real compiled setup forms, against the
// setup driver's own reading of the same forms' defaults.
#include "platform/store_defaults/store_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "setup/core/form_sets.h"
#include "setup/questions/declared_stores.h"
#include "sim/board/setup_platform.h"
#include "sim/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::u16string Wide(const UINT8 *ascii) {
  std::u16string s;
  for (; *ascii != 0; ++ascii) s.push_back(*ascii);
  return s;
}

bool DeclaredBySecurity(const EFI_GUID &guid, const std::u16string &name) {
  setup::DeclaredStore s;
  return setup::FindDeclaredStore(setup::kSetupFormSets[2].FormPackage, &guid, name.c_str(), &s);
}

TEST(StoreDefaults, EveryDeclaredStoreIsMadeWithTheFormsDefaultsAndSecurityStoresStayBootOnly) {
  sim::Platform p;
  sim::board::CreateSetupVariableDefaults(p);
  // The driver writes these itself; the factory writes its texts.
  const std::u16string leftOut[] = {u"PlatformSupport",   u"SetupMiscMemFlags",   u"SetupMemFlags",
                                    u"SecurityMemFlags",  u"MudAndSysIdsDisplay", u"RestoreApplyDisplay",
                                    u"PwDisplay",         u"SecurePlatformManagementDisplay",
                                    u"ZvCpuFlags",        u"FactoryConfig",       u"BuildId",
                                    u"ZV_MUD"};
  size_t made = 0, bootOnly = 0;
  for (const setup::SetupFormSetEntry &entry : setup::kSetupFormSets) {
    setup::DeclaredStore store;
    for (UINTN i = 0; setup::DeclaredStoreAt(entry.FormPackage, i, &store); ++i) {
      std::u16string name = Wide(store.Name);
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      auto v = p.variables().Find(name, store.Guid);
      bool skipped = false;
      for (const std::u16string &l : leftOut) skipped |= l == name;
      if (skipped) {
        EXPECT_FALSE(v.has_value());
        continue;
      }
      ASSERT_TRUE(v.has_value());
      Bytes want(store.Size);
      setup::FillStoreDefaults(&store.Guid, name.c_str(), want.data(), want.size());
      EXPECT_EQ(v->data, want);
      bool security = DeclaredBySecurity(store.Guid, name);
      EXPECT_EQ(v->attributes, security ? kNvBs : kNvBs | EFI_VARIABLE_RUNTIME_ACCESS);
      ++made;
      bootOnly += security;
    }
  }
  EXPECT_GT(made, 10u);
  EXPECT_GT(bootOnly, 0u);
}

TEST(StoreDefaults, AVariableThatExistsIsKeptAsItIs) {
  sim::Platform p;
  p.variables().Put(u"ZV_BootOptions", SetupVariableGuid, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, {9, 9});
  sim::board::CreateSetupVariableDefaults(p);
  auto v = p.variables().Find(u"ZV_BootOptions", SetupVariableGuid);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->data, (Bytes{9, 9}));
}

TEST(StoreDefaults, AMalformedOrCutPackageMakesNothing) {
  uint32_t total;
  std::memcpy(&total, setup::AdvancedFormPackage, 4);
  Bytes cut(setup::AdvancedFormPackage + 4, setup::AdvancedFormPackage + total);
  const struct {
    const char *what;
    size_t size;
    size_t corrupt;  // a byte set to 0xFF, or npos
  } cases[] = {
      {"cut in half", cut.size() / 2, std::string::npos},
      {"header only", 4, std::string::npos},
      {"an op-code length spoilt", cut.size(), 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sim::Platform p;
    Bytes bytes(cut.begin(), cut.begin() + c.size);
    if (c.corrupt != std::string::npos) bytes[c.corrupt] = 0xFF;
    platform::StoreDefaultsForms forms = {bytes.data(), bytes.size(), TRUE};
    platform::CreateMissingStores(p.SystemTable(), &forms, 1);
    EXPECT_FALSE(p.variables().Find(u"ZV_BootOptions", SetupVariableGuid).has_value());
  }
}

}  // namespace
