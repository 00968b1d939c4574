/*
 * Builds the laptop's SMBIOS table in memory and then installs it together with the item-string
 * service, the microcode revision and four manufacturing variables. The overload that takes a
 * Platform does the work, and the other wraps it in sim::Do, so it runs as a guarded step of a
 * boot. The variables are written only where none exists, so values kept from an earlier boot win
 * over the defaults here.
 */
#include "sim/board/laptop_system_info.h"

#include <cstring>

#include "common/setup_variables.h"
#include "platform/setup_item_string/setup_item_string_service.h"
#include "uefi/format/smbios_records.h"

namespace sim::board {

namespace {

namespace sb = sim::smbios;

// The born-on date's own vendor GUID (8C372886-D814-4E20-A7C9-88F1A76295FA).
constexpr EFI_GUID kBornOnDateGuid = {0x8c372886, 0xd814, 0x4e20, {0xa7, 0xc9, 0x88, 0xf1, 0xa7, 0x62, 0x95, 0xfa}};
constexpr uint32_t kNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Lays the text out as UTF-16 in a zero-padded field of exactly size bytes. "FIN-IT-004711" has 13
// characters, so it fills 26 of its 324 bytes and leaves 298 zeros. Text longer than the field is
// cut at size, with no terminator.
std::vector<uint8_t> TextField(const std::u16string &text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(size, text.size() * 2));
  return bytes;
}

// Only presence is checked: an existing variable stays as it is, even if its size or contents
// differ from data.
void PutIfAbsent(Platform &p, const char16_t *name, const EFI_GUID &guid, std::vector<uint8_t> data) {
  if (!p.variables().Find(name, guid)) p.variables().Put(name, guid, kNonVolatile, std::move(data));
}

}  // namespace

sim::SmbiosTable LaptopSmbiosTable() {
  sim::SmbiosTable t(3, 2);
  sb::ProcessorFields cpu;
  cpu.version = "ZV P7-1460 Processor @ 1.80GHz";
  cpu.signature = 0x000906A4;  // family 6, model 0x9A, stepping 4
  cpu.currentMhz = 1800;
  // These three values must match the first arguments of the Cache records added below.
  cpu.l1 = 0x0010;
  cpu.l2 = 0x0012;
  cpu.l3 = 0x0013;
  cpu.cores = 10;
  cpu.cores2 = 10;
  t.Add(sb::Bios(0x0000, "Maker", "U71 Ver. 01.17.00", "11/20/2026"))
      .Add(sb::System(0x0001, "Maker", "ZV Laptop 14 inch G3 Notebook PC", "5CG2491XQ7",
                      {0x4C, 0x4C, 0x45, 0x44, 0x00, 0x58, 0x34, 0x10, 0x80, 0x52, 0xB7, 0xC0, 0x4F, 0x39, 0x31, 0x32},
                      "6F6X4EA#ABD", "ZV Laptop"))
      .Add(sb::Board(0x0002, "Maker", "8AD3", "PXXYYA1B2C3D4E"))
      .Add(sb::Enclosure(0x0003, "Maker", "FIN-IT-004711"))
      .Add(sb::Cache(0x0010, 1, SMBIOS_CACHE_TYPE_DATA, 448))
      .Add(sb::Cache(0x0011, 1, SMBIOS_CACHE_TYPE_INSTRUCTION, 640))
      .Add(sb::Cache(0x0012, 2, SMBIOS_CACHE_TYPE_UNIFIED, 6656))
      .Add(sb::Cache(0x0013, 3, SMBIOS_CACHE_TYPE_UNIFIED, 12288))
      .Add(sb::Processor(0x0004, cpu))
      .Add(sb::MemoryArray(0x0020, 2))
      .Add(sb::MemoryDevice(0x0021, {0x0020, 8192, 0, "Bottom-Slot 1(left)", "Bytewell", 3200, 3200}))
      .Add(sb::MemoryDevice(0x0022, {0x0020, 8192, 0, "Bottom-Slot 2(right)", "Bytewell", 3200, 3200}))
      .Add(sb::MappedAddress(0x0023, 0, 16u * 1024 * 1024 - 1))
      .Add(sb::Battery(0x0024, {"", "", 4711, sb::SbdsDate(2026, 3, 9)}));
  return t;
}

void InstallLaptopSystemInfo(Platform &p) {
  sim::InstallSmbios(p, LaptopSmbiosTable());
  platform::ResetSetupItemStringService(p.BootServices(), TRUE);
  EFI_HANDLE handle = nullptr;
  platform::InstallSetupItemStringService(&handle);
  // The revision belongs in the upper 32 bits, giving 0x0000041C00000000. The cast comes before
  // the shift because shifting a 32-bit value by 32 is undefined.
  p.cpu().SetMsr(0x8B, uint64_t(0x0000041C) << 32);
  p.cpu().SetMicrocodeRevision(0x0000041C);
  PutIfAbsent(p, u"FactoryConfig", ManufacturingVariableGuid,
              TextField(u"3K3M3Q3X3Z47 4t6J6S6b 7B7K7M7W7m7s 8A8Q8X8d 8r 9H aA ap au b8 bh bk .JW", 500));
  PutIfAbsent(p, u"BuildId", ManufacturingVariableGuid, TextField(u"22WWEAAT6ab#SABA#DABA", 112));
  PutIfAbsent(p, u"ZV_TAGS", SetupVariableGuid, TextField(u"FIN-IT-004711", 324));
  // Eight single-byte characters without a terminator, unlike the UTF-16 fields above.
  PutIfAbsent(p, u"BornOnDate", kBornOnDateGuid, {'2', '0', '2', '6', '0', '3', '1', '2'});
}

BootStep InstallLaptopSystemInfo() {
  return Do([](Platform &p) { InstallLaptopSystemInfo(p); });
}

}  // namespace sim::board
