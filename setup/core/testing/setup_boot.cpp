#include "setup/core/testing/setup_boot.h"

#include <cstring>

#include "common/setup_variables.h"
#include "sim/board/setup_platform.h"

namespace setup::testing {

SetupBoot::SetupBoot() {
  boot_.AddDriver(sim::board::ZvSetupFileGuid, "ZvSetup", ZvSetupEntry).OnPowerOn([this](sim::Platform &p) {
    proxy_ = &HiiProxy::Install(p);
    sim::board::CreateSetupVariableDefaults(p);
    for (auto &h : hooks_) h(p);
  });
}

std::optional<Bytes> SetupBoot::Setup(const char16_t *name) const {
  auto v = const_cast<sim::Boot &>(boot_).platform().variables().Find(name, SetupVariableGuid);
  if (!v) return std::nullopt;
  return v->data;
}

std::optional<uint32_t> SetupBoot::SetupAttributes(const char16_t *name) const {
  auto v = const_cast<sim::Boot &>(boot_).platform().variables().Find(name, SetupVariableGuid);
  if (!v) return std::nullopt;
  return v->attributes;
}

std::vector<EFI_GUID> SetupBoot::ListGuids() {
  std::vector<EFI_GUID> out;
  for (EFI_HII_HANDLE h : proxy_->db().Handles()) {
    Bytes list = proxy_->db().Export(h);
    EFI_GUID g;
    // A package list starts with its GUID.
    std::memcpy(&g, list.data(), sizeof g);
    out.push_back(g);
  }
  return out;
}

}  // namespace setup::testing
