/*
 * Answers firmware volume reads from a fixed table of files whose contents stay in the caller's
 * memory. FvInit must come first, since it clears the table and fills in the protocol functions;
 * files are then added, and FvInstall publishes the volume by pointer, so the structure must stay
 * where it is. A read goes from the protocol pointer back to the volume, looks the file up by
 * GUID, measures it and hands it to one shared delivery routine. Section headers and padding are
 * not stored but generated on each read.
 */
#include "platform/firmware_volume/firmware_volume.h"

#include "common/pool.h"
#include "uefi/protocol/device_path.h"

namespace platform {

namespace {

// A section this large needs the extended header.
constexpr UINTN kLargeSection = 0xFFFFFF;

// The cast holds only while Protocol is the first member. It also drops const, because the read
// functions count their calls in the volume.
MemoryFirmwareVolume *Owner(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return (MemoryFirmwareVolume *)(const VOID *)This;
}

// The result points into the table itself, so replacing that file changes what it points to.
const FvServedFile *FindFile(const MemoryFirmwareVolume *Fv, const EFI_GUID *Name) {
  for (UINTN i = 0; i < Fv->FileCount; ++i)
    if (GuidEquals(Fv->Files[i].Name, *Name)) return &Fv->Files[i];
  return nullptr;
}

// The limit includes the short header: 0xFFFFFB data bytes plus 4 give 0xFFFFFF, which a 3-byte
// size field cannot express because all ones there marks the extended header.
UINTN SectionHeaderSize(const FvSection &S) { return S.Size + 4 >= kLargeSection ? 8 : 4; }

// Bytes of the sections as stored; Out NULL only measures.
UINTN EncodeSections(const FvServedFile &File, UINT8 *Out) {
  UINTN at = 0;
  for (UINTN i = 0; i < File.SectionCount; ++i) {
    const FvSection &s = File.Sections[i];
    // Padding goes before a section, so none follows the last one. With 5 and 16 data bytes, the
    // first section ends at 9, the second starts at 12, and the result is 12 + 20 = 32. The gap is
    // zeroed because the output buffer may hold old bytes.
    while (at % EFI_SECTION_ALIGNMENT) {
      if (Out) Out[at] = 0;
      ++at;
    }
    UINTN header = SectionHeaderSize(s);
    UINTN total = header + s.Size;
    if (Out) {
      if (header == 8) {
        // The extended form keeps the type at byte 3 and puts the real total, header included, in
        // the four bytes after it.
        Out[at] = Out[at + 1] = Out[at + 2] = 0xFF;
        Out[at + 3] = s.Type;
        for (UINTN b = 0; b < 4; ++b) Out[at + 4 + b] = (UINT8)(total >> (8 * b));
      } else {
        for (UINTN b = 0; b < 3; ++b) Out[at + b] = (UINT8)(total >> (8 * b));
        Out[at + 3] = s.Type;
      }
      for (UINTN b = 0; b < s.Size; ++b) Out[at + header + b] = s.Data[b];
    }
    at += total;
  }
  return at;
}

UINTN FileSize(const FvServedFile &File) {
  return File.Type == EFI_FV_FILETYPE_RAW ? File.RawSize : EncodeSections(File, nullptr);
}

// Writes the file's stored bytes (or those of one section) into Out.
VOID Produce(const FvServedFile &File, const FvSection *Section, UINT8 *Out) {
  if (Section != nullptr) {
    for (UINTN i = 0; i < Section->Size; ++i) Out[i] = Section->Data[i];
  } else if (File.Type == EFI_FV_FILETYPE_RAW) {
    for (UINTN i = 0; i < File.RawSize; ++i) Out[i] = File.Raw[i];
  } else {
    EncodeSections(File, Out);
  }
}

// The allocate-if-NULL convention of ReadFile and ReadSection.
EFI_STATUS Deliver(const FvServedFile &File, const FvSection *Section, UINTN Size, VOID **Buffer,
                   UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    // An empty file or section still asks for one byte, so success comes with an allocated buffer,
    // while the reported size stays 0.
    UINT8 *p = (UINT8 *)PoolAlloc(Size != 0 ? Size : 1);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    Produce(File, Section, p);
    *Buffer = p;
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  // The generated layout can be cut off inside a header or padding, which is why the whole is
  // built first. For 271 bytes and a 10-byte buffer, the caller gets the first 10 and *BufferSize
  // stays 10. Size is above 0 here, as it exceeds *BufferSize.
  if (*BufferSize < Size) {
    // The leading bytes: produce the whole into pool, then copy what fits.
    UINT8 *p = (UINT8 *)PoolAlloc(Size);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    Produce(File, Section, p);
    for (UINTN i = 0; i < *BufferSize; ++i) ((UINT8 *)*Buffer)[i] = p[i];
    PoolFree(p);
    return EFI_WARN_BUFFER_TOO_SMALL;
  }
  Produce(File, Section, (UINT8 *)*Buffer);
  *BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_LOCK_STATUS | EFI_FV2_WRITE_LOCK_STATUS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                           UINT32 *AuthenticationStatus) {
  if (This == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  MemoryFirmwareVolume *fv = Owner(This);
  // Counted before the lookup, so a request for an absent file counts too, but one with bad
  // arguments does not.
  ++fv->ReadFileCalls;
  const FvServedFile *f = FindFile(fv, NameGuid);
  if (f == nullptr) return EFI_NOT_FOUND;
  *FoundType = f->Type;
  *FileAttributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  *AuthenticationStatus = 0;
  UINTN size = FileSize(*f);
  // A null Buffer asks only for the size; a Buffer that points to a null pointer asks for an
  // allocation, which Deliver handles. Type, attributes and status are already set by now, so they
  // are filled in even if delivery fails.
  if (Buffer == nullptr) {
    *BufferSize = size;
    return EFI_SUCCESS;
  }
  return Deliver(*f, nullptr, size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  if (This == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  MemoryFirmwareVolume *fv = Owner(This);
  ++fv->ReadSectionCalls;
  const FvServedFile *f = FindFile(fv, NameGuid);
  if (f == nullptr || f->Type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;  // a raw file has no sections
  *AuthenticationStatus = 0;
  if (SectionType == EFI_SECTION_ALL) return Deliver(*f, nullptr, EncodeSections(*f, nullptr), Buffer, BufferSize);
  // Instances are counted among sections of the requested type only, so instance 0 of the
  // user-interface type finds it even when a PE32 section stands before it.
  UINTN seen = 0;
  for (UINTN i = 0; i < f->SectionCount; ++i) {
    const FvSection &s = f->Sections[i];
    if (s.Type != SectionType) continue;
    if (seen++ == SectionInstance) return Deliver(*f, &s, s.Size, Buffer, BufferSize);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}

// The key holds the index at which the next search starts, low byte first. With freeform, driver
// and raw files and a raw filter, key 0 skips indexes 0 and 1, returns index 2 and stores 3. When
// nothing matches, the key and the outputs are left alone.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                              EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (This == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr)
    return EFI_INVALID_PARAMETER;
  MemoryFirmwareVolume *fv = Owner(This);
  UINT8 *key = (UINT8 *)Key;  // any alignment
  UINT64 next = 0;
  for (UINTN b = 0; b < 8; ++b) next |= (UINT64)key[b] << (8 * b);
  for (UINT64 i = next; i < fv->FileCount; ++i) {
    const FvServedFile &f = fv->Files[i];
    // FileType is both the filter and the result: a match overwrites it, so a caller walking with
    // EFI_FV_FILETYPE_ALL must set it again before the next call.
    if (*FileType != EFI_FV_FILETYPE_ALL && f.Type != *FileType) continue;
    *FileType = f.Type;
    *NameGuid = f.Name;
    *Attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
    *Size = FileSize(f);
    UINT64 k = i + 1;
    for (UINTN b = 0; b < 8; ++b) key[b] = (UINT8)(k >> (8 * b));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

// Length covers the 4-byte node header and is stored low byte first.
VOID PutNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length) {
  At[0] = Type;
  At[1] = SubType;
  At[2] = (UINT8)Length;
  At[3] = (UINT8)(Length >> 8);
}

VOID PutGuid(UINT8 *At, const EFI_GUID &Guid) {
  const UINT8 *g = (const UINT8 *)&Guid;
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) At[i] = g[i];
}

}  // namespace

VOID FvInit(MemoryFirmwareVolume *Fv, const EFI_GUID &Name) {
  *Fv = MemoryFirmwareVolume{};
  Fv->Protocol = EFI_FIRMWARE_VOLUME2_PROTOCOL{GetVolumeAttributes, SetVolumeAttributes, ReadFile,
                                               ReadSection,         WriteFile,           GetNextFile,
                                               (UINT32)MemoryFirmwareVolume::kKeySize, nullptr,
                                               GetInfo,             SetInfo};
  Fv->Name = Name;
  // The node is a 4-byte header plus a 16-byte GUID; with the 4-byte end node it fills DevicePath
  // exactly.
  PutNode(Fv->DevicePath, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20);
  PutGuid(Fv->DevicePath + 4, Name);
  PutNode(Fv->DevicePath + 20, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
}

// Only the descriptor is copied; the data pointers in it still refer to the caller's memory. Names
// are compared before the table limit is checked, so a full table still accepts a replacement.
BOOLEAN FvAddFile(MemoryFirmwareVolume *Fv, const FvServedFile &File) {
  if (File.SectionCount > FvServedFile::kMaxSections) return FALSE;
  for (UINTN i = 0; i < Fv->FileCount; ++i) {
    if (GuidEquals(Fv->Files[i].Name, File.Name)) {
      Fv->Files[i] = File;
      return TRUE;
    }
  }
  if (Fv->FileCount == MemoryFirmwareVolume::kMaxFiles) return FALSE;
  Fv->Files[Fv->FileCount++] = File;
  return TRUE;
}

BOOLEAN FvAddRawSectionFile(MemoryFirmwareVolume *Fv, const EFI_GUID &Name, const UINT8 *Data, UINTN Size) {
  FvServedFile f{};
  f.Name = Name;
  f.Type = EFI_FV_FILETYPE_FREEFORM;
  f.Sections[0] = FvSection{EFI_SECTION_RAW, Data, Size};
  f.SectionCount = 1;
  return FvAddFile(Fv, f);
}

BOOLEAN FvAddImageFile(MemoryFirmwareVolume *Fv, const EFI_GUID &Name, EFI_FV_FILETYPE Type, const UINT8 *Image,
                       UINTN ImageSize, const CHAR16 *UiName) {
  FvServedFile f{};
  f.Name = Name;
  f.Type = Type;
  f.Sections[0] = FvSection{EFI_SECTION_PE32, Image, ImageSize};
  f.SectionCount = 1;
  if (UiName != nullptr) {
    // The section size includes the terminator: "Updater" has 7 characters and gives 8 * 2 = 16
    // bytes.
    UINTN chars = 0;
    while (chars < 256 && UiName[chars] != 0) ++chars;
    f.Sections[1] = FvSection{EFI_SECTION_USER_INTERFACE, (const UINT8 *)UiName, (chars + 1) * sizeof(CHAR16)};
    f.SectionCount = 2;
  }
  return FvAddFile(Fv, f);
}

EFI_DEVICE_PATH_PROTOCOL *FvFileDevicePath(const MemoryFirmwareVolume *Fv, const EFI_GUID &File) {
  UINT8 *p = (UINT8 *)PoolAlloc(44);
  if (p == nullptr) return nullptr;
  // Only the volume node is copied, without its end node, so that the file node can follow it: 20
  // + 20 + 4 = 44 bytes.
  for (UINTN i = 0; i < 20; ++i) p[i] = Fv->DevicePath[i];
  PutNode(p + 20, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20);
  PutGuid(p + 24, File);
  PutNode(p + 40, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
  return (EFI_DEVICE_PATH_PROTOCOL *)p;
}

EFI_STATUS FvInstall(MemoryFirmwareVolume *Fv, EFI_BOOT_SERVICES *BootServices) {
  // A null handle makes the first install create a new one; the second install then adds the
  // device path to that same handle.
  Fv->Handle = nullptr;
  EFI_STATUS status = BootServices->InstallProtocolInterface(&Fv->Handle, &EfiFirmwareVolume2ProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &Fv->Protocol);
  if (EFI_ERROR(status)) return status;
  status = BootServices->InstallProtocolInterface(&Fv->Handle, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  Fv->DevicePath);
  if (EFI_ERROR(status)) {
    // Without the device path the volume must not stay published, so the first install is undone
    // and the handle forgotten.
    BootServices->UninstallProtocolInterface(Fv->Handle, &EfiFirmwareVolume2ProtocolGuid, &Fv->Protocol);
    Fv->Handle = nullptr;
  }
  return status;
}

}  // namespace platform
