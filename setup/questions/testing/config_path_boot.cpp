/*
 * Boots the setup driver on a simulated platform and lets tests reach what it publishes and
 * stores. The constructor only registers power-on steps; Start runs them and loads the driver,
 * after which the form-set table, the browser and the routing can be used.
 */
#include "setup/questions/testing/config_path_boot.h"

#include "common/device_path.h"
#include "platform/question_registry/question_registry.h"
#include "platform/setup_popup/setup_popup.h"
#include "setup/core/setup_state.h"
#include "sim/board/smm_peer.h"
#include "sim/hii/config_string.h"

namespace setup::testing {

ConfigPathBoot::ConfigPathBoot() {
  // Runs at power-on, so routing_ and browser_ stay null until the first Start and are set again
  // by a reboot.
  boot_.OnPowerOn([this](sim::Platform &p) {
    routing_ = &sim::ConfigRouting::Install(p);
    browser_ = &sim::FormBrowser::Install(p);
    platform::InstallQuestionRegistry(p.BootServices());
    platform::InstallSetupPopup(p.BootServices());
  });
  boot_.OnPowerOn(sim::board::SmmPeerAtPowerOn(platform::DefaultSmmPeerConfig()));
}

void ConfigPathBoot::Start() { boot_.Run({SetupBoot::Load()}); }

EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigPathBoot::Access(FormSetIndex index) {
  // Null while there is no form-set table, so a test can ask before the driver has built it.
  return gSetup.FormSets ? &gSetup.FormSets[index].ConfigAccess : nullptr;
}

EFI_HII_HANDLE ConfigPathBoot::Hii(FormSetIndex index) {
  return gSetup.FormSets ? gSetup.FormSets[index].HiiHandle : nullptr;
}

std::u16string ConfigPathBoot::PathText(FormSetIndex index) {
  EFI_DEVICE_PATH_PROTOCOL *path = PathOfHandle(gSetup.FormSets[index].DriverHandle);
  std::u16string header = sim::ConfigHeaderText(EFI_GUID{}, u"", reinterpret_cast<const uint8_t *>(path), PathSize(path));
  // Skips the six characters of "&PATH=", leaving the path text alone.
  return header.substr(header.find(u"&PATH=") + 6);
}

std::u16string ConfigPathBoot::Header(FormSetIndex index, const EFI_GUID &guid, const std::u16string &name) {
  EFI_DEVICE_PATH_PROTOCOL *path = PathOfHandle(gSetup.FormSets[index].DriverHandle);
  return sim::ConfigHeaderText(guid, name, reinterpret_cast<const uint8_t *>(path), PathSize(path));
}

// A missing variable gives nullopt, which a test can tell from a variable with empty data.
std::optional<Bytes> ConfigPathBoot::Variable(const std::u16string &name, const EFI_GUID &guid) {
  auto v = platform().variables().Find(name.c_str(), guid);
  if (!v) return std::nullopt;
  return v->data;
}

std::optional<uint32_t> ConfigPathBoot::Attributes(const std::u16string &name, const EFI_GUID &guid) {
  auto v = platform().variables().Find(name.c_str(), guid);
  if (!v) return std::nullopt;
  return v->attributes;
}

}  // namespace setup::testing
