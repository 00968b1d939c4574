// Model of the battery-backed CMOS bank behind index port 0x72 and data port 0x73: 256
// bytes, the index latched by a write to the index port, each data access reading or
// writing the byte it names. The contents survive a reset (the owner keeps the object
// across boots); the index does not.
#pragma once

#include "uefi/base.h"

namespace platform {

inline constexpr UINT16 kCmosIndexPort = 0x72;
inline constexpr UINT16 kCmosDataPort = 0x73;
// The checksummed range and where its 16-bit sum sits (high byte first).
inline constexpr UINT8 kCmosChecksumFirst = 0x10;
inline constexpr UINT8 kCmosChecksumLast = 0x5D;
inline constexpr UINT8 kCmosChecksumHigh = 0x5E;
inline constexpr UINT8 kCmosChecksumLow = 0x5F;

struct Cmos {
  UINT8 Bytes[256];
  UINT8 Index;
  UINT64 Writes;  // data-port writes
  UINT64 Reads;   // data-port reads
};

VOID CmosInit(Cmos *C);
VOID CmosWriteIndex(Cmos *C, UINT8 Index);
UINT8 CmosReadIndex(const Cmos *C);
UINT8 CmosReadData(Cmos *C);
VOID CmosWriteData(Cmos *C, UINT8 Value);
// A power cycle: contents kept, index back to 0.
VOID CmosPowerCycle(Cmos *C);

// The sum of 0x10..0x5D, and whether 0x5E/0x5F hold it.
UINT16 CmosChecksumOf(const Cmos *C);
BOOLEAN CmosChecksumValid(const Cmos *C);
// Writes the sum into 0x5E/0x5F (what a platform's own CMOS setup does at first power-on).
VOID CmosStoreChecksum(Cmos *C);

}  // namespace platform
