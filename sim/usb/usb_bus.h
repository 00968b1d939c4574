// The simulated USB bus: puts device models on handles with EFI_USB_IO_PROTOCOL and
// EFI_DEVICE_PATH_PROTOCOL through a boot-services table, in the order they are added,
// and follows the camera controllers as they leave and come back after a restart.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/camera/camera_model.h"
#include "uefi/uefi.h"
#include "uefi/protocol/usb_io.h"

namespace sim {

class Platform;

// How the bus reaches virtual time: now, a callback at a later time, and time passing on
// behalf of a device.
struct UsbBusClock {
  std::function<uint64_t()> nowMicros;
  std::function<void(uint64_t atMicros, std::function<void()> fn)> scheduleAt;
  std::function<void(uint64_t micros)> advance;
};

// A device that is not the camera: answers its device descriptor and stalls every class
// or vendor request.
struct PlainUsbDevice {
  EFI_USB_IO_PROTOCOL protocol;  // first: the protocol pointer leads back here
  EFI_USB_DEVICE_DESCRIPTOR descriptor;
  uint8_t path[28];
  EFI_HANDLE handle = nullptr;
  uint32_t transfers = 0;
};

class UsbBus {
 public:
  UsbBus(EFI_BOOT_SERVICES *bs, UsbBusClock clock);
  // On the simulated platform: its boot services and its virtual clock.
  explicit UsbBus(Platform &platform);
  ~UsbBus();  // uninstalls everything it installed
  UsbBus(const UsbBus &) = delete;
  UsbBus &operator=(const UsbBus &) = delete;

  // Unrelated devices on a port: a keyboard (HID) and a mass-storage stick.
  PlainUsbDevice &AddKeyboard(uint8_t port);
  PlainUsbDevice &AddStorage(uint8_t port);

  // A camera controller model with its own erased flash of flashSize bytes. Clock and bus
  // hooks of the configuration are the bus's.
  platform::CameraModel &AddCamera(platform::CameraModelConfig config, uint32_t flashSize = 512 * 1024);
  std::vector<uint8_t> &CameraFlash(size_t camera = 0) { return cameras_.at(camera)->flash; }
  platform::CameraModel &Camera(size_t camera = 0) { return *cameras_.at(camera)->model; }
  // Handles of the camera's present attachment (video control, video streaming); empty
  // while it is off the bus.
  std::vector<EFI_HANDLE> CameraHandles(size_t camera = 0) const;

  // Events seen on the bus, for tests.
  uint32_t attachCount = 0;
  uint32_t detachCount = 0;

 private:
  struct CameraSlot {
    std::unique_ptr<platform::CameraModel> model;
    std::vector<uint8_t> flash;
    EFI_HANDLE handles[2] = {nullptr, nullptr};
    UsbBus *bus = nullptr;
  };
  PlainUsbDevice &AddPlain(uint8_t port, uint16_t vendor, uint16_t product, uint8_t deviceClass);
  static VOID Attach(VOID *context, platform::CameraModel *model, platform::CameraUsbInterface *ifaces, UINTN count);
  static VOID Detach(VOID *context, platform::CameraModel *model, platform::CameraUsbInterface *ifaces, UINTN count);
  static void ReportRemoved(EFI_USB_IO_PROTOCOL *UsbIo, const char *Service);
  static EFI_STATUS EFIAPI RemovedControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                                  EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data,
                                                  UINTN DataLength, UINT32 *Status);
  static EFI_STATUS EFIAPI RemovedDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI RemovedInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                      EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  static UINT64 Now(VOID *context);
  static VOID Advance(VOID *context, UINT64 micros);

  EFI_BOOT_SERVICES *bs_;
  Platform *platform_ = nullptr;  // where a call through a removed interface is reported
  UsbBusClock clock_;
  std::vector<std::unique_ptr<PlainUsbDevice>> plain_;
  std::vector<std::unique_ptr<CameraSlot>> cameras_;
};

}  // namespace sim
