#include "camera/core/ec.h"

#include "arch/cpu.h"
#include "camera/core/state.h"

namespace camera {

// The timer advances every 0.28 us and a port read takes longer than that, so a value
// read this many times in a row means the timer is not there (a dead port reads all
// ones). The wait then ends, and later waits return at once, instead of spinning forever.
static constexpr UINT32 kPmTimerStuckReads = 4096;

static UINT32 ReadPmTimer() { return IoRead32(PM_TIMER_PORT) & 0xFFFFFFu; }

static VOID PmTimerWait(UINT32 Ticks) {
  if (gCamera.PmTimerStopped) return;
  UINT32 now = ReadPmTimer();
  UINT32 target = now + Ticks;
  UINT32 unchanged = 0;
  // Bit 23 of the difference turns on once the 24-bit counter has passed the target,
  // also across a wrap of the counter.
  while (((target - now) & 0x800000u) == 0) {
    CpuPause();
    UINT32 next = ReadPmTimer();
    if (next == now) {
      if (++unchanged >= kPmTimerStuckReads) {
        gCamera.PmTimerStopped = TRUE;
        return;
      }
    } else {
      unchanged = 0;
    }
    now = next;
  }
}

VOID PmTimerDelay(UINT32 Ticks) {
  UINT32 rounds = Ticks >> 22;
  PmTimerWait(Ticks & 0x3FFFFFu);
  for (UINT32 i = 0; i < rounds; ++i) PmTimerWait(0x400000u);
}

UINTN MicroSecondDelay(UINTN MicroSeconds) {
  UINT64 ticks = (UINT64)MicroSeconds * PM_TIMER_FREQUENCY / 1000000u;
  PmTimerDelay((UINT32)ticks);
  return MicroSeconds;
}

// Mask 1 waits for the output buffer to fill, mask 2 for the input buffer to drain.
static EFI_STATUS EcWaitStatus(UINT8 Mask) {
  UINT8 status = IoRead8(EC_COMMAND_PORT);
  UINT32 polls = 0;
  for (;;) {
    BOOLEAN ready = Mask == EC_STATUS_OBF ? (status & EC_STATUS_OBF) != 0 : (status & EC_STATUS_IBF) == 0;
    if (ready) return EFI_SUCCESS;
    if (polls++ >= EC_MAX_POLLS) return EFI_TIMEOUT;
    MicroSecondDelay(15);
    status = IoRead8(EC_COMMAND_PORT);
  }
}

static EFI_STATUS EcSendCommand(UINT8 Command) {
  UINT8 status = IoRead8(EC_COMMAND_PORT);
  UINT32 discarded = 0;
  while (status & EC_STATUS_OBF) {
    if (discarded++ >= EC_MAX_POLLS) return EFI_TIMEOUT;
    (void)IoRead8(EC_DATA_PORT);  // a stale byte from an earlier transaction
    MicroSecondDelay(15);
    status = IoRead8(EC_COMMAND_PORT);
  }
  EFI_STATUS s = EcWaitStatus(EC_STATUS_IBF);
  if (EFI_ERROR(s)) return s;
  IoWrite8(EC_COMMAND_PORT, Command);
  return EFI_SUCCESS;
}

EFI_STATUS EcReadCameraRegister(UINT8 *Value) {
  EFI_STATUS s = EcSendCommand(EC_COMMAND_READ);
  if (EFI_ERROR(s)) return s;
  if (EFI_ERROR(s = EcWaitStatus(EC_STATUS_IBF))) return s;
  IoWrite8(EC_DATA_PORT, EC_CAMERA_REGISTER);
  if (EFI_ERROR(s = EcWaitStatus(EC_STATUS_OBF))) return s;
  *Value = IoRead8(EC_DATA_PORT);
  return EFI_SUCCESS;
}

EFI_STATUS EcWriteCameraRegister(UINT8 Value) {
  EFI_STATUS s = EcSendCommand(EC_COMMAND_WRITE);
  if (EFI_ERROR(s)) return s;
  if (EFI_ERROR(s = EcWaitStatus(EC_STATUS_IBF))) return s;
  IoWrite8(EC_DATA_PORT, EC_CAMERA_REGISTER);
  if (EFI_ERROR(s = EcWaitStatus(EC_STATUS_IBF))) return s;
  IoWrite8(EC_DATA_PORT, Value);
  return EFI_SUCCESS;
}

}  // namespace camera
