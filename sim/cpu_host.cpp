// Host backend of the CPU layer: ports go to the bus of the current platform, MSRs and
// CPUID to its processor model. Without a platform, ports read all ones.
#include "arch/cpu.h"

#include "sim/platform.h"

namespace {
sim::Platform *P() { return sim::Platform::CurrentOrNull(); }
}  // namespace

UINT8 IoRead8(UINT16 Port) { return P() ? static_cast<UINT8>(P()->ports().Read(Port, 1)) : 0xFF; }
VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (P()) P()->ports().Write(Port, 1, Value);
}
UINT32 IoRead32(UINT16 Port) { return P() ? P()->ports().Read(Port, 4) : 0xFFFFFFFFu; }
VOID IoWrite32(UINT16 Port, UINT32 Value) {
  if (P()) P()->ports().Write(Port, 4, Value);
}
UINT64 ReadMsr(UINT32 Index) { return P() ? P()->cpu().ReadMsr(Index) : 0; }
VOID WriteMsr(UINT32 Index, UINT64 Value) {
  if (P()) P()->cpu().WriteMsr(Index, Value);
}
CpuIdResult CpuId(UINT32 Leaf, UINT32 SubLeaf) { return P() ? P()->cpu().CpuId(Leaf, SubLeaf) : CpuIdResult{0, 0, 0, 0}; }
VOID CpuPause() {
  if (P()) P()->cpu().Pause();
}
