// Firmware-target CPU layer.
#include "arch/cpu.h"

// The N constraint lets a constant port below 256 be encoded in the instruction itself; other
// ports go through DX.
UINT8 IoRead8(UINT16 Port) {
  UINT8 v;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(Port));
  return v;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT32 IoRead32(UINT16 Port) {
  UINT32 v;
  __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(Port));
  return v;
}

VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT64 ReadMsr(UINT32 Index) {
  UINT32 lo, hi;
  // RDMSR splits the value across EDX and EAX even in 64-bit mode, so the halves are joined here.
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(Index));
  return ((UINT64)hi << 32) | lo;
}

VOID WriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

CpuIdResult CpuId(UINT32 Leaf, UINT32 SubLeaf) {
  CpuIdResult r;
  // ECX is loaded for every leaf because some leaves use it to select a sub-leaf.
  __asm__ __volatile__("cpuid" : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx) : "a"(Leaf), "c"(SubLeaf));
  return r;
}

VOID CpuPause() { __asm__ __volatile__("pause"); }
