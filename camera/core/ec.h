// The embedded controller through the ACPI EC interface, and the busy-wait delays on the
// ACPI power-management timer that its transactions use.
#pragma once

#include "uefi/uefi.h"

namespace camera {

#define EC_COMMAND_PORT 0x66
#define EC_DATA_PORT 0x62
#define EC_STATUS_OBF 0x01
#define EC_STATUS_IBF 0x02
#define EC_COMMAND_READ 0x80
#define EC_COMMAND_WRITE 0x81
#define EC_CAMERA_REGISTER 0x7B
#define EC_MAX_POLLS 0x20000u

#define PM_TIMER_PORT 0x1808
#define PM_TIMER_FREQUENCY 3579545ull

EFI_STATUS EcReadCameraRegister(UINT8 *Value);
EFI_STATUS EcWriteCameraRegister(UINT8 Value);

UINTN MicroSecondDelay(UINTN MicroSeconds);
VOID PmTimerDelay(UINT32 Ticks);

}  // namespace camera
