// page_record: the setup driver on the simulated platform and every form of its four form
// sets opened in the simulated browser, with "SetupMiscMemFlags" byte 0 at 0 (as the driver leaves it)
// and at 1 (what the platform's setup entry writes to open the questions it locks). For
// each form, in the order of the form, every question the browser shows that has a value
// or is a link (check boxes, one-ofs, numerics, dates, times, links), one line each:
//
//   PAGE <form set>/<form> flags<0|1>: <gray|open> <en-US prompt>
//
// The firmware run reads the same from OVMF's screens (qemu/lib/pages.sh) for the forms its
// key scripts reach. With SCREENS, each form as the simulated browser draws it goes there
// too (what a key script has to step over).
//
//   page_record OUTPUT [SCREENS]
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "setup/questions/testing/handler_boot.h"
#include "uefi/format/ifr.h"

namespace {

struct Set {
  const char *name;
  setup::testing::FormSetIndex index;
};

// In the order of their names, as qemu/lib/pages.sh lists the pages.
const Set kSets[] = {{"advanced", setup::testing::kAdvanced},
                     {"main", setup::testing::kMain},
                     {"security", setup::testing::kSecurity},
                     {"uefi-drivers", setup::testing::kUefiDrivers}};

// "PlatformSupport" as the firmware harness's platform leaves it: its capability record
// counts up (byte i holds i + 1) and its SMM stand-in answers 0x5A; the forms' conditions
// test these bytes, so both browsers must see the same.
const uint8_t kHarnessPlatformSupport[39] = {
    0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x02, 0x00, 0x03, 0x04, 0x00, 0x05, 0x06, 0x0A, 0x0B, 0x0C, 0x0D,
    0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x5A, 0x15, 0x16, 0x17, 0x00, 0x19, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x01};

// "SecurityMemFlags" byte 7 as the driver writes it from the harness's security-mode
// service, which answers 1 (the simulated one answers 0): "Set Machine Unique Data" of
// "Main" is shown only then.
const uint8_t kHarnessSecurityMode = 1;

bool Listed(uint8_t opcode) {
  return opcode == EFI_IFR_CHECKBOX_OP || opcode == EFI_IFR_ONE_OF_OP || opcode == EFI_IFR_NUMERIC_OP ||
         opcode == EFI_IFR_REF_OP || opcode == EFI_IFR_DATE_OP || opcode == EFI_IFR_TIME_OP;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: page_record OUTPUT [SCREENS]\n";
    return 2;
  }
  std::vector<std::string> lines;
  std::string screens;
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
    uint8_t security[64] = {};
    UINTN size = sizeof security;
    UINT32 attributes = 0;
    if (hb.platform().RuntimeServices()->GetVariable(const_cast<CHAR16 *>(u"SecurityMemFlags"), &guid, &attributes,
                                                     &size, security) != EFI_SUCCESS ||
        size <= 7) {
      std::cerr << "page_record: no SecurityMemFlags\n";
      return 1;
    }
    security[7] = kHarnessSecurityMode;
    hb.platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"SecurityMemFlags"), &guid, attributes, size,
                                                 security);
    if (flags) hb.OpenMiscQuestions();
    for (const Set &set : kSets) {
      // By name, as the firmware side sorts its pages.
      std::vector<std::pair<std::string, EFI_FORM_ID>> forms;
      for (const auto &f : hb.Open(set.index).FormSet().forms)
        forms.emplace_back(std::string(set.name) + "/" + std::to_string(f.id), f.id);
      hb.Open(set.index).Exit();
      std::sort(forms.begin(), forms.end());
      for (const auto &[name, form] : forms) {
        sim::FormSession &s = hb.Open(set.index);
        s.GoTo(form);
        if (s.Status() != EFI_SUCCESS) {
          std::cerr << "page_record: form " << name << " did not open\n";
          return 1;
        }
        screens += "FORM " + name + " flags" + std::to_string(flags) + "\n" + s.Screen() + "\n";
        for (const auto &f : s.FormSet().forms) {
          if (f.id != form) continue;
          for (const auto &item : f.items) {
            if (item.kind != formsdump::Item::Question || !Listed(item.opcode) || s.Hidden(item.id)) continue;
            lines.push_back("PAGE " + name + " flags" + std::to_string(flags) + ": " +
                            (s.Grayed(item.id) ? "gray " : "open ") + s.Text(item.prompt));
          }
        }
        s.Exit();
      }
    }
  }
  if (argc == 3) {
    std::ofstream sc(argv[2]);
    sc << screens;
    if (!sc) return 1;
  }
  std::ofstream out(argv[1]);
  for (const std::string &l : lines) out << l << '\n';
  out.close();
  if (!out) return 1;
  std::cerr << "page_record: " << lines.size() << " lines\n";
  return 0;
}
