#include "platform/ports/pm_timer.h"

namespace platform {

VOID PmTimerInit(PmTimer *Timer, TimeSource Time) {
  *Timer = PmTimer{};
  Timer->Time = Time;
  Timer->ReadCostMicroseconds = 1;
}

UINT32 PmTimerRead(PmTimer *Timer) {
  Timer->Reads++;
  if (Timer->Stopped) return 0xFFFFFFFFu;
  if (Timer->Time.Advance != nullptr && Timer->ReadCostMicroseconds != 0)
    Timer->Time.Advance(Timer->Time.Context, Timer->ReadCostMicroseconds);
  UINT64 now = Timer->Time.NowMicroseconds(Timer->Time.Context);
  // 128-bit-free: split so the product never overflows for centuries of virtual time.
  UINT64 ticks = (now / 1000000u) * 3579545u + (now % 1000000u) * 3579545u / 1000000u;
  return (UINT32)(ticks & 0xFFFFFFu);
}

}  // namespace platform
