// Any bytes as an SMBIOS table (byte 0 and 1 the version, the rest the structures) under
// the system-information filler of a booted setup driver: the table stand-in keeps what
// fits, the filler walks it, and nothing reads out of bounds, leaks or faults.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/setup_item_string/setup_item_string_service.h"
#include "platform/smbios/smbios_table.h"
#include "common/setup_variables.h"
#include "setup/core/setup_state.h"
#include "setup/sysinfo/system_information.h"
#include "sim/board/laptop_system_info.h"
#include "sim/board/setup_platform.h"

namespace {

struct Machine {
  sim::Boot boot{sim::Boot::Options{"", true}};
  platform::SmbiosTableService smbios{};
  std::vector<uint8_t> table;
  Machine() {
    sim::board::AddSetupDriver(boot);
    boot.Run({sim::board::InstallStartupService(), sim::board::InstallCapabilityService(),
              sim::LoadDriver(sim::board::ZvSetupFileGuid), sim::Do([this](sim::Platform &p) {
                platform::SmbiosTableInit(&smbios, nullptr, 0, 3, 2);
                p.InstallProtocol(EfiSmbiosProtocolGuid, &smbios.Protocol);
                platform::ResetSetupItemStringService(p.BootServices(), FALSE);
                EFI_HANDLE h = nullptr;
                platform::InstallSetupItemStringService(&h);
                p.cpu().SetMsr(0x8B, 0);
                p.cpu().SetMicrocodeRevision(0x41C);
              })});
  }
};

}  // namespace

// Pool leaks are caught by the simulated pool's count below. The booted platform's own
// records (variables, HII strings) keep growing, which would make the leak checker scan
// the whole heap after nearly every input, so it is switched off.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static std::vector<char *> args;
  args.assign(*argv, *argv + *argc);
  static char noLeaks[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, noLeaks);
  args.push_back(nullptr);
  *argc = int(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Machine *m = new Machine;
  if (size < 2 || size > 0x10000) return 0;
  sim::Platform &p = m->boot.platform();
  m->table.assign(data + 2, data + size);
  platform::SmbiosTableInit(&m->smbios, m->table.data(), m->table.size(), data[0], data[1]);
  platform::ResetSetupItemStringService(p.BootServices(), FALSE);
  size_t outstanding = p.memory().OutstandingCount();
  EFI_EVENT event = nullptr;
  if (p.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FillSystemInformation, nullptr, &event) !=
      EFI_SUCCESS)
    std::abort();
  FillSystemInformation(event, setup::gSetup.FormSets);
  if (p.events().IsEvent(event)) std::abort();                 // the event is closed
  if (p.memory().OutstandingCount() != outstanding) std::abort();  // every text freed
  if (!p.Faults().empty()) std::abort();
  auto flags = p.variables().Find(u"ZvCpuFlags", SetupVariableGuid);
  if (!flags || flags->data.size() != 6) std::abort();
  // The input's event is closed and nobody holds it: its storage goes, so that the
  // machine does not grow by an event per input over millions of them.
  p.events().ReleaseClosed();
  return 0;
}
