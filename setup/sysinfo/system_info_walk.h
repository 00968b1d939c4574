// What the record walk of the system-information filler gathers and hands to the later
// steps (cache lines, memory size), and the small services its steps share.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/setup_item_string.h"
#include "uefi/protocol/smbios.h"

namespace setup {

// A walk over a correct table visits each handle once; more calls than handles exist
// mean the protocol repeats itself, and the walk stops there.
inline constexpr UINTN kSmbiosWalkLimit = 0xFFFE;

inline constexpr UINTN kProcessorRecords = 2;
inline constexpr UINTN kBatteryRecords = 2;
inline constexpr UINTN kCacheListSlots = 2;

// Cache lists by kind, as the processor's cache handles name them.
enum CacheKind : UINTN { kCacheL1Data = 0, kCacheL1Instruction = 1, kCacheL2 = 2, kCacheL3 = 3, kCacheKinds = 4 };

struct CacheRecord {
  EFI_SMBIOS_HANDLE Handle;
  UINT8 LevelBits;        // Cache Configuration bits 2-0: the level minus 1
  UINT8 SystemCacheType;  // 0 when the record is too short to hold it
  UINT64 SizeKb;          // Installed Size decoded (granularity, Installed Cache Size 2)
};

struct ProcessorRecord {
  EFI_SMBIOS_HANDLE L1, L2, L3;  // SMBIOS_HANDLE_NONE when the record is too short
};

struct SystemInfoWalk {
  EFI_SMBIOS_PROTOCOL *Smbios;
  SETUP_ITEM_STRING_PROTOCOL *Items;
  UINT8 CpuFound[kProcessorRecords];
  ProcessorRecord Processors[kProcessorRecords];
  UINTN ProcessorCount;
  UINTN BatteryCount;
  CacheRecord Caches[kCacheKinds][kCacheListSlots];
  UINTN CacheCount[kCacheKinds];
  UINT64 MemoryKb;  // sum of the type 19 ranges
  BOOLEAN MemoryRangeSeen;
};

// Hands Text to the platform service for Item; EFI_NOT_FOUND for a NULL text (the line
// keeps its package text).
EFI_STATUS SetItemText(const SystemInfoWalk *Walk, UINT32 Item, CHAR16 *Text);
// Resolves Item with LocateSetupString and sets Text in every language; FALSE when the
// item cannot be resolved or the text not set.
BOOLEAN SetItemDirect(UINT32 Item, const CHAR16 *Text);

// "SetupMemFlags": read whole (5 bytes) with its attributes, and written back with them.
inline constexpr UINTN kSetupMemFlagsSize = 5;
BOOLEAN ReadSetupMemFlags(UINT8 Flags[kSetupMemFlagsSize], UINT32 *Attributes);
VOID WriteSetupMemFlags(const UINT8 Flags[kSetupMemFlagsSize], UINT32 Attributes);

// Digits 0-9 and A-F, no sign, no leading zeros, at most MaxDigits (the leading ones are
// kept); Out holds at least MaxDigits + 1 characters.
VOID NumberText(CHAR16 *Out, UINT64 Value, UINT32 Base, UINTN MaxDigits);

// Walks every record and fills the lines of the record table (types 0 to 22).
VOID WalkSystemRecords(SystemInfoWalk *Walk);
// The microcode-revision text of the running processor, or NULL.
CHAR16 *MicrocodeRevisionText();

}  // namespace setup
