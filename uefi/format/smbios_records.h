// SMBIOS structures, the formatted areas of the types the system-information page reads.
// Each declares the fields from the header up to the last one read here; a structure of
// a later SMBIOS version is longer, and one of an earlier version may end before a field
// (the header's Length says where the formatted area ends, so test it before reading).
//
// Strings: a structure's texts follow its formatted area, starting at offset Length.
// Each is NUL-terminated ASCII and the set ends with one more NUL, so a structure with
// no strings ends in two NULs. A string field holds the 1-based number of a text in
// that set; 0 means the field has no text.
//
// Multi-byte fields are little-endian and unaligned.
#pragma once

#include "uefi/base.h"
#include "uefi/protocol/smbios.h"

typedef UINT8 SMBIOS_STRING_REF;

#pragma pack(push, 1)

// Type 0.
struct SMBIOS_BIOS_INFORMATION {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF Vendor;
  SMBIOS_STRING_REF BiosVersion;
  UINT16 BiosStartingAddressSegment;
  SMBIOS_STRING_REF BiosReleaseDate;
};
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosVersion) == 0x05);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosStartingAddressSegment) == 0x06);
static_assert(offsetof(SMBIOS_BIOS_INFORMATION, BiosReleaseDate) == 0x08);
static_assert(sizeof(SMBIOS_BIOS_INFORMATION) == 0x09);

// Type 1.
struct SMBIOS_SYSTEM_INFORMATION {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF Manufacturer;
  SMBIOS_STRING_REF ProductName;
  SMBIOS_STRING_REF Version;
  SMBIOS_STRING_REF SerialNumber;
  // The first three fields little-endian, as in an EFI_GUID; the rest in byte order.
  UINT8 Uuid[16];
  UINT8 WakeUpType;
  SMBIOS_STRING_REF SkuNumber;
  SMBIOS_STRING_REF Family;
};
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, ProductName) == 0x05);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, SerialNumber) == 0x07);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Uuid) == 0x08);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, WakeUpType) == 0x18);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, SkuNumber) == 0x19);
static_assert(offsetof(SMBIOS_SYSTEM_INFORMATION, Family) == 0x1A);
static_assert(sizeof(SMBIOS_SYSTEM_INFORMATION) == 0x1B);

// Type 2.
struct SMBIOS_BASEBOARD_INFORMATION {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF Manufacturer;
  SMBIOS_STRING_REF Product;
  SMBIOS_STRING_REF Version;
  SMBIOS_STRING_REF SerialNumber;
};
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, Product) == 0x05);
static_assert(offsetof(SMBIOS_BASEBOARD_INFORMATION, SerialNumber) == 0x07);
static_assert(sizeof(SMBIOS_BASEBOARD_INFORMATION) == 0x08);

// Type 3.
struct SMBIOS_SYSTEM_ENCLOSURE {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF Manufacturer;
  UINT8 Type;  // bit 7: chassis lock present; bits 6-0: enclosure type
  SMBIOS_STRING_REF Version;
  SMBIOS_STRING_REF SerialNumber;
  SMBIOS_STRING_REF AssetTagNumber;
};
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, SerialNumber) == 0x07);
static_assert(offsetof(SMBIOS_SYSTEM_ENCLOSURE, AssetTagNumber) == 0x08);
static_assert(sizeof(SMBIOS_SYSTEM_ENCLOSURE) == 0x09);

