// laptop_variables: the variables of the simulated laptop (sim/board/laptop.h) once the
// setup driver has started and DXE has ended, the volatile flag variables the forms test
// included, written as a variable file (sim/variables.h) for formsview --variables: the
// page then shows what this board shows.
//
//   laptop_variables OUT [NV_FILE]   NV_FILE: non-volatile variables of an earlier boot
//                                    (e.g. build/host/demo-variables.txt); it is not changed
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/question_registry/question_registry.h"
#include "platform/setup_popup/setup_popup.h"
#include "sim/board/laptop.h"
#include "sim/hii/config_routing.h"
#include "sim/hii/form_browser.h"
#include "sim/platform.h"
#include "sim/variables.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: laptop_variables OUT [NV_FILE]\n");
    return 2;
  }
  auto nv = std::make_shared<sim::NvStore>();  // not file-backed: an NV_FILE is read, never written
  if (argc == 3 && !nv->Load(argv[2])) {
    std::fprintf(stderr, "laptop_variables: %s\n", nv->Error().c_str());
    return 1;
  }
  sim::board::Laptop laptop(nv);
  sim::Platform &p = laptop.platform();
  laptop.InstallHiiDatabase();
  laptop.InstallSetupServices();
  sim::ConfigRouting::Install(p);
  sim::FormBrowser::Install(p);
  platform::InstallQuestionRegistry(p.BootServices());
  platform::InstallSetupPopup(p.BootServices());
  if (laptop.LoadSetupDriver() != EFI_SUCCESS) {
    std::fprintf(stderr, "laptop_variables: the setup driver did not start\n");
    return 1;
  }
  laptop.InstallSystemInfoReady();
  p.SignalEndOfDxe();

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "# the simulated laptop after the setup driver's start and the end of DXE\n"
      << sim::NvStore::Encode(p.variables().All());
  if (!out.flush()) {
    std::fprintf(stderr, "laptop_variables: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("laptop_variables: %s: %zu variables\n", argv[1], p.variables().All().size());
  return 0;
}
