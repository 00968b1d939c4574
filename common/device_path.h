// Device path routines shared by both drivers: validation, size, appending, the path on a
// handle, and the text form of a whole path.
#pragma once

#include "uefi/protocol/device_path.h"
#include "uefi/uefi.h"

// Text under construction during one conversion. Starts all zero.
struct PathTextBuffer {
  CHAR16 *Text;    // pool, NUL-terminated once anything was appended
  UINTN Used;      // characters in use, the NUL not counted
  UINTN Capacity;  // bytes allocated
  BOOLEAN Failed;  // an allocation failed: Text was freed and stays NULL
};

// Returns a new pool string that the caller frees: NULL for a NULL path (or when memory
// runs out), an empty string for a path that is only an end node. The path is not
// validated: a node whose length is below 4 ends the conversion with the text so far, and
// a node shorter than the fixed part of its kind is printed in the generic form.
CHAR16 *PathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// Appends formatted text (the print engine's UCS-2 format) and returns Buffer->Text.
// Grows to (Used + 2 * (length + 1)) characters when the text does not fit.
CHAR16 *EFIAPI AppendFormatted(PathTextBuffer *Buffer, const CHAR16 *Format, ...);

// Walks to the end-entire node. FALSE for NULL, a node shorter than 4 bytes, a file-path
// node that does not end with NUL, a size that would overflow, or an end node that is not
// exactly 4 bytes long.
BOOLEAN PathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Bytes up to and including the end node; 0 for NULL or an invalid path.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// New pool path: First without its end node, then Second. A missing side is taken as
// empty (both missing give a bare end node); NULL when a given side is invalid or memory
// runs out.
EFI_DEVICE_PATH_PROTOCOL *PathAppend(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second);

// New pool path: Path followed by one node. NULL when the node's length is below 4.
EFI_DEVICE_PATH_PROTOCOL *PathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node);

// The device path installed on a handle (not a copy), or NULL.
EFI_DEVICE_PATH_PROTOCOL *PathOfHandle(EFI_HANDLE Handle);
