// Update-image intake: signature check of a signed payload, the walk over its
// sub-images and their routing to the camera flash programmer or the companion updater.
#pragma once

#include "uefi/uefi.h"

namespace camera {

// Sub-image header: the capsule header's shape plus a version.
#pragma pack(push, 1)
struct SubImageHeader {
  EFI_GUID TypeGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 ImageSize;  // header plus body
  UINT32 Version;    // companion sub-images: the version being installed
};
#pragma pack(pop)
static_assert(sizeof(SubImageHeader) == 32);

#define SIGNED_HEAD_SIZE 1024u
#define SIGNED_HEAD_SIGNATURE_SIZE 256u
#define CURRENT_SUB_IMAGE_PCD_TOKEN 0x22Au

// TRUE in images built with CAMERA_REQUIRE_SIGNED_HEAD: a payload without the signed head
// is then refused (the handler returns EFI_SUCCESS, as for a signature that fails).
extern const BOOLEAN CameraRequireSignedHead;

// The service's entry point into the driver. EFI_NOT_READY when the string packages
// cannot be added; EFI_SUCCESS otherwise, also when the image was refused.
EFI_STATUS EFIAPI CameraUpdateHandler(VOID *UpdateImage);

// The progress callback handed to the flash programmer and to SetImage.
EFI_STATUS EFIAPI ReportUpdateProgress(UINTN Completion);

// "%X%X" of the high and the low byte: 0x0105 -> "15", 0x1A0B -> "1AB".
CHAR16 *FormatVersionText(UINT32 Version);

EFI_STATUS VerifySignedHead(const UINT8 *Payload, UINTN Length);
VOID WalkSubImages(UINT8 *Start, UINTN Total);
EFI_STATUS LoadCompanionUpdater();
EFI_STATUS UpdateThroughFmp(const UINT8 *Body, UINTN Length);

}  // namespace camera
