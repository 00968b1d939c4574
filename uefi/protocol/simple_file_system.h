// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL, with the file and file-system
// information records that GetInfo/SetInfo exchange.
#pragma once

#include "uefi/uefi.h"

// Gives access to the files of a volume. OpenVolume on the file system protocol yields the root
// directory as an EFI_FILE_PROTOCOL; Open on that handle yields further handles, for files and
// directories alike. A handle carries its own position, which Read and Write advance, and lasts
// until Close or Delete. GetInfo and SetInfo exchange variable-length records chosen by GUID, so
// their callers work with byte sizes and not with sizeof.
inline constexpr EFI_GUID EfiSimpleFileSystemProtocolGuid = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000u
#define EFI_FILE_PROTOCOL_REVISION 0x00010000u
#define EFI_FILE_PROTOCOL_REVISION2 0x00020000u
#define EFI_FILE_PROTOCOL_LATEST_REVISION EFI_FILE_PROTOCOL_REVISION2

// Open modes: READ, READ|WRITE or READ|WRITE|CREATE are the only valid combinations.
#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
// The top bit of a 64-bit value; keeping a mode in 32 bits would lose it.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

// File attributes.
#define EFI_FILE_READ_ONLY 0x0000000000000001ULL
#define EFI_FILE_HIDDEN 0x0000000000000002ULL
#define EFI_FILE_SYSTEM 0x0000000000000004ULL
#define EFI_FILE_RESERVED 0x0000000000000008ULL
#define EFI_FILE_DIRECTORY 0x0000000000000010ULL
#define EFI_FILE_ARCHIVE 0x0000000000000020ULL
// 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37, so the reserved bit 0x08 is left out.
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

// Token of the asynchronous (revision 2) calls.
struct EFI_FILE_IO_TOKEN {
  // Null makes the call blocking. Otherwise it is signalled on completion, and until then token
  // and Buffer must stay in place, with Status not yet meaningful.
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Bytes requested on entry, bytes transferred on completion.
  UINTN BufferSize;
  VOID *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32);

struct EFI_FILE_PROTOCOL {
  // Check this before touching OpenEx or the slots after it: a revision 1 table ends with Flush.
  UINT64 Revision;
  // FileName is relative to This unless it starts with a backslash. Attributes matter just when a
  // file is created. The new handle is independent of This and needs its own Close.
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle even when the file can't be deleted, which is reported as
  // EFI_WARN_DELETE_FAILURE; don't call Close afterwards.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize returns the bytes read, and success with zero means the end. On a directory, a call
  // returns one EFI_FILE_INFO entry; if the buffer is too small for it, the needed size comes back
  // and the position doesn't move.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  // 0xFFFFFFFFFFFFFFFF moves to the end of the file, as for appending. A directory accepts zero
  // alone, which restarts its listing.
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  // A first call with *BufferSize zero fails with EFI_BUFFER_TOO_SMALL and tells the size to
  // allocate.
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                              VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                              const VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2 and later only.
  EFI_STATUS(EFIAPI *OpenEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                             UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
  // Has no size or buffer parameters; both travel in the token.
  EFI_STATUS(EFIAPI *ReadEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *WriteEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *FlushEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x20);
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 0x28);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x40);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 0x50);
static_assert(offsetof(EFI_FILE_PROTOCOL, OpenEx) == 0x58);
static_assert(offsetof(EFI_FILE_PROTOCOL, FlushEx) == 0x70);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 0x78);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Root is a handle like others, and the caller closes it.
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08);
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 0x10);

// GetInfo/SetInfo record of a file: a fixed head and a NUL-terminated name that runs to
// Size bytes.
inline constexpr EFI_GUID EfiFileInfoGuid = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, name and its NUL included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];  // variable length
};
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
// Three UINT64 fields make 24, and the 16-byte EFI_TIME records then bring the next offsets to 40,
// 56 and 72.
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, LastAccessTime) == 40);
static_assert(offsetof(EFI_FILE_INFO, ModificationTime) == 56);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);
// Size of the fixed head, 80 bytes. sizeof gives 88, as it counts one character and padding. A
// record for a five-letter name needs 80 + 2 * 6 = 92 bytes.
#define SIZE_OF_EFI_FILE_INFO offsetof(EFI_FILE_INFO, FileName)

// GetInfo/SetInfo record of the volume.
inline constexpr EFI_GUID EfiFileSystemInfoGuid = {
    0x09576e93, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];  // variable length
};
// ReadOnly is one byte at offset 8; seven bytes of padding bring VolumeSize to 16.
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace) == 24);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);
// 36, where sizeof gives 40; add the label and its terminator to get a record's size.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel)
