// The EFI_RUNTIME_SERVICES table, routed to the current platform.
#include "sim/platform.h"

namespace sim {

namespace {

// Looked up on every call, since the table's functions have no context argument. The same function
// pointers therefore serve whichever platform is current at the time.
Platform &P() { return Platform::Current(); }

EFI_STATUS EFIAPI GetTime(EFI_TIME *t, EFI_TIME_CAPABILITIES *c) { return P().GetTime(t, c); }
EFI_STATUS EFIAPI SetTime(EFI_TIME *t) { return P().SetTime(t); }
// Fails without writing to its output arguments, so callers must check the status before reading
// them.
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
// The store's status goes back unchanged, including any that asks for a larger buffer through s.
EFI_STATUS EFIAPI GetVariable(const CHAR16 *n, const EFI_GUID *g, UINT32 *a, UINTN *s, VOID *d) {
  return P().variables().Get(n, g, a, s, d);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *s, CHAR16 *n, EFI_GUID *g) { return P().variables().Next(s, n, g); }
EFI_STATUS EFIAPI SetVariable(const CHAR16 *n, const EFI_GUID *g, UINT32 a, UINTN s, const VOID *d) {
  return P().variables().Set(n, g, a, s, d);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *c) {
  // Checked before the counter is asked for its next value, so a bad call does not use one up.
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  *c = P().NextHighMonotonicCount();
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE t, EFI_STATUS s, UINTN n, const VOID *d) { P().Reset(t, s, n, d); }
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 a, UINT64 *m, UINT64 *r, UINT64 *v) {
  return P().variables().QueryInfo(a, m, r, v);
}

}  // namespace

// Sets the service pointers alone and leaves the table's header as it found it. Services that are
// not simulated still get a function, so a caller receives EFI_UNSUPPORTED instead of jumping
// through an unset pointer.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt) {
  rt.GetTime = GetTime;
  rt.SetTime = SetTime;
  rt.GetWakeupTime = GetWakeupTime;
  rt.SetWakeupTime = SetWakeupTime;
  rt.SetVirtualAddressMap = SetVirtualAddressMap;
  rt.ConvertPointer = ConvertPointer;
  rt.GetVariable = GetVariable;
  rt.GetNextVariableName = GetNextVariableName;
  rt.SetVariable = SetVariable;
  rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rt.ResetSystem = ResetSystem;
  rt.UpdateCapsule = UpdateCapsule;
  rt.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  rt.QueryVariableInfo = QueryVariableInfo;
}

}  // namespace sim
