// sysinfo_export: the "Main" form set's package list after the system-information filler
// ran on the simulated laptop, for formsdump to print:
//
//   sysinfo_export main-filled.bin
//   formsdump --lang de-DE --trim main-filled.bin
//   sysinfo_export --smbios laptop.smbios   # the laptop's SMBIOS table, after its two
//                                           # version bytes (the fuzz target's input form)
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "setup/core/locators.h"
#include "setup/core/setup_guids.h"
#include "sim/board/laptop_system_info.h"
#include "sim/board/setup_platform.h"
#include "sim/hii/hii_database.h"

namespace {

bool Write(const char *path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::cerr << "sysinfo_export: cannot write " << path << "\n";
  return bool(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--smbios") {
    sim::SmbiosTable t = sim::board::LaptopSmbiosTable();
    std::vector<uint8_t> bytes = {t.major(), t.minor()};
    std::vector<uint8_t> table = t.Encode();
    bytes.insert(bytes.end(), table.begin(), table.end());
    return Write(argv[2], bytes) ? 0 : 1;
  }
  if (argc != 2) {
    std::cerr << "usage: sysinfo_export OUTPUT | --smbios OUTPUT\n";
    return 2;
  }
  sim::Boot boot;
  sim::board::AddSetupDriver(boot);
  boot.Run({sim::board::InstallLaptopSystemInfo(), sim::board::InstallStartupService(),
            sim::board::InstallCapabilityService(), sim::LoadDriver(sim::board::ZvSetupFileGuid),
            sim::board::InstallSystemInfoReady()});
  EFI_HII_HANDLE main = setup::GetFormSetHiiHandle(&setup::MainFormSetGuid);
  sim::HiiDatabase *db = boot.platform().Get<sim::HiiDatabase>();
  if (main == nullptr || db == nullptr) {
    std::cerr << "sysinfo_export: the \"Main\" form set was not published\n";
    return 1;
  }
  return Write(argv[1], db->Export(main)) ? 0 : 1;
}
