// The harness's control protocol, installed by HarnessPlatform.efi: the boot plan reaches
// the stand-ins through it, one step at a time, and each step reports on the serial port.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID HarnessPlatformProtocolGuid = {
    0x6c0f2a51, 0x8d3e, 0x4b7a, {0x9e, 0x21, 0x5f, 0x4c, 0x3b, 0x2a, 0x1d, 0x09}};

// The volume of the harness (its device path is Fv(this GUID)).
inline constexpr EFI_GUID HarnessVolumeGuid = {
    0x3d5e7f90, 0x1a2b, 0x4c3d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};
// The camera driver's file in that volume.
inline constexpr EFI_GUID CamCtlrFwUpdateFileGuid = {
    0x7d3a4c21, 0x5e8b, 0x4f10, {0x9c, 0x2d, 0x61, 0xa4, 0x3b, 0x70, 0xe5, 0x19}};

struct HARNESS_PLATFORM_PROTOCOL {
  // Runs one step (qemu/platform/steps.h); FALSE when it failed. Argument may be empty.
  BOOLEAN(EFIAPI *RunStep)(const CHAR16 *Verb, const CHAR16 *Argument);
};
