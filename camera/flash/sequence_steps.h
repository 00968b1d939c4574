// Small steps both update sequences take: waits through boot services, optional progress
// reports, erased-flash fills and page rounding.
#pragma once

#include "common/globals.h"
#include "uefi/protocol/firmware_management.h"
#include "camera/usb/discovery.h"
#include "camera/usb/vendor_requests.h"

namespace camera::steps {

inline VOID Wait(UINTN Microseconds) { gBS->Stall(Microseconds); }

inline VOID Report(EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINTN Completion) {
  if (Progress) Progress(Completion);
}

inline VOID Fill(UINT8 *Buffer, UINTN Length, UINT8 Value) {
  for (UINTN i = 0; i < Length; ++i) Buffer[i] = Value;
}

// Whether the controller still answers: a length query of its register-address control,
// which it does not act on.
inline BOOLEAN OnBus(CameraDeviceContext *Context) {
  if (!Context || !Context->UsbIo) return FALSE;
  UINT16 Length = 0;
  return !EFI_ERROR(GetControlLength(Context->UsbIo, Context->RegisterUnit, ControlRegisterAddress, &Length));
}

inline UINTN RoundUp(UINTN Value, UINTN Unit) { return (Value + Unit - 1) / Unit * Unit; }

}  // namespace camera::steps
