// Stand-in for the platform's crypto service (uefi/platform/crypto_service.h) that runs
// inside firmware: the same entries, scheme and key-data format as the host service of
// sim/crypto, with the RSA arithmetic of rsa_verifier.h instead of OpenSSL.
//
//   LoadRsaPublicKey (key data, length, in/out context)
//     "RSAK" key data (sim/crypto/rsa_keys.h): "RSAK", modulus length n (64..512, LE32),
//     modulus big-endian (first byte non-zero, odd), exponent length e (1..8, LE32),
//     exponent big-endian (first byte non-zero); exactly 12 + n + e bytes. Only the
//     exponent 65537 is taken. On success the context given (one of ours, or NULL) is
//     freed and replaced by a new one; on failure *Context is left as it was.
//   GetRsaKeyComponent (context, tag 0 modulus / 1 exponent, buffer, in/out size)
//     NULL buffer or short *Size: *Size = size needed, FALSE. Copied: TRUE. No key, an
//     unknown tag or not a live context: *Size = 0, FALSE.
//   CreateRsaContext / FreeRsaContext
//     Contexts come from pool and are tracked; freeing NULL does nothing, freeing what is
//     not a live context is counted and ignored.
//   VerifyImageSignature (pieces, lengths, count, key, key length, signature, its length,
//                         type)
//     Type 2 only (else EFI_UNSUPPORTED): RSASSA-PKCS1-v1_5 / SHA-256 over the
//     concatenated pieces, e = 65537, Key = the 2048-bit modulus in little-endian byte
//     order, signature 256 bytes big-endian. EFI_SUCCESS verifies, EFI_SECURITY_VIOLATION
//     does not. EFI_INVALID_PARAMETER: a NULL argument (a NULL piece only with length 0),
//     key length not 256, signature length not the key's, a modulus that is even or has a
//     zero top byte. EFI_OUT_OF_RESOURCES: no pool to join several pieces.
// Freestanding.
#pragma once

#include "uefi/platform/crypto_service.h"
#include "uefi/uefi.h"

namespace platform {

inline constexpr UINT32 CryptoTypeRsa2048Sha256 = 2;
inline constexpr UINTN CryptoRsaModulusTag = 0;
inline constexpr UINTN CryptoRsaExponentTag = 1;
inline constexpr UINTN CryptoRsa2048Bytes = 256;

struct CryptoServiceState {
  static constexpr UINTN kMaxContexts = 16;

  PLATFORM_CRYPTO_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  VOID *Live[kMaxContexts];  // contexts handed out and not yet freed
  UINTN ContextsCreated;
  UINTN BadFrees;
  UINTN VerifyCalls;
  EFI_STATUS LastVerifyStatus;
};

// The one service: its entries take no This pointer.
CryptoServiceState &CryptoServiceInstance();

// Fills the protocol table and forgets every count. Live contexts are not freed (the pool
// of an earlier boot or test is gone).
VOID ResetCryptoService();

UINTN LiveCryptoContexts();

// Installs the protocol on a new handle.
EFI_STATUS InstallCryptoService(EFI_BOOT_SERVICES *BootServices);

}  // namespace platform
