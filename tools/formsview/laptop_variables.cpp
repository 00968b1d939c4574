// laptop_variables: the variables of the simulated laptop (sim/board/laptop.h) once the
// setup driver has started and DXE has ended, the volatile flag variables the forms test
// included, written as a variable file (sim/variables.h) for formsview --variables: the
// page then shows what this board shows.
//
//   laptop_variables [--states FILE] [--flags HEX] OUT [NV_FILE]
//     NV_FILE: non-volatile variables of an earlier boot (e.g. build/host/demo-variables.txt);
//              it is not changed
//     --states: what the simulated form browser then shows, one line per question of each
//              form set: "<form-set GUID> <question id> <hidden 0|1> <grayed 0|1> <value|->";
//              the viewer's browser test holds the page to it
//     --flags: overwrites the volatile variables (the flags the driver wrote) byte by byte
//              with the pattern HEX repeated, e.g. 01 or 0001, for boards the laptop is not
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/question_registry/question_registry.h"
#include "setup/core/setup_guids.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "platform/setup_popup/setup_popup.h"
#include "sim/board/laptop.h"
#include "sim/hii/config_routing.h"
#include "sim/hii/form_browser.h"
#include "sim/platform.h"
#include "sim/variables.h"

namespace {

// Every question of each form set as the simulated browser shows it on opening the set.
bool WriteStates(sim::Platform &p, const char *path) {
  auto handles = p.protocols().HandlesWith(SetupFormSetLocatorProtocolGuid);
  if (handles.empty()) return false;
  auto *locator = static_cast<SETUP_FORM_SET_LOCATOR_PROTOCOL *>(
      p.protocols().InterfaceOn(handles[0], SetupFormSetLocatorProtocolGuid));
  sim::FormBrowser *browser = p.Get<sim::FormBrowser>();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const EFI_GUID *guid : {&setup::UefiDriversFormSetGuid, &setup::AdvancedFormSetGuid,
                               &setup::SecurityFormSetGuid, &setup::MainFormSetGuid}) {
    EFI_HII_HANDLE h = locator->GetFormSetHiiHandle(guid);
    if (!h || !browser) return false;
    sim::FormSession &s = browser->Open(h);
    if (s.Status() != EFI_SUCCESS) return false;
    const formsdump::FormSet &set = s.FormSet();
    for (const auto &f : set.forms)
      for (const auto &q : f.items) {
        if (q.kind != formsdump::Item::Question) continue;
        auto v = s.Value(q.id);
        out << formsdump::GuidText(set.guid) << ' ' << q.id << ' ' << s.Hidden(q.id) << ' ' << s.Grayed(q.id) << ' '
            << (v ? std::to_string(*v) : "-") << '\n';
      }
    s.Exit();
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char **argv) {
  const char *states = nullptr;
  std::vector<uint8_t> pattern;
  while (argc >= 3 && argv[1][0] == '-') {
    std::string option = argv[1], value = argv[2];
    if (option == "--states") {
      states = argv[2];
    } else if (option == "--flags" && !value.empty() && value.size() % 2 == 0 &&
               value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
      for (size_t i = 0; i < value.size(); i += 2) pattern.push_back(static_cast<uint8_t>(std::stoul(value.substr(i, 2), nullptr, 16)));
    } else {
      break;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: laptop_variables [--states FILE] [--flags HEX] OUT [NV_FILE]\n");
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
  if (!pattern.empty()) {
    std::vector<sim::Variable> all = p.variables().All();
    for (sim::Variable &v : all) {
      if (v.attributes & EFI_VARIABLE_NON_VOLATILE) continue;
      for (size_t i = 0; i < v.data.size(); ++i) v.data[i] = pattern[i % pattern.size()];
      p.variables().Put(v.name, v.guid, v.attributes, v.data);
    }
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "# the simulated laptop after the setup driver's start and the end of DXE\n"
      << sim::NvStore::Encode(p.variables().All());
  if (!out.flush()) {
    std::fprintf(stderr, "laptop_variables: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("laptop_variables: %s: %zu variables\n", argv[1], p.variables().All().size());
  if (states && !WriteStates(p, states)) {
    std::fprintf(stderr, "laptop_variables: the form browser could not open every form set\n");
    return 1;
  }
  return 0;
}
