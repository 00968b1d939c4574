#include "setup/sysinfo/testing/system_info_machine.h"

#include <cstring>

#include "common/setup_variables.h"
#include "platform/setup_item_string/setup_item_string_service.h"
#include "setup/core/locators.h"
#include "setup/sysinfo/manufacturing_lines.h"
#include "sim/board/setup_platform.h"
#include "sim/hii/hii_database.h"

namespace setup::testing {

namespace {

constexpr uint32_t kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

// Copies the raw UTF-16 bytes into a zero-filled field and cuts what doesn't fit. For example,
// u"AB" in a 112-byte field gives 4 text bytes and 108 zeros, while a text that fills the field
// has no terminator.
std::vector<uint8_t> TextField(const std::u16string &text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(size, text.size() * 2));
  return bytes;
}

}  // namespace

SystemInfoMachine::SystemInfoMachine() { sim::board::AddSetupDriver(boot_); }
SystemInfoMachine::~SystemInfoMachine() = default;

void SystemInfoMachine::Boot(const MachineSetup &setup) {
  boot_.Run({
      sim::Do([&](sim::Platform &p) {
        if (setup.smbios) sim::InstallSmbios(p, *setup.smbios);
        p.cpu().SetMsr(0x8B, setup.bornMsr);
        p.cpu().SetMicrocodeRevision(setup.microcode);
        p.SetTime(&setup.now);
        if (!setup.factoryConfig.empty())
          p.variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNonVolatile,
                            TextField(setup.factoryConfig, 500));
        if (!setup.buildId.empty())
          p.variables().Put(u"BuildId", ManufacturingVariableGuid, kNonVolatile, TextField(setup.buildId, 112));
        if (!setup.assetTracking.empty())
          p.variables().Put(u"ZV_TAGS", SetupVariableGuid, kNonVolatile, TextField(setup.assetTracking, 324));
        if (!setup.bornOnDate.empty())
          p.variables().Put(u"BornOnDate", setup::BornOnDateGuid, kNonVolatile,
                            std::vector<uint8_t>(setup.bornOnDate.begin(), setup.bornOnDate.end()));
        platform::ResetSetupItemStringService(p.BootServices(), setup.itemTextsToHii ? TRUE : FALSE);
        for (const auto &[item, status] : setup.refusals)
          platform::SetupItemStringServiceInstance().Refusal[item] = status;
        if (setup.itemService) {
          EFI_HANDLE h = nullptr;
          platform::InstallSetupItemStringService(&h);
        }
      }),
      sim::board::InstallStartupService(),
      sim::LoadDriver(sim::board::ZvSetupFileGuid),
      sim::Do([&](sim::Platform &p) {
        // The capability record's byte 8 lands in byte 7; set here as the board would.
        auto support = p.variables().Find(u"PlatformSupport", SetupVariableGuid);
        std::vector<uint8_t> bytes = support ? support->data : std::vector<uint8_t>(39, 0);
        bytes.resize(39);
        bytes[7] = setup.microcodeLoadedMode ? 1 : 0;
        bytes.resize(setup.platformSupportSize);
        p.variables().Put(u"PlatformSupport", SetupVariableGuid, kVolatile, bytes);
        eventsBefore = p.events().OpenEventCount();
      }),
      sim::board::InstallSystemInfoReady(),
      sim::Do([&](sim::Platform &p) { eventsAfter = p.events().OpenEventCount(); }),
  });
}

// A null text becomes nullopt, which keeps "nothing accepted" distinct from an accepted empty
// text.
std::optional<std::u16string> SystemInfoMachine::Item(uint32_t item) const {
  const CHAR16 *text = platform::SetupItemText(item);
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

std::map<uint32_t, std::u16string> SystemInfoMachine::Items() const {
  std::map<uint32_t, std::u16string> out;
  for (uint32_t i = 0; i < platform::SetupItemStringService::kItems; ++i)
    if (auto t = Item(i)) out[i] = *t;
  return out;
}

// Resolves the item to a package list and string id, then asks the database for that language.
// Failures return a marker text, so a comparison in a test shows which step failed. The size is in
// bytes: 1024 for 512 characters.
std::u16string SystemInfoMachine::Hii(uint32_t item, const char *language) {
  EFI_HII_HANDLE list = nullptr;
  EFI_STRING_ID id = 0;
  if (setup::LocateSetupString(item, &list, &id) != EFI_SUCCESS) return u"<no item>";
  sim::HiiDatabase *db = platform().Get<sim::HiiDatabase>();
  CHAR16 text[512];
  UINTN size = sizeof(text);
  if (db == nullptr || db->GetString(language, list, id, text, &size, nullptr) != EFI_SUCCESS) return u"<no string>";
  return std::u16string(text);
}

std::vector<uint8_t> SystemInfoMachine::Var(const char16_t *name, const EFI_GUID &guid) {
  auto v = platform().variables().Find(name, guid);
  return v ? v->data : std::vector<uint8_t>{};
}

size_t SystemInfoMachine::ServiceCalls() const { return platform::SetupItemStringServiceInstance().Calls; }

}  // namespace setup::testing
