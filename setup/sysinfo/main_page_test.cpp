// The "Main" pages as the reverse tool prints them after the filler ran on the simulated
// laptop: the machine's own lines, in more than one language.
#include <gtest/gtest.h>

#include <string>

#include "setup/core/locators.h"
#include "setup/core/setup_guids.h"
#include "sim/board/laptop_system_info.h"
#include "sim/board/setup_platform.h"
#include "sim/hii/hii_database.h"
#include "tools/formsdump/form_printer.h"
#include "tools/formsdump/ifr_reader.h"

namespace {

// Exports the string and form packages as they stand after the boot and reads them back, so the
// printed page shows the texts the run has set. Call it only after boot.Run; a missing form set
// fails the expectation and gives an empty page instead of an out-of-range access.
std::string PrintMain(sim::Boot &boot, const char *language) {
  EFI_HII_HANDLE main = setup::GetFormSetHiiHandle(&setup::MainFormSetGuid);
  std::vector<uint8_t> bytes = boot.platform().Get<sim::HiiDatabase>()->Export(main);
  formsdump::Packages packages;
  std::string error;
  EXPECT_TRUE(formsdump::ReadPackages(bytes.data(), bytes.size(), packages, error)) << error;
  EXPECT_EQ(packages.formSets.size(), 1u);
  formsdump::PrintOptions options;
  options.language = language;
  options.trim = true;
  return packages.formSets.empty() ? "" : formsdump::PrintFormSet(packages.formSets[0], packages.strings, options);
}

TEST(MainPage, ShowsTheLaptopsLinesInEnglishAndGerman) {
  sim::Boot boot;
  sim::board::AddSetupDriver(boot);
  // The laptop's records and the services are listed ahead of the setup driver, and the ready step
  // follows it. One boot serves both languages, since only the printing depends on the language.
  boot.Run({sim::board::InstallLaptopSystemInfo(), sim::board::InstallStartupService(),
            sim::board::InstallCapabilityService(), sim::LoadDriver(sim::board::ZvSetupFileGuid),
            sim::board::InstallSystemInfoReady()});
  // The expected cache sizes show the unit rule: 12288 KB is a whole multiple of 1024 and prints
  // as 12 MB, while 6656 KB is 6.5 MB and stays in KB.
  struct Row {
    const char *language;
    std::vector<std::string> lines;
  } rows[] = {
      {"en-US",
       {"text \"Product Name\" / \"ZV Laptop 14 inch G3 Notebook PC\"", "text \"Memory Size\" / \"16384 MB\"",
        "text \"System BIOS\" / \"U71 Ver. 01.17.00  11/20/2026\"",
        "text \"Cache Size (L1/L2/L3)\" / \"1088 KB / 6656 KB / 12 MB\"", "text \"MicroCode Revision\" / \"41C\"",
        "text \"Bottom-Slot 1(left)\" / \"8 GB Bytewell\"", "text \"Born On Date\" / \"03/12/2026\"",
        "text \"Primary Battery Serial Number\" / \"04711 2026/03/09\""}},
      {"de-DE",
       {"text \"Produktname\" / \"ZV Laptop 14 inch G3 Notebook PC\"", "text \"Speichergröße\" / \"16384 MB\"",
        "text \"System-BIOS\" / \"U71 Ver. 01.17.00  11/20/2026\"", "\"Bottom-Slot 2(right)\" / \"8 GB Bytewell\""}},
  };
  // Each line only has to occur somewhere in the page, so a row may start in the middle of a
  // printed line, as the German slot row does, and the order of the rows does not matter.
  for (const Row &r : rows) {
    std::string page = PrintMain(boot, r.language);
    for (const std::string &line : r.lines) EXPECT_NE(page.find(line), std::string::npos) << r.language << ": " << line;
  }
}

}  // namespace
