// A firmware volume served from memory: EFI_FIRMWARE_VOLUME2_PROTOCOL over a small table
// of files named by GUID, each a list of sections (or raw contents) that the caller keeps
// alive. Read-only, as a platform's flash volume is to drivers. Inside firmware it gives
// the drivers a volume of their own to be loaded from (the signing key, the companion
// updater); the semantics are those of the simulator's volumes (sim/images.h):
//
//   ReadFile     the file's sections as stored (common header, data, 4-byte alignment)
//                or a raw file's bytes; Buffer NULL: only size, type and attributes.
//   ReadSection  one section's data by type and instance (EFI_SECTION_ALL: every section
//                as stored); a raw file has none.
//   both         *Buffer NULL: a pool buffer the caller frees; else a short *BufferSize
//                gets the leading bytes and EFI_WARN_BUFFER_TOO_SMALL.
//   GetNextFile  key = the index of the next file (8 bytes, zeroed to start), filtered
//                by type unless EFI_FV_FILETYPE_ALL.
//   WriteFile    EFI_WRITE_PROTECTED; Set/GetInfo, SetVolumeAttributes EFI_UNSUPPORTED.
// Freestanding.
#pragma once

#include "uefi/uefi.h"
#include "uefi/format/firmware_file.h"
#include "uefi/protocol/firmware_volume2.h"

namespace platform {

struct FvSection {
  EFI_SECTION_TYPE Type;
  const UINT8 *Data;  // without the section header; the caller's
  UINTN Size;
};

struct FvServedFile {
  static constexpr UINTN kMaxSections = 3;
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  FvSection Sections[kMaxSections];
  UINTN SectionCount;
  const UINT8 *Raw;  // contents of an EFI_FV_FILETYPE_RAW file
  UINTN RawSize;
};

struct MemoryFirmwareVolume {
  static constexpr UINTN kMaxFiles = 8;
  static constexpr UINTN kKeySize = 8;

  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;  // first: the protocol pointer leads back here
  EFI_GUID Name;
  EFI_HANDLE Handle;
  UINT8 DevicePath[24];  // Fv(Name)/End
  FvServedFile Files[kMaxFiles];
  UINTN FileCount;

  // For tests and the harness: reads that reached the volume.
  UINTN ReadFileCalls;
  UINTN ReadSectionCalls;
};

// Zeroes the volume and fills its protocol table and device path.
VOID FvInit(MemoryFirmwareVolume *Fv, const EFI_GUID &Name);

// Adds a file, or replaces the one of the same name; FALSE when the table is full or
// the file has more sections than a file may hold.
BOOLEAN FvAddFile(MemoryFirmwareVolume *Fv, const FvServedFile &File);
// A freeform file with one raw section (key material, tables).
BOOLEAN FvAddRawSectionFile(MemoryFirmwareVolume *Fv, const EFI_GUID &Name, const UINT8 *Data, UINTN Size);
// A driver or application file: a PE32 section holding the image and a user-interface
// section with its name (UCS-2, NUL-terminated, the caller's).
BOOLEAN FvAddImageFile(MemoryFirmwareVolume *Fv, const EFI_GUID &Name, EFI_FV_FILETYPE Type, const UINT8 *Image,
                       UINTN ImageSize, const CHAR16 *UiName);

// Volume path + firmware-file node + end in a pool buffer the caller frees: the path
// firmware builds to load a file of the volume.
EFI_DEVICE_PATH_PROTOCOL *FvFileDevicePath(const MemoryFirmwareVolume *Fv, const EFI_GUID &File);

// Installs the protocol and the device path on a new handle.
EFI_STATUS FvInstall(MemoryFirmwareVolume *Fv, EFI_BOOT_SERVICES *BootServices);

}  // namespace platform
