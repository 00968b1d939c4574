// The record walk: each SMBIOS record type that feeds a line of the "Main" pages.
#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/hii/bounded_strings.h"
#include "setup/sysinfo/cache_lines.h"
#include "setup/sysinfo/smbios_fields.h"
#include "setup/sysinfo/smbios_string.h"
#include "setup/sysinfo/split_lines.h"
#include "setup/sysinfo/system_info_walk.h"
#include "uefi/format/smbios_records.h"

namespace setup {

namespace {

// Items of the record table.
constexpr UINT32 kItemSystemBios = 1, kItemProductName = 3, kItemSerialNumber = 4, kItemSkuNumber = 6;
constexpr UINT32 kItemUuid = 8, kItemBoardCtNumber = 9, kItemAssetTag = 10, kItemAssetTag2 = 11;
constexpr UINT32 kItemAssetTracking = 12, kItemAssetTracking2 = 13, kItemMemorySize = 14;
constexpr UINT32 kItemProductFamily = 21, kItemBoardId = 22, kItemBiosVersion = 40, kItemBiosDate = 41;
constexpr UINT32 kItemMemorySpeed = 52, kItemUuidStandard = 125;
// These arrays have one item per kept record, indexed by the order of discovery. Raising a record
// limit without adding item numbers would leave zeros in the new places.
constexpr UINT32 kItemBatterySerial[kBatteryRecords] = {28, 29};
constexpr UINT32 kItemProcessorType[kProcessorRecords] = {44, 45};
constexpr UINT32 kItemProcessorSpeed[kProcessorRecords] = {46, 47};
constexpr UINT32 kItemProcessorStepping[kProcessorRecords] = {48, 49};
constexpr UINT32 kItemMicrocode[kProcessorRecords] = {50, 51};
constexpr UINT32 kItemProcessorCores[kProcessorRecords] = {120, 121};

constexpr UINTN kSystemBiosChars = 100;
// Index of the byte in the setup memory flags that marks a product name too long for one row.
constexpr UINTN kProductNameFlag = 4;
// In bytes. The tracking field takes the first 81 x 2 = 162 of them, so reading it stays inside
// the buffer.
constexpr UINTN kTagsSize = 324;
constexpr UINTN kAssetTrackingChars = 81;  // the first field of "ZV_TAGS"

// Processor record fields past the declared structure.
constexpr UINTN kCoreCount2Offset = 0x2A;
// Memory-device fields of later versions.
constexpr UINTN kConfiguredSpeedOffset = offsetof(SMBIOS_MEMORY_DEVICE, ConfiguredMemorySpeed);
// Mapped-address extended range (bytes), used when Starting Address is 0xFFFFFFFF.
constexpr UINTN kExtendedStartOffset = 0x0F, kExtendedEndOffset = 0x17;
constexpr UINT32 kUseExtendedAddress = 0xFFFFFFFFu;

// Processor speed, stepping and cores: most digits shown. Cores keep five, so that every
// 16-bit Core Count 2 value is shown whole.
constexpr UINTN kSpeedDigits = 4, kSteppingDigits = 2, kCoreDigits = 5;

// A record without the wanted string yields a null pointer, and this check lets callers free the
// result without testing it first.
VOID FreeText(CHAR16 *Text) {
  if (Text != nullptr) PoolFree(Text);
}

// Hands the field's string to Item and frees it; the status of the service, or
// EFI_NOT_FOUND when the record has no such string.
EFI_STATUS StringLine(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset,
                      UINT32 Item) {
  CHAR16 *Text = SmbiosFieldString(Record, Offset);
  EFI_STATUS Status = SetItemText(Walk, Item, Text);
  FreeText(Text);
  return Status;
}

// Version and date each go to their own item even if the other is missing. The combined line needs
// both, for example "Q71 Ver. 01.12.00", two spaces and "09/17/2024".
VOID BiosInformation(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  CHAR16 *Version = SmbiosFieldString(Record, offsetof(SMBIOS_BIOS_INFORMATION, BiosVersion));
  CHAR16 *Date = SmbiosFieldString(Record, offsetof(SMBIOS_BIOS_INFORMATION, BiosReleaseDate));
  SetItemText(Walk, kItemBiosVersion, Version);
  SetItemText(Walk, kItemBiosDate, Date);
  if (Version != nullptr && Date != nullptr) {
    // Zeroed so that the first append finds an empty string. If one of the appends does not fit,
    // the combined item is left unset and not shown cut off.
    CHAR16 Line[kSystemBiosChars] = {0};
    if (WideStrAppend(Line, kSystemBiosChars, Version) == EFI_SUCCESS &&
        WideStrAppend(Line, kSystemBiosChars, u"  ") == EFI_SUCCESS &&
        WideStrAppend(Line, kSystemBiosChars, Date) == EFI_SUCCESS)
      SetItemText(Walk, kItemSystemBios, Line);
  }
  FreeText(Version);
  FreeText(Date);
}

VOID SystemInformation(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  CHAR16 *Product = SmbiosFieldString(Record, offsetof(SMBIOS_SYSTEM_INFORMATION, ProductName));
  SetItemText(Walk, kItemProductName, Product);
  // Strictly greater: a name that exactly fills the row needs no flag.
  if (Product != nullptr && StrLength(Product) > kRowCharacters) {
    UINT8 Flags[kSetupMemFlagsSize];
    UINT32 Attributes = 0;
    // Reads the whole flag array, changes one byte and writes it back with the attributes it had,
    // so the other flags survive. If the read fails nothing is written, since the array would hold
    // undefined bytes.
    if (ReadSetupMemFlags(Flags, &Attributes)) {
      Flags[kProductNameFlag] = 1;
      WriteSetupMemFlags(Flags, Attributes);
    }
  }
  FreeText(Product);
  StringLine(Walk, Record, offsetof(SMBIOS_SYSTEM_INFORMATION, SerialNumber), kItemSerialNumber);
  StringLine(Walk, Record, offsetof(SMBIOS_SYSTEM_INFORMATION, SkuNumber), kItemSkuNumber);

  // All 16 bytes must lie within the record's length; otherwise both UUID items stay unset.
  if (SmbiosHasField(Record, offsetof(SMBIOS_SYSTEM_INFORMATION, Uuid), 16)) {
    const UINT8 *Uuid = reinterpret_cast<const UINT8 *>(Record) + offsetof(SMBIOS_SYSTEM_INFORMATION, Uuid);
    CHAR16 Hex[33];
    // Prints the bytes in stored order, high half first, so 0x33 0x22 gives "3322". Two digits for
    // each of 16 bytes and the terminator fill the 33 places.
    for (UINTN i = 0; i < 16; ++i) {
      Hex[2 * i] = u"0123456789ABCDEF"[Uuid[i] >> 4];
      Hex[2 * i + 1] = u"0123456789ABCDEF"[Uuid[i] & 0xF];
    }
    Hex[32] = 0;
    SetItemText(Walk, kItemUuid, Hex);
    EFI_GUID Guid;
    // Copied into a real EFI_GUID because a record's fields need not be aligned for one. The
    // format reads the leading fields as little-endian numbers, so the bytes 33 22 11 00 print as
    // 00112233.
    MemCopy(&Guid, Uuid, sizeof(Guid));
    CHAR16 Standard[40];
    if (FormatUcs2(Standard, sizeof(Standard), u"%g", &Guid) != 0) SetItemText(Walk, kItemUuidStandard, Standard);
  }
  StringLine(Walk, Record, offsetof(SMBIOS_SYSTEM_INFORMATION, Family), kItemProductFamily);
}

VOID BaseboardInformation(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  StringLine(Walk, Record, offsetof(SMBIOS_BASEBOARD_INFORMATION, SerialNumber), kItemBoardCtNumber);
  StringLine(Walk, Record, offsetof(SMBIOS_BASEBOARD_INFORMATION, Product), kItemBoardId);
}

// The asset tracking number at the start of "ZV_TAGS", cut to its field; empty when the
// variable cannot be read.
VOID AssetTrackingNumber(CHAR16 Text[kAssetTrackingChars + 1]) {
  // Starts as zeros, so a variable shorter than the buffer still ends in a terminator for the loop
  // below.
  UINT8 Tags[kTagsSize] = {0};
  UINTN Size = kTagsSize;
  // A failed read, which includes a variable larger than the buffer, clears the bytes again. The
  // loop then stops at once and the text is empty.
  if (gRT->GetVariable(u"ZV_TAGS", &SetupVariableGuid, nullptr, &Size, Tags) != EFI_SUCCESS) MemZero(Tags, kTagsSize);
  UINTN n = 0;
  while (n < kAssetTrackingChars) {
    // Joins two bytes, low one first: 0x41 0x00 becomes 'A'. This avoids reading 16-bit units
    // through a byte buffer.
    CHAR16 c = (CHAR16)(Tags[2 * n] | (Tags[2 * n + 1] << 8));
    if (c == 0) break;
    Text[n++] = c;
  }
  // At most 81 characters were copied, so the terminator lands at index 81 at the latest, the last
  // place of the caller's array.
  Text[n] = 0;
}

// Fills two pairs of rows. The tracking number comes from a variable and not from the record, but
// it is set here, so a table without an enclosure record leaves it out. Tag first, tracking second
// is an order the tests depend on: the later pair decides flag byte 0.
VOID SystemEnclosure(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  CHAR16 *Asset = SmbiosFieldString(Record, offsetof(SMBIOS_SYSTEM_ENCLOSURE, AssetTagNumber));
  // A refused tag leaves its rows as they are; the walk goes on to the records after it.
  if (SetItemText(Walk, kItemAssetTag, Asset) == EFI_SUCCESS) SplitIntoTwoLines(Asset, kItemAssetTag, kItemAssetTag2);
  FreeText(Asset);

  CHAR16 Tracking[kAssetTrackingChars + 1];
  AssetTrackingNumber(Tracking);
  if (SetItemText(Walk, kItemAssetTracking, Tracking) == EFI_SUCCESS)
    SplitIntoTwoLines(Tracking, kItemAssetTracking, kItemAssetTracking2);
}

// Keeps up to kProcessorRecords processors and ignores the rest. The index p ties together the
// found flag, the kept cache handles and the item numbers of one processor.
VOID ProcessorInformation(SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  if (Walk->ProcessorCount >= kProcessorRecords) return;
  UINTN p = Walk->ProcessorCount++;
  Walk->CpuFound[p] = 1;
  ProcessorRecord &Kept = Walk->Processors[p];
  // Preset to "none" because a record too short for the handles leaves them as they are. The cache
  // lines, built after the walk, depend on these values.
  Kept.L1 = Kept.L2 = Kept.L3 = SMBIOS_HANDLE_NONE;
  SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, L1CacheHandle), &Kept.L1);
  SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, L2CacheHandle), &Kept.L2);
  SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, L3CacheHandle), &Kept.L3);

  StringLine(Walk, Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, ProcessorVersion), kItemProcessorType[p]);

  CHAR16 Text[24];
  UINT32 Signature = 0;
  if (SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, ProcessorIdSignature), &Signature)) {
    // The stepping is the low four bits of the signature, shown in hex: 0x000906EA gives "A".
    NumberText(Text, Signature & 0xF, 16, kSteppingDigits);
    SetItemText(Walk, kItemProcessorStepping[p], Text);
  }
  UINT16 Speed = 0;
  if (SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, CurrentSpeed), &Speed)) {
    NumberText(Text, Speed, 10, kSpeedDigits);
    CHAR16 Line[24];
    if (FormatUcs2(Line, sizeof(Line), u"%s MHz", Text) != 0) SetItemText(Walk, kItemProcessorSpeed[p], Line);
  }
  UINT8 Cores = 0;
  if (SmbiosField(Record, offsetof(SMBIOS_PROCESSOR_INFORMATION, CoreCount), &Cores)) {
    // 0xFF: the count is 255 or more and Core Count 2 holds it, where the record has it.
    UINT64 Count = Cores;
    UINT16 Cores2 = 0;
    // With 0xFF and a second count of 300 the line says 300. If the record ends before offset
    // 0x2A, the second half of the test fails and 255 stays.
    if (Cores == 0xFF && SmbiosField(Record, kCoreCount2Offset, &Cores2)) Count = Cores2;
    NumberText(Text, Count, 10, kCoreDigits);
    SetItemText(Walk, kItemProcessorCores[p], Text);
  }
  // Takes no record: the revision comes from the processor running this code, so two processor
  // lines show the same value.
  CHAR16 *Microcode = MicrocodeRevisionText();
  SetItemText(Walk, kItemMicrocode[p], Microcode);
  FreeText(Microcode);
}

