// The main job on the simulated laptop. Three boots with the non-volatile variables kept
// in a file: the first finds the camera and records its release; the second registers it
// from the record, and the platform's update service hands over a signed update image
// with a camera and a companion sub-image, written with a progress bar per device, and a
// setup session through the form browser changes and saves a setting and sets an
// administrator password; the third shows what the camera and the companion now run and
// the setting kept, asks for the password, edits the asset tag and applies the factory
// defaults.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/flash/testing/update_images.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/companion_updater/testing/companion_image.h"
#include "sim/board/laptop.h"
#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/password_dialog/password_dialog.h"
#include "platform/password_service/password_service.h"
#include "platform/question_registry/question_registry.h"
#include "platform/setup_platform/capability_service.h"
#include "platform/setup_popup/setup_popup.h"
#include "platform/setup_services/setup_services.h"
#include "setup/core/setup_guids.h"
#include "sim/hii/config_routing.h"
#include "sim/hii/form_browser.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_string_locator.h"

namespace {

constexpr camera::testing::Identity kCameraShipped = {0x04F2, 0xB6D9, 0x0105};
constexpr camera::testing::Identity kCameraUpdate = {0x04F2, 0xB6D9, 0x0210};
constexpr uint32_t kCompanionShipped = 0x0100, kCompanionUpdate = 0x0207;
constexpr uint32_t kFlashSize = 256 * 1024;
constexpr size_t kCameraImageSize = 128 * 1024;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string StatusHex(EFI_STATUS s) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)s);
  return buf;
}

std::string Narrow(const CHAR16 *text) {
  std::string s;
  for (; text && *text; ++text) s += *text < 0x80 ? (char)*text : '?';
  return s;
}

// Pop-ups drawn as text: a box with its title in the top edge.
void BoxTop(const std::string &title) {
  std::string edge = "+-- " + title + " ";
  std::printf("    %s%s\n", edge.c_str(), std::string(edge.size() < 75 ? 75 - edge.size() : 4, '-').c_str());
}
void BoxBottom() { std::printf("    +%s\n", std::string(74, '-').c_str()); }

// The password dialog's prompt as it is drawn: what is typed shows as one '*' per
// character (the dialog records only how many it handed back, never the text).
void DrawPasswordPrompt(const platform::DialogPrompt &prompt, VOID *) {
  BoxTop(Narrow(prompt.Title));
  std::printf("    | %s\n", Narrow(prompt.Prompt).c_str());
  std::printf("    | [%s]   (at most %u characters)%s\n", std::string(prompt.Taken, '*').c_str(), prompt.MaxLength,
              prompt.Status == EFI_ABORTED ? "   Escape" : "");
  BoxBottom();
}

// The setup pop-up service's last message box.
void DrawLastMessage() {
  const platform::SetupPopupService &popup = platform::SetupPopupInstance();
  if (popup.Count == 0 || popup.Count > platform::SetupPopupService::kMaxRecords) return;
  const platform::PopupRecord &r = popup.Records[popup.Count - 1];
  BoxTop(Narrow(r.Title));
  for (size_t i = 0; i < r.LineCount && i < platform::PopupRecord::kMaxLines; ++i)
    std::printf("    | %s\n", Narrow(r.Lines[i]).c_str());
  for (size_t i = 0; i < r.ButtonCount && i < platform::PopupRecord::kMaxButtons; ++i)
    std::printf("    | < %s >\n", Narrow(r.Buttons[i]).c_str());
  BoxBottom();
}

// State the simulated devices keep across power cycles: the camera's flash, the NV store
// and the companion device's firmware version.
struct Machine {
  std::shared_ptr<sim::NvStore> nv;
  std::vector<uint8_t> cameraFlash = camera::testing::PlainImage(kCameraImageSize, kCameraShipped);
  uint32_t companionVersion = kCompanionShipped;
};

struct ProgressBar {
  sim::board::Laptop *laptop;
  std::string device;
  std::string versions;
  int lastPercent = -1;
};

