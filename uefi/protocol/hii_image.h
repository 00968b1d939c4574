// EFI_HII_IMAGE_PROTOCOL.
#pragma once

#include "uefi/base.h"
#include "uefi/format/ifr.h"
#include "uefi/protocol/hii_font.h"

// Stores images in HII package lists and draws them. NewImage gives out the id under which
// GetImage, SetImage and DrawImageId later find the image in the same package list, while
// DrawImage takes the pixels directly. The draw calls share EFI_IMAGE_OUTPUT with the font
// protocol, so text and images can be composed in one bitmap.
inline constexpr EFI_GUID EfiHiiImageProtocolGuid = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

// Marks an image whose all-zero (black) pixels let the background show through.
#define EFI_IMAGE_TRANSPARENT 0x00000001

struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  // Width * Height pixels, row after row. GetImage allocates this buffer and the caller frees it.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
};
static_assert(offsetof(EFI_IMAGE_INPUT, Bitmap) == 8);
static_assert(sizeof(EFI_IMAGE_INPUT) == 16);

typedef UINT32 EFI_HII_DRAW_FLAGS;
#define EFI_HII_DRAW_FLAG_CLIP 0x00000001
// Mask of a two-bit field, not a flag: compare Flags & 0x30 with the next three values. DEFAULT
// follows the image's own EFI_IMAGE_TRANSPARENT flag; the FORCE values override it.
#define EFI_HII_DRAW_FLAG_TRANSPARENT 0x00000030
#define EFI_HII_DRAW_FLAG_DEFAULT 0x00000000
#define EFI_HII_DRAW_FLAG_FORCE_TRANS 0x00000010
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE 0x00000020
// Repeats the definition in hii_font.h, which is included above. The preprocessor accepts this as
// long as both replacement texts stay identical, so change them together.
#define EFI_HII_DIRECT_TO_SCREEN 0x00000080

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_STATUS(EFIAPI *NewImage)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID *ImageId, const EFI_IMAGE_INPUT *Image);
  EFI_STATUS(EFIAPI *GetImage)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
  EFI_STATUS(EFIAPI *SetImage)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT *Image);
  // As with StringToImage, a null *Blt asks for a new image, which the caller frees.
  EFI_STATUS(EFIAPI *DrawImage)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                const EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                UINTN BltY);
  EFI_STATUS(EFIAPI *DrawImageId)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);
};
static_assert(offsetof(EFI_HII_IMAGE_PROTOCOL, DrawImageId) == 0x20);
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 0x28);
