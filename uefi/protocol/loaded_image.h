// EFI_LOADED_IMAGE_PROTOCOL.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/device_path.h"

// Describes a loaded UEFI image: who loaded it, from which device and path, with which options,
// and where it lies in memory. An image usually gets this record by opening the protocol on its
// own image handle.
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Size in bytes, not characters. Padding after it keeps the LoadOptions pointer aligned at 0x38.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Null unless the image supports being unloaded.
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60);

inline constexpr EFI_GUID EfiLoadedImageProtocolGuid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