VOID MemoryDevice(const SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  UINT16 Speed = 0, Configured = 0;
  if (!SmbiosField(Record, offsetof(SMBIOS_MEMORY_DEVICE, Speed), &Speed) || Speed == 0) return;
  if (!SmbiosField(Record, kConfiguredSpeedOffset, &Configured)) return;
  // The field's figure as it stands, in the unit the page has always shown (SMBIOS 3.1
  // renamed it a transfer rate; the figure is the same field).
  CHAR16 Line[24];
  if (FormatUcs2(Line, sizeof(Line), u"%d MHz", (UINT32)Configured) != 0)
    SetItemText(Walk, kItemMemorySpeed, Line);
}

// Adds one range to the running total in KB; the text is made after the walk. A range that ends
// below its start is left out, as the unsigned subtraction would wrap to a huge size.
VOID MappedAddress(SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  UINT32 Start = 0, End = 0;
  if (!SmbiosField(Record, offsetof(SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS, StartingAddress), &Start) ||
      !SmbiosField(Record, offsetof(SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS, EndingAddress), &End))
    return;
  UINT64 SizeKb;
  if (Start == kUseExtendedAddress) {
    UINT64 StartByte = 0, EndByte = 0;
    if (!SmbiosField(Record, kExtendedStartOffset, &StartByte) || !SmbiosField(Record, kExtendedEndOffset, &EndByte) ||
        EndByte < StartByte)
      return;
    // The end is inclusive, hence the + 1 after the division. For 4 GiB to 8 GiB - 1 the
    // difference divided by 1024 is 4194303, and one more gives the full 4194304 KB.
    SizeKb = (EndByte - StartByte) / 1024 + 1;
  } else {
    if (End < Start) return;
    // Widened before the arithmetic, because 0 to 0xFFFFFFFF is 0x100000000 KB and would become 0
    // in 32 bits.
    SizeKb = (UINT64)End - Start + 1;
  }
  Walk->MemoryKb += SizeKb;
  Walk->MemoryRangeSeen = TRUE;
}

