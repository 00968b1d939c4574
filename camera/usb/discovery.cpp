#include "camera/usb/discovery.h"

#include "camera/usb/vendor_requests.h"
#include "common/device_path.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "uefi/protocol/device_path.h"

namespace camera {

namespace {

constexpr UINT32 DescriptorTimeoutMilliseconds = 3000;
constexpr UINTN RegisterUnitSettleMicroseconds = 500000;
constexpr UINTN RestartSettleMicroseconds = 2000000;
// Tried in this order. Zero cannot be an entry, since FindRegisterUnit returns it for "none".
constexpr UINT16 RegisterUnits[] = {0x0300, 0x0400};

// Stores a path text whole or not at all: a cut text could equal the full text of another
// device, so a text that does not fit leaves PathText empty, which no search by path
// matches. Nothing of an earlier, longer text survives.
VOID StorePathText(CameraDeviceContext *Context, const CHAR16 *Text) {
  MemZero(Context->PathText, sizeof(Context->PathText));
  UINTN Length = StrLenBounded(Text, CameraPathTextLength);
  // The strict comparison leaves room for the terminator, which the zeroing above supplies: a text
  // of CameraPathTextLength - 1 characters is the longest stored.
  if (Length < CameraPathTextLength) MemCopy(Context->PathText, Text, Length * sizeof(CHAR16));
}

BOOLEAN SameText(const CHAR16 *Given, UINTN GivenLength, const CHAR16 *Candidate) {
  // Comparing lengths first keeps a prefix from matching and keeps the loop inside both texts.
  if (StrLength(Candidate) != GivenLength) return FALSE;
  for (UINTN i = 0; i < GivenLength; ++i)
    if (Given[i] != Candidate[i]) return FALSE;
  return TRUE;
}

// Steps shared by both searches for one handle: its device path, the handle that carries
// it, and the controller connected below it.
EFI_STATUS OpenCandidate(EFI_HANDLE *Slot, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  EFI_STATUS Status = gBS->HandleProtocol(*Slot, &EfiDevicePathProtocolGuid, (VOID **)Path);
  if (EFI_ERROR(Status)) return Status;
  *Remaining = *Path;
  // LocateDevicePath advances Remaining past the part of the path it matched and overwrites Slot
  // with the handle carrying that part. The callers pass an entry of their handle array, so from
  // here on that entry holds the resolved handle.
  return gBS->LocateDevicePath(&EfiDevicePathProtocolGuid, Remaining, Slot);
}

EFI_STATUS OpenUsbIo(CameraDeviceContext *Context, EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                     EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  gBS->ConnectController(Handle, nullptr, Remaining, FALSE);  // a device already connected is fine
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &EfiUsbIoProtocolGuid, (VOID **)&Context->UsbIo);
  if (EFI_ERROR(Status)) return Status;
  // The device may leave the bus while it is examined (the register-unit search waits).
  WatchUsbIo(Context->UsbIo);
  return ReadDeviceDescriptor(Context->UsbIo, Descriptor);
}

// The last steps of both searches: the register unit, then the path text (in the form the
// search uses) and the descriptor. EFI_UNSUPPORTED without the unit.
EFI_STATUS TakeCamera(CameraDeviceContext *Context, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN AllowShortcuts,
                      const EFI_USB_DEVICE_DESCRIPTOR &Descriptor) {
  Context->RegisterUnit = FindRegisterUnit(Context->UsbIo);
  if (Context->RegisterUnit == 0) return EFI_UNSUPPORTED;
  // The text is a pool allocation owned here and freed once copied. Path text and descriptor are
  // stored after the checks that can fail, so a candidate rejected here leaves the earlier ones in
  // place.
  CHAR16 *Text = PathToText(Path, TRUE, AllowShortcuts);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  StorePathText(Context, Text);
  PoolFree(Text);
  Context->DeviceDescriptor = Descriptor;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadDeviceDescriptor(EFI_USB_IO_PROTOCOL *UsbIo, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (!UsbIo || !Descriptor) return EFI_INVALID_PARAMETER;
  // A standard GET_DESCRIPTOR request: the high byte of the value is the descriptor type and the
  // low byte the index, so device descriptor 0 is 0x0100.
  EFI_USB_DEVICE_REQUEST Request = {USB_REQ_TYPE_DIR_IN | USB_REQ_TYPE_STANDARD | USB_TARGET_DEVICE,
                                    USB_REQ_GET_DESCRIPTOR, USB_DESC_TYPE_DEVICE << 8, 0,
                                    sizeof(EFI_USB_DEVICE_DESCRIPTOR)};
  UINT32 UsbStatus = 0;
  return UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, DescriptorTimeoutMilliseconds, Descriptor,
                                   sizeof(EFI_USB_DEVICE_DESCRIPTOR), &UsbStatus);
}

// A unit qualifies only if it has both controls in the expected sizes: two bytes for the register
// address and one for the data. A failed length query rules out that unit, not the search.
UINT16 FindRegisterUnit(EFI_USB_IO_PROTOCOL *UsbIo) {
  if (!UsbIo) return 0;
  for (UINT16 Unit : RegisterUnits) {
    UINT16 Length = 0;
    if (GetControlLength(UsbIo, Unit, ControlRegisterAddress, &Length) != EFI_SUCCESS || Length != 2) continue;
    if (GetControlLength(UsbIo, Unit, ControlRegisterData, &Length) != EFI_SUCCESS || Length != 1) continue;
    return Unit;
  }
  return 0;
}

EFI_STATUS FindCameraById(CameraDeviceContext *Context, UINT16 VendorId, UINT16 ProductId) {
  if (!Context) return EFI_INVALID_PARAMETER;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;

  // This is the result when the handle list is empty; otherwise each candidate overwrites it, and
  // a search without success returns the status of the last one.
  Status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < Count; ++i) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr, *Remaining = nullptr;
    Status = OpenCandidate(&Handles[i], &Path, &Remaining);
    if (EFI_ERROR(Status)) continue;
    EFI_USB_DEVICE_DESCRIPTOR Descriptor;
    Status = OpenUsbIo(Context, Handles[i], Remaining, &Descriptor);
    if (EFI_ERROR(Status)) continue;
    if (Descriptor.IdVendor != VendorId || Descriptor.IdProduct != ProductId) {
      // Clears a unit left from an earlier search, so that it is not paired with the USB I/O of
      // this other device.
      Context->RegisterUnit = 0;
      Status = EFI_UNSUPPORTED;
      continue;
    }
    Status = TakeCamera(Context, Path, TRUE, Descriptor);
    if (EFI_ERROR(Status)) continue;
    break;
  }
  PoolFree(Handles);
  return Status;
}

