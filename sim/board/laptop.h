// The simulated laptop as the drivers meet it: the camera driver in the firmware volume,
// the embedded controller and the PM timer on the port bus, the stand-in update service,
// and the setup variables the driver reads. One per test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fw_update_service/fw_update_service.h"
#include "platform/ports/embedded_controller.h"
#include "platform/ports/pm_timer.h"
#include "sim/platform.h"
#include "sim/usb/usb_bus.h"
#include "platform/camera/camera_firmware.h"
#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"
#include "sim/hii/hii_database.h"
#include "sim/board/setup_platform.h"

namespace sim::board {

inline constexpr EFI_GUID CamCtlrFwUpdateFileGuid = {
    0x7d3a4c21, 0x5e8b, 0x4f10, {0x9c, 0x2d, 0x61, 0xa4, 0x3b, 0x70, 0xe5, 0x19}};

class Laptop {
 public:
  // nv: the non-volatile variables of an earlier boot, if any.
  explicit Laptop(std::shared_ptr<sim::NvStore> nv = nullptr);
  ~Laptop();

  sim::Platform &platform() { return *platform_; }
  platform::EmbeddedController &ec() { return *ec_; }
  platform::PmTimer &pmTimer() { return *pmTimer_; }
  platform::FwUpdateService &service() { return platform::FwUpdateServiceInstance(); }
  std::shared_ptr<sim::NvStore> nv() { return platform_->variables().Store(); }
  // The laptop's USB bus, on which tests put the camera and other devices.
  sim::UsbBus &usb() { return *usb_; }
  // What update intake needs from the platform; install before LoadDriver, which looks
  // for the HII database and the crypto service at start.
  sim::HiiDatabase &InstallHiiDatabase();
  sim::CryptoService &InstallCryptoService();
  // The signing-key file in the firmware volume: the public half of Key.
  void AddSigningKey(const sim::RsaKey &Key);
  // The companion updater driver in the firmware volume, its device at InitialVersion.
  void AddCompanionUpdater(uint32_t InitialVersion);
  EFI_STATUS InstallPcd();
  // The SMBIOS table, setup-item string service, microcode register and manufacturing
  // variables the setup pages read (sim/board/laptop_system_info.h).
  void InstallSystemInformation();

  // The built-in camera as it sits on this laptop (port 3), with the given release.
  platform::CameraModel &AddBuiltInCamera(uint16_t bcdDevice, char kind = 'k', uint8_t port = 3);
  // A camera whose own firmware runs from its flash: it powers on with the identity the
  // flash holds and boots it again after every restart, so an update shows in what it
  // reports. Flash: its contents at power-on (the rest erased).
  // Registers: values the controller reports from power-on (kind 'n': 0x20D9, ...).
  platform::CameraModel &AddCameraWithFirmware(const platform::CameraModelConfig &Config,
                                               const std::vector<uint8_t> &Flash, uint32_t FlashSize,
                                               const platform::CameraFirmwareConfig &Firmware = {},
                                               const std::vector<std::pair<uint16_t, uint8_t>> &Registers = {});
  // The firmware models in the order their cameras were added.
  platform::CameraFirmware &CameraFirmware(size_t Index = 0) { return *firmware_.at(Index); }

  EFI_STATUS LoadDriver();
  // The setup driver (ZvSetup) from the volume; install the HII database first.
  EFI_STATUS LoadSetupDriver();
  // The setup side's platform services: the capability service with this laptop's record,
  // the security mode and the start-up service.
  void InstallSetupServices(BOOLEAN securityMode = FALSE);
  EFI_HANDLE InstallSystemInfoReady();
  EFI_HANDLE InstallUpdateService();
  EFI_HANDLE InstallScanTrigger();
  EFI_HANDLE InstallEcReady();

  // Setup-owned variables: the device settings keep across boots, the status is volatile.
  void SetBuiltInDevsConfig(std::vector<uint8_t> bytes);
  void SetCameraEnabled(bool enabled) { SetBuiltInDevsConfig({uint8_t(enabled ? 1 : 0), 0, 0, 0}); }
  void SetFwUpdateCmdSts(std::vector<uint8_t> bytes);
  // The driver's own record, as a previous boot would have left it.
  void SetCameraRecord(uint32_t version);
  std::optional<uint32_t> CameraRecord() const;

 private:
  std::unique_ptr<sim::Platform> platform_;
  std::shared_ptr<platform::EmbeddedController> ec_;
  std::shared_ptr<platform::PmTimer> pmTimer_;
  sim::UsbBus *usb_ = nullptr;  // owned by the platform
  std::vector<std::unique_ptr<platform::CameraFirmware>> firmware_;
  size_t cameras_ = 0;
};

}  // namespace sim::board
