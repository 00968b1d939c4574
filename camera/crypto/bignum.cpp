#include "camera/crypto/bignum.h"

// Generated at configure time from the selected key directory (cmake/keys.cmake).
#include "keys/signature_keys.h"

namespace camera {

RsaModuleState gRsaState = {256, 256 / 8 - 2, {{0}, 1}, {{0}, 1}, {{0}, 1}, {{0}, 1}, {{0}, 1}};

namespace {

struct SignatureKeySet {
  INT32 KeyBits;
  const UINT8 *Modulus;
  const UINT8 *NegModulusInverse;
  const UINT8 *RadixInverse;
};

const SignatureKeySet kKeySets[] = {
    {256, SignatureKey256Modulus, SignatureKey256NegModulusInverse, SignatureKey256RadixInverse},
    {2048, SignatureKey2048Modulus, SignatureKey2048NegModulusInverse, SignatureKey2048RadixInverse},
    {3072, SignatureKey3072Modulus, SignatureKey3072NegModulusInverse, SignatureKey3072RadixInverse},
};

static_assert(sizeof(SignatureKey3072Modulus) * 2 + 1 == BIGNUM_CAPACITY, "capacity fits the largest product");

// Working numbers of MontgomeryMultiply and RsaPublicOperation; module storage keeps the
// stack small, and the operation is not re-entrant anyway.
BigNum gProduct;
BigNum gQuotientDigit;
BigNum gReduced;
BigNum gBase;
BigNum gRadix;

inline UINT8 DigitAt(const BigNum *A, INT32 Index) { return Index < A->Length ? A->Bytes[Index] : 0; }

inline BOOLEAN IsZero(const BigNum *A) { return A->Length <= 1 && A->Bytes[0] == 0; }

inline INT32 RadixBytes() { return gRsaState.KeyBits / 8; }

// Sets the new length, clears the bytes that drop out and trims.
void Finish(BigNum *A, INT32 OldLength, INT32 NewLength) {
  for (INT32 i = NewLength; i < OldLength && i < BIGNUM_CAPACITY; ++i) A->Bytes[i] = 0;
  while (NewLength > 1 && A->Bytes[NewLength - 1] == 0) --NewLength;
  if (NewLength < 1) {
    NewLength = 1;
    A->Bytes[0] = 0;
  }
  A->Length = (INT16)NewLength;
}

void LoadBytes(BigNum *A, const UINT8 *Bytes, UINT32 Count) {
  if (Count > (UINT32)BIGNUM_CAPACITY) Count = BIGNUM_CAPACITY;
  for (INT32 i = 0; i < BIGNUM_CAPACITY; ++i) A->Bytes[i] = i < (INT32)Count ? Bytes[i] : 0;
  Finish(A, BIGNUM_CAPACITY, (INT32)Count);
}

const SignatureKeySet *FindKeySet(INT32 KeyBits) {
  for (const SignatureKeySet &Set : kKeySets)
    if (Set.KeyBits == KeyBits) return &Set;
  return nullptr;
}

}  // namespace

VOID BigNumSetZero(BigNum *A) {
  for (INT32 i = 0; i < BIGNUM_CAPACITY; ++i) A->Bytes[i] = 0;
  A->Length = 1;
}

VOID BigNumCopy(const BigNum *Source, BigNum *Destination) {
  if (Source == Destination) return;
  INT32 OldLength = Destination->Length;
  for (INT32 i = 0; i < Source->Length; ++i) Destination->Bytes[i] = Source->Bytes[i];
  Finish(Destination, OldLength, Source->Length);
}

BOOLEAN BigNumGreater(const BigNum *A, const BigNum *B) {
  if (A->Length != B->Length) return A->Length > B->Length;
  for (INT32 i = A->Length - 1; i >= 0; --i)
    if (A->Bytes[i] != B->Bytes[i]) return A->Bytes[i] > B->Bytes[i];
  return FALSE;
}

VOID BigNumAdd(const BigNum *A, const BigNum *B, BigNum *Sum) {
  INT32 OldLength = Sum->Length;
  INT32 Length = A->Length > B->Length ? A->Length : B->Length;
  UINT32 Carry = 0;
  for (INT32 i = 0; i < Length; ++i) {
    UINT32 Digit = (UINT32)DigitAt(A, i) + DigitAt(B, i) + Carry;
    Sum->Bytes[i] = (UINT8)Digit;
    Carry = Digit >> 8;
  }
  if (Carry != 0 && Length < BIGNUM_CAPACITY) Sum->Bytes[Length++] = (UINT8)Carry;
  Finish(Sum, OldLength, Length);
}

VOID BigNumSub(const BigNum *A, const BigNum *B, BigNum *Difference) {
  INT32 OldLength = Difference->Length;
  INT32 Length = A->Length > B->Length ? A->Length : B->Length;
  UINT32 Borrow = 0;
  for (INT32 i = 0; i < Length; ++i) {
    UINT32 Digit = (UINT32)DigitAt(A, i) - DigitAt(B, i) - Borrow;
    Difference->Bytes[i] = (UINT8)Digit;
    Borrow = (Digit >> 8) & 1;
  }
  Finish(Difference, OldLength, Length);
}

VOID BigNumMul(const BigNum *A, const BigNum *B, BigNum *Product) {
  const BigNum *Short = A->Length <= B->Length ? A : B;
  const BigNum *Long = Short == A ? B : A;
  INT32 Length = A->Length + B->Length;
  if (Length > BIGNUM_CAPACITY) Length = BIGNUM_CAPACITY;
  // Every row ends below Length: only that much of the accumulator is ever read.
  UINT8 Accumulator[BIGNUM_CAPACITY];
  for (INT32 i = 0; i < Length; ++i) Accumulator[i] = 0;

  for (INT32 i = 0; i < Short->Length && i < BIGNUM_CAPACITY; ++i) {
    UINT32 Multiplier = Short->Bytes[i];
    if (Multiplier == 0) continue;
    UINT32 Carry = 0;
    INT32 j = 0;
    INT32 RowEnd = Long->Length < BIGNUM_CAPACITY - i ? Long->Length : BIGNUM_CAPACITY - i;
    UINT8 *Row = Accumulator + i;
    for (; j < RowEnd; ++j) {
      UINT32 Digit = Row[j] + Multiplier * Long->Bytes[j] + Carry;
      Row[j] = (UINT8)Digit;
      Carry = Digit >> 8;
    }
    // Earlier rows end below this position, so the carry lands in a zero byte.
    if (i + j < BIGNUM_CAPACITY) Accumulator[i + j] = (UINT8)(Accumulator[i + j] + Carry);
  }

  INT32 OldLength = Product->Length;
  for (INT32 i = 0; i < Length; ++i) Product->Bytes[i] = Accumulator[i];
  Finish(Product, OldLength, Length);
}

VOID BigNumShiftLeftBytes(BigNum *A, INT32 Count) {
  if (Count <= 0 || IsZero(A)) return;
  INT32 OldLength = A->Length;
  INT32 Length = OldLength + Count;
  if (Length > BIGNUM_CAPACITY) Length = BIGNUM_CAPACITY;
  for (INT32 i = Length - 1; i >= 0; --i) A->Bytes[i] = i >= Count ? A->Bytes[i - Count] : 0;
  Finish(A, OldLength, Length);
}

VOID BigNumDivideByRadix(BigNum *A) {
  INT32 Shift = RadixBytes();
  INT32 OldLength = A->Length;
  if (OldLength <= Shift) {
    Finish(A, OldLength, 0);
    return;
  }
  for (INT32 i = 0; i < OldLength - Shift; ++i) A->Bytes[i] = A->Bytes[i + Shift];
  Finish(A, OldLength, OldLength - Shift);
}

VOID BigNumModRadix(BigNum *A) {
  INT32 Keep = RadixBytes();
  if (A->Length > Keep) Finish(A, A->Length, Keep);
}

BOOLEAN BigNumHalve(BigNum *E) {
  INT32 OldLength = E->Length;
  for (INT32 i = 0; i < OldLength; ++i)
    E->Bytes[i] = (UINT8)((E->Bytes[i] >> 1) | ((DigitAt(E, i + 1) & 1) << 7));
  Finish(E, OldLength, OldLength);
  return !IsZero(E);
}

VOID BigNumReduce(BigNum *A, const BigNum *D) {
  if (IsZero(D)) return;  // nothing to subtract: the loop would never end
  while (!BigNumGreater(D, A)) BigNumSub(A, D, A);
}

namespace {

// A lower bound of A / D from their top bytes, for D <= A < 256 * D (one quotient byte):
// the top of A over the top of D plus one never exceeds the true quotient and falls short
// of it by at most two once D has two bytes or more.
UINT32 QuotientDigitBelow(const BigNum *A, const BigNum *D) {
  INT32 From = D->Length > 2 ? D->Length - 2 : 0;
  UINT32 TopA = 0, TopD = 0;
  for (INT32 i = A->Length - 1; i >= From; --i) TopA = (TopA << 8) | A->Bytes[i];
  for (INT32 i = D->Length - 1; i >= From; --i) TopD = (TopD << 8) | D->Bytes[i];
  return TopA / (TopD + 1);
}

// A = A - Count * D, for Count * D <= A.
void SubtractMultiple(BigNum *A, const BigNum *D, UINT32 Count) {
  if (Count == 0) return;
  UINT32 Carry = 0, Borrow = 0;
  INT32 Length = A->Length;
  for (INT32 i = 0; i < Length; ++i) {
    UINT32 Product = Count * DigitAt(D, i) + Carry;
    Carry = Product >> 8;
    UINT32 Digit = (UINT32)A->Bytes[i] - (Product & 0xFF) - Borrow;
    A->Bytes[i] = (UINT8)Digit;
    Borrow = (Digit >> 8) & 1;
  }
  Finish(A, Length, Length);
}

}  // namespace

VOID BigNumMod(BigNum *A, const BigNum *N) {
  if (IsZero(N)) return;
  BigNum *D = &gQuotientDigit;
  while (!BigNumGreater(N, A)) {
    INT32 Shift = A->Length - N->Length;
    BigNumCopy(N, D);
    if (Shift > 0) {
      BigNumShiftLeftBytes(D, Shift);
      if (BigNumGreater(D, A)) {
        BigNumCopy(N, D);
        BigNumShiftLeftBytes(D, Shift - 1);
      }
    }
    // Up to 255 subtractions of D, most of them taken at once; the subtraction loop takes
    // the last one or two. The remainder is the same.
    SubtractMultiple(A, D, QuotientDigitBelow(A, D));
    BigNumReduce(A, D);
  }
}

VOID MontgomeryMultiply(const BigNum *A, const BigNum *B, BigNum *Result) {
  BigNum *T = &gProduct;
  BigNum *M = &gReduced;
  BigNumMul(A, B, T);
  BigNumCopy(T, M);
  BigNumModRadix(M);
  BigNumMul(M, &gRsaState.NegModulusInverse, M);
  BigNumModRadix(M);
  BigNumMul(M, &gRsaState.Modulus, M);
  BigNumAdd(T, M, T);
  BigNumDivideByRadix(T);  // the low KeyBits / 8 bytes are zero by the choice of M
  if (!BigNumGreater(&gRsaState.Modulus, T)) BigNumSub(T, &gRsaState.Modulus, T);
  BigNumCopy(T, Result);
}

VOID LoadKeySet(UINT32 InputLength, const UINT8 *InputBytes, INT32 KeyBits) {
  const SignatureKeySet *Set = FindKeySet(KeyBits);
  if (Set == nullptr) return;
  UINT32 SetBytes = (UINT32)KeyBits / 8;
  gRsaState.KeyBits = KeyBits;
  gRsaState.PayloadBytesPerBlock = KeyBits / 8 - 2;
  LoadBytes(&gRsaState.Modulus, Set->Modulus, SetBytes);
  LoadBytes(&gRsaState.NegModulusInverse, Set->NegModulusInverse, SetBytes);
  LoadBytes(&gRsaState.RadixInverse, Set->RadixInverse, SetBytes);
  LoadBytes(&gRsaState.Input, InputBytes, InputLength);
}

VOID LoadPublicExponent(BigNum *E) { LoadBytes(E, SignatureKeyExponent, sizeof(SignatureKeyExponent)); }

VOID RsaPublicOperation(BigNum *Result) {
  RsaModuleState &S = gRsaState;
  INT32 Radix = RadixBytes();

  // To Montgomery form: Input * R mod N. An input longer than N is reduced first so that
  // the product stays inside the capacity; the remainder is the same either way.
  if (S.Input.Length > Radix) BigNumMod(&S.Input, &S.Modulus);
  BigNum *R = &gRadix;
  BigNumSetZero(R);
  R->Bytes[Radix] = 1;
  R->Length = (INT16)(Radix + 1);
  BigNumMul(&S.Input, R, &S.MontgomeryInput);
  BigNumMod(&S.MontgomeryInput, &S.Modulus);

  // Right-to-left square and multiply; the exponent is odd, so its lowest bit is taken
  // by starting the result at the base.
  BigNum E;
  LoadPublicExponent(&E);
  BigNum *Base = &gBase;
  BigNumCopy(&S.MontgomeryInput, Base);
  BigNumCopy(&S.MontgomeryInput, &S.Input);
  while (BigNumHalve(&E)) {
    MontgomeryMultiply(Base, Base, Base);
    if (E.Bytes[0] & 1) MontgomeryMultiply(&S.Input, Base, &S.Input);
  }

  // Out of Montgomery form by a plain product with R^-1 and a full reduction.
  BigNumMul(&S.Input, &S.RadixInverse, Result);
  BigNumMod(Result, &S.Modulus);
}

}  // namespace camera
