// callback_record: the setup driver on the simulated platform, a scripted session through
// the simulated form browser, and every Callback the driver gets on the way written as the
// setup harness prints it inside the firmware ("CALLBACK <action> 0x<question> type <n>"),
// so that the same session in OVMF's browser can be compared line by line:
//
//   "Advanced": to "Boot Options", "Startup Delay (sec.)" to 5 (one-of), "Fast Boot" on
//   (check box), save, the delay to 10, load the defaults, back, "MAC Address Pass Through"
//   (a link of another driver), back, leave without saving;
//   "UEFI Drivers": "3rd Party Option ROM Management" (our link; the platform does not
//   allow the application), leave;
//   "Main": "System Diagnostics" (an action), "Save Custom Defaults" -> "Yes" (our link),
//   "Save Changes and Exit" with nothing changed, which resets ("RESET cold").
//
//   callback_record OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qemu/lib/callback_names.h"
#include "setup/questions/testing/handler_boot.h"

namespace {

using setup::testing::HandlerBoot;

std::vector<std::string> gLines;
decltype(EFI_HII_CONFIG_ACCESS_PROTOCOL::Callback) gDriverCallback;


EFI_STATUS EFIAPI Recording(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                            EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                            EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  char line[96];
  if (const char *name = CallbackActionName(Action))
    std::snprintf(line, sizeof line, "CALLBACK %s 0x%04X type %u", name, unsigned(QuestionId), unsigned(Type));
  else
    std::snprintf(line, sizeof line, "CALLBACK 0x%llX 0x%04X type %u", static_cast<unsigned long long>(Action),
                  unsigned(QuestionId), unsigned(Type));
  gLines.push_back(line);
  return gDriverCallback(This, Action, QuestionId, Type, Value, ActionRequest);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: callback_record OUTPUT\n";
    return 2;
  }
  HandlerBoot hb;
  hb.Start();
  if (hb.cp().boot().Status() != EFI_SUCCESS) {
    std::cerr << "callback_record: the setup driver did not start\n";
    return 1;
  }
  // What the harness's password-flags step writes: the locked questions open.
  hb.OpenMiscQuestions();
  using setup::testing::kAdvanced;
  using setup::testing::kMain;
  using setup::testing::kUefiDrivers;
  for (auto index : {setup::testing::kUefiDrivers, kAdvanced, setup::testing::kSecurity, kMain}) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = hb.cp().Access(index);
    if (access->Callback != Recording) gDriverCallback = access->Callback;
    access->Callback = Recording;
  }

  // A session lasts until the next Open: each is checked before the next begins.
  auto failed = [](const sim::FormSession &s) {
    if (s.Status() == EFI_SUCCESS) return false;
    std::cerr << "callback_record: a step failed:\n";
    for (const auto &l : s.Log()) std::cerr << "  " << l << "\n";
    return true;
  };
  sim::FormSession &advanced = hb.Open(kAdvanced);
  advanced.GoTo(2).Set(14, 1).Set(12290, 1).Save().Set(14, 2).LoadDefaults().GoTo(1).Select(50187).GoTo(1);
  if (failed(advanced)) return 1;
  advanced.Exit();
  sim::FormSession &drivers = hb.Open(kUefiDrivers);
  drivers.Select(61441);
  if (failed(drivers)) return 1;
  drivers.Exit();
  sim::FormSession &main = hb.Open(kMain);
  main.Select(4097).GoTo(11).Select(4099);
  if (failed(main)) return 1;
  bool reset = hb.Resets([&] { main.Select(4103); });
  if (reset) gLines.push_back("RESET cold");

  std::ofstream out(argv[1]);
  for (const std::string &l : gLines) out << l << '\n';
  out.close();
  if (!out) {
    std::cerr << "callback_record: cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cerr << "callback_record: " << gLines.size() << " lines\n";
  return reset ? 0 : 1;
}
