// The camera driver's "Camera" variable: the version it last found or installed. The
// platform reads it back (and a board may seed it), so its layout is kept here.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID CameraVariableGuid = {
    0x50a24076, 0xb36e, 0x44f7, {0xa7, 0x0d, 0x7d, 0xb9, 0xa6, 0xbf, 0xc3, 0x06}};

// Written by the scan and after a confirmed update, read when the service appears.
#pragma pack(push, 1)
struct CameraVersionRecord {
  UINT64 Marker;   // always 1; never read
  UINT32 Version;  // bcdDevice found by the scan (0xFFFFFFFF when none), or the one an update put in
};
#pragma pack(pop)
static_assert(sizeof(CameraVersionRecord) == 12);

#define CAMERA_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