// The service's progress reports drawn as a bar; the device name is string 2 of the
// package list the report names, in English.
void DrawProgress(const platform::FwProgressReport &report, VOID *context) {
  ProgressBar &bar = *static_cast<ProgressBar *>(context);
  std::string versions = Narrow(report.CurrentVersionText) + " -> " + Narrow(report.NewVersionText);
  if (bar.device.empty() || versions != bar.versions) {
    if (bar.lastPercent >= 0) std::printf("\n");
    sim::HiiDatabase *hii = bar.laptop->platform().Get<sim::HiiDatabase>();
    std::string name = "?";
    for (EFI_HII_HANDLE h : hii ? hii->Handles() : std::vector<EFI_HII_HANDLE>{}) {
      std::vector<uint8_t> list = hii->Export(h);
      if (list.size() < 16 || std::memcmp(list.data(), &report.PackageListGuid, 16) != 0) continue;
      CHAR16 text[128];
      UINTN size = sizeof text;
      if (hii->GetString("en-US", h, report.NameStringId, text, &size, nullptr) == EFI_SUCCESS) name = Narrow(text);
    }
    bar.device = name;
    bar.versions = versions;
    bar.lastPercent = -1;
  }
  if (report.Percent == bar.lastPercent) return;
  // On a terminal the bar redraws in place; into a file or pipe it is written every 10%.
  static const bool terminal = isatty(STDOUT_FILENO);
  if (!terminal && bar.lastPercent >= 0 && report.Percent / 10 == bar.lastPercent / 10 && report.Percent != 100) return;
  bar.lastPercent = report.Percent;
  int filled = report.Percent * 40 / 100;
  std::printf("%s  %-28s %-11s [%s%s] %3u%%", terminal ? "\r" : (filled || report.Percent ? "\n" : ""),
              bar.device.c_str(), bar.versions.c_str(), std::string(filled, '#').c_str(),
              std::string(40 - filled, '.').c_str(), report.Percent);
  std::fflush(stdout);
}

template <class T>
T *Service(sim::Platform &p, const EFI_GUID &guid) {
  auto handles = p.protocols().HandlesWith(guid);
  return handles.empty() ? nullptr : static_cast<T *>(p.protocols().InterfaceOn(handles[0], guid));
}

std::string Bytes(const std::optional<sim::Variable> &v) {
  if (!v) return "absent";
  std::string out = std::to_string(v->data.size()) + " bytes:";
  for (uint8_t b : v->data) out += " " + std::to_string(b);
  return out;
}

