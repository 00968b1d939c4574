// Files on the volume the harness image was loaded from (the ESP that the host builds).
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/simple_file_system.h"

struct EFI_DEVICE_PATH_PROTOCOL;

struct EspVolume {
  EFI_HANDLE Device;                      // the handle the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;   // its device path, owned by the firmware
  EFI_FILE_PROTOCOL *Root;
};

// Finds the volume of ImageHandle: Loaded Image, then its DeviceHandle's Simple File
// System, then the root directory.
EFI_STATUS OpenOwnVolume(EFI_HANDLE ImageHandle, EspVolume *Volume);
VOID CloseVolume(EspVolume *Volume);

// Reads a whole file of at most MaxSize bytes into a new pool buffer the caller frees.
// Path is relative to the root ("\" separated). A larger file is EFI_BAD_BUFFER_SIZE.
EFI_STATUS ReadWholeFile(const EspVolume *Volume, const CHAR16 *Path, UINTN MaxSize, VOID **Data, UINTN *Size);

// Replaces the file at Path with Size bytes of Data (deleted first, then created).
EFI_STATUS WriteWholeFile(const EspVolume *Volume, const CHAR16 *Path, const VOID *Data, UINTN Size);

// Builds the device path of a file on the volume (volume path + file-path node + end),
// the form LoadImage records as the image's DeviceHandle and FilePath. Pool buffer.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(const EspVolume *Volume, const CHAR16 *Path);
