// What the setup driver asks of the platform: its capability record and security mode,
// and the "PlatformSupport" variable built from them.
#pragma once

#include "uefi/uefi.h"

namespace setup {

inline constexpr UINTN kPlatformSupportSize = 39;

// Fills the caller's 32-byte Record. The capability service is looked up on first use
// and kept once found; EFI_NOT_FOUND while it is absent, else the service's status.
EFI_STATUS QueryPlatformCapability(UINT8 *Record);

// The low byte of the security-mode service's answer, looked up at every call; 0 when
// the service is absent.
UINT8 QuerySecurityMode();

// "PlatformSupport" in a new pool buffer of kPlatformSupportSize bytes (the caller frees
// it): the read's status, or EFI_BAD_BUFFER_SIZE (no buffer) for any other size.
EFI_STATUS ReadPlatformSupport(UINT8 **Buffer);

}  // namespace setup
