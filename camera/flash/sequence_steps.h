// Small steps both update sequences take: waits through boot services, optional progress
// reports, erased-flash fills and page rounding.
#pragma once

#include "common/globals.h"
#include "uefi/protocol/firmware_management.h"

namespace camera::steps {

inline VOID Wait(UINTN Microseconds) { gBS->Stall(Microseconds); }

inline VOID Report(EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINTN Completion) {
  if (Progress) Progress(Completion);
}

inline VOID Fill(UINT8 *Buffer, UINTN Length, UINT8 Value) {
  for (UINTN i = 0; i < Length; ++i) Buffer[i] = Value;
}

inline UINTN RoundUp(UINTN Value, UINTN Unit) { return (Value + Unit - 1) / Unit * Unit; }

}  // namespace camera::steps
