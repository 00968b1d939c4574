// A rig for the vendor request set: one camera controller model reached straight
// through its USB I/O interface (wrapped by a recorder), on a boot-services table that
// has only what the requests use: Stall on a virtual clock, and pool memory.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/camera/camera_model.h"
#include "sim/usb/recording_usb_io.h"
#include "uefi/uefi.h"

namespace camera_testing {

class CameraRig {
 public:
  // The model's defaults (platform::DefaultCameraConfig) with a 512 KiB erased flash;
  // Adjust may change the configuration before the model starts.
  explicit CameraRig(void (*Adjust)(platform::CameraModelConfig &) = nullptr, uint32_t FlashSize = 512 * 1024);
  explicit CameraRig(const platform::CameraModelConfig &Config, uint32_t FlashSize = 512 * 1024);
  ~CameraRig();
  CameraRig(const CameraRig &) = delete;
  CameraRig &operator=(const CameraRig &) = delete;

  platform::CameraModel &Model() { return *model_; }
  // The recorder around the video-control interface of the first attachment (that
  // interface itself while recording is off).
  EFI_USB_IO_PROTOCOL *UsbIo() { return recording_ ? recorder_->Protocol() : direct_; }
  // Off: transfers and waits go unrecorded (a fuzz target that asserts nothing on the log
  // would otherwise spend most of its time growing it).
  void SetRecording(bool on) { recording_ = on; }
  sim::UsbLog &Log() { return log_; }
  std::vector<uint8_t> &Flash() { return flash_; }
  uint64_t Now() const { return now_; }
  size_t LiveAllocations() const { return live_.size(); }

 private:
  void Start(const platform::CameraModelConfig &Config);
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static UINT64 NowMicroseconds(VOID *Context);
  static VOID Advance(VOID *Context, UINT64 Microseconds);

  static CameraRig *current_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  std::unique_ptr<platform::CameraModel> model_;
  std::vector<uint8_t> flash_;
  sim::UsbLog log_;
  std::unique_ptr<sim::RecordingUsbIo> recorder_;
  EFI_USB_IO_PROTOCOL *direct_ = nullptr;
  bool recording_ = true;
  std::set<void *> live_;
  uint64_t now_ = 0;
};

}  // namespace camera_testing
