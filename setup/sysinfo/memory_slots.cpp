/*
 * Makes its own pass over the SMBIOS table and fills a prompt row and a value row for each memory
 * device that has a place on the page. An array record restarts the device count and has its
 * number of devices stored in "ZvCpuFlags"; the device records that follow are numbered in table
 * order. The code therefore relies on an array record coming before its devices. The device's
 * array handle, not its position, picks the first or the second block of rows.
 */
#include "setup/sysinfo/memory_slots.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "setup/sysinfo/smbios_fields.h"
#include "setup/sysinfo/smbios_string.h"
#include "setup/sysinfo/system_info_walk.h"
#include "uefi/format/smbios_records.h"

namespace setup {

namespace {

constexpr UINTN kCpuFlagsSize = 6;
constexpr UINTN kArrays = 2;
// Without the non-volatile attribute the variable lasts only until the next reset.
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Row n (1 to 8) of the first array: prompt item 52 + n, value 68 + n; of the other: 60 + n, 76 + n.
constexpr UINT32 kFirstPrompt = 52, kSecondPrompt = 60, kFirstValue = 68, kSecondValue = 76;
// A record must reach this length before ExtendedSize may be read.
constexpr UINTN kExtendedSizeEnd = offsetof(SMBIOS_MEMORY_DEVICE, ExtendedSize) + sizeof(UINT32);

// Whole GB of a memory device's size (a device counted in KB, or below 1 GB, gives 0).
UINT64 DeviceSizeGb(const EFI_SMBIOS_TABLE_HEADER *Record) {
  // Size counts MB while its top bit is clear, so 8192 gives 8 and 1536 gives 1. Larger devices
  // hold a marker there and their MB count in ExtendedSize: 65536 gives 64.
  UINT16 Size = 0;
  if (!SmbiosField(Record, offsetof(SMBIOS_MEMORY_DEVICE, Size), &Size)) return 0;
  if (Size == SMBIOS_MEMORY_SIZE_UNKNOWN) return 0;
  if (Size == SMBIOS_MEMORY_SIZE_EXTENDED && Record->Length >= kExtendedSizeEnd) {
    UINT32 Extended = 0;
    SmbiosField(Record, offsetof(SMBIOS_MEMORY_DEVICE, ExtendedSize), &Extended);
    return (Extended & SMBIOS_MEMORY_EXTENDED_SIZE_MASK) / 1024;
  }
  if (Size & SMBIOS_MEMORY_SIZE_GRANULARITY_KB) return 0;
  return Size / 1024;
}

// Reads "ZvCpuFlags", puts the array's device count in, writes it back; FALSE when
// either fails.
BOOLEAN NoteArray(UINTN Array, UINT16 Devices) {
  UINT8 Flags[kCpuFlagsSize];
  UINTN Size = kCpuFlagsSize;
  if (gRT->GetVariable(u"ZvCpuFlags", &SetupVariableGuid, nullptr, &Size, Flags) != EFI_SUCCESS ||
      Size != kCpuFlagsSize)
    return FALSE;
  // The count is stored low byte first, in bytes 2 and 3 for the first array and 4 and 5 for the
  // second. The other bytes go back as they were read, which is why the whole variable is read
  // first.
  Flags[2 + 2 * Array] = (UINT8)Devices;
  Flags[3 + 2 * Array] = (UINT8)(Devices >> 8);
  return gRT->SetVariable(u"ZvCpuFlags", &SetupVariableGuid, kVolatileAttributes, kCpuFlagsSize, Flags) ==
         EFI_SUCCESS;
}

VOID DeviceRows(SETUP_ITEM_STRING_PROTOCOL *Items, const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Device,
                BOOLEAN FirstArray) {
  UINT64 Gb = DeviceSizeGb(Record);
  CHAR16 *Locator = SmbiosFieldString(Record, offsetof(SMBIOS_MEMORY_DEVICE, DeviceLocator));
  CHAR16 *Maker = SmbiosFieldString(Record, offsetof(SMBIOS_MEMORY_DEVICE, Manufacturer));
  CHAR16 Value[96];
  // 0 covers an empty slot, an unreadable size and a device below 1 GB alike. A maker of "0000"
  // counts as no name and leaves just the size. The character tests stop at the first mismatch, so
  // a shorter name is not read past its terminator.
  if (Gb == 0)
    FormatUcs2(Value, sizeof(Value), u"Empty");
  else if (Maker != nullptr && Maker[0] != 0 && !(Maker[0] == u'0' && Maker[1] == u'0' && Maker[2] == u'0' &&
                                                   Maker[3] == u'0' && Maker[4] == 0))
    FormatUcs2(Value, sizeof(Value), u"%ld GB %s", Gb, Maker);
  else
    FormatUcs2(Value, sizeof(Value), u"%ld GB", Gb);

  // Device counts from 1, so device 1 of the first array uses items 53 and 69, and device 8 of the
  // second uses 68 and 84. Without a locator string the prompt is left alone and only the value is
  // set.
  UINT32 Row = (UINT32)Device;
  if (Locator != nullptr) Items->SetSetupItemString((FirstArray ? kFirstPrompt : kSecondPrompt) + Row, Locator);
  Items->SetSetupItemString((FirstArray ? kFirstValue : kSecondValue) + Row, Value);
  if (Locator != nullptr) PoolFree(Locator);
  if (Maker != nullptr) PoolFree(Maker);
}

}  // namespace

VOID FillMemorySlotLines(SETUP_ITEM_STRING_PROTOCOL *Items) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (gBS->LocateProtocol(&EfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Smbios)) != EFI_SUCCESS ||
      Smbios == nullptr)
    return;
  EFI_SMBIOS_HANDLE ArrayHandle[kArrays] = {SMBIOS_HANDLE_NONE, SMBIOS_HANDLE_NONE};
  UINTN ArraysSeen = 0, Device = 0;
  // This reserved handle asks GetNext for the first record; each call then puts the handle of the
  // record it found here, so the variable must keep its value between rounds.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  for (UINTN Visited = 0; Visited < kSmbiosWalkLimit; ++Visited) {
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    if (Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr) != EFI_SUCCESS || Record == nullptr) break;
    if (Record->Type == EFI_SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY) {
      if (ArraysSeen < kArrays) {
        UINT16 Devices = 0;
        SmbiosField(Record, offsetof(SMBIOS_PHYSICAL_MEMORY_ARRAY, NumberOfMemoryDevices), &Devices);
        // Row numbers start again at 1 for the new array.
        Device = 0;
        ArrayHandle[ArraysSeen] = Record->Handle;
        // If the count can't be stored, the whole walk ends, and no device after this array record
        // gets its rows.
        if (!NoteArray(ArraysSeen++, Devices)) break;
      }
    } else if (Record->Type == EFI_SMBIOS_TYPE_MEMORY_DEVICE) {
      // Empty slots are counted too, so a row keeps its place whether or not a module is fitted.
      ++Device;
      // Only eight rows per array exist; a ninth device has none.
      if (Device > kMemorySlotRows) continue;
      EFI_SMBIOS_HANDLE Array = SMBIOS_HANDLE_NONE;
      SmbiosField(Record, offsetof(SMBIOS_MEMORY_DEVICE, PhysicalMemoryArrayHandle), &Array);
      // Both handles start as SMBIOS_HANDLE_NONE, so without the ArraysSeen test a device lacking
      // an array handle would match before any array was seen. Whatever doesn't match the first
      // array goes to the second block.
      DeviceRows(Items, Record, Device, ArraysSeen > 0 && Array == ArrayHandle[0]);
    }
  }
}

}  // namespace setup