// The setup driver's start: what it published and the flag variables the forms test.
void StartSetup(sim::board::Laptop &laptop) {
  laptop.InstallSystemInformation();
  laptop.InstallSetupServices();
  // What the form browser needs around the driver: routing, the browser, the registry of
  // question handlers and the pop-up service.
  sim::ConfigRouting::Install(laptop.platform());
  sim::FormBrowser::Install(laptop.platform());
  platform::InstallQuestionRegistry(laptop.platform().BootServices());
  platform::InstallSetupPopup(laptop.platform().BootServices());
  EFI_STATUS s = laptop.LoadSetupDriver();
  sim::Platform &p = laptop.platform();
  // The defaults and exit actions' services (they use the tables the drivers bound).
  platform::ResetDefaultsService();
  platform::InstallDefaultsService();
  platform::ResetExitPolicy();
  platform::InstallExitPolicy();
  // The password service reads its credential store from the non-volatile variables, so
  // a password set in one boot is there in the next; its dialog draws every prompt.
  BindSystemTable(p.SystemTable());
  platform::InstallPasswordService();
  platform::InstallPasswordDialog();
  platform::PasswordDialogInstance().OnPrompt = DrawPasswordPrompt;
  platform::InstallPasswordChangeNotify();
  std::printf("  ZvSetup entry point: %s\n", s == EFI_SUCCESS ? "EFI_SUCCESS" : "failed");
  auto *formSets = Service<SETUP_FORM_SET_LOCATOR_PROTOCOL>(p, SetupFormSetLocatorProtocolGuid);
  auto *strings = Service<SETUP_STRING_LOCATOR_PROTOCOL>(p, SetupStringLocatorProtocolGuid);
  sim::HiiDatabase *hii = p.Get<sim::HiiDatabase>();
  std::printf("  HII database: %zu package lists; lookup services %s\n", hii ? hii->ListCount() : 0,
              formSets && strings ? "installed" : "missing");
  EFI_HII_HANDLE h = nullptr;
  EFI_STRING_ID id = 0;
  if (strings && hii && strings->LocateSetupString(8, &h, &id) == EFI_SUCCESS) {
    CHAR16 text[256];
    UINTN size = sizeof text;
    bool main = formSets && formSets->GetFormSetHiiHandle(&setup::MainFormSetGuid) == h;
    if (hii->GetString("en-US", h, id, text, &size, nullptr) == EFI_SUCCESS)
      std::printf("  setup item 8: string %u of the %s form set, \"%s\" in English\n", id, main ? "\"Main\"" : "?",
                  Narrow(text).c_str());
  }
  std::printf("  \"PlatformSupport\" at start: %s\n", Bytes(p.variables().Find(u"PlatformSupport", SetupVariableGuid)).c_str());
  std::printf("  \"SecurityMemFlags\": %s\n", Bytes(p.variables().Find(u"SecurityMemFlags", SetupVariableGuid)).c_str());
  laptop.InstallSystemInfoReady();
  // The system-information filler has run: a few of the "Main" lines it filled.
  static const struct {
    UINT32 item;
    const char *prompt;
  } lines[] = {{3, "Product Name"}, {1, "System BIOS"}, {44, "Processor Type"}, {42, "Cache Size (L1/L2/L3)"},
               {14, "Memory Size"}, {69, "Memory slot 1"}, {39, "Installation Date of Current BIOS"}};
  for (const auto &line : lines) {
    CHAR16 text[256];
    UINTN size = sizeof text;
    if (strings && hii && strings->LocateSetupString(line.item, &h, &id) == EFI_SUCCESS &&
        hii->GetString("en-US", h, id, text, &size, nullptr) == EFI_SUCCESS)
      std::printf("  Main: %s: \"%s\"\n", line.prompt, Narrow(text).c_str());
  }
}

// Setup questions shown in the session: "Startup Delay (sec.)" on the "Boot Options" form.
constexpr EFI_QUESTION_ID kStartupDelay = 14;
constexpr EFI_FORM_ID kBootOptionsForm = 2;

// Each screen indented under its boot, as the browser draws it.
void Draw(const std::string &screen) {
  size_t at = 0;
  while (at < screen.size()) {
    size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    std::printf("    %s\n", screen.substr(at, end - at).c_str());
    at = end + 1;
  }
  std::printf("\n");
}

EFI_HII_HANDLE FormSetHandle(sim::Platform &p, const EFI_GUID &guid) {
  auto *formSets = Service<SETUP_FORM_SET_LOCATOR_PROTOCOL>(p, SetupFormSetLocatorProtocolGuid);
  return formSets ? formSets->GetFormSetHiiHandle(&guid) : nullptr;
}

void Fail(int boot, const std::string &what);

// A person in setup: "Main", then "Advanced" and its boot options, one setting changed
// and saved.
void SetupSession(int boot, sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  sim::FormBrowser *browser = p.Get<sim::FormBrowser>();
  std::printf("  setup session (the form browser draws each page it opens):\n\n");
  sim::FormSession &main = browser->Open(FormSetHandle(p, setup::MainFormSetGuid));
  Draw(main.Screen());
  main.Exit();
  sim::FormSession &advanced = browser->Open(FormSetHandle(p, setup::AdvancedFormSetGuid));
  Draw(advanced.Screen());
  advanced.GoTo(kBootOptionsForm);
  Draw(advanced.Screen());
  advanced.Set(kStartupDelay, 2).Save();
  std::printf("    > \"Startup Delay (sec.)\" set to 10 and saved: %s; stores written: ",
              advanced.Status() == EFI_SUCCESS ? "EFI_SUCCESS" : "failed");
  for (const std::u16string &name : advanced.Routed()) std::printf("\"%s\" ", Narrow(name.c_str()).c_str());
  std::printf("\n");
  advanced.Exit();
  auto stored = p.variables().Find(u"ZV_BootOptions", SetupVariableGuid);
  std::printf("  \"ZV_BootOptions\" now %s (non-volatile: %s)\n", Bytes(stored).c_str(),
              stored && (stored->attributes & EFI_VARIABLE_NON_VOLATILE) ? "yes" : "no");
  if (advanced.Status() != EFI_SUCCESS || !stored || !(stored->attributes & EFI_VARIABLE_NON_VOLATILE) ||
      stored->data.size() < 4 || stored->data[3] != 2)
    Fail(boot, "\"Startup Delay (sec.)\" was not saved in \"ZV_BootOptions\"");
}

