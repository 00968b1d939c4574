// Marks the setup driver leaves in CMOS for the next boot (index port 0x72, data 0x73).
#pragma once

#include "uefi/uefi.h"

namespace setup {

inline constexpr UINT8 kCmosFastBootIndex = 0x6B;  // bit 0: fast boot on the next boot
inline constexpr UINT8 kCmosOptionRomRequestLow = 0x6C;
inline constexpr UINT8 kCmosOptionRomRequest = 0x6D;
inline constexpr UINT8 kCmosOptionRomRequestHigh = 0x6E;
inline constexpr UINT8 kOptionRomManagementRequest = 0x0D;

UINT8 ReadCmosByte(UINT8 Index);
// Writes the byte; an index inside 0x10..0x5D also renews the 16-bit sum of that range
// in 0x5E (high byte) and 0x5F (low byte).
VOID WriteCmosByte(UINT8 Index, UINT8 Value);

}  // namespace setup
