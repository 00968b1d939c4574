// The ACPI power-management timer: a 24-bit counter at 3,579,545 Hz, read as a 32-bit
// port, derived from virtual time. Each read costs a little virtual time, as a port read
// does on the real bus, so a busy-wait on it makes time pass.
#pragma once

#include "uefi/base.h"
#include "platform/camera/time_source.h"

namespace platform {

struct PmTimer {
  TimeSource Time;
  UINT32 ReadCostMicroseconds;  // default 1
  BOOLEAN Stopped;              // the timer is absent: reads return all ones
  UINT64 Reads;
};

VOID PmTimerInit(PmTimer *Timer, TimeSource Time);
UINT32 PmTimerRead(PmTimer *Timer);

}  // namespace platform
