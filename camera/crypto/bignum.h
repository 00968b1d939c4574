// Unsigned big numbers with byte digits and the RSA public-key operation built on them.
// The numbers of the public-key operation live in module storage: not re-entrant.
#pragma once

#include "uefi/base.h"

namespace camera {

// Holds the product of two 3072-bit numbers plus one carry byte.
inline constexpr INT16 BIGNUM_CAPACITY = 769;

struct BigNum {
  UINT8 Bytes[BIGNUM_CAPACITY];  // least significant byte first
  INT16 Length;                  // significant bytes, 1 to BIGNUM_CAPACITY; bytes above read as 0
};

// The selected key set and the working numbers of RsaPublicOperation.
struct RsaModuleState {
  INT32 KeyBits;               // 256, 2048 or 3072
  INT32 PayloadBytesPerBlock;  // KeyBits / 8 - 2
  BigNum Modulus;              // N
  BigNum NegModulusInverse;    // N' = -N^-1 mod R, R = 2^KeyBits
  BigNum RadixInverse;         // R^-1 mod N
  BigNum Input;                // raised to the public exponent; consumed by RsaPublicOperation
  BigNum MontgomeryInput;      // Input * R mod N
};

extern RsaModuleState gRsaState;

// Primitives. Every result is trimmed; an output may be the same number as an input.
// Results that would pass the capacity keep their low BIGNUM_CAPACITY bytes.
VOID BigNumSetZero(BigNum *A);
VOID BigNumCopy(const BigNum *Source, BigNum *Destination);
BOOLEAN BigNumGreater(const BigNum *A, const BigNum *B);
VOID BigNumAdd(const BigNum *A, const BigNum *B, BigNum *Sum);
VOID BigNumSub(const BigNum *A, const BigNum *B, BigNum *Difference);  // only with A >= B
VOID BigNumMul(const BigNum *A, const BigNum *B, BigNum *Product);
VOID BigNumShiftLeftBytes(BigNum *A, INT32 Count);
VOID BigNumDivideByRadix(BigNum *A);  // R of the selected key set
VOID BigNumModRadix(BigNum *A);
BOOLEAN BigNumHalve(BigNum *E);  // TRUE while the result is non-zero
VOID BigNumReduce(BigNum *A, const BigNum *D);
VOID BigNumMod(BigNum *A, const BigNum *N);

// A * B * R^-1 mod N with the selected set; A and B below N.
VOID MontgomeryMultiply(const BigNum *A, const BigNum *B, BigNum *Result);

// Selects the key set of KeyBits (256, 2048 or 3072) and loads InputBytes (little-endian)
// as Input. Any other size changes nothing. Bytes past BIGNUM_CAPACITY are not loaded.
VOID LoadKeySet(UINT32 InputLength, const UINT8 *InputBytes, INT32 KeyBits);

// E = the public exponent shared by all key sets (odd, at most three bytes).
VOID LoadPublicExponent(BigNum *E);

// Result = Input^e mod N with the loaded set; Input may be at or above N.
VOID RsaPublicOperation(BigNum *Result);

}  // namespace camera