// After the reboot: the same page again, read from the variable the session wrote.
void ShowKeptSetting(int boot, sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  sim::FormSession &advanced = p.Get<sim::FormBrowser>()->Open(FormSetHandle(p, setup::AdvancedFormSetGuid));
  advanced.GoTo(kBootOptionsForm);
  std::printf("  setup after the reboot:\n\n");
  Draw(advanced.Screen());
  auto delay = advanced.Value(kStartupDelay);
  std::printf("    > \"Startup Delay (sec.)\" kept: %s\n", delay && *delay == 2 ? "10" : "no");
  if (!delay || *delay != 2) Fail(boot, "\"Startup Delay (sec.)\" was not kept across the reboot");
  advanced.Exit();
}

// The administrator password's questions on the "Security" form set's "Password Settings".
constexpr EFI_QUESTION_ID kCreateAdminPassword = 0x2027, kChangeAdminPassword = 0x2015;
constexpr EFI_FORM_ID kPasswordSettingsForm = 1;
// What the user types; never printed (the dialog shows one '*' per character).
const char16_t *const kAdminPassword = u"Zv#Admin-2026";
const char16_t *const kWrongPassword = u"Zv#Admin";
const char16_t *const kNewAdminPassword = u"Zv#Admin-2027";

// The platform's part at setup entry, as the firmware harness's "password-flags" step plays
// it: byte 0 of "SetupMiscMemFlags" opens the questions it locks, bytes 1 and 2 say
// whether an administrator and a power-on password are set (from its password service).
void PlatformPasswordFlags(sim::Platform &p) {
  auto flags = p.variables().Find(u"SetupMiscMemFlags", SetupVariableGuid);
  std::vector<uint8_t> misc = flags ? flags->data : std::vector<uint8_t>(6, 0);
  misc[0] = 1;
  misc[1] = platform::FindCredential(u"AdminPW") != nullptr;
  misc[2] = platform::FindCredential(u"PowerOnPW") != nullptr;
  p.variables().Put(u"SetupMiscMemFlags", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    misc);
  std::printf("\n  setup: \"Security\" (the platform writes \"SetupMiscMemFlags\" byte 0 = 1: questions opened; byte 1 = "
              "%u: %s)\n\n",
              misc[1], misc[1] ? "an administrator password is set" : "no administrator password");
}

// Whether a copy of a typed password (UCS-2 or ASCII) is left in the variables or the pool.
bool PasswordLeft(sim::Platform &p) {
  for (const char16_t *pw : {kAdminPassword, kWrongPassword, kNewAdminPassword}) {
    std::u16string wide(pw);
    std::string ascii(wide.begin(), wide.end());
    const uint8_t *w = reinterpret_cast<const uint8_t *>(wide.data());
    auto in = [&](const uint8_t *b, size_t n) {
      return std::search(b, b + n, w, w + wide.size() * 2) != b + n ||
             std::search(b, b + n, ascii.begin(), ascii.end()) != b + n;
    };
    if (p.memory().FreedContains(w, wide.size() * 2) || p.memory().FreedContains(ascii.data(), ascii.size())) return true;
    for (const sim::Allocation &a : p.memory().Outstanding())
      if (in(static_cast<const uint8_t *>(a.address), a.size)) return true;
    for (const sim::Variable &v : p.variables().All())
      if (in(v.data.data(), v.data.size())) return true;
  }
  return false;
}

void CheckNoPasswordLeft(int boot, sim::Platform &p) {
  bool left = PasswordLeft(p);
  std::printf("    > a copy of a typed password left in the variables or in pool memory: %s\n", left ? "yes" : "none");
  if (left) Fail(boot, "a typed password was left in the variables or in pool memory");
}

