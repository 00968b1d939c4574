// SHA-256 (FIPS 180-4) of a buffer in one call; the only hash of the camera driver.
#pragma once

#include "uefi/base.h"

namespace camera {

inline constexpr UINTN SHA256_DIGEST_SIZE = 32;

// Writes all 32 bytes of Digest. Data needs no alignment and is only read; Length may be 0.
// The bit count is Length * 8 modulo 2^64: lengths of 2^61 bytes and more do not occur.
VOID Sha256Digest(UINT8 *Digest, const VOID *Data, UINT64 Length);

}  // namespace camera
