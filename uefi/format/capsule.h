// EFI_CAPSULE_HEADER: the header an update image opens with.
#pragma once

#include "uefi/base.h"

#define CAPSULE_FLAGS_PERSIST_ACROSS_RESET 0x00010000u
#define CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE 0x00020000u
#define CAPSULE_FLAGS_INITIATE_RESET 0x00040000u

struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  // Covers the header and the payload together, so the payload is this minus HeaderSize.
  UINT32 CapsuleImageSize;
};
static_assert(offsetof(EFI_CAPSULE_HEADER, HeaderSize) == 16);
static_assert(offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize) == 24);
// 16 + 3 * 4 = 28, with no padding at the end.
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28);
