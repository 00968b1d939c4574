// Host stand-in for the platform's crypto service (uefi/platform/crypto_service.h),
// backed by OpenSSL. The table's entries take no This pointer, so the live CryptoService
// is a process-wide one: constructing a second while one lives aborts.
//
// Entries served (all others stay NULL):
//
//   LoadRsaPublicKey (key data, length, in/out context)
//     Parses public-key data in the "RSAK" format of sim/crypto/rsa_keys.h and refuses a
//     public exponent other than 65537 (the only one VerifyImageSignature applies). On
//     success the context given (one of ours, or NULL) is freed and replaced by a new one
//     holding the key; on failure (FALSE) *Context is left as it was, still the caller's.
//   GetRsaKeyComponent (context, tag, buffer, in/out size)
//     Tag 0: modulus, 1: public exponent, both big-endian as stored in the key data.
//     With a NULL buffer or *Size too small: *Size = the size needed, FALSE. Copied: TRUE
//     and *Size = the size. A context without a key or an unknown tag: *Size = 0, FALSE.
//   CreateRsaContext () / FreeRsaContext (context)
//     Contexts are counted, so a test can see that none leaked. Freeing NULL does nothing;
//     freeing something that is not a live context is counted as a bad free and ignored.
//   VerifyImageSignature (data pointers, lengths, count, key, key length, signature,
//                         signature length, type)
//     Type 2 (the only one): RSASSA-PKCS1-v1_5 with SHA-256 over the concatenation of the
//     count data pieces, public exponent 65537, Key = the 2048-bit modulus in
//     little-endian byte order (the reverse of what GetRsaKeyComponent returns), the
//     signature 256 bytes, big-endian as PKCS #1 writes it.
//     EFI_SUCCESS: verifies. EFI_SECURITY_VIOLATION: does not verify. EFI_UNSUPPORTED:
//     another type. EFI_INVALID_PARAMETER: a NULL argument (a NULL piece is allowed only
//     with length 0), a key length other than 256, a signature length other than the
//     key's, a modulus that is even or has a zero top byte. EFI_DEVICE_ERROR: OpenSSL
//     failed.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "uefi/platform/crypto_service.h"

namespace sim {

inline constexpr UINT32 kCryptoTypeRsa2048Sha256 = 2;
inline constexpr UINTN kCryptoRsaModulusTag = 0;
inline constexpr UINTN kCryptoRsaExponentTag = 1;
inline constexpr size_t kCryptoRsa2048Bytes = 256;

class CryptoService {
 public:
  // One VerifyImageSignature call as it arrived.
  struct VerifyCall {
    UINTN count = 0;
    std::vector<UINTN> lengths;
    UINTN keyLength = 0;
    UINTN signatureLength = 0;
    UINT32 type = 0;
    EFI_STATUS status = EFI_SUCCESS;
  };

  CryptoService();
  ~CryptoService();
  CryptoService(const CryptoService &) = delete;
  CryptoService &operator=(const CryptoService &) = delete;

  static CryptoService *Current();

  // Tests may clear entries to model a service that lacks them.
  PLATFORM_CRYPTO_PROTOCOL *Protocol() { return &protocol_; }

  size_t LiveContexts() const { return live_.size(); }
  size_t ContextsCreated() const { return created_; }
  size_t BadFrees() const { return badFrees_; }
  const std::vector<VerifyCall> &VerifyCalls() const { return verifyCalls_; }
  // Drops the records after the first Keep (a fixture reused for many inputs).
  void ForgetVerifyCalls(size_t Keep) {
    if (verifyCalls_.size() > Keep) verifyCalls_.resize(Keep);
  }

  // Entry implementations (the table's thunks route here).
  VOID *CreateContext();
  VOID FreeContext(VOID *context);
  BOOLEAN LoadPublicKey(const UINT8 *keyData, UINTN keyDataLength, VOID **context);
  BOOLEAN GetKeyComponent(VOID *context, UINTN tag, UINT8 *buffer, UINTN *size);
  EFI_STATUS Verify(const VOID *const *data, const UINTN *dataLength, UINTN count, const UINT8 *key,
                    UINTN keyLength, const UINT8 *signature, UINTN signatureLength, UINT32 type);

 private:
  struct Context;
  Context *Live(VOID *p) const;

  PLATFORM_CRYPTO_PROTOCOL protocol_{};
  std::set<Context *> live_;
  size_t created_ = 0;
  size_t badFrees_ = 0;
  std::vector<VerifyCall> verifyCalls_;
};

}  // namespace sim