// A person in "Security": the administrator password created; the password dialog asks
// for it twice.
void SetAdministratorPassword(int boot, sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  PlatformPasswordFlags(p);
  sim::FormSession &security = p.Get<sim::FormBrowser>()->Open(FormSetHandle(p, setup::SecurityFormSetGuid));
  security.GoTo(kPasswordSettingsForm);
  Draw(security.Screen());
  platform::ScriptPasswordEntry(reinterpret_cast<const CHAR16 *>(kAdminPassword));
  platform::ScriptPasswordEntry(reinterpret_cast<const CHAR16 *>(kAdminPassword));
  std::printf("    > \"Create BIOS Administrator Password\" chosen; the password dialog, and what the user types:\n");
  security.Select(kCreateAdminPassword);
  security.Exit();
  auto store = p.variables().Find(platform::kCredentialStoreVariable, platform::CredentialStoreVariableGuid);
  bool set = platform::CredentialMatches(u"AdminPW", reinterpret_cast<const CHAR16 *>(kAdminPassword)) &&
             platform::ScriptedEntriesLeft() == 0 && store && (store->attributes & EFI_VARIABLE_NON_VOLATILE);
  std::printf("    > %s\n", set ? "set: the password service keeps it as a salted hash in the non-volatile variable "
                                  "\"ZvCredentialStore\""
                                : "not set");
  if (!set) Fail(boot, "the administrator password was not set");
  CheckNoPasswordLeft(boot, p);
}

// After the reboot: "Change BIOS Administrator Password" asks for the password set in the
// last boot; a wrong one is refused, the right one accepted and a new one set.
void AskForAdministratorPassword(int boot, sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  PlatformPasswordFlags(p);
  sim::FormSession &security = p.Get<sim::FormBrowser>()->Open(FormSetHandle(p, setup::SecurityFormSetGuid));
  security.GoTo(kPasswordSettingsForm);
  bool offered = !security.Hidden(kChangeAdminPassword) && !security.Grayed(kChangeAdminPassword) &&
                 security.Hidden(kCreateAdminPassword);
  std::printf("    Security / Password Settings: %s\n",
              offered ? "\"Change BIOS Administrator Password\" in the place of \"Create ...\"" : "no change question");
  if (!offered) Fail(boot, "\"Change BIOS Administrator Password\" is not offered");
  const platform::PasswordDialog &dialog = platform::PasswordDialogInstance();
  const platform::SetupPopupService &popup = platform::SetupPopupInstance();

  size_t prompts = dialog.PromptCount, messages = popup.Count;
  platform::ScriptPasswordEntry(reinterpret_cast<const CHAR16 *>(kWrongPassword));
  std::printf("    > \"Change BIOS Administrator Password\" chosen; the old password asked for, a wrong one typed:\n");
  security.Select(kChangeAdminPassword);
  DrawLastMessage();
  bool refused = dialog.PromptCount == prompts + 1 && popup.Count == messages + 1 &&
                 popup.Count <= platform::SetupPopupService::kMaxRecords &&
                 std::u16string(popup.Records[popup.Count - 1].Lines[0]) == u"Invalid Password" &&
                 platform::CredentialMatches(u"AdminPW", reinterpret_cast<const CHAR16 *>(kAdminPassword));
  std::printf("    > %s\n", refused ? "refused: the password is unchanged" : "not refused");
  if (!refused) Fail(boot, "a wrong administrator password was not refused");

  prompts = dialog.PromptCount;
  messages = popup.Count;
  for (const char16_t *typed : {kAdminPassword, kNewAdminPassword, kNewAdminPassword})
    platform::ScriptPasswordEntry(reinterpret_cast<const CHAR16 *>(typed));
  std::printf("    > chosen again: the right password, then a new one twice:\n");
  security.Select(kChangeAdminPassword);
  security.Exit();
  bool accepted = dialog.PromptCount == prompts + 3 && popup.Count == messages && platform::ScriptedEntriesLeft() == 0 &&
                  platform::CredentialMatches(u"AdminPW", reinterpret_cast<const CHAR16 *>(kNewAdminPassword));
  std::printf("    > %s\n", accepted ? "accepted: the new password replaces it in \"ZvCredentialStore\""
                                       : "not accepted");
  if (!accepted) Fail(boot, "the right administrator password was not accepted");
  CheckNoPasswordLeft(boot, p);
}

