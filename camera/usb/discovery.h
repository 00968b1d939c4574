// Finding the camera controller among the USB I/O handles, by USB identity or by the text
// of the device path it was found under before, and bringing it back after a restart.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/usb_io.h"

namespace camera {

inline constexpr UINTN CameraPathTextLength = 256;  // characters, the terminator included

// The caller provides it zero-filled and owns it.
struct CameraDeviceContext {
  EFI_USB_IO_PROTOCOL *UsbIo;
  // Text of the controller's device path, NUL-terminated; empty until a search succeeds,
  // and empty when the text would not fit (see FindCameraById).
  CHAR16 PathText[CameraPathTextLength];
  UINT16 RegisterUnit;  // wIndex of the register-access unit (0x0300 or 0x0400); 0 = none
  EFI_USB_DEVICE_DESCRIPTOR DeviceDescriptor;
};
static_assert(offsetof(CameraDeviceContext, PathText) == 8);
static_assert(offsetof(CameraDeviceContext, RegisterUnit) == 520);
static_assert(offsetof(CameraDeviceContext, DeviceDescriptor) == 522);

// Identities under which the controller enumerates after a restart into its update mode.
inline constexpr UINT16 UpdateModeVendorId = 0x1BCF;
inline constexpr UINT16 UpdateModeProductIdTwoBank = 0x0B12;  // kind 'n'
inline constexpr UINT16 UpdateModeProductIdStaged = 0x0B19;   // kinds 'p' and 'q'

// A controller under one of these runs its boot loader, not firmware of an image.
inline BOOLEAN IsUpdateModeIdentity(UINT16 VendorId, UINT16 ProductId) {
  return VendorId == UpdateModeVendorId &&
         (ProductId == UpdateModeProductIdTwoBank || ProductId == UpdateModeProductIdStaged);
}

EFI_STATUS ReadDeviceDescriptor(EFI_USB_IO_PROTOCOL *UsbIo, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
UINT16 FindRegisterUnit(EFI_USB_IO_PROTOCOL *UsbIo);
EFI_STATUS FindCameraById(CameraDeviceContext *Context, UINT16 VendorId, UINT16 ProductId);
EFI_STATUS FindCameraByPath(CameraDeviceContext *Context, const CHAR16 *PathText);
EFI_STATUS RestartController(CameraDeviceContext *Context, CHAR8 Kind);
EFI_STATUS RediscoverCamera(CameraDeviceContext *Context, UINT16 FallbackProductId, UINTN PauseMicroseconds);

}  // namespace camera