EFI_STATUS FindCameraByPath(CameraDeviceContext *Context, const CHAR16 *PathText) {
  // PathText may be the context's own buffer, as in RediscoverCamera. That works because the
  // buffer is rewritten only in TakeCamera, after the comparison.
  if (!Context || !PathText) return EFI_INVALID_PARAMETER;
  // An empty text stands for a path that was never known (or did not fit): it names no device.
  const UINTN GivenLength = StrLenBounded(PathText, CameraPathTextLength);
  BOOLEAN Matched = FALSE;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;

  for (UINTN i = 0; i < Count; ++i) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr, *Remaining = nullptr;
    Status = OpenCandidate(&Handles[i], &Path, &Remaining);
    if (EFI_ERROR(Status)) continue;
    // Compared without shortcuts, the form TakeCamera also stores for this search, so a later
    // search by path can match it.
    CHAR16 *Candidate = PathToText(Path, TRUE, FALSE);
    Matched = Candidate && GivenLength != 0 && SameText(PathText, GivenLength, Candidate);
    PoolFree(Candidate);
    if (!Matched) continue;

    EFI_USB_DEVICE_DESCRIPTOR Descriptor;
    Status = OpenUsbIo(Context, Handles[i], Remaining, &Descriptor);
    if (EFI_ERROR(Status)) continue;
    // Only the matched device costs this half second, spent before its register unit is probed.
    gBS->Stall(RegisterUnitSettleMicroseconds);
    Status = TakeCamera(Context, Path, FALSE, Descriptor);
    if (EFI_ERROR(Status)) continue;
    break;
  }
  PoolFree(Handles);
  // Without a match, Status holds just the last OpenCandidate result, which may be a success, so
  // the error is set explicitly.
  return Matched ? Status : EFI_DEVICE_ERROR;
}

// Kinds 'n', 'p' and 'q' restart on one register write, 'd' is refused, and other kinds take the
// write sequence below. Success means the writes were accepted, not that the camera is back;
// waiting is left to the caller.
EFI_STATUS RestartController(CameraDeviceContext *Context, CHAR8 Kind) {
  if (!Context || !Context->UsbIo) return EFI_INVALID_PARAMETER;
  if (Kind == 'd') return EFI_UNSUPPORTED;
  if (Kind == 'n' || Kind == 'p' || Kind == 'q')
    return WriteRegister(Context->UsbIo, Context->RegisterUnit, RegisterModeCommand, 0xA5);
  static const struct {
    UINT16 Address;
    UINT8 Value;
  } Sequence[] = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}};
  EFI_STATUS Status = EFI_SUCCESS;
  // The order matters: 0x2034 is written 0 first and 1 last, around the other four registers. A
  // failed write ends the sequence, so the final 1 is not sent after an incomplete setup.
  for (const auto &Step : Sequence) {
    Status = WriteRegister(Context->UsbIo, Context->RegisterUnit, Step.Address, Step.Value);
    if (EFI_ERROR(Status)) break;
  }
  return Status;
}

// Tries the old path, then the old ids, then the update-mode vendor with the fallback product, for
// a camera that returns under another identity. The pause is spent before the second and third
// tries only: with a pause of 1 s, the last search starts at least 4 s after the call.
EFI_STATUS RediscoverCamera(CameraDeviceContext *Context, UINT16 FallbackProductId, UINTN PauseMicroseconds) {
  if (!Context) return EFI_INVALID_PARAMETER;
  // The ids are copied before the searches, which write to the same context.
  const UINT16 VendorId = Context->DeviceDescriptor.IdVendor;
  const UINT16 ProductId = Context->DeviceDescriptor.IdProduct;
  gBS->Stall(RestartSettleMicroseconds);
  if (FindCameraByPath(Context, Context->PathText) == EFI_SUCCESS) return EFI_SUCCESS;
  if (PauseMicroseconds) gBS->Stall(PauseMicroseconds);
  if (FindCameraById(Context, VendorId, ProductId) == EFI_SUCCESS) return EFI_SUCCESS;
  if (PauseMicroseconds) gBS->Stall(PauseMicroseconds);
  return FindCameraById(Context, UpdateModeVendorId, FallbackProductId);
}

}  // namespace camera
