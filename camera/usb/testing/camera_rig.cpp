/*
 * Runs one camera controller model on a small boot-services table whose Stall moves a virtual
 * clock instead of waiting. Both constructors fill the flash and then call Start, which binds the
 * table and builds the model and its recorder. The table's functions take no context argument, so
 * they reach the rig through current_.
 */
#include "camera/usb/testing/camera_rig.h"

#include <cstdlib>
#include <stdexcept>

#include "common/globals.h"

namespace camera_testing {

CameraRig *CameraRig::current_ = nullptr;

CameraRig::CameraRig(void (*Adjust)(platform::CameraModelConfig &), uint32_t FlashSize) {
  flash_.assign(FlashSize, 0xFF);
  platform::CameraModelConfig Config;
  platform::DefaultCameraConfig(&Config);
  if (Adjust) Adjust(Config);
  Start(Config);
}

CameraRig::CameraRig(const platform::CameraModelConfig &Config, uint32_t FlashSize) {
  flash_.assign(FlashSize, 0xFF);
  Start(Config);
}

void CameraRig::Start(const platform::CameraModelConfig &Given) {
  // Thrown before anything is bound, so the existing rig keeps working.
  if (current_) throw std::logic_error("one CameraRig at a time");
  current_ = this;
  bootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bootServices_.Stall = Stall;
  bootServices_.AllocatePool = AllocatePool;
  bootServices_.FreePool = FreePool;
  systemTable_.BootServices = &bootServices_;
  BindSystemTable(&systemTable_);

  platform::CameraModelConfig Config = Given;
  // The model works on this raw pointer, so flash_ must not be resized afterwards.
  Config.FlashStorage = flash_.data();
  Config.FlashSize = (UINT32)flash_.size();
  Config.Clock = {NowMicroseconds, Advance, this};
  model_ = std::make_unique<platform::CameraModel>();
  model_->Init(Config);
  direct_ = &model_->Interface(0)->UsbIo;
  recorder_ = std::make_unique<sim::RecordingUsbIo>(direct_, &log_);
}

CameraRig::~CameraRig() {
  BindSystemTable(nullptr);
  for (void *p : live_) std::free(p);
  current_ = nullptr;
}

EFI_STATUS EFIAPI CameraRig::Stall(UINTN Microseconds) {
  if (current_->recording_) current_->log_.RecordWait(Microseconds);
  current_->now_ += Microseconds;
  // Lets the model act on the new time; Stall therefore needs model_ to exist.
  current_->model_->Poll();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CameraRig::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (!Buffer) return EFI_INVALID_PARAMETER;
  *Buffer = std::malloc(Size ? Size : 1);
  if (!*Buffer) return EFI_OUT_OF_RESOURCES;
  current_->live_.insert(*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CameraRig::FreePool(VOID *Buffer) {
  // Null, foreign and already freed pointers are not in live_ and never reach free.
  if (!current_->live_.erase(Buffer)) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

UINT64 CameraRig::NowMicroseconds(VOID *Context) { return static_cast<CameraRig *>(Context)->now_; }

VOID CameraRig::Advance(VOID *Context, UINT64 Microseconds) { static_cast<CameraRig *>(Context)->now_ += Microseconds; }

}  // namespace camera_testing