VOID PortableBattery(SystemInfoWalk *Walk, const EFI_SMBIOS_TABLE_HEADER *Record) {
  if (Walk->BatteryCount >= kBatteryRecords) return;
  // The row is taken before the checks below, so a battery record that returns early still uses it
  // up and the next one goes to the following item.
  UINTN b = Walk->BatteryCount++;
  // The plain strings stand when present; the SBDS fields only when a string is absent (0).
  UINT8 SerialString = 0, DateString = 0;
  if (!SmbiosField(Record, offsetof(SMBIOS_PORTABLE_BATTERY, SerialNumber), &SerialString) ||
      !SmbiosField(Record, offsetof(SMBIOS_PORTABLE_BATTERY, ManufactureDate), &DateString))
    return;
  CHAR16 Serial[64], Date[64];
  Serial[0] = Date[0] = 0;
  CHAR16 *Text = nullptr;
  UINT16 Value = 0;
  if (SerialString != 0) {
    Text = SmbiosStringToWide(SmbiosStrings(Record), SerialString);
    if (Text == nullptr) return;
    EFI_STATUS Copied = WideStrCopy(Serial, sizeof(Serial) / sizeof(CHAR16), Text);
    // Freed before the copy's status is tested, so the early return for a string that does not fit
    // leaks nothing.
    PoolFree(Text);
    if (Copied != EFI_SUCCESS) return;
  } else if (SmbiosField(Record, offsetof(SMBIOS_PORTABLE_BATTERY, SbdsSerialNumber), &Value)) {
    FormatUcs2(Serial, sizeof(Serial), u"%05d", (UINT32)Value);
  } else {
    return;
  }
  if (DateString != 0) {
    Text = SmbiosStringToWide(SmbiosStrings(Record), DateString);
    if (Text == nullptr) return;
    EFI_STATUS Copied = WideStrCopy(Date, sizeof(Date) / sizeof(CHAR16), Text);
    PoolFree(Text);
    if (Copied != EFI_SUCCESS) return;
  } else if (SmbiosField(Record, offsetof(SMBIOS_PORTABLE_BATTERY, SbdsManufactureDate), &Value)) {
    // The date packs year, month and day into 16 bits. 0x4E6F has 39 in the year bits, 3 in the
    // month bits and 15 in the day bits, which prints as 2019/03/15.
    FormatUcs2(Date, sizeof(Date), u"%04d/%02d/%02d", (UINT32)(SMBIOS_SBDS_DATE_YEAR_BASE + (Value >> SMBIOS_SBDS_DATE_YEAR_SHIFT)),
               (UINT32)((Value >> SMBIOS_SBDS_DATE_MONTH_SHIFT) & SMBIOS_SBDS_DATE_MONTH_MASK),
               (UINT32)(Value & SMBIOS_SBDS_DATE_DAY_MASK));
  } else {
    return;
  }
  // Both parts have at most 63 characters, so with the space and the terminator 128 places are
  // needed.
  CHAR16 Line[130];
  if (FormatUcs2(Line, sizeof(Line), u"%s %s", Serial, Date) != 0) SetItemText(Walk, kItemBatterySerial[b], Line);
}

}  // namespace

