// EFI_SMBIOS_PROTOCOL: adding, updating, removing and walking the SMBIOS structures the
// platform publishes. The records themselves are in uefi/format/smbios_records.h.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID EfiSmbiosProtocolGuid = {
    0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7}};

typedef UINT16 EFI_SMBIOS_HANDLE;

// Handed to Add to have the protocol choose a handle, and to GetNext to start a walk;
// GetNext also hands it back when the walk has passed the last structure.
#define SMBIOS_HANDLE_PI_RESERVED ((EFI_SMBIOS_HANDLE)0xFFFE)
// In a handle field of a record: no structure is referred to.
#define SMBIOS_HANDLE_NONE ((EFI_SMBIOS_HANDLE)0xFFFF)

// Structure types 0 to 127 are defined by the SMBIOS specification, 128 to 255 belong
// to the platform maker, so the type stays an open integer.
typedef UINT8 EFI_SMBIOS_TYPE;
#define EFI_SMBIOS_TYPE_BIOS_INFORMATION ((EFI_SMBIOS_TYPE)0)
#define EFI_SMBIOS_TYPE_SYSTEM_INFORMATION ((EFI_SMBIOS_TYPE)1)
#define EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION ((EFI_SMBIOS_TYPE)2)
#define EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE ((EFI_SMBIOS_TYPE)3)
#define EFI_SMBIOS_TYPE_PROCESSOR_INFORMATION ((EFI_SMBIOS_TYPE)4)
#define EFI_SMBIOS_TYPE_CACHE_INFORMATION ((EFI_SMBIOS_TYPE)7)
#define EFI_SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY ((EFI_SMBIOS_TYPE)16)
#define EFI_SMBIOS_TYPE_MEMORY_DEVICE ((EFI_SMBIOS_TYPE)17)
#define EFI_SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS ((EFI_SMBIOS_TYPE)19)
#define EFI_SMBIOS_TYPE_PORTABLE_BATTERY ((EFI_SMBIOS_TYPE)22)
#define EFI_SMBIOS_TYPE_END_OF_TABLE ((EFI_SMBIOS_TYPE)127)
#define EFI_SMBIOS_TYPE_OEM_BEGIN ((EFI_SMBIOS_TYPE)128)

#pragma pack(push, 1)

// The header every SMBIOS structure opens with. Length covers the formatted area only
// (this header included), not the string set that follows it.
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Length) == 1);
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Handle) == 2);

#pragma pack(pop)

struct EFI_SMBIOS_PROTOCOL;

// Record is copied, string set included; SmbiosHandle is SMBIOS_HANDLE_PI_RESERVED to
// have one assigned, and returns the handle used.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
// StringNumber is 1-based; String is a NUL-terminated ASCII text.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                                     CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
// Type NULL visits every type. Record points into the protocol's own copy, which the
// caller reads but neither changes nor frees; EFI_NOT_FOUND ends the walk.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;  // SMBIOS version of the table the protocol builds
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 0x18);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 0x20);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 0x21);
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 0x28);
