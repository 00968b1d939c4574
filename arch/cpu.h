// The only path from driver code to the processor: port I/O, MSRs, CPUID and the pause
// hint. The firmware build implements it with inline assembly (arch/cpu_x64.cpp); the
// host build routes it to the simulated platform's device models.
#pragma once

#include "uefi/base.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite32(UINT16 Port, UINT32 Value);
UINT64 ReadMsr(UINT32 Index);
VOID WriteMsr(UINT32 Index, UINT64 Value);

struct CpuIdResult {
  UINT32 Eax, Ebx, Ecx, Edx;
};
CpuIdResult CpuId(UINT32 Leaf, UINT32 SubLeaf);

VOID CpuPause();
