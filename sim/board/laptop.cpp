#include "sim/board/laptop.h"

#include <cstring>

#include "common/setup_variables.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/pcd/pcd_service.h"
#include "platform/setup_platform/security_mode_service.h"
#include "platform/setup_platform/startup_signals.h"
#include "sim/board/setup_platform.h"
#include "sim/board/laptop_system_info.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/platform/fw_update_service.h"
#include "uefi/platform/system_info_ready.h"
#include "sim/crypto/platform_crypto.h"

extern "C" EFI_STATUS EFIAPI CamCtlrFwUpdateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace sim::board {

namespace {

// Mapped once at 0x62 and once at 0x66, with both instances working on the same controller model.
// Port 0x66 carries status and commands, the other data. The reference stays valid because Laptop
// holds the model in ec_.
class EcPorts : public sim::PortDevice {
 public:
  explicit EcPorts(platform::EmbeddedController &ec) : ec_(ec) {}
  uint32_t Read(uint16_t port, unsigned) override {
    return port == 0x66 ? platform::EcReadStatus(&ec_) : platform::EcReadData(&ec_);
  }
  void Write(uint16_t port, unsigned, uint32_t value) override {
    if (port == 0x66)
      platform::EcWriteCommand(&ec_, (UINT8)value);
    else
      platform::EcWriteData(&ec_, (UINT8)value);
  }

 private:
  platform::EmbeddedController &ec_;
};

class PmTimerPort : public sim::PortDevice {
 public:
  explicit PmTimerPort(platform::PmTimer &t) : t_(t) {}
  // The port offset and width are ignored, so a read at any of the mapped ports returns the value
  // from the timer model.
  uint32_t Read(uint16_t, unsigned) override { return platform::PmTimerRead(&t_); }
  void Write(uint16_t, unsigned, uint32_t) override {}

 private:
  platform::PmTimer &t_;
};

// The context is the Platform given to PmTimerInit, so the timer follows the simulated clock and
// not the host's.
UINT64 ClockNow(VOID *context) { return static_cast<sim::Platform *>(context)->clock().Now(); }
VOID ClockAdvance(VOID *context, UINT64 us) { static_cast<sim::Platform *>(context)->clock().Advance(us); }

// An interface-less protocol needs some non-null address only when the installer wants
// one; platform triggers install NULL, as the driver's own markers do.
EFI_HANDLE InstallMarker(sim::Platform &p, const EFI_GUID &guid) { return p.InstallProtocol(guid, nullptr); }

}  // namespace

Laptop::Laptop(std::shared_ptr<sim::NvStore> nv) {
  sim::PlatformOptions options;
  options.nv = std::move(nv);
  platform_ = std::make_unique<sim::Platform>(options);
  // The update service outlives any one laptop; resetting it here and in the destructor keeps one
  // test's state out of the next.
  platform::ResetFwUpdateService();

  ec_ = std::make_shared<platform::EmbeddedController>();
  platform::EcInit(ec_.get());
  platform_->ports().Map(0x62, 1, std::make_shared<EcPorts>(*ec_));
  platform_->ports().Map(0x66, 1, std::make_shared<EcPorts>(*ec_));

  pmTimer_ = std::make_shared<platform::PmTimer>();
  platform::PmTimerInit(pmTimer_.get(), platform::TimeSource{ClockNow, ClockAdvance, platform_.get()});
  pmTimer_->ReadCostMicroseconds = 0;  // the port bus already charges each access
  // Covers ports 0x1808 to 0x180B.
  platform_->ports().Map(0x1808, 4, std::make_shared<PmTimerPort>(*pmTimer_));

  platform_->fv().AddImage(CamCtlrFwUpdateFileGuid, "CamCtlrFwUpdate", CamCtlrFwUpdateEntry);
  platform_->fv().AddImage(ZvSetupFileGuid, "ZvSetup", ZvSetupEntry);
  // The platform owns the bus; usb_ is only a borrowed pointer and must not be used after
  // platform_ is reset.
  usb_ = &platform_->Attach(std::make_unique<sim::UsbBus>(*platform_));
}

platform::CameraModel &Laptop::AddCameraWithFirmware(const platform::CameraModelConfig &Config,
                                                     const std::vector<uint8_t> &Flash, uint32_t FlashSize,
                                                     const platform::CameraFirmwareConfig &Firmware,
                                                     const std::vector<std::pair<uint16_t, uint8_t>> &Registers) {
  platform::CameraModel &model = usb_->AddCamera(Config, FlashSize);
  for (auto [reg, value] : Registers) model.Registers[reg] = value;
  std::vector<uint8_t> &flash = usb_->CameraFlash(cameras_++);
  std::copy(Flash.begin(), Flash.begin() + (ptrdiff_t)std::min<size_t>(Flash.size(), flash.size()), flash.begin());
  firmware_.push_back(std::make_unique<platform::CameraFirmware>());
  platform::CameraFirmware &fw = *firmware_.back();
  fw.Install(&model, Firmware);
  platform::CameraIdentity booted = model.Identity;
  if (fw.BootIdentity(&booted)) model.Identity = booted;
  return model;
}

sim::HiiDatabase &Laptop::InstallHiiDatabase() { return sim::HiiDatabase::Install(*platform_); }
sim::CryptoService &Laptop::InstallCryptoService() { return sim::InstallCryptoService(*platform_); }
void Laptop::AddSigningKey(const sim::RsaKey &Key) { sim::AddSigningKeyFile(platform_->fv(), Key); }

void Laptop::AddCompanionUpdater(uint32_t InitialVersion) {
  platform::ResetCompanionUpdater(InitialVersion);
  platform_->fv().AddImage(CompanionUpdaterFileGuid, "CompanionUpdater", CompanionUpdaterEntry);
}

void Laptop::InstallSystemInformation() { InstallLaptopSystemInfo(*platform_); }

EFI_STATUS Laptop::InstallPcd() {
  platform::ResetPcdService();
  return platform::InstallPcdService(platform_->BootServices());
}

platform::CameraModel &Laptop::AddBuiltInCamera(uint16_t bcdDevice, char kind, uint8_t port) {
  platform::CameraModelConfig config;
  platform::DefaultCameraConfig(&config);
  config.Identity.BcdDevice = bcdDevice;
  config.Kind = kind;
  config.Port = port;
  ++cameras_;
  return usb_->AddCamera(config);
}

Laptop::~Laptop() {
  // Members are destroyed in reverse order of declaration, so without this explicit reset
  // firmware_ would be gone before the platform.
  platform_.reset();  // the bus and its cameras go before the firmware models they call
  platform::ResetFwUpdateService();
}

EFI_STATUS Laptop::LoadDriver() { return platform_->LoadDriver(CamCtlrFwUpdateFileGuid); }
EFI_STATUS Laptop::LoadSetupDriver() {
  CreateSetupVariableDefaults(*platform_);
  return platform_->LoadDriver(ZvSetupFileGuid);
}

// The capability and security services are reset to their new contents before being installed, so
// a driver notified by the installation finds the right values.
void Laptop::InstallSetupServices(BOOLEAN securityMode) {
  platform::ResetCapabilityService(LaptopCapabilities());
  platform::InstallCapabilityService(platform_->BootServices());
  platform::ResetSecurityModeService(securityMode);
  platform::InstallSecurityModeService(platform_->BootServices());
  platform::InstallStartupService(platform_->BootServices());
}

EFI_HANDLE Laptop::InstallSystemInfoReady() { return InstallMarker(*platform_, SystemInfoReadyProtocolGuid); }

EFI_HANDLE Laptop::InstallUpdateService() {
  platform::FwUpdateService &s = service();
  // Clears a handle left in the shared service object; the protocol then goes onto a handle of
  // this platform, which is returned.
  s.Handle = nullptr;
  return platform_->InstallProtocol(PlatformFwUpdateProtocolGuid, &s.Protocol);
}

EFI_HANDLE Laptop::InstallScanTrigger() { return InstallMarker(*platform_, ScanReadyProtocolGuid); }
EFI_HANDLE Laptop::InstallEcReady() { return InstallMarker(*platform_, EcAccessReadyProtocolGuid); }

void Laptop::SetBuiltInDevsConfig(std::vector<uint8_t> bytes) {
  // A setup setting: it keeps across boots.
  platform_->variables().Put(u"CommonBuiltInDevsConfig", SetupVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             std::move(bytes));
}

void Laptop::SetFwUpdateCmdSts(std::vector<uint8_t> bytes) {
  platform_->variables().Put(u"FwUpdateCmdSts", SetupVariableGuid,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, std::move(bytes));
}

void Laptop::SetCameraRecord(uint32_t version) {
  std::vector<uint8_t> data(12, 0);
  data[0] = 1;
  std::memcpy(&data[8], &version, 4);
  platform_->variables().Put(u"Camera", CameraVariableGuid, CAMERA_VARIABLE_ATTRIBUTES, data);
}

std::optional<uint32_t> Laptop::CameraRecord() const {
  auto v = platform_->variables().Find(u"Camera", CameraVariableGuid);
  if (!v || v->data.size() < 12) return std::nullopt;
  uint32_t version;
  std::memcpy(&version, &v->data[8], 4);
  return version;
}

}  // namespace sim::board
