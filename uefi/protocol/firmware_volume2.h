// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI specification, volume 3): file-level access to a
// firmware volume.
#pragma once

#include "uefi/uefi.h"
#include "uefi/format/firmware_file.h"
#include "uefi/protocol/device_path.h"

// Declares the binary interface for finding, reading and writing the files of a firmware volume by
// GUID name. Calls go through function pointers in the protocol table, and the table's own address
// is passed as This. A typical path walks the volume with GetNextFile, then hands the name it
// returned to ReadFile for the whole file or to ReadSection for one section of it. The
// static_asserts pin the layout with 8-byte pointers, because the firmware that fills in the table
// is built separately and agrees with callers on offsets alone.
typedef UINT64 EFI_FV_ATTRIBUTES;
#define EFI_FV2_READ_DISABLE_CAP 0x0000000000000001ULL
#define EFI_FV2_READ_ENABLE_CAP 0x0000000000000002ULL
#define EFI_FV2_READ_STATUS 0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLE_CAP 0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLE_CAP 0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS 0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP 0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS 0x0000000000000080ULL
#define EFI_FV2_WRITE_POLICY_RELIABLE 0x0000000000000100ULL
#define EFI_FV2_READ_LOCK_CAP 0x0000000000001000ULL
#define EFI_FV2_READ_LOCK_STATUS 0x0000000000002000ULL
#define EFI_FV2_WRITE_LOCK_CAP 0x0000000000004000ULL
#define EFI_FV2_WRITE_LOCK_STATUS 0x0000000000008000ULL
// A five-bit field at bits 16 to 20, unlike the single-bit flags above: mask it, then shift right
// by 16. The result is a power of two, so 0x00030000 gives 3, an alignment of 8 bytes.
#define EFI_FV2_ALIGNMENT 0x00000000001F0000ULL

typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
// The low five bits hold an exponent, not a byte count: 4 asks for the file data to be aligned to
// 2^4 = 16 bytes. The flags below start at bit 8, so they can be ORed in without disturbing it.
#define EFI_FV_FILE_ATTRIB_ALIGNMENT 0x0000001Fu
#define EFI_FV_FILE_ATTRIB_FIXED 0x00000100u
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200u

typedef UINT32 EFI_FV_WRITE_POLICY;
#define EFI_FV_UNRELIABLE_WRITE ((EFI_FV_WRITE_POLICY)0x00000000)
#define EFI_FV_RELIABLE_WRITE ((EFI_FV_WRITE_POLICY)0x00000001)

// One element of the array given to WriteFile, whose NumberOfFiles counts the elements.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // Zero asks WriteFile to delete the named file instead of writing it.
  UINT32 BufferSize;
};
static_assert(offsetof(EFI_FV_WRITE_FILE_DATA, FileAttributes) == 0x0C);
static_assert(offsetof(EFI_FV_WRITE_FILE_DATA, Buffer) == 0x10);
// Buffer at 0x10 takes 8 bytes and BufferSize 4, which ends at 0x1C; pointer alignment rounds that
// up to 0x20. This is the stride WriteFile uses over its array, so the tail padding is part of the
// interface.
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 0x20);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// ReadFile and ReadSection: with *Buffer NULL the volume allocates the output from pool
// (the caller frees it); otherwise *BufferSize is the caller's buffer size and a short
// buffer gets the truncated data and EFI_WARN_BUFFER_TOO_SMALL. ReadFile with Buffer
// itself NULL returns only the size, type and attributes of the file.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_STATUS(EFIAPI *GetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
  // FvAttributes goes both ways: the requested settings on entry, the resulting volume attributes
  // on return. Start from the value GetVolumeAttributes gives and change the wanted bits, so the
  // other settings are carried over.
  EFI_STATUS(EFIAPI *SetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
  EFI_STATUS(EFIAPI *ReadFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                               UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                               UINT32 *AuthenticationStatus);
  // SectionInstance counts from zero among the sections of SectionType, so 1 selects the second
  // such section in the file.
  EFI_STATUS(EFIAPI *ReadSection)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                  EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                  UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS(EFIAPI *WriteFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
  // Key is the walk's cursor: a caller buffer of KeySize bytes, zeroed before the first call and
  // then passed back untouched. FileType is a filter on entry (zero accepts all types) and the
  // found type on return, so it must be set again before the next call. EFI_NOT_FOUND ends the
  // walk.
  EFI_STATUS(EFIAPI *GetNextFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                  EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  // Differs between implementations, so size the Key buffer from this field and not from a
  // constant. Four bytes of padding follow, which puts ParentHandle at 0x38.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI *GetInfo)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN BufferSize, const VOID *Buffer);
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 0x10);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetNextFile) == 0x28);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 0x30);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 0x38);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo) == 0x48);
// Ten 8-byte slots: eight function pointers, KeySize with its padding, and ParentHandle.
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 0x50);

inline constexpr EFI_GUID EfiFirmwareVolume2ProtocolGuid = {
    0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}};

// Device path nodes naming a firmware volume and a file in it (media type 4).
struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;  // MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, length 20
  EFI_GUID FvName;
};
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;  // MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, length 20
  EFI_GUID FvFileName;
};
// 4 bytes of header and 16 of GUID, with no padding. The node's length field must state the same
// 20, since code walking a device path steps from node to node by that length.
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
