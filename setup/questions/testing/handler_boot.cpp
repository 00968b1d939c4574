/*
 * Boots the setup driver on a simulated platform that also has a CMOS, a diagnostics application
 * and freshly reset services, and lets tests call question callbacks directly. The constructor
 * only registers a power-on hook; Start runs it, so a test adds hooks of its own between the two.
 * After that a test opens a form set, fires a question and checks for a reset. The remaining
 * helpers seed variables and move UTF-16 text in and out of raw store bytes.
 */
#include "setup/questions/testing/handler_boot.h"

#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/diagnostics_app/diagnostics_app.h"
#include "platform/setup_services/setup_services.h"
#include "sim/board/cmos_ports.h"
#include "uefi/platform/diagnostics_application.h"

namespace setup::testing {

// The CMOS is filled here and not in the hook, so another Start does not initialise it again; the
// checksum follows the contents it covers. The hook captures this, so the object must stay where
// it was built.
HandlerBoot::HandlerBoot() : cmos_(std::make_shared<platform::Cmos>()) {
  platform::CmosInit(cmos_.get());
  platform::CmosStoreChecksum(cmos_.get());
  platform::ResetDiagnosticsRecord();
  cp_.boot().boot().AddApplication(DiagnosticsApplicationFileGuid, "Diagnostics", DiagnosticsApplicationEntry);
  cp_.boot().OnPowerOn([this](sim::Platform &p) {
    sim::board::MapCmos(p, cmos_);
    // Comes before the installs, which take no system table as an argument.
    BindSystemTable(p.SystemTable());
    platform::ResetDefaultsService();
    platform::InstallDefaultsService();
    platform::ResetExitPolicy();
    platform::InstallExitPolicy();
    platform::ResetLocalMediaUpdate();
    platform::InstallLocalMediaUpdate();
  });
}

void HandlerBoot::Start() { cp_.Start(); }

// The first form holding the question wins. If none does, the test is marked failed but goes on
// with the session on its current form.
sim::FormSession &HandlerBoot::GoToQuestion(sim::FormSession &s, EFI_QUESTION_ID question) {
  for (const auto &f : s.FormSet().forms)
    for (const auto &item : f.items)
      if (item.kind == formsdump::Item::Question && item.id == question) return s.GoTo(f.id);
  ADD_FAILURE() << "no question " << question;
  return s;
}

// Compares counts, so resets from earlier steps are not mistaken for one caused by this step.
bool HandlerBoot::Resets(const std::function<void()> &step) {
  size_t before = platform().Resets().size();
  sim::Platform &p = platform();
  cp_.boot().boot().Guard(step);
  return p.Resets().size() > before;
}

EFI_STATUS HandlerBoot::Fire(FormSetIndex index, EFI_QUESTION_ID question, EFI_BROWSER_ACTION action,
                             EFI_BROWSER_ACTION_REQUEST *request) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = cp_.Access(index);
  // The callback sees a zero value, FALSE as a boolean, whatever the question's real type is.
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST local = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_BROWSER_ACTION_REQUEST *out = request ? request : &local;
  *out = EFI_BROWSER_ACTION_REQUEST_NONE;
  return access->Callback(access, action, question, EFI_IFR_TYPE_BOOLEAN, &value, out);
}

// SetVariable rejects attributes that differ from those of an existing variable, hence the lookup.
// Empty data would delete the variable.
void HandlerBoot::Preset(const std::u16string &name, const EFI_GUID &guid, const Bytes &data) {
  EFI_GUID g = guid;
  // A store the platform created keeps its attributes.
  UINT32 attributes = cp_.Attributes(name, guid).value_or(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                          EFI_VARIABLE_RUNTIME_ACCESS);
  EFI_STATUS s = platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(name.c_str()), &g, attributes,
                                                           data.size(), const_cast<uint8_t *>(data.data()));
  EXPECT_EQ(s, EFI_SUCCESS);
}

void HandlerBoot::OpenMiscQuestions() {
  // The variable must already exist, so call this after Start. Only byte 0 changes.
  Bytes flags = *cp_.Variable(u"SetupMiscMemFlags", SetupVariableGuid);
  flags[0] = 1;
  EFI_GUID g = SetupVariableGuid;
  EXPECT_EQ(platform().RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"SetupMiscMemFlags"), &g,
                                                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                      flags.size(), flags.data()),
            EFI_SUCCESS);
}

// Reads low byte first and stops at a zero character, at capacity or at the store's end; 41 00 42
// 00 00 00 gives "AB", and an odd last byte is ignored.
std::u16string HandlerBoot::FieldText(const Bytes &store, size_t offset, size_t capacity) {
  std::u16string out;
  for (size_t i = 0; i < capacity && offset + 2 * i + 1 < store.size(); ++i) {
    char16_t c = static_cast<char16_t>(store[offset + 2 * i] | store[offset + 2 * i + 1] << 8);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// The store must already hold offset + 2 * text.size() bytes. No terminator is written, so "AB"
// put over "WXYZ" reads back as "ABYZ".
void HandlerBoot::PutText(Bytes &store, size_t offset, const std::u16string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    store[offset + 2 * i] = static_cast<uint8_t>(text[i]);
    store[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

}  // namespace setup::testing
