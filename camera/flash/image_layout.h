// Camera sub-image layouts as the driver reads them: family recognition by markers at
// fixed offsets, the USB identity and version an image carries, multi-bank image kinds
// and the bank header. Every read is bounded by the body length the caller hands in.
#pragma once

#include "uefi/uefi.h"

namespace camera {

struct ImageInfo {
  UINT16 VendorId;
  UINT16 ProductId;
  UINT16 FirmwareVersion;
};

#define CAMERA_IMAGE_NOT_CAMERA 'o'

#define BANK_HEADER_SIZE 100u
#define BANK_RECORD_SIZE 44u
#define BANK_HEADER_MAX_RECORDS 2u
#define BANK_NO_ACTIVE 0xFFu

// Returns the family letter; 'o' for a body that is not a camera image.
CHAR8 ClassifyCameraImage(const UINT8 *Image, UINTN Length);

// Fills Info (given zeroed). EFI_UNSUPPORTED: not a camera image; EFI_LOAD_ERROR: a
// family this driver cannot take the identity from; EFI_BAD_BUFFER_SIZE: the body ends
// before a field its family needs.
EFI_STATUS ParseCameraImage(const UINT8 *Image, UINTN Length, ImageInfo *Info);

// Kind 0..3 of a multi-bank image; EFI_UNSUPPORTED for anything else. Kind is written
// only on success.
EFI_STATUS GetImageKind(const UINT8 *Image, UINT8 *Kind, UINTN Length);

// Converts a 100-byte header copy between flash (big-endian) and host order; its own
// inverse. EFI_INVALID_PARAMETER, nothing changed, when byte 6 counts more records than
// the 100 bytes hold.
EFI_STATUS NormalizeBankHeader(UINT8 *Header);

UINT32 SwapBytes32(UINT32 Value);
// The big-endian value at Buffer + Base + Offset; the caller keeps it within the buffer.
UINT32 ReadBigEndian32(const UINT8 *Buffer, UINTN Offset, UINTN Base);

}  // namespace camera