// Type 4.
struct SMBIOS_PROCESSOR_INFORMATION {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF SocketDesignation;
  UINT8 ProcessorType;
  UINT8 ProcessorFamily;
  SMBIOS_STRING_REF ProcessorManufacturer;
  // On x86: CPUID leaf 1 EAX (the signature; stepping in bits 3-0), then EDX.
  UINT32 ProcessorIdSignature;
  UINT32 ProcessorIdFeatureFlags;
  SMBIOS_STRING_REF ProcessorVersion;
  UINT8 Voltage;
  UINT16 ExternalClock;  // MHz
  UINT16 MaxSpeed;       // MHz
  UINT16 CurrentSpeed;   // MHz
  UINT8 Status;
  UINT8 ProcessorUpgrade;
  EFI_SMBIOS_HANDLE L1CacheHandle;  // SMBIOS_HANDLE_NONE: no cache structure
  EFI_SMBIOS_HANDLE L2CacheHandle;
  EFI_SMBIOS_HANDLE L3CacheHandle;
  SMBIOS_STRING_REF SerialNumber;
  SMBIOS_STRING_REF AssetTag;
  SMBIOS_STRING_REF PartNumber;
  UINT8 CoreCount;  // 0xFF: the count is in the 16-bit Core Count 2 of later versions
};
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, ProcessorIdSignature) == 0x08);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, ProcessorIdFeatureFlags) == 0x0C);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, ProcessorVersion) == 0x10);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, ExternalClock) == 0x12);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, CurrentSpeed) == 0x16);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, Status) == 0x18);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, L1CacheHandle) == 0x1A);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, L2CacheHandle) == 0x1C);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, L3CacheHandle) == 0x1E);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, SerialNumber) == 0x20);
static_assert(offsetof(SMBIOS_PROCESSOR_INFORMATION, CoreCount) == 0x23);
static_assert(sizeof(SMBIOS_PROCESSOR_INFORMATION) == 0x24);

// Cache Configuration: bits 2-0 the cache level minus 1.
#define SMBIOS_CACHE_CONFIGURATION_LEVEL_MASK 0x0007u
// Maximum and Installed Size: bit 15 set counts bits 14-0 in 64 KB units, else in 1 KB.
#define SMBIOS_CACHE_SIZE_GRANULARITY_64K 0x8000u

// System Cache Type values.
#define SMBIOS_CACHE_TYPE_OTHER 0x01
#define SMBIOS_CACHE_TYPE_UNKNOWN 0x02
#define SMBIOS_CACHE_TYPE_INSTRUCTION 0x03
#define SMBIOS_CACHE_TYPE_DATA 0x04
#define SMBIOS_CACHE_TYPE_UNIFIED 0x05

// Type 7.
struct SMBIOS_CACHE_INFORMATION {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF SocketDesignation;
  UINT16 CacheConfiguration;
  UINT16 MaximumCacheSize;
  UINT16 InstalledSize;
  UINT16 SupportedSramType;
  UINT16 CurrentSramType;
  UINT8 CacheSpeed;
  UINT8 ErrorCorrectionType;
  UINT8 SystemCacheType;
};
static_assert(offsetof(SMBIOS_CACHE_INFORMATION, CacheConfiguration) == 0x05);
static_assert(offsetof(SMBIOS_CACHE_INFORMATION, MaximumCacheSize) == 0x07);
static_assert(offsetof(SMBIOS_CACHE_INFORMATION, InstalledSize) == 0x09);
static_assert(offsetof(SMBIOS_CACHE_INFORMATION, CacheSpeed) == 0x0F);
static_assert(offsetof(SMBIOS_CACHE_INFORMATION, SystemCacheType) == 0x11);
static_assert(sizeof(SMBIOS_CACHE_INFORMATION) == 0x12);

// Type 16.
struct SMBIOS_PHYSICAL_MEMORY_ARRAY {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  UINT8 Location;
  UINT8 Use;
  UINT8 MemoryErrorCorrection;
  UINT32 MaximumCapacity;  // KB; 0x80000000: see the extended field of later versions
  EFI_SMBIOS_HANDLE MemoryErrorInformationHandle;
  UINT16 NumberOfMemoryDevices;
};
static_assert(offsetof(SMBIOS_PHYSICAL_MEMORY_ARRAY, MaximumCapacity) == 0x07);
static_assert(offsetof(SMBIOS_PHYSICAL_MEMORY_ARRAY, MemoryErrorInformationHandle) == 0x0B);
static_assert(offsetof(SMBIOS_PHYSICAL_MEMORY_ARRAY, NumberOfMemoryDevices) == 0x0D);
static_assert(sizeof(SMBIOS_PHYSICAL_MEMORY_ARRAY) == 0x0F);

