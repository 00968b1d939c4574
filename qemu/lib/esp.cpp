/*
 * Finds the volume an image was loaded from, reads and replaces whole files on it, and builds
 * device paths for them. OpenOwnVolume fills the EspVolume that the other functions take: reading
 * and writing go through its Root, so they must come before CloseVolume, while FileDevicePath uses
 * only its DevicePath. gBS must be set before the volume is opened. Buffers handed out come from
 * the pool and belong to the caller.
 */
#include "qemu/lib/esp.h"

#include "common/globals.h"
#include "common/pool.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/loaded_image.h"

namespace {

constexpr UINT8 kMediaFilePathSubType = 0x04;
// A firmware device path longer than this is taken as malformed.
constexpr UINTN kMaxDevicePathBytes = 4096;
constexpr UINTN kMaxPathChars = 260;

// Counts up to one past the limit and then stops, so 261 means "too long" and an unterminated path
// is not read any further.
UINTN PathChars(const CHAR16 *Path) {
  UINTN n = 0;
  while (n <= kMaxPathChars && Path[n]) ++n;
  return n;
}

// Bytes of the path before its end node; FALSE when no end node comes within the bound.
BOOLEAN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Bytes) {
  const UINT8 *p = (const UINT8 *)Path;
  UINTN used = 0;
  // Makes sure the whole 4-byte node header lies within the bound before it is read.
  while (used + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= kMaxDevicePathBytes) {
    const EFI_DEVICE_PATH_PROTOCOL *node = (const EFI_DEVICE_PATH_PROTOCOL *)(p + used);
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      *Bytes = used;
      return TRUE;
    }
    UINTN len = DevicePathNodeLength(node);
    // A node's length includes its own header. A smaller value is malformed, and a zero would keep
    // the loop on the same node forever.
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    used += len;
  }
  return FALSE;
}

// Length covers the four header bytes too and is stored low byte first: 526 (0x020E) becomes 0E
// 02.
VOID PutNode(UINT8 *At, UINT8 Type, UINT8 SubType, UINTN Length) {
  At[0] = Type;
  At[1] = SubType;
  At[2] = (UINT8)Length;
  At[3] = (UINT8)(Length >> 8);
}

}  // namespace

EFI_STATUS OpenOwnVolume(EFI_HANDLE ImageHandle, EspVolume *Volume) {
  // Cleared before anything can fail, so after an early return CloseVolume finds no Root and does
  // nothing.
  Volume->Device = nullptr;
  Volume->DevicePath = nullptr;
  Volume->Root = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(ImageHandle, &EfiLoadedImageProtocolGuid, (VOID **)&image);
  if (EFI_ERROR(status)) return status;
  if (!image->DeviceHandle) return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
  status = gBS->HandleProtocol(image->DeviceHandle, &EfiSimpleFileSystemProtocolGuid, (VOID **)&fs);
  if (EFI_ERROR(status)) return status;
  status = gBS->HandleProtocol(image->DeviceHandle, &EfiDevicePathProtocolGuid, (VOID **)&Volume->DevicePath);
  if (EFI_ERROR(status)) return status;
  // Opened last, so none of the earlier failures leaves a root handle to close.
  status = fs->OpenVolume(fs, &Volume->Root);
  if (EFI_ERROR(status)) return status;
  Volume->Device = image->DeviceHandle;
  return EFI_SUCCESS;
}

VOID CloseVolume(EspVolume *Volume) {
  if (Volume->Root) Volume->Root->Close(Volume->Root);
  // Makes a second call do nothing.
  Volume->Root = nullptr;
}

