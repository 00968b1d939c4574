// A simulated platform with one camera controller on the USB bus, its firmware model
// hooked in, and the driver's tables bound: what the update sequences run against. The
// camera is found by its identity as the intake would find it. One rig at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/usb/discovery.h"
#include "platform/camera/camera_firmware.h"
#include "platform/camera/camera_model.h"
#include "sim/platform.h"
#include "sim/usb/usb_bus.h"

namespace camera::testing {

struct RigOptions {
  char Kind = 'n';
  uint16_t PageSize = 256;
  uint32_t FlashSize = 64 * 1024;
  uint8_t FlashIndex = 1;
  bool FlashProtected = false;
  platform::CameraIdentity Identity = {0x1BCF, 0x2B8A, 0x0100};
  uint64_t RestartDelayMicroseconds = 300000;
  platform::CameraFirmwareConfig Firmware = {30000, false, nullptr, nullptr, 0, nullptr, nullptr};
  // Registers the controller reports before the update (kind 'n': 0x20D9, 0x20DC, 0x20DD).
  std::vector<std::pair<uint16_t, uint8_t>> Registers;
};

// What the controller was asked to do, in order.
struct FlashOp {
  enum Kind { Erase, Program, Read, Register } kind;
  uint32_t address;  // flash address, or the register
  uint8_t value;     // register writes
};

class UpdateRig {
 public:
  // Flash: the contents at power-on (erased when empty); the camera boots from it.
  explicit UpdateRig(const RigOptions &Options = {}, const std::vector<uint8_t> &Flash = {});
  ~UpdateRig();
  UpdateRig(const UpdateRig &) = delete;
  UpdateRig &operator=(const UpdateRig &) = delete;

  sim::Platform &Platform() { return *platform_; }
  platform::CameraModel &Model() { return *model_; }
  platform::CameraFirmware &Firmware() { return firmware_; }
  std::vector<uint8_t> &Flash() { return bus_->CameraFlash(); }
  CameraDeviceContext &Context() { return context_; }
  uint64_t Now() const { return platform_->clock().Now(); }

  // Fills the context from the controller's present identity (a fresh context).
  EFI_STATUS Find();
  // Faults cleared, the controller back on the bus after a drop, restarted as at the
  // next boot, and found again.
  EFI_STATUS Recover();
  // Restarts the controller as the driver does and waits until it is back; the identity
  // it then presents.
  platform::CameraIdentity RestartAndBoot();

  std::vector<FlashOp> &Ops() { return ops_; }
  std::vector<uint8_t> RegisterWrites(uint16_t Register) const;
  size_t CountOps(FlashOp::Kind Kind) const;

  // Completion values reported through ReportProgress since the last Clear.
  static std::vector<UINTN> &Progress();
  static EFI_STATUS EFIAPI ReportProgress(UINTN Completion);

 private:
  std::unique_ptr<sim::Platform> platform_;
  sim::UsbBus *bus_ = nullptr;
  platform::CameraModel *model_ = nullptr;
  platform::CameraFirmware firmware_{};
  CameraDeviceContext context_{};
  char kind_;
  std::vector<FlashOp> ops_;
  static VOID Observe(VOID *Context, UINT8 Request, UINT8 Selector, UINT32 Address, UINT8 Value);
};

}  // namespace camera::testing
