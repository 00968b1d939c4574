// A small RSA public-key verifier: RSASSA-PKCS1-v1_5 with SHA-256 and the public exponent
// 65537, on Montgomery arithmetic whose constants (-n^-1 mod 2^32 and R^2 mod n) are
// computed from the modulus when the key is set up. Public data only, so nothing here
// needs to run in constant time. Freestanding.
#pragma once

#include "uefi/base.h"

namespace platform {

inline constexpr UINTN RsaMinModulusBytes = 64;   // 512 bits
inline constexpr UINTN RsaMaxModulusBytes = 512;  // 4096 bits
inline constexpr UINTN RsaMaxLimbs = RsaMaxModulusBytes / 4;

struct RsaPublicKey {
  UINT32 N[RsaMaxLimbs];   // modulus, least significant limb first
  UINT32 RR[RsaMaxLimbs];  // R^2 mod n, R = 2^(32 * Limbs)
  UINT32 N0Inv;            // -n^-1 mod 2^32
  UINTN Limbs;
  UINTN Bytes;  // modulus length as given; signatures have exactly this length
};

// Modulus big-endian, RsaMinModulusBytes..RsaMaxModulusBytes long, first byte non-zero
// and odd; FALSE otherwise.
BOOLEAN RsaPublicKeyInit(RsaPublicKey *Key, const UINT8 *Modulus, UINTN Length);

// Output = Input^65537 mod n, both big-endian and Key->Bytes long. FALSE when Length is
// not Key->Bytes or Input is not below n (no valid signature is).
BOOLEAN RsaPublicOperation(const RsaPublicKey *Key, const UINT8 *Input, UINTN Length, UINT8 *Output);

// TRUE when Signature (big-endian, Key->Bytes long) is the RSASSA-PKCS1-v1_5 signature of
// a message whose SHA-256 digest is Digest.
BOOLEAN RsaPkcs1Sha256Verify(const RsaPublicKey *Key, const UINT8 Digest[32], const UINT8 *Signature,
                             UINTN Length);

}  // namespace platform