// Goes through the SMBIOS table once, in table order, and hands each known type to its function.
// Totals and kept records gather in Walk, which the caller must pass in zeroed and with Smbios and
// Items set.
VOID WalkSystemRecords(SystemInfoWalk *Walk) {
  // This starting handle asks GetNext for the first record; each call then moves it to the record
  // returned.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  // The limit ends the walk even if the service keeps returning records.
  for (UINTN Visited = 0; Visited < kSmbiosWalkLimit; ++Visited) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    if (Walk->Smbios->GetNext(Walk->Smbios, &Handle, nullptr, &Record, nullptr) != EFI_SUCCESS || Record == nullptr)
      break;
    // A length below the header's own size leaves no fields to read. Skipping is enough, since the
    // handle has already moved on.
    if (Record->Length < sizeof(EFI_SMBIOS_TABLE_HEADER)) continue;
    switch (Record->Type) {
      case EFI_SMBIOS_TYPE_BIOS_INFORMATION:
        BiosInformation(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_SYSTEM_INFORMATION:
        SystemInformation(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION:
        BaseboardInformation(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE:
        SystemEnclosure(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_PROCESSOR_INFORMATION:
        ProcessorInformation(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_CACHE_INFORMATION:
        // Just kept for now: the processor naming this cache may come later in the table, so sizes
        // are matched to handles after the walk.
        KeepCacheRecord(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_MEMORY_DEVICE:
        MemoryDevice(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS:
        MappedAddress(Walk, Record);
        break;
      case EFI_SMBIOS_TYPE_PORTABLE_BATTERY:
        PortableBattery(Walk, Record);
        break;
      default:
        break;
    }
  }
  // All mapped ranges together: a machine with two ranges has the memory of both.
  if (Walk->MemoryRangeSeen) {
    CHAR16 Line[32];
    // Whole megabytes, the remainder dropped: 16777216 KB prints as 16384 MB.
    if (FormatUcs2(Line, sizeof(Line), u"%ld MB", Walk->MemoryKb / 1024) != 0)
      SetItemText(Walk, kItemMemorySize, Line);
  }
}

}  // namespace setup
