// Stand-in for the companion device's updater driver (uefi/platform/companion_updater.h):
// its entry point installs one EFI_FIRMWARE_MANAGEMENT_PROTOCOL instance (one image,
// index 1, CompanionImageTypeGuid) on its image handle. The "device" is the image it was
// last given: SetImage keeps a pool copy, and the descriptor's version becomes that
// image's. Freestanding, so it can be built as an image of its own.
//
// Companion image (little-endian):
//
//   offset  size  content
//   0       4     "CMPN"
//   4       4     version
//   8       4     payload length p
//   12      4     CRC-32 (IEEE 802.3, reflected, as zlib) of the payload
//   16      p     payload
//
// An image is valid when it is exactly 16 + p bytes, p is non-zero and the CRC matches.
// CheckImage answers IMAGE_UPDATABLE_VALID, or IMAGE_UPDATABLE_INVALID (with
// IMAGE_UPDATABLE_INVALID_TYPE as well when the magic is not "CMPN").
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/firmware_management.h"

namespace platform {

#pragma pack(push, 1)
struct CompanionImageHeader {
  UINT8 Magic[4];
  UINT32 Version;
  UINT32 PayloadLength;
  UINT32 PayloadCrc32;
};
#pragma pack(pop)
static_assert(sizeof(CompanionImageHeader) == 16);
static_assert(offsetof(CompanionImageHeader, PayloadCrc32) == 12);

inline constexpr UINT8 kCompanionImageMagic[4] = {'C', 'M', 'P', 'N'};

// Last-attempt status values of the firmware-management descriptor.
#define COMPANION_LAST_ATTEMPT_SUCCESS 0x00000000u
#define COMPANION_LAST_ATTEMPT_INSUFFICIENT_RESOURCES 0x00000002u
#define COMPANION_LAST_ATTEMPT_INVALID_FORMAT 0x00000004u

UINT32 CompanionCrc32(const UINT8 *Data, UINTN Length);

// IMAGE_UPDATABLE_* bits for an image of Length bytes (Image may be NULL when Length is 0).
UINT32 CheckCompanionImage(const UINT8 *Image, UINTN Length);

struct CompanionUpdaterState {
  static constexpr UINTN kMaxProgress = 32;

  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp;
  EFI_HANDLE Handle;  // the image handle the protocol went on; NULL before the entry ran
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor;
  CHAR16 VersionName[12];

  UINT8 *Image;  // pool copy of the last image SetImage took
  UINTN ImageSize;

  UINTN GetImageInfoCalls, CheckImageCalls, SetImageCalls, GetImageCalls;
  UINTN ProgressValues[kMaxProgress];  // what the last SetImage reported, in order
  UINTN ProgressCount;
};

// The one updater: its protocol is reached from the table it hands out.
CompanionUpdaterState &CompanionUpdater();

// Forgets everything (a new boot) and sets the version the device reports before any
// update. Nothing is freed: the pool of a finished boot is gone.
VOID ResetCompanionUpdater(UINT32 InitialVersion);

// The text VersionName shows: upper-case hexadecimal, at least four digits (0x105 -> "0105").
VOID FormatCompanionVersion(UINT32 Version, CHAR16 *Text, UINTN Capacity);

}  // namespace platform

// Driver entry point: installs the protocol on ImageHandle. EFI_ALREADY_STARTED when this
// boot's updater is already installed.
extern "C" EFI_STATUS EFIAPI CompanionUpdaterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
