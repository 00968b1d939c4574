// The main job on the simulated laptop. Three boots with the non-volatile variables kept
// in a file: the first finds the camera and records its release; the second registers it
// from the record, and the platform's update service hands over a signed update image
// with a camera and a companion sub-image, written with a progress bar per device, and a
// setup session through the form browser changes and saves a setting; the third shows
// what the camera and the companion now run, and the setting kept.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/flash/testing/update_images.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/companion_updater/testing/companion_image.h"
#include "sim/board/laptop.h"
#include "common/setup_variables.h"
#include "platform/question_registry/question_registry.h"
#include "platform/setup_platform/capability_service.h"
#include "platform/setup_popup/setup_popup.h"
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

// A person in setup: "Main", then "Advanced" and its boot options, one setting changed
// and saved.
void SetupSession(sim::board::Laptop &laptop) {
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
  std::printf("  \"ZV_BootOptions\" now %s (non-volatile: %s)\n\n", Bytes(stored).c_str(),
              stored && (stored->attributes & EFI_VARIABLE_NON_VOLATILE) ? "yes" : "no");
}

// After the reboot: the same page again, read from the variable the session wrote.
void ShowKeptSetting(sim::board::Laptop &laptop) {
  sim::Platform &p = laptop.platform();
  sim::FormSession &advanced = p.Get<sim::FormBrowser>()->Open(FormSetHandle(p, setup::AdvancedFormSetGuid));
  advanced.GoTo(kBootOptionsForm);
  std::printf("  setup after the reboot:\n\n");
  Draw(advanced.Screen());
  auto delay = advanced.Value(kStartupDelay);
  std::printf("    > \"Startup Delay (sec.)\" kept: %s\n", delay && *delay == 2 ? "10" : "no");
  advanced.Exit();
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
  if (deliverUpdate) SetupSession(laptop);
  if (number == 3) ShowKeptSetting(laptop);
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
