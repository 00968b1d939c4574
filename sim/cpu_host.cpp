// Placeholder host CPU layer until the simulated port bus exists.
#include "arch/cpu.h"
UINT8 IoRead8(UINT16) { return 0xFF; }
VOID IoWrite8(UINT16, UINT8) {}
UINT32 IoRead32(UINT16) { return 0xFFFFFFFF; }
VOID IoWrite32(UINT16, UINT32) {}
UINT64 ReadMsr(UINT32) { return 0; }
VOID WriteMsr(UINT32, UINT64) {}
CpuIdResult CpuId(UINT32, UINT32) { return {0, 0, 0, 0}; }
VOID CpuPause() {}