// "Main" questions and forms of the second session.
constexpr EFI_QUESTION_ID kAssetTag = 8192, kApplyFactoryDefaults = 4101, kNativeFwUpdate = 19;
constexpr EFI_FORM_ID kSystemIdsForm = 8, kApplyFactoryDefaultsForm = 5;

// The text editor's pop-up as the platform draws it: its lines, then the entry field.
void DrawEditor(const platform::DialogRecord &d, const char16_t *typed) {
  std::printf("    +--------------------------------------------------------------------------\n");
  for (size_t i = 0; i < d.LineCount && i < platform::DialogRecord::kMaxLines; ++i)
    std::printf("    | %s\n", Narrow(d.Lines[i]).c_str());
  std::printf("    | [%s]   (at most %u characters)\n", Narrow(reinterpret_cast<const CHAR16 *>(typed)).c_str(),
              d.MaxLength);
  std::printf("    +--------------------------------------------------------------------------\n");
}

std::string AssetTag(sim::Platform &p) {
  auto tags = p.variables().Find(u"ZV_TAGS", SetupVariableGuid);
  std::u16string text;
  for (size_t i = 0; tags && 2 * i + 1 < 162 && 2 * i + 1 < tags->data.size(); ++i) {
    char16_t c = static_cast<char16_t>(tags->data[2 * i] | tags->data[2 * i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return Narrow(reinterpret_cast<const CHAR16 *>(text.c_str()));
}

// A person in "Main": the asset tag edited and saved, then the factory defaults applied,
// which ends the boot in a cold reset.
void AssetTagAndFactoryDefaults(int boot, sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  // The machine's identification questions are open: the platform wrote byte 0 of
  // "SetupMiscMemFlags" before the password session of this boot.
  sim::FormSession &main = p.Get<sim::FormBrowser>()->Open(FormSetHandle(p, setup::MainFormSetGuid));
  main.GoTo(kSystemIdsForm);
  std::printf("\n  setup: \"Main\" > \"System IDs\" (opened by the same \"SetupMiscMemFlags\" byte 0)\n\n");
  Draw(main.Screen());
  const char16_t *typed = u"ZV-ASSET-0042";
  platform::ScriptDialogEntry(reinterpret_cast<const CHAR16 *>(typed));
  main.Select(kAssetTag);
  std::printf("    > \"Asset Tracking Number\" chosen; the editor pop-up, and what the user types:\n");
  const platform::SetupPopupService &popup = platform::SetupPopupInstance();
  if (popup.DialogCount > 0) DrawEditor(popup.Dialogs[popup.DialogCount - 1], typed);
  main.Save();
  std::printf("    > saved: %s; \"ZV_TAGS\" asset tag now \"%s\"\n", main.Status() == EFI_SUCCESS ? "EFI_SUCCESS" : "failed",
              AssetTag(p).c_str());
  if (main.Status() != EFI_SUCCESS || AssetTag(p) != "ZV-ASSET-0042") Fail(boot, "the asset tag was not saved");

  for (const auto &f : main.FormSet().forms)
    for (const auto &q : f.items)
      if (q.kind == formsdump::Item::Question && q.id == kNativeFwUpdate) main.GoTo(f.id);
  main.Set(kNativeFwUpdate, 0).Save();
  std::printf("    > \"Native OS Firmware Update Service\" (factory default: on) turned off and saved: %s\n",
              main.Status() == EFI_SUCCESS ? "EFI_SUCCESS" : "failed");
  if (main.Status() != EFI_SUCCESS) Fail(boot, "\"Native OS Firmware Update Service\" was not saved");

  main.GoTo(kApplyFactoryDefaultsForm);
  std::printf("\n");
  Draw(main.Screen());
  std::optional<sim::ResetRecord> reset = sim::CatchReset([&] { main.Select(kApplyFactoryDefaults); });
  const platform::DefaultsService &d = platform::DefaultsServiceInstance();
  std::printf("    > \"Yes\": factory defaults applied (%zu stores written), then %s\n", static_cast<size_t>(d.StoresWritten),
              reset ? (reset->type == EfiResetCold ? "ResetSystem(EfiResetCold): the laptop restarts" : "a reset")
                    : "no reset");
  auto options = p.variables().Find(u"ZV_BootOptions", SetupVariableGuid);
  auto fw = p.variables().Find(u"ZV_FwUpdate", SetupVariableGuid);
  std::printf("  kept for the next boot: \"Native OS Firmware Update Service\" %s; \"Startup Delay (sec.)\" %s (no "
              "factory default); asset tag \"%s\" (none either)\n",
              fw && !fw->data.empty() && fw->data[0] == 1 ? "on again" : "still off",
              options && options->data.size() > 3 && options->data[3] == 2 ? "still 10" : "changed", AssetTag(p).c_str());
  if (!reset || reset->type != EfiResetCold) Fail(boot, "applying the factory defaults did not end in a cold reset");
  if (!fw || fw->data.empty() || fw->data[0] != 1)
    Fail(boot, "the factory defaults did not turn \"Native OS Firmware Update Service\" on again");
}

const sim::RsaKey &SigningKey() {
  static const sim::RsaKey key = *sim::RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa2048.pem");
  return key;
}

// What went wrong in a boot, printed at the end; the demo then exits 1.
std::vector<std::string> failures;

void Fail(int boot, const std::string &what) {
  failures.push_back("boot " + std::to_string(boot) + ": " + what);
  std::fflush(stdout);  // in order with the boot's lines when both go to one file
  std::fprintf(stderr, "  FAILED: %s\n", what.c_str());
}

void Boot(int number, Machine &m, bool deliverUpdate) {
  sim::board::Laptop laptop(m.nv);
  laptop.InstallHiiDatabase();
  laptop.InstallCryptoService();
  laptop.AddSigningKey(SigningKey());
  laptop.InstallPcd();
  laptop.AddCompanionUpdater(m.companionVersion);
  if (number == 1) laptop.SetCameraEnabled(true);  // setup's default: the camera takes part
  laptop.usb().AddKeyboard(1);
  platform::CameraModelConfig config;
  platform::DefaultCameraConfig(&config);
  config.Kind = 'k';
  config.Identity = {kCameraShipped.vid, kCameraShipped.pid, kCameraShipped.version};
  config.RestartDelayMicroseconds = 300000;
  platform::CameraModel &cam = laptop.AddCameraWithFirmware(config, m.cameraFlash, kFlashSize);
  laptop.usb().AddStorage(2);

  auto record = laptop.CameraRecord();
  std::printf("boot %d\n", number);
  std::printf("  camera on USB port 3 reports release %s; \"Camera\" record %s\n", Hex(cam.Identity.BcdDevice).c_str(),
              record ? Hex(*record).c_str() : "absent");
  EFI_STATUS s = laptop.LoadDriver();
  std::printf("  CamCtlrFwUpdate entry point: %s\n", s == EFI_SUCCESS ? "EFI_SUCCESS" : "failed");
  if (s != EFI_SUCCESS) Fail(number, "the driver's entry point failed (status " + StatusHex(s) + ")");
  laptop.InstallEcReady();
  laptop.InstallUpdateService();
  laptop.InstallScanTrigger();
  StartSetup(laptop);
  // Late in DXE the platform finds the USB stick bootable; setup learns it at the end of DXE.
  platform::CapabilityServiceInstance().Board.Record[platform::kCapabilityUsbStorageBoot] = 1;
  laptop.platform().SignalEndOfDxe();
  std::printf("  \"PlatformSupport\" after end of DXE: byte 31 (USB storage boot) = %u, byte 36 (CD-ROM boot) = %u\n",
              laptop.platform().variables().Find(u"PlatformSupport", SetupVariableGuid)->data.at(31),
              laptop.platform().variables().Find(u"PlatformSupport", SetupVariableGuid)->data.at(36));
  const platform::FwUpdateService &service = laptop.service();
  for (size_t i = 0; i < service.RegistrationCount; ++i)
    std::printf("  update service: \"%s\" registered under version %s\n", service.Registrations[i].Name,
                Hex(service.Registrations[i].Version).c_str());
  if (service.RegistrationCount == 0) {
    std::printf("  update service: nothing registered\n");
    Fail(number, "the camera was not registered with the update service");
  }
  auto after = laptop.CameraRecord();
  if (after != record)
    std::printf("  \"Camera\" record written: %s\n", after ? Hex(*after).c_str() : "absent");
  else if (after)
    std::printf("  \"Camera\" record kept (it holds the release the first-boot scan saw)\n");

  if (deliverUpdate) {
    std::vector<uint8_t> image =
        camera::testing::CapsuleBuilder()
            .SignWith(SigningKey())
            .Camera(camera::testing::PlainImage(kCameraImageSize, kCameraUpdate))
            .Companion(platform::testing::MakeCompanionImage(kCompanionUpdate, platform::testing::CompanionPayload(4096)),
                       kCompanionUpdate)
            .Build();
    std::printf("  update image: %zu bytes, signed head, camera sub-image %s, companion sub-image %s\n", image.size(),
                Hex(kCameraUpdate.version).c_str(), Hex(kCompanionUpdate).c_str());
    ProgressBar bar{&laptop, "", "", -1};
    laptop.service().Observer = DrawProgress;
    laptop.service().ObserverContext = &bar;
    uint64_t start = laptop.platform().clock().Now();
    EFI_STATUS handled = platform::DeliverUpdateImage(&camera::CameraFwClassGuid, image.data());
    uint64_t took = laptop.platform().clock().Now() - start;
    laptop.service().Observer = nullptr;
    std::printf("\n  handler returned %s after %.1f s of simulated time\n", handled == EFI_SUCCESS ? "EFI_SUCCESS" : "an error",
                took / 1e6);
    if (handled != EFI_SUCCESS) Fail(number, "the update handler returned an error");
    for (size_t i = 0; i < service.AttemptCount; ++i) {
      const platform::FwAttemptRecord &a = service.Attempts[i];
      std::printf("  attempt record: version %s, status %u (%s), installed %s\n", Hex(a.AttemptedVersion).c_str(),
                  a.Status, a.Status ? "started" : "succeeded", Hex(a.InstalledVersion).c_str());
    }
  }
  std::printf("  companion device reports version %s\n", Hex(platform::CompanionUpdater().Descriptor.Version).c_str());
  if (number == 3) {  // after the update: both devices run the update's firmware
    if (cam.Identity.BcdDevice != kCameraUpdate.version)
      Fail(number, "the camera reports " + Hex(cam.Identity.BcdDevice) + ", not the update's " + Hex(kCameraUpdate.version));
    if (platform::CompanionUpdater().Descriptor.Version != kCompanionUpdate)
      Fail(number, "the companion device reports " + Hex(platform::CompanionUpdater().Descriptor.Version) +
                       ", not the update's " + Hex(kCompanionUpdate));
  }
  if (deliverUpdate) {
    SetupSession(number, laptop);
    SetAdministratorPassword(number, laptop);
  }
  if (number == 3) {
    ShowKeptSetting(number, laptop);
    AskForAdministratorPassword(number, laptop);
    AssetTagAndFactoryDefaults(number, laptop);
  }
  std::printf("  simulated boot time: %.3f s\n\n", laptop.platform().clock().Now() / 1e6);

  m.cameraFlash = laptop.usb().CameraFlash();
  m.companionVersion = platform::CompanionUpdater().Descriptor.Version;
  m.nv = laptop.nv();
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : "demo-variables.txt";
  std::filesystem::remove(path);
  Machine machine;
  machine.nv = std::make_shared<sim::NvStore>(path);
  std::printf("simulated laptop: camera controller (kind 'k') with firmware %s, companion device %s\n",
              Hex(kCameraShipped.version).c_str(), Hex(kCompanionShipped).c_str());
  std::printf("non-volatile variables kept in %s\n\n", path.c_str());
  Boot(1, machine, false);
  Boot(2, machine, true);
  Boot(3, machine, false);
  if (!failures.empty()) {
    std::fflush(stdout);
    for (const std::string &f : failures) std::fprintf(stderr, "demo: FAILED %s\n", f.c_str());
    return 1;
  }
  return 0;
}
