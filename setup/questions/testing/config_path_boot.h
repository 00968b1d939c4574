// The setup driver started on a simulated platform with the configuration routing, the
// form browser, the question registry, the pop-up service and the SMM peer, for the tests of its
// configuration access: headers of its stores, and the variables it leaves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/core/testing/setup_boot.h"
#include "sim/hii/config_routing.h"
#include "sim/hii/form_browser.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup::testing {

// Form-set indexes in table order.
enum FormSetIndex { kUefiDrivers = 0, kAdvanced = 1, kSecurity = 2, kMain = 3 };

class ConfigPathBoot {
 public:
  ConfigPathBoot();
  // Powers on and loads the driver (again, for a reboot: non-volatile variables are kept).
  void Start();

  sim::Platform &platform() { return boot_.platform(); }
  SetupBoot &boot() { return boot_; }
  sim::ConfigRouting &routing() { return *routing_; }
  sim::FormBrowser &browser() { return *browser_; }
  EFI_HII_HANDLE Hii(FormSetIndex index);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access(FormSetIndex index);
  // The device path of the form set's handle as configuration text.
  std::u16string PathText(FormSetIndex index);
  // "GUID=..&NAME=..&PATH=.." of a store as the form set declares it.
  std::u16string Header(FormSetIndex index, const EFI_GUID &guid, const std::u16string &name);

  std::optional<Bytes> Variable(const std::u16string &name, const EFI_GUID &guid);
  std::optional<uint32_t> Attributes(const std::u16string &name, const EFI_GUID &guid);

 private:
  SetupBoot boot_;
  sim::ConfigRouting *routing_ = nullptr;
  sim::FormBrowser *browser_ = nullptr;
};

}  // namespace setup::testing
