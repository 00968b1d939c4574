// page_record: the setup driver on the simulated platform and some of its forms opened in
// the simulated browser, with "SetupMiscMemFlags" byte 0 at 0 (as the driver leaves it)
// and at 1 (what the platform's setup entry writes to open the questions it locks). For
// each form, in the order of the form, every question the browser shows that has a value
// or is a link (check boxes, one-ofs, numerics, links), one line each:
//
//   PAGE <form set>/<form> flags<0|1>: <gray|open> <en-US prompt>
//
// The firmware run reads the same from OVMF's screens (qemu/lib/pages.sh).
//
//   page_record OUTPUT
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "setup/questions/testing/handler_boot.h"
#include "uefi/format/ifr.h"

namespace {

struct Page {
  const char *name;
  setup::testing::FormSetIndex set;
  EFI_FORM_ID form;
};

// The forms the firmware case opens: Boot Options, System Options, Built-In Device Options
// and Port Options of "Advanced", the first forms of "Security" and "UEFI Drivers" (in the
// order of their names, as qemu/lib/pages.sh lists them).
const Page kPages[] = {{"advanced/2", setup::testing::kAdvanced, 2},
                       {"advanced/5", setup::testing::kAdvanced, 5},
                       {"advanced/6", setup::testing::kAdvanced, 6},
                       {"advanced/7", setup::testing::kAdvanced, 7},
                       {"security/1", setup::testing::kSecurity, 1},
                       {"uefi-drivers/1", setup::testing::kUefiDrivers, 1}};

// "PlatformSupport" as the firmware harness's platform leaves it: its capability record
// counts up (byte i holds i + 1) and its SMM stand-in answers 0x5A; the forms' conditions
// test these bytes, so both browsers must see the same.
const uint8_t kHarnessPlatformSupport[39] = {
    0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x02, 0x00, 0x03, 0x04, 0x00, 0x05, 0x06, 0x0A, 0x0B, 0x0C, 0x0D,
    0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x5A, 0x15, 0x16, 0x17, 0x00, 0x19, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x01};

bool Listed(uint8_t opcode) {
  return opcode == EFI_IFR_CHECKBOX_OP || opcode == EFI_IFR_ONE_OF_OP || opcode == EFI_IFR_NUMERIC_OP ||
         opcode == EFI_IFR_REF_OP;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: page_record OUTPUT\n";
    return 2;
  }
  std::vector<std::string> lines;
  for (int flags : {0, 1}) {
    setup::testing::HandlerBoot hb;
    hb.Start();
    if (hb.cp().boot().Status() != EFI_SUCCESS) {
      std::cerr << "page_record: the setup driver did not start\n";
      return 1;
    }
    EFI_GUID guid = SetupVariableGuid;
    hb.platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"PlatformSupport"), &guid,
                                                 EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                 sizeof kHarnessPlatformSupport,
                                                 const_cast<uint8_t *>(kHarnessPlatformSupport));
    if (flags) hb.OpenMiscQuestions();
    for (const Page &page : kPages) {
      sim::FormSession &s = hb.Open(page.set);
      s.GoTo(page.form);
      if (s.Status() != EFI_SUCCESS) {
        std::cerr << "page_record: form " << page.name << " did not open\n";
        return 1;
      }
      for (const auto &f : s.FormSet().forms) {
        if (f.id != page.form) continue;
        for (const auto &item : f.items) {
          if (item.kind != formsdump::Item::Question || !Listed(item.opcode) || s.Hidden(item.id)) continue;
          lines.push_back(std::string("PAGE ") + page.name + " flags" + std::to_string(flags) + ": " +
                          (s.Grayed(item.id) ? "gray " : "open ") + s.Text(item.prompt));
        }
      }
      s.Exit();
    }
  }
  std::ofstream out(argv[1]);
  for (const std::string &l : lines) out << l << '\n';
  out.close();
  if (!out) return 1;
  std::cerr << "page_record: " << lines.size() << " lines\n";
  return 0;
}
