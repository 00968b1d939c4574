// Recovery of the 32-byte digest that a staged camera image carries in its signature area.
#pragma once

#include "uefi/base.h"
#include "uefi/status.h"

namespace camera {

inline constexpr UINT32 SIGNATURE_BLOCK_SIZE = 32;      // one 256-bit RSA block
inline constexpr UINT32 SIGNATURE_SCRATCH_SIZE = 512;   // decoded payload of at most 17 blocks
inline constexpr UINT32 SIGNED_DIGEST_SIZE = 32;

// Applies the 256-bit public key to each whole 32-byte block of Signature and gathers the
// digest from the (ignored, value, index) triples of the decoded payload. Compares and
// rejects nothing; Digest is always written completely. Blocks past the 17th cannot
// reach the triples and are not decoded. Always EFI_SUCCESS.
EFI_STATUS RecoverSignedDigest(const UINT8 *Signature, UINT32 SignatureLength, UINT8 *Digest);

}  // namespace camera
