/*
 * Turns SMBIOS cache records into one "L1 / L2 / L3" line per processor. KeepCacheRecord files
 * each record by kind in the walk state; FillCacheLines, run once the records are collected,
 * matches them to the processors found and formats the sizes. Sizes are held in KB, so both SMBIOS
 * encodings end in the same unit.
 */
#include "setup/sysinfo/cache_lines.h"

#include "common/print.h"
#include "setup/sysinfo/smbios_fields.h"
#include "uefi/format/smbios_records.h"

namespace setup {

namespace {

constexpr UINTN kCacheConfigurationOffset = 0x05;
constexpr UINTN kInstalledSizeOffset = 0x09;
constexpr UINTN kSystemCacheTypeOffset = 0x11;
constexpr UINTN kInstalledSize2Offset = 0x17;
constexpr UINT32 kCacheSize2Granularity64K = 0x80000000u;
constexpr UINT32 kItemCacheLine[kProcessorRecords] = {42, 43};

// A record counts when its handle is the one the processor names. Level-1 records also count by
// type alone, because the processor names a single L1 handle while data and instruction caches may
// be separate records.
BOOLEAN Counts(const CacheRecord &Cache, UINTN Kind, const ProcessorRecord &Processor) {
  switch (Kind) {
    case kCacheL1Data:
      return Cache.Handle == Processor.L1 ||
             (Cache.LevelBits == 0 && Cache.SystemCacheType == SMBIOS_CACHE_TYPE_DATA);
    case kCacheL1Instruction:
      return Cache.Handle == Processor.L1 ||
             (Cache.LevelBits == 0 && Cache.SystemCacheType == SMBIOS_CACHE_TYPE_INSTRUCTION);
    case kCacheL2:
      return Cache.Handle == Processor.L2;
    default:
      return Cache.Handle == Processor.L3;
  }
}

}  // namespace

// The top bit selects 64 KB units: 0x8010 gives 16 * 64 = 1024, and 0x0200 gives 512. A 16-bit
// size of 0xFFFF defers to the 32-bit field when there is one.
UINT64 CacheSizeKb(UINT16 Size, const UINT32 *Size2) {
  if (Size == 0xFFFF && Size2 != nullptr) {
    UINT64 Units = *Size2 & ~kCacheSize2Granularity64K;
    return (*Size2 & kCacheSize2Granularity64K) ? Units * 64 : Units;
  }
  UINT64 Units = Size & ~SMBIOS_CACHE_SIZE_GRANULARITY_64K & 0xFFFFu;
  return (Size & SMBIOS_CACHE_SIZE_GRANULARITY_64K) ? Units * 64 : Units;
}

VOID FormatCacheSizeKb(UINT64 SizeKb, CHAR16 Text[kCacheSizeTextChars]) {
  if (SizeKb == 0) {
    FormatUcs2(Text, kCacheSizeTextChars * sizeof(CHAR16), u"0");
    return;
  }
  static const CHAR16 *const Units[] = {u" KB", u" MB", u" GB"};
  UINTN Unit = 0;
  // Moves to a larger unit only while nothing is lost: 1024 becomes 1 MB, 1536 stays 1536 KB. Zero
  // is handled above because it would divide evenly up to GB.
  while (Unit + 1 < 3 && SizeKb % 1024 == 0) {
    SizeKb /= 1024;
    ++Unit;
  }
  FormatUcs2(Text, kCacheSizeTextChars * sizeof(CHAR16), u"%ld%s", SizeKb, Units[Unit]);
}

VOID FormatCacheSize(UINT16 Size, CHAR16 Text[kCacheSizeTextChars]) {
  FormatCacheSizeKb(CacheSizeKb(Size, nullptr), Text);
}

VOID KeepCacheRecord(SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  UINT16 Configuration = 0, Installed = 0;
  if (!SmbiosField(Record, kCacheConfigurationOffset, &Configuration) ||
      !SmbiosField(Record, kInstalledSizeOffset, &Installed))
    return;
  CacheRecord Cache = {};
  Cache.Handle = Record->Handle;
  Cache.LevelBits = (UINT8)(Configuration & SMBIOS_CACHE_CONFIGURATION_LEVEL_MASK);
  SmbiosField(Record, kSystemCacheTypeOffset, &Cache.SystemCacheType);
  UINT32 Size2 = 0;
  BOOLEAN HasSize2 = SmbiosField(Record, kInstalledSize2Offset, &Size2);
  Cache.SizeKb = CacheSizeKb(Installed, HasSize2 ? &Size2 : nullptr);

  UINTN Kind;
  // The level bits count from zero, so 0 is level 1 and 2 is level 3.
  switch (Cache.LevelBits) {
    case 0:
      Kind = Cache.SystemCacheType == SMBIOS_CACHE_TYPE_DATA ? kCacheL1Data : kCacheL1Instruction;
      break;
    case 1:
      Kind = kCacheL2;
      break;
    case 2:
      Kind = kCacheL3;
      break;
    default:
      return;  // level 4 and beyond have no place in the line
  }
  // A full list drops further records, which keeps the index below within the slots.
  if (Walk->CacheCount[Kind] >= kCacheListSlots) return;
  Walk->Caches[Kind][Walk->CacheCount[Kind]++] = Cache;
}

VOID FillCacheLines(const SystemInfoWalk *Walk) {
  for (UINTN p = 0; p < kProcessorRecords; ++p) {
    if (!Walk->CpuFound[p]) continue;
    UINT64 SizeKb[kCacheKinds] = {0, 0, 0, 0};
    // A later match replaces an earlier one of the same kind. Only the two L1 kinds are added up
    // afterwards: 32 KB and 32 KB show as 64 KB.
    for (UINTN Slot = 0; Slot < kCacheListSlots; ++Slot)
      for (UINTN Kind = 0; Kind < kCacheKinds; ++Kind)
        if (Slot < Walk->CacheCount[Kind] && Counts(Walk->Caches[Kind][Slot], Kind, Walk->Processors[p]))
          SizeKb[Kind] = Walk->Caches[Kind][Slot].SizeKb;

    CHAR16 L1[kCacheSizeTextChars], L2[kCacheSizeTextChars], L3[kCacheSizeTextChars];
    FormatCacheSizeKb(SizeKb[kCacheL1Data] + SizeKb[kCacheL1Instruction], L1);
    FormatCacheSizeKb(SizeKb[kCacheL2], L2);
    FormatCacheSizeKb(SizeKb[kCacheL3], L3);
    CHAR16 Line[96];
    if (FormatUcs2(Line, sizeof(Line), u"%s / %s / %s", L1, L2, L3) != 0)
      SetItemText(Walk, kItemCacheLine[p], Line);
  }
}

}  // namespace setup
