// Small steps both update sequences take: waits through boot services, optional progress
// reports, erased-flash fills, page rounding and the pages of an image.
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

// Polls the handshake register every Poll microseconds until the controller reads 0;
// EFI_TIMEOUT once Timeout has passed, the status of a read that failed.
inline EFI_STATUS WaitHandshakeClear(CameraDeviceContext *Context, UINTN Poll, UINTN Timeout) {
  for (UINTN Waited = 0;; Waited += Poll) {
    UINT8 Value = 0;
    EFI_STATUS Status = ReadRegister(Context->UsbIo, Context->RegisterUnit, RegisterHandshake, &Value);
    if (EFI_ERROR(Status)) return Status;
    if (Value == 0) return Status;
    if (Waited >= Timeout) return EFI_TIMEOUT;
    Wait(Poll);
  }
}

inline UINTN RoundUp(UINTN Value, UINTN Unit) { return (Value + Unit - 1) / Unit * Unit; }

// One page of the image at Offset; the last partial page comes from Tail, padded with
// erased bytes, so that no page reads past the caller's buffer.
inline const UINT8 *ImagePage(const UINT8 *Image, UINTN Length, UINTN Offset, UINT16 Page, UINT8 *Tail) {
  if (Offset + Page <= Length) return Image + Offset;
  Fill(Tail, Page, 0xFF);
  for (UINTN i = Offset; i < Length; ++i) Tail[i - Offset] = Image[i];
  return Tail;
}

}  // namespace camera::steps
