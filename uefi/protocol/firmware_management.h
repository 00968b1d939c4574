// EFI_FIRMWARE_MANAGEMENT_PROTOCOL and its image descriptor (descriptor version 4).
#pragma once

#include "uefi/uefi.h"

// Lays out the binary interface for listing, reading, checking and replacing a device's firmware
// images. A caller normally starts with GetImageInfo, takes an ImageIndex from a returned
// descriptor and passes that index to GetImage, CheckImage or SetImage. The asserts pin the 64-bit
// layout shared with separately built drivers, so fields and members must keep their order.
inline constexpr EFI_GUID EfiFirmwareManagementProtocolGuid = {
    0x86c77a67, 0x0b97, 0x4633, {0xa1, 0x87, 0x49, 0x10, 0x4d, 0x06, 0x85, 0xc7}};

#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION 4

// CheckImage results.
#define IMAGE_UPDATABLE_VALID 0x00000001u
#define IMAGE_UPDATABLE_INVALID 0x00000002u
#define IMAGE_UPDATABLE_INVALID_TYPE 0x00000004u
#define IMAGE_UPDATABLE_INVALID_OLD 0x00000008u
#define IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE 0x00000010u

// Image attributes.
#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE 0x0000000000000001ull
#define IMAGE_ATTRIBUTE_RESET_REQUIRED 0x0000000000000002ull
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004ull
#define IMAGE_ATTRIBUTE_IN_USE 0x0000000000000008ull

// Start of a variable-length dependency expression; sizeof gives 1, not the expression's length.
struct EFI_FIRMWARE_IMAGE_DEP {
  UINT8 Dependencies[1];
};

// Step through a returned array by the DescriptorSize that GetImageInfo reports, not by sizeof,
// because a driver may use another descriptor version with a different length.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  // A bit here has meaning only when the same bit is set in AttributesSupported.
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  // Exists only from descriptor version 4 on; check the returned DescriptorVersion before reading
  // it.
  EFI_FIRMWARE_IMAGE_DEP *Dependencies;
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
// The GUID fills bytes 4 to 19, so the 8-byte ImageId moves up from 20 to 24.
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Version) == 40);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Size) == 56);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
// LastAttemptStatus ends at 100; four bytes of padding align this field to 104.
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS)(UINTN Completion);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  // ImageInfoSize is in and out: with too small a buffer the call returns EFI_BUFFER_TOO_SMALL and
  // the size needed.
  EFI_STATUS(EFIAPI *GetImageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                                   EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                                   UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                                   CHAR16 **PackageVersionName);
  EFI_STATUS(EFIAPI *GetImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, VOID *Image,
                               UINTN *ImageSize);
  // Progress may be NULL. A returned AbortReason is a pool buffer that the caller frees.
  EFI_STATUS(EFIAPI *SetImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image,
                               UINTN ImageSize, const VOID *VendorCode,
                               EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason);
  EFI_STATUS(EFIAPI *CheckImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image,
                                 UINTN ImageSize, UINT32 *ImageUpdatable);
  EFI_STATUS(EFIAPI *GetPackageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion,
                                     CHAR16 **PackageVersionName, UINT32 *PackageVersionNameMaxLen,
                                     UINT64 *AttributesSupported, UINT64 *AttributesSetting);
  EFI_STATUS(EFIAPI *SetPackageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, const VOID *Image, UINTN ImageSize,
                                     const VOID *VendorCode, UINT32 PackageVersion,
                                     const CHAR16 *PackageVersionName);
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
