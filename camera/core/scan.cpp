// First-boot scan: find the camera on USB by its class codes and record its release.
#include "camera/core/bindings.h"
#include "camera/core/presence.h"
#include "camera/core/state.h"
#include "camera/usb/discovery.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "uefi/protocol/usb_io.h"

namespace camera {

// Class EF, subclass 02, protocol 01 at device level is the USB code for a device that groups its
// interfaces with association descriptors, and interface class 0E is video. Both tests must pass,
// so a video device that reports 00/00/00 at device level is not matched.
static BOOLEAN IsCameraVideoInterface(const EFI_USB_DEVICE_DESCRIPTOR &Device,
                                      const EFI_USB_INTERFACE_DESCRIPTOR &Interface) {
  return Device.DeviceClass == 0xEF && Device.DeviceSubClass == 0x02 && Device.DeviceProtocol == 0x01 &&
         Interface.InterfaceClass == 0x0E;
}

VOID EFIAPI OnScanReady(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  CameraUpdateState &state = gCamera.State;
  if (state.CurrentVersion != CAMERA_VERSION_UNKNOWN) {
    gBS->CloseEvent(Event);
    return;
  }

  ListInit(&state.PresenceList);  // earlier records stay allocated: they are never freed
  UINTN count = 0;
  UINT32 version = CAMERA_VERSION_UNKNOWN;

  UINTN handleCount = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &handleCount, &handles))) {
    handleCount = 0;
    handles = nullptr;
  }

  for (UINTN i = 0; i < handleCount; ++i) {
    EFI_USB_IO_PROTOCOL *usb = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &EfiUsbIoProtocolGuid, (VOID **)&usb)) || usb == nullptr)
      continue;
    EFI_USB_INTERFACE_DESCRIPTOR interface;
    EFI_USB_DEVICE_DESCRIPTOR device;
    MemZero(&interface, sizeof(interface));
    MemZero(&device, sizeof(device));
    if (EFI_ERROR(usb->UsbGetInterfaceDescriptor(usb, &interface))) continue;
    if (EFI_ERROR(usb->UsbGetDeviceDescriptor(usb, &device))) continue;
    if (!IsCameraVideoInterface(device, interface)) continue;

    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &EfiDevicePathProtocolGuid, (VOID **)&path)) || path == nullptr)
      continue;
    // Each video interface of one camera is a handle of its own: count the device once.
    if (IsKnownCameraPath(path)) continue;

    CameraPresenceRecord *record = (CameraPresenceRecord *)PoolAllocZero(sizeof(CameraPresenceRecord));
    if (record == nullptr) continue;
    record->Signature = CAMERA_PRESENCE_SIGNATURE;
    record->VendorId = device.IdVendor;
    record->ProductId = device.IdProduct;
    // A controller left in its boot loader runs no firmware: version 0, which the record
    // keeps as "no version", so the next boot scans again until an update has run.
    const UINT16 release = IsUpdateModeIdentity(device.IdVendor, device.IdProduct) ? 0 : device.BcdDevice;
    record->DeviceRelease = release;
    record->DevicePath = path;
    ListInsertTail(&state.PresenceList, &record->Link);
    ++count;
    version = release;
  }

  if (count != 0) RegisterCameraVersion(version);

  WriteCameraRecord(version);

  if (handles != nullptr) PoolFree(handles);
  gBS->CloseEvent(Event);
}

}  // namespace camera
