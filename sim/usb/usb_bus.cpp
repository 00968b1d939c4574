/*
 * Makes simulated USB devices visible to UEFI code by installing a USB I/O protocol and a device
 * path on a handle. Plain devices answer through static functions from a stored descriptor. A
 * camera is a model that calls Attach and Detach as it joins and leaves the bus, and these keep
 * its handles in step. The models run on the bus clock, which Detach also uses to schedule the end
 * of a restart. With a Platform behind the bus, calls through a removed camera interface are
 * recorded as faults.
 */
#include "sim/usb/usb_bus.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/platform.h"
#include "uefi/protocol/device_path.h"

namespace sim {

namespace {

// UEFI callers pass back the protocol pointer they were given, so this cast needs protocol to sit
// at the very start of PlainUsbDevice.
PlainUsbDevice *Plain(EFI_USB_IO_PROTOCOL *This) { return reinterpret_cast<PlainUsbDevice *>(This); }

// Serves a single request, reading the device descriptor, and stalls other well-formed ones. The
// counter goes up before the checks, so rejected calls are counted too.
EFI_STATUS EFIAPI PlainControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                       EFI_USB_DATA_DIRECTION, UINT32, VOID *Data, UINTN DataLength, UINT32 *Status) {
  PlainUsbDevice *d = Plain(This);
  ++d->transfers;
  if (Status) *Status = EFI_USB_NOERROR;
  if (!Request || Request->Length != DataLength || (DataLength && !Data)) return EFI_INVALID_PARAMETER;
  // Comparing the whole Value also demands descriptor index 0, since the index is the low byte.
  if (Request->RequestType == 0x80 && Request->Request == USB_REQ_GET_DESCRIPTOR &&
      Request->Value == (USB_DESC_TYPE_DEVICE << 8)) {
    // Copies the smaller of the two sizes: a request for 8 bytes gets the first 8, and a longer
    // one gets no more than the descriptor.
    std::memcpy(Data, &d->descriptor, DataLength < sizeof(d->descriptor) ? DataLength : sizeof(d->descriptor));
    return EFI_SUCCESS;
  }
  if (Status) *Status = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

// The services from here on fill the rest of the protocol table, so that no entry is null. Apart
// from the device descriptor and reset they report failure, because a plain device has no
// endpoints, configuration or strings to offer.
EFI_STATUS EFIAPI PlainBulk(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) { return EFI_DEVICE_ERROR; }
EFI_STATUS EFIAPI PlainAsyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                      EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PlainSyncInterrupt(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI PlainIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PlainAsyncIsochronous(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                        VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PlainDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *D) {
  if (!D) return EFI_INVALID_PARAMETER;
  *D = Plain(This)->descriptor;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PlainConfigDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_CONFIG_DESCRIPTOR *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PlainInterfaceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI PlainEndpointDescriptor(EFI_USB_IO_PROTOCOL *, UINT8, EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI PlainString(EFI_USB_IO_PROTOCOL *, UINT16, UINT8, CHAR16 **) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI PlainLanguages(EFI_USB_IO_PROTOCOL *, UINT16 **, UINT16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PlainReset(EFI_USB_IO_PROTOCOL *) { return EFI_SUCCESS; }

// Writes 28 bytes to p: an ACPI node (12), a PCI node (6), a USB node (6) and the end node (4).
// Port and interface land at offsets 22 and 23 and are what tells two devices' paths apart.
void BuildPath(uint8_t *p, uint8_t port, uint8_t interface) {
  const uint8_t path[28] = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01,
                            6,    0,    0x00, 0x14, 0x03, 0x05, 6, 0, port, interface, 0x7F, 0xFF, 4, 0};
  std::memcpy(p, path, sizeof(path));
}

}  // namespace

UsbBus::UsbBus(EFI_BOOT_SERVICES *bs, UsbBusClock clock) : bs_(bs), clock_(std::move(clock)) {}

// The bus counts in microseconds and ScheduleAtNs in nanoseconds, hence the factor: 5 becomes
// 5000. The callbacks hold p by reference, so the platform must outlive the bus. Setting platform_
// is also what turns on fault reports for removed interfaces.
UsbBus::UsbBus(Platform &p)
    : UsbBus(p.BootServices(),
             UsbBusClock{[&p] { return p.clock().Now(); },
                         [&p](uint64_t at, std::function<void()> fn) { p.clock().ScheduleAtNs(at * 1000, std::move(fn)); },
                         [&p](uint64_t us) { p.clock().Advance(us); }}) {
  platform_ = &p;
}

// Calls the boot services for everything still installed, so they must still be usable when the
// bus goes away.
UsbBus::~UsbBus() {
  for (auto &c : cameras_) {
    // Leaving for good: no more callbacks into the bus from a pending return.
    c->model->Config.Bus = {};
    for (int i = 0; i < 2; ++i) {
      // Detach has already uninstalled and nulled the handles of a camera that is off the bus.
      if (!c->handles[i]) continue;
      platform::CameraUsbInterface *iface = c->model->Interface((uint8_t)i);
      bs_->UninstallProtocolInterface(c->handles[i], &EfiUsbIoProtocolGuid, &iface->UsbIo);
      bs_->UninstallProtocolInterface(c->handles[i], &EfiDevicePathProtocolGuid, iface->DevicePath);
    }
  }
  for (auto &d : plain_) {
    bs_->UninstallProtocolInterface(d->handle, &EfiUsbIoProtocolGuid, &d->protocol);
    bs_->UninstallProtocolInterface(d->handle, &EfiDevicePathProtocolGuid, d->path);
  }
}

// The installed pointers and the returned reference point into a heap object owned by plain_, so
// adding further devices does not move them.
PlainUsbDevice &UsbBus::AddPlain(uint8_t port, uint16_t vendor, uint16_t product, uint8_t deviceClass) {
  auto d = std::make_unique<PlainUsbDevice>();
  d->protocol = {PlainControlTransfer,  PlainBulk,         PlainAsyncInterrupt,      PlainSyncInterrupt,
                 PlainIsochronous,      PlainAsyncIsochronous, PlainDeviceDescriptor, PlainConfigDescriptor,
                 PlainInterfaceDescriptor, PlainEndpointDescriptor, PlainString,     PlainLanguages,
                 PlainReset};
  d->descriptor = {18, USB_DESC_TYPE_DEVICE, 0x0200, deviceClass, 0, 0, 64, vendor, product, 0x0100, 1, 2, 0, 1};
  BuildPath(d->path, port, 0);
  if (EFI_ERROR(bs_->InstallProtocolInterface(&d->handle, &EfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &d->protocol)) ||
      EFI_ERROR(bs_->InstallProtocolInterface(&d->handle, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, d->path)))
    throw std::runtime_error("UsbBus: installing a device failed");
  plain_.push_back(std::move(d));
  return *plain_.back();
}

// Keyboard and storage differ only in their product id. Device class 0 leaves the class to the
// interfaces, so the device descriptor does not give the kind away.
PlainUsbDevice &UsbBus::AddKeyboard(uint8_t port) { return AddPlain(port, 0x2F11, 0x0101, 0x00); }
PlainUsbDevice &UsbBus::AddStorage(uint8_t port) { return AddPlain(port, 0x2F11, 0x0202, 0x00); }

// Replaces the flash, clock and bus fields of config; the other settings are used as the caller
// gave them.
platform::CameraModel &UsbBus::AddCamera(platform::CameraModelConfig config, uint32_t flashSize) {
  auto slot = std::make_unique<CameraSlot>();
  slot->bus = this;
  slot->flash.assign(flashSize, 0xFF);
  slot->model = std::make_unique<platform::CameraModel>();
  config.FlashStorage = slot->flash.data();
  config.FlashSize = flashSize;
  // The model gets a null Advance when the clock cannot be advanced, instead of a callback that
  // would call an empty function.
  config.Clock = {Now, clock_.advance ? Advance : nullptr, this};
  config.Bus = {Attach, Detach, slot.get()};
  // Taken before the move empties slot. The slot is stored first because Init already calls Attach
  // with it as context, and its heap address stays the same.
  CameraSlot &ref = *slot;
  cameras_.push_back(std::move(slot));
  ref.model->Init(config);  // attaches
  return *ref.model;
}

// Empty while the camera is off the bus; an index out of range throws. Attach creates new handles
// on each return, so a list fetched before a restart is stale afterwards.
std::vector<EFI_HANDLE> UsbBus::CameraHandles(size_t camera) const {
  const CameraSlot &c = *cameras_.at(camera);
  if (!c.handles[0]) return {};
  return {c.handles[0], c.handles[1]};
}

VOID UsbBus::Attach(VOID *context, platform::CameraModel *, platform::CameraUsbInterface *ifaces, UINTN count) {
  CameraSlot *c = static_cast<CameraSlot *>(context);
  EFI_BOOT_SERVICES *bs = c->bus->bs_;
  // A slot has room for two handles, so further interfaces would be ignored.
  for (UINTN i = 0; i < count && i < 2; ++i) {
    // A null handle makes the first install create a new one; the device path then joins it on the
    // same handle.
    EFI_HANDLE h = nullptr;
    if (EFI_ERROR(bs->InstallProtocolInterface(&h, &EfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE, &ifaces[i].UsbIo)) ||
        EFI_ERROR(bs->InstallProtocolInterface(&h, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                               ifaces[i].DevicePath)))
      throw std::runtime_error("UsbBus: installing a camera interface failed");
    c->handles[i] = h;
  }
  ++c->bus->attachCount;
}

// Undoes Attach and nulls each handle, so that the destructor does not uninstall it again. If the
// model has a restart pending and the clock can schedule, a Poll is queued for ReattachAt; without
// such a clock, the return waits until something else polls the model.
VOID UsbBus::Detach(VOID *context, platform::CameraModel *model, platform::CameraUsbInterface *ifaces, UINTN count) {
  CameraSlot *c = static_cast<CameraSlot *>(context);
  EFI_BOOT_SERVICES *bs = c->bus->bs_;
  for (UINTN i = 0; i < count && i < 2; ++i) {
    if (!c->handles[i]) continue;
    bs->UninstallProtocolInterface(c->handles[i], &EfiUsbIoProtocolGuid, &ifaces[i].UsbIo);
    bs->UninstallProtocolInterface(c->handles[i], &EfiDevicePathProtocolGuid, ifaces[i].DevicePath);
    c->handles[i] = nullptr;
    // A real bus driver frees the interface of a departed device (OVMF fills it with a
    // pattern): a caller still holding it is reported, then answered as a dead device.
    if (c->bus->platform_) {
      ifaces[i].UsbIo.UsbControlTransfer = RemovedControlTransfer;
      ifaces[i].UsbIo.UsbGetDeviceDescriptor = RemovedDeviceDescriptor;
      ifaces[i].UsbIo.UsbGetInterfaceDescriptor = RemovedInterfaceDescriptor;
    }
  }
  ++c->bus->detachCount;
  // A restart brings the device back by itself once its time has come.
  if (model->RestartPending && c->bus->clock_.scheduleAt)
    c->bus->clock_.scheduleAt(model->ReattachAt, [model] { model->Poll(); });
}

// Finds its way from the protocol pointer to the interface, the model, the slot and the bus, so
// UsbIo must be the first member of CameraUsbInterface. The slot is null once the bus callbacks
// have been cleared, and then nothing is recorded.
void UsbBus::ReportRemoved(EFI_USB_IO_PROTOCOL *UsbIo, const char *Service) {
  auto *iface = reinterpret_cast<platform::CameraUsbInterface *>(UsbIo);
  auto *slot = static_cast<CameraSlot *>(iface->Model->Config.Bus.Context);
  if (slot && slot->bus->platform_)
    slot->bus->platform_->RecordFault("usb-io-removed", std::string(Service) + " through an uninstalled camera interface");
}

EFI_STATUS EFIAPI UsbBus::RemovedControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *,
                                                 EFI_USB_DATA_DIRECTION, UINT32, VOID *, UINTN, UINT32 *Status) {
  ReportRemoved(This, "UsbControlTransfer");
  // A timeout, not a stall: a stall would mean that a device is still there to refuse the request.
  if (Status) *Status = EFI_USB_ERR_TIMEOUT;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI UsbBus::RemovedDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *) {
  ReportRemoved(This, "UsbGetDeviceDescriptor");
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI UsbBus::RemovedInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *) {
  ReportRemoved(This, "UsbGetInterfaceDescriptor");
  return EFI_DEVICE_ERROR;
}

UINT64 UsbBus::Now(VOID *context) { return static_cast<UsbBus *>(context)->clock_.nowMicros(); }

// Calls clock_.advance unchecked, which relies on AddCamera handing out this callback only when
// that function is set.
VOID UsbBus::Advance(VOID *context, UINT64 micros) { static_cast<UsbBus *>(context)->clock_.advance(micros); }

}  // namespace sim
