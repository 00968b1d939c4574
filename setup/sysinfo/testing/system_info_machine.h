// A simulated machine for the system-information filler: the setup driver booted with the
// HII database, an SMBIOS table of the test's making, the setup-item string service (which
// also sets each accepted text in the package lists), the processor's microcode register
// and the manufacturing variables; then the platform says the data is ready and the
// filler runs. Texts are read back from the service and from the HII database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/boot.h"
#include "sim/smbios/smbios_builder.h"

namespace setup::testing {

struct MachineSetup {
  std::optional<sim::SmbiosTable> smbios;  // none: no SMBIOS protocol
  bool itemService = true;
  // The service also sets each accepted text in the package lists (every language); off
  // where a test reads only what the service accepted, since that is most of the cost.
  bool itemTextsToHii = false;
  std::map<uint32_t, EFI_STATUS> refusals;  // items the service refuses
  std::u16string factoryConfig;             // "FactoryConfig" text (500 bytes); empty: absent
  std::u16string buildId;                   // "BuildId" (112 bytes); empty: absent
  std::u16string assetTracking;             // start of "ZV_TAGS" (324 bytes); empty: absent
  std::string bornOnDate = "20240917";      // "BornOnDate"; empty: absent
  bool microcodeLoadedMode = false;          // "PlatformSupport" byte 7 (capability record byte 8)
  size_t platformSupportSize = 39;           // as the board leaves "PlatformSupport" before the page fills
  uint64_t bornMsr = 0x000000F4'00000000ull;  // MSR 0x8B before the filler
  uint32_t microcode = 0xF4;                  // what CPUID leaf 1 loads into MSR 0x8B
  EFI_TIME now = {2026, 12, 24, 21, 30, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
};

class SystemInfoMachine {
 public:
  SystemInfoMachine();
  ~SystemInfoMachine();

  // One boot: the setup driver loads, the platform services come up, and the
  // system-information-ready service is installed, which runs the filler. Kept NV
  // variables carry over to the next Boot.
  void Boot(const MachineSetup &setup);

  sim::Platform &platform() { return boot_.platform(); }
  // The last text the item service accepted for an item, or nullopt.
  std::optional<std::u16string> Item(uint32_t item) const;
  // Every item's accepted text.
  std::map<uint32_t, std::u16string> Items() const;
  // The item's string in the package list, in one language.
  std::u16string Hii(uint32_t item, const char *language = "en-US");
  std::vector<uint8_t> Var(const char16_t *name, const EFI_GUID &guid);
  size_t ServiceCalls() const;
  // Open events before the ready service was installed, and after.
  size_t eventsBefore = 0, eventsAfter = 0;

 private:
  sim::Boot boot_;
};

}  // namespace setup::testing
