// The processor cache lines ("Cache Size (L1/L2/L3)") from the type 7 records that the
// walk kept and the cache handles of the processor records.
#pragma once

#include "uefi/uefi.h"
#include "setup/sysinfo/system_info_walk.h"

namespace setup {

// Characters of a size text, terminator included ("137438953408 KB" is the longest).
inline constexpr UINTN kCacheSizeTextChars = 24;

// A cache size field in KB: bit 15 set counts bits 14-0 in 64 KB units. Size2 is the
// record's Installed Cache Size 2 (bit 31 the same for 64 KB units), or NULL when the
// record is too short to hold it; it stands for the size when Size is 0xFFFF.
UINT64 CacheSizeKb(UINT16 Size, const UINT32 *Size2);

// "0" for 0; else the number in KB, MB or GB, stepping up while it is a whole multiple of
// 1024, with a blank before the unit.
VOID FormatCacheSizeKb(UINT64 SizeKb, CHAR16 Text[kCacheSizeTextChars]);
// FormatCacheSizeKb of a 16-bit SMBIOS cache size field.
VOID FormatCacheSize(UINT16 Size, CHAR16 Text[kCacheSizeTextChars]);

// Keeps a type 7 record in its list (at most two per kind, in table order).
VOID KeepCacheRecord(SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record);

// Items 42 and 43: "L1 / L2 / L3" for each processor record found.
VOID FillCacheLines(const SystemInfoWalk *Walk);

}  // namespace setup