EFI_STATUS ReadWholeFile(const EspVolume *Volume, const CHAR16 *Path, UINTN MaxSize, VOID **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL *file = nullptr;
  EFI_STATUS status = Volume->Root->Open(Volume->Root, &file, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;

  UINTN infoSize = 0;
  EFI_FILE_INFO *info = nullptr;
  // Asks with no buffer to learn the record's size, which varies with the file name it carries.
  status = file->GetInfo(file, &EfiFileInfoGuid, &infoSize, nullptr);
  // A reported size below the fixed part is not trusted, since Attribute and FileSize are read
  // from the record; the status then stays an error and is returned.
  if (status == EFI_BUFFER_TOO_SMALL && infoSize >= SIZE_OF_EFI_FILE_INFO) {
    info = (EFI_FILE_INFO *)PoolAlloc(infoSize);
    status = info ? file->GetInfo(file, &EfiFileInfoGuid, &infoSize, info) : EFI_OUT_OF_RESOURCES;
  } else if (status == EFI_SUCCESS) {
    status = EFI_DEVICE_ERROR;  // a record cannot fit in zero bytes
  }
  UINT64 fileSize = 0;
  if (status == EFI_SUCCESS) {
    if (info->Attribute & EFI_FILE_DIRECTORY) status = EFI_NOT_FOUND;
    fileSize = info->FileSize;
  }
  PoolFree(info);
  // Checked before the 64-bit size is narrowed to UINTN and used for the allocation.
  if (status == EFI_SUCCESS && fileSize > MaxSize) status = EFI_BAD_BUFFER_SIZE;

  UINT8 *buffer = nullptr;
  if (status == EFI_SUCCESS) {
    // An empty file still gets a one-byte buffer, so success gives a non-null Data with a Size of
    // 0.
    buffer = (UINT8 *)PoolAlloc(fileSize ? (UINTN)fileSize : 1);
    if (!buffer) status = EFI_OUT_OF_RESOURCES;
  }
  UINTN done = 0;
  while (status == EFI_SUCCESS && done < fileSize) {
    // Read takes the wanted size in chunk and puts the delivered size there, so a short read just
    // leads to another round.
    UINTN chunk = (UINTN)fileSize - done;
    status = file->Read(file, &chunk, buffer + done);
    if (status != EFI_SUCCESS) break;
    if (chunk > (UINTN)fileSize - done) {
      status = EFI_DEVICE_ERROR;  // a volume that hands back more than was asked for is broken
      break;
    }
    if (chunk == 0) status = EFI_END_OF_FILE;  // shorter than its record said: it shrank under us
    done += chunk;
  }
  file->Close(file);
  // On failure the buffer is freed here and the caller keeps the null and 0 set at the start.
  if (status != EFI_SUCCESS) {
    PoolFree(buffer);
    return status;
  }
  *Data = buffer;
  *Size = done;
  return EFI_SUCCESS;
}

EFI_STATUS WriteWholeFile(const EspVolume *Volume, const CHAR16 *Path, const VOID *Data, UINTN Size) {
  EFI_FILE_PROTOCOL *file = nullptr;
  // Delete first: a shorter file written over a longer one would keep the old tail.
  if (Volume->Root->Open(Volume->Root, &file, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0) == EFI_SUCCESS)
    file->Delete(file);  // closes the handle whatever it returns
  // Delete has closed this handle, so it must not be used again.
  file = nullptr;
  EFI_STATUS status = Volume->Root->Open(Volume->Root, &file, Path,
                                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(status)) return status;
  // With a Size of 0 the loop is skipped and an empty file remains. If a write fails, the old
  // contents are already gone.
  UINTN done = 0;
  while (status == EFI_SUCCESS && done < Size) {
    UINTN chunk = Size - done;
    status = file->Write(file, &chunk, (const UINT8 *)Data + done);
    if (status == EFI_SUCCESS && chunk == 0) status = EFI_DEVICE_ERROR;  // no progress: the volume is full
    done += chunk;
  }
  EFI_STATUS flushed = file->Flush(file);
  file->Close(file);
  // A write error takes precedence; a flush error is reported only when all the writes went
  // through.
  return EFI_ERROR(status) ? status : flushed;
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(const EspVolume *Volume, const CHAR16 *Path) {
  UINTN head = 0;
  UINTN chars = PathChars(Path);
  if (!DevicePathBytes(Volume->DevicePath, &head) || chars == 0 || chars > kMaxPathChars) return nullptr;
  // The node holds its header and the name with its NUL: 6 characters make 4 + 7 * 2 = 18 bytes.
  UINTN fileNode = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (chars + 1) * sizeof(CHAR16);
  UINTN total = head + fileNode + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *out = (UINT8 *)PoolAlloc(total);
  if (!out) return nullptr;
  const UINT8 *src = (const UINT8 *)Volume->DevicePath;
  // head stops short of the volume path's end node, so the file node takes its place and a new end
  // node follows.
  for (UINTN i = 0; i < head; ++i) out[i] = src[i];
  PutNode(out + head, MEDIA_DEVICE_PATH, kMediaFilePathSubType, fileNode);
  // Nodes are byte-aligned: the name goes in byte by byte, little-endian.
  UINT8 *name = out + head + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN i = 0; i <= chars; ++i) {
    CHAR16 c = i < chars ? Path[i] : 0;
    name[2 * i] = (UINT8)c;
    name[2 * i + 1] = (UINT8)(c >> 8);
  }
  PutNode(out + head + fileNode, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
          sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return (EFI_DEVICE_PATH_PROTOCOL *)out;
}
