/*
 * Calls ResetSystem from nested driver frames or from a protocol notification, and counts in
 * gAfter each place that still runs afterwards.
 */
#include "sim/testing/driver_frames.h"

namespace sim::nx {

namespace {

int gAfter = 0;
EFI_SYSTEM_TABLE *gSt = nullptr;

// The noinline attribute, the volatile buffer and the work after the call keep each level a real
// frame: depth 2 makes three.
__attribute__((noinline)) UINTN Deeper(EFI_SYSTEM_TABLE *st, UINTN depth) {
  volatile UINT8 local[64];
  for (UINTN i = 0; i < sizeof(local); ++i) local[i] = static_cast<UINT8>(i + depth);
  if (depth == 0) {
    st->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    ++gAfter;
    return local[0];
  }
  UINTN r = Deeper(st, depth - 1);
  ++gAfter;
  return r + local[1];
}

VOID EFIAPI OnTrigger(EFI_EVENT, VOID *) {
  static const char bye[] = "bye";
  gSt->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 3, bye);
  ++gAfter;
}

}  // namespace

EFI_STATUS EFIAPI ResetFromEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  Deeper(st, 2);
  ++gAfter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NotifyResetEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  // OnTrigger is not handed the system table, so it is stored before the event exists.
  gSt = st;
  EFI_EVENT e = nullptr;
  EFI_STATUS s = st->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTrigger, nullptr, &e);
  if (EFI_ERROR(s)) return s;
  VOID *reg = nullptr;
  return st->BootServices->RegisterProtocolNotify(&kResetTriggerGuid, e, &reg);
}

int ReachedAfterReset() { return gAfter; }

}  // namespace sim::nx