// Memory device Size: 0 no device installed, 0xFFFF unknown, 0x7FFF the size is in
// Extended Size (MB, bits 30-0); otherwise bits 14-0 count KB when bit 15 is set, else MB.
#define SMBIOS_MEMORY_SIZE_NOT_INSTALLED 0x0000u
#define SMBIOS_MEMORY_SIZE_UNKNOWN 0xFFFFu
#define SMBIOS_MEMORY_SIZE_EXTENDED 0x7FFFu
#define SMBIOS_MEMORY_SIZE_GRANULARITY_KB 0x8000u
#define SMBIOS_MEMORY_EXTENDED_SIZE_MASK 0x7FFFFFFFu

// Type 17.
struct SMBIOS_MEMORY_DEVICE {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  EFI_SMBIOS_HANDLE PhysicalMemoryArrayHandle;
  EFI_SMBIOS_HANDLE MemoryErrorInformationHandle;
  UINT16 TotalWidth;
  UINT16 DataWidth;
  UINT16 Size;
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_STRING_REF DeviceLocator;
  SMBIOS_STRING_REF BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;  // 0: unknown
  SMBIOS_STRING_REF Manufacturer;
  SMBIOS_STRING_REF SerialNumber;
  SMBIOS_STRING_REF AssetTag;
  SMBIOS_STRING_REF PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize;
  UINT16 ConfiguredMemorySpeed;  // 0: unknown
};
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, PhysicalMemoryArrayHandle) == 0x04);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, TotalWidth) == 0x08);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, Size) == 0x0C);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, FormFactor) == 0x0E);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, DeviceLocator) == 0x10);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, MemoryType) == 0x12);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, TypeDetail) == 0x13);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, Speed) == 0x15);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, Manufacturer) == 0x17);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, PartNumber) == 0x1A);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, Attributes) == 0x1B);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, ExtendedSize) == 0x1C);
static_assert(offsetof(SMBIOS_MEMORY_DEVICE, ConfiguredMemorySpeed) == 0x20);
static_assert(sizeof(SMBIOS_MEMORY_DEVICE) == 0x22);

// Type 19. Addresses count KB; a Starting Address of 0xFFFFFFFF means the range is in
// the 64-bit byte-address fields of later versions.
struct SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  UINT32 StartingAddress;
  UINT32 EndingAddress;
};
static_assert(offsetof(SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS, StartingAddress) == 0x04);
static_assert(offsetof(SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS, EndingAddress) == 0x08);
static_assert(sizeof(SMBIOS_MEMORY_ARRAY_MAPPED_ADDRESS) == 0x0C);

// SBDS Manufacture Date: bits 15-9 year - 1980, bits 8-5 month, bits 4-0 day.
#define SMBIOS_SBDS_DATE_YEAR_SHIFT 9
#define SMBIOS_SBDS_DATE_YEAR_BASE 1980
#define SMBIOS_SBDS_DATE_MONTH_SHIFT 5
#define SMBIOS_SBDS_DATE_MONTH_MASK 0x0Fu
#define SMBIOS_SBDS_DATE_DAY_MASK 0x1Fu

// Type 22.
struct SMBIOS_PORTABLE_BATTERY {
  EFI_SMBIOS_TABLE_HEADER Hdr;
  SMBIOS_STRING_REF Location;
  SMBIOS_STRING_REF Manufacturer;
  SMBIOS_STRING_REF ManufactureDate;  // 0 when the SBDS date below is used
  SMBIOS_STRING_REF SerialNumber;     // 0 when the SBDS serial number below is used
  SMBIOS_STRING_REF DeviceName;
  UINT8 DeviceChemistry;
  UINT16 DesignCapacity;
  UINT16 DesignVoltage;
  SMBIOS_STRING_REF SbdsVersionNumber;
  UINT8 MaximumErrorInBatteryData;
  UINT16 SbdsSerialNumber;
  UINT16 SbdsManufactureDate;
};
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, DeviceChemistry) == 0x09);
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, DesignCapacity) == 0x0A);
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, DesignVoltage) == 0x0C);
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, SbdsVersionNumber) == 0x0E);
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, SbdsSerialNumber) == 0x10);
static_assert(offsetof(SMBIOS_PORTABLE_BATTERY, SbdsManufactureDate) == 0x12);
static_assert(sizeof(SMBIOS_PORTABLE_BATTERY) == 0x14);

#pragma pack(pop)
