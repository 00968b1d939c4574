#include "platform/crypto_service/rsa_verifier.h"

namespace platform {

namespace {

// DER of the DigestInfo prefix for SHA-256 (RFC 8017, section 9.2, note 1).
constexpr UINT8 kSha256DigestInfo[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr UINTN kDigestBytes = 32;
constexpr UINTN kMinPadding = 8;

// Big-endian bytes into Limbs little-endian limbs; Length <= 4 * Limbs.
VOID FromBytes(UINT32 *Out, UINTN Limbs, const UINT8 *In, UINTN Length) {
  for (UINTN i = 0; i < Limbs; ++i) Out[i] = 0;
  for (UINTN i = 0; i < Length; ++i) {
    UINTN bit = 8 * (Length - 1 - i);
    Out[bit / 32] |= (UINT32)In[i] << (bit % 32);
  }
}

VOID ToBytes(UINT8 *Out, UINTN Length, const UINT32 *In) {
  for (UINTN i = 0; i < Length; ++i) {
    UINTN bit = 8 * (Length - 1 - i);
    Out[i] = (UINT8)(In[bit / 32] >> (bit % 32));
  }
}

// -1 / 0 / 1 as A is below, equal to or above B.
INTN Compare(const UINT32 *A, const UINT32 *B, UINTN Limbs) {
  for (UINTN i = Limbs; i-- > 0;) {
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  }
  return 0;
}

// A -= B; returns the borrow.
UINT32 Subtract(UINT32 *A, const UINT32 *B, UINTN Limbs) {
  UINT64 borrow = 0;
  for (UINTN i = 0; i < Limbs; ++i) {
    UINT64 d = (UINT64)A[i] - B[i] - borrow;
    A[i] = (UINT32)d;
    borrow = (d >> 32) & 1;
  }
  return (UINT32)borrow;
}

// Out = A * B / R mod n (coarsely integrated operand scanning). A and B below n; Out may
// alias either.
VOID MontMul(const RsaPublicKey *Key, UINT32 *Out, const UINT32 *A, const UINT32 *B) {
  const UINTN k = Key->Limbs;
  UINT32 t[RsaMaxLimbs + 2];
  for (UINTN i = 0; i < k + 2; ++i) t[i] = 0;
  for (UINTN i = 0; i < k; ++i) {
    UINT64 carry = 0;
    for (UINTN j = 0; j < k; ++j) {
      UINT64 s = (UINT64)t[j] + (UINT64)A[j] * B[i] + carry;
      t[j] = (UINT32)s;
      carry = s >> 32;
    }
    UINT64 s = (UINT64)t[k] + carry;
    t[k] = (UINT32)s;
    t[k + 1] = (UINT32)(s >> 32);

    UINT32 m = t[0] * Key->N0Inv;
    carry = ((UINT64)t[0] + (UINT64)m * Key->N[0]) >> 32;
    for (UINTN j = 1; j < k; ++j) {
      s = (UINT64)t[j] + (UINT64)m * Key->N[j] + carry;
      t[j - 1] = (UINT32)s;
      carry = s >> 32;
    }
    s = (UINT64)t[k] + carry;
    t[k - 1] = (UINT32)s;
    t[k] = t[k + 1] + (UINT32)(s >> 32);
  }
  // t < 2n here: one subtraction brings it below n.
  if (t[k] != 0 || Compare(t, Key->N, k) >= 0) Subtract(t, Key->N, k);
  for (UINTN i = 0; i < k; ++i) Out[i] = t[i];
}

}  // namespace

BOOLEAN RsaPublicKeyInit(RsaPublicKey *Key, const UINT8 *Modulus, UINTN Length) {
  if (Key == nullptr || Modulus == nullptr || Length < RsaMinModulusBytes || Length > RsaMaxModulusBytes)
    return FALSE;
  if (Modulus[0] == 0 || (Modulus[Length - 1] & 1) == 0) return FALSE;
  const UINTN k = (Length + 3) / 4;
  Key->Limbs = k;
  Key->Bytes = Length;
  FromBytes(Key->N, k, Modulus, Length);

  // Newton's iteration doubles the correct low bits of n^-1 mod 2^32 each round
  // (an odd n is its own inverse mod 8, so 3 bits to start with).
  UINT32 inv = Key->N[0];
  for (int i = 0; i < 4; ++i) inv *= 2u - Key->N[0] * inv;
  Key->N0Inv = 0u - inv;

  // R^2 mod n by doubling 1 modulo n, 2 * 32k times.
  UINT32 *x = Key->RR;
  for (UINTN i = 0; i < k; ++i) x[i] = 0;
  x[0] = 1;
  for (UINTN step = 0; step < 64 * k; ++step) {
    UINT32 top = x[k - 1] >> 31;
    for (UINTN i = k; i-- > 1;) x[i] = (x[i] << 1) | (x[i - 1] >> 31);
    x[0] <<= 1;
    if (top != 0 || Compare(x, Key->N, k) >= 0) Subtract(x, Key->N, k);
  }
  return TRUE;
}

BOOLEAN RsaPublicOperation(const RsaPublicKey *Key, const UINT8 *Input, UINTN Length, UINT8 *Output) {
  if (Key == nullptr || Input == nullptr || Output == nullptr || Length != Key->Bytes) return FALSE;
  const UINTN k = Key->Limbs;
  UINT32 a[RsaMaxLimbs], x[RsaMaxLimbs];
  FromBytes(a, k, Input, Length);
  if (Compare(a, Key->N, k) >= 0) return FALSE;

  MontMul(Key, a, a, Key->RR);  // a R
  for (UINTN i = 0; i < k; ++i) x[i] = a[i];
  for (int i = 0; i < 16; ++i) MontMul(Key, x, x, x);  // a^(2^16) R
  MontMul(Key, x, x, a);                                // a^65537 R
  UINT32 one[RsaMaxLimbs];
  for (UINTN i = 0; i < k; ++i) one[i] = 0;
  one[0] = 1;
  MontMul(Key, x, x, one);
  ToBytes(Output, Length, x);
  return TRUE;
}

BOOLEAN RsaPkcs1Sha256Verify(const RsaPublicKey *Key, const UINT8 Digest[32], const UINT8 *Signature,
                             UINTN Length) {
  if (Key == nullptr || Digest == nullptr || Signature == nullptr) return FALSE;
  if (Key->Bytes < 3 + kMinPadding + sizeof(kSha256DigestInfo) + kDigestBytes) return FALSE;
  UINT8 em[RsaMaxModulusBytes];
  if (!RsaPublicOperation(Key, Signature, Length, em)) return FALSE;

  // 00 01 FF..FF 00 DigestInfo H, compared in full so that no byte goes unchecked.
  const UINTN tail = sizeof(kSha256DigestInfo) + kDigestBytes;
  const UINTN separator = Length - tail - 1;
  UINT8 diff = (UINT8)(em[0] | (em[1] ^ 0x01) | em[separator]);
  for (UINTN i = 2; i < separator; ++i) diff |= (UINT8)(em[i] ^ 0xFF);
  for (UINTN i = 0; i < sizeof(kSha256DigestInfo); ++i) diff |= (UINT8)(em[separator + 1 + i] ^ kSha256DigestInfo[i]);
  for (UINTN i = 0; i < kDigestBytes; ++i) diff |= (UINT8)(em[Length - kDigestBytes + i] ^ Digest[i]);
  return diff == 0;
}

}  // namespace platform
