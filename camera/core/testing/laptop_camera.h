// One boot of the simulated laptop (a keyboard, the camera, a storage device on its USB
// bus) with a camera whose own firmware runs from its flash,
// the camera driver loaded and the update service bound: what the update handler meets
// when the service delivers an image. Boots follow each other with the flash and the
// non-volatile variables of the one before. One boot at a time: the laptop's services
// are process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/fw_update_service/fw_update_service.h"
#include "sim/board/laptop.h"

namespace camera::testing {

struct LaptopCamera {
  platform::CameraModelConfig Config;  // kind, identity at power-on, page size, flash chip
  uint32_t FlashSize = 64 * 1024;
  // Registers the controller reports (kind 'n': 0x20D9, 0x20DC, 0x20DD).
  std::vector<std::pair<uint16_t, uint8_t>> Registers;
  platform::CameraFirmwareConfig Firmware{};
};

// The default camera model configuration with Kind, the identity, 4 KiB or other pages,
// and the controller checking a staged bank against the digest handed over (SHA-256).
LaptopCamera MakeLaptopCamera(char Kind, uint16_t VendorId, uint16_t ProductId, uint16_t Release);

// A staged image (StagedImage, signed with the test signature key) that the intake reads
// the identity of: "VEKO" opens the bank's configuration block (0x1000) and 95 27 sits at
// 0x100.
std::vector<uint8_t> IntakeStagedImage(std::vector<uint8_t> Bank);

class LaptopBoot {
 public:
  // nv: the variables of the previous boot, NULL for the first boot of a new laptop (the
  // camera enabled in setup, no record: the driver scans). Flash: the camera's flash as
  // the previous boot left it.
  LaptopBoot(const LaptopCamera &Camera, std::shared_ptr<sim::NvStore> Nv, const std::vector<uint8_t> &Flash);
  ~LaptopBoot();
  LaptopBoot(const LaptopBoot &) = delete;
  LaptopBoot &operator=(const LaptopBoot &) = delete;

  // Hands a copy of Capsule to the driver through the service; the attempt records it
  // made are those of Attempts() from the count before the call.
  EFI_STATUS Deliver(const std::vector<uint8_t> &Capsule);
  // Whether the last delivery ended with an attempt record "succeeded" for Version.
  bool ReportedSuccess(uint32_t Version) const;

  platform::CameraModel &Camera() { return *camera_; }
  platform::CameraFirmware &Firmware() { return laptop_->CameraFirmware(); }
  std::vector<uint8_t> &Flash() { return laptop_->usb().CameraFlash(); }
  std::shared_ptr<sim::NvStore> Nv() { return laptop_->nv(); }
  sim::board::Laptop &Laptop() { return *laptop_; }
  const platform::FwUpdateService &Service() { return laptop_->service(); }
  // The identity the camera presents once it has restarted and booted from its flash as
  // it now stands (a power cycle: faults gone, back on the bus).
  platform::CameraIdentity PowerCycleIdentity();

 private:
  std::unique_ptr<sim::board::Laptop> laptop_;
  platform::CameraModel *camera_ = nullptr;
  size_t attemptsBefore_ = 0;
};

}  // namespace camera::testing
