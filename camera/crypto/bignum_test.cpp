/*
 * Runs the big-number primitives, MontgomeryMultiply and RsaPublicOperation on chosen and random
 * operands and compares the results with what OpenSSL computes from the same values, or with fixed
 * bytes. Operands cross between the two libraries through ToBn and FromBn, and SameNumber judges a
 * result by its trimmed length as well as its value. The selected key set lives in gRsaState,
 * which all tests in the process share, so the fixture loads the 256-bit set before each test and
 * a test that needs another size calls Load first. The parameterised suite at the end runs the
 * whole exponentiation once per key size over boundary inputs derived from N.
 */
#include "camera/crypto/bignum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using camera::BIGNUM_CAPACITY;
using camera::BigNum;
using camera::gRsaState;

// Stateless deleters, so an OpenSSL object is released on every way out of a test, including the
// early return of a failed ASSERT.
struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The sizes LoadKeySet accepts. They also parameterise the exponentiation suite, so a new key set
// is covered by adding its size here.
const int kKeySizes[] = {256, 2048, 3072};

Bn NewBn() { return Bn(BN_new()); }

// With a null third argument OpenSSL allocates the number, and the returned Bn owns it. Both sides
// are little-endian, so nothing is reversed. Bytes at or above Length are not read.
Bn ToBn(const BigNum &a) { return Bn(BN_lebin2bn(a.Bytes, a.Length, nullptr)); }

// Zero needs care: BN_num_bytes gives 0 for it, while a BigNum zero has Length 1 and a zero byte.
// BigNumSetZero supplies that byte and also clears everything above the value, which
// PublicOperationInputs relies on when it copies a fixed width.
BigNum FromBn(const BIGNUM *value) {
  BigNum a;
  camera::BigNumSetZero(&a);
  int bytes = BN_num_bytes(value);
  EXPECT_LE(bytes, BIGNUM_CAPACITY);
  BN_bn2lebinpad(value, a.Bytes, bytes);
  a.Length = (INT16)(bytes == 0 ? 1 : bytes);
  return a;
}

// BN_bn2hex allocates the string, so it is copied and then released with OPENSSL_free. More than
// 80 digits are cut to the first and last 40.
std::string Describe(const BIGNUM *value) {
  char *hex = BN_bn2hex(value);
  std::string out = hex;
  OPENSSL_free(hex);
  return out.size() > 80 ? out.substr(0, 40) + "..." + out.substr(out.size() - 40) : out;
}

// Equal in value and trimmed: the top byte of a non-zero number is non-zero.
::testing::AssertionResult SameNumber(const BigNum &actual, const BIGNUM *expected) {
  // The length is checked on its own because ToBn hides leading zeros: bytes {5, 0} with Length 2
  // equal 5 in value but are not trimmed, and BigNumGreater would rank them above any one-byte
  // number.
  int bytes = BN_num_bytes(expected);
  int length = bytes == 0 ? 1 : bytes;
  if (actual.Length != length)
    return ::testing::AssertionFailure() << "length " << actual.Length << ", expected " << length << " for "
                                         << Describe(expected);
  Bn value = ToBn(actual);
  if (BN_cmp(value.get(), expected) != 0)
    return ::testing::AssertionFailure() << Describe(value.get()) << " != " << Describe(expected);
  return ::testing::AssertionSuccess();
}

// Source of operands. Random and Next draw from the seeded Mersenne Twister and repeat from run to
// run; Below draws from OpenSSL's own generator, which this seed does not control.
class Numbers {
 public:
  explicit Numbers(unsigned seed) : random_(seed) {}
  // A number of exactly Length significant bytes.
  BigNum Random(int length) {
    BigNum a;
    camera::BigNumSetZero(&a);
    for (int i = 0; i < length; ++i) a.Bytes[i] = (UINT8)random_();
    // A zero top byte would break the trimmed form that BigNumGreater depends on when it compares
    // lengths first. As a result a one-byte number from here is 1 to 255, not zero.
    if (length > 0 && a.Bytes[length - 1] == 0) a.Bytes[length - 1] = 1;
    a.Length = (INT16)(length > 0 ? length : 1);
    return a;
  }
  // The range is 0 to limit - 1, so the result can be zero or shorter than limit.
  BigNum Below(const BIGNUM *limit) {
    Bn value = NewBn();
    BN_rand_range(value.get(), limit);
    return FromBn(value.get());
  }
  unsigned Next() { return random_(); }

 private:
  std::mt19937 random_;
};

// A key set loaded and its numbers as OpenSSL values.
struct LoadedKey {
  int Bits;
  Bn N, R, RInverse;
};

// N is read back from gRsaState, so LoadKeySet has to run first. R and its inverse are computed by
// OpenSSL instead of being taken from the key set, which lets the tests check RadixInverse and the
// Montgomery results independently.
LoadedKey Load(int bits, const std::vector<UINT8> &input = {0}) {
  camera::LoadKeySet((UINT32)input.size(), input.data(), bits);
  LoadedKey key{bits, ToBn(gRsaState.Modulus), NewBn(), NewBn()};
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  // A new BIGNUM is zero, so setting this one bit makes it R = 2^bits.
  BN_set_bit(key.R.get(), bits);
  BN_mod_inverse(key.RInverse.get(), key.R.get(), key.N.get(), ctx.get());
  return key;
}

class BigNumTest : public ::testing::Test {
 protected:
  // Tests leave other key sizes behind in gRsaState; loading here makes each one independent of
  // the order they run in.
  void SetUp() override { Load(256); }
  std::unique_ptr<BN_CTX, CtxFree> ctx_{BN_CTX_new()};
  // The framework builds a new fixture for each test, so the random sequence restarts at the same
  // seed every time.
  Numbers numbers_{2024};
};

// One operation and its OpenSSL counterpart under common signatures. The context parameter is
// there for BN_mul; the wrappers of BN_add and BN_sub ignore it.
struct BinaryCase {
  const char *Name;
  std::function<void(const BigNum *, const BigNum *, BigNum *)> Ours;
  std::function<void(BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *)> Reference;
  // Set for subtraction: BigNum has no sign, while BN_sub would return a negative number. The
  // tests swap the operands when B is the greater.
  bool NeedsAAtLeastB;
};

const BinaryCase kBinaryCases[] = {
    {"Add", camera::BigNumAdd, [](BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *) { BN_add(r, a, b); },
     false},
    {"Sub", camera::BigNumSub, [](BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *) { BN_sub(r, a, b); },
     true},
    {"Mul", camera::BigNumMul, [](BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *c) { BN_mul(r, a, b, c); },
     false},
};

// Both orders of unequal lengths are present so that BigNumMul takes its shorter operand once from
// A and once from B. The longest product is 384 + 384 = 768 bytes, below the capacity, so no
// expected value has to be truncated.
const int kLengthPairs[][2] = {{1, 1}, {1, 32}, {32, 1}, {31, 33}, {32, 32}, {64, 33},
                               {200, 7}, {256, 256}, {384, 384}, {383, 384}, {100, 384}};

TEST_F(BigNumTest, BinaryOperationsMatchOpenSsl) {
  for (const BinaryCase &op : kBinaryCases) {
    for (auto [la, lb] : kLengthPairs) {
      for (int round = 0; round < 4; ++round) {
        BigNum a = numbers_.Random(la), b = numbers_.Random(lb), out;
        if (op.NeedsAAtLeastB && camera::BigNumGreater(&b, &a)) std::swap(a, b);
        // The operations read the old Length of their output to find the bytes to clear, so it
        // starts as a valid zero.
        camera::BigNumSetZero(&out);
        Bn expected = NewBn();
        op.Reference(expected.get(), ToBn(a).get(), ToBn(b).get(), ctx_.get());
        op.Ours(&a, &b, &out);
        EXPECT_TRUE(SameNumber(out, expected.get())) << op.Name << " " << la << "x" << lb;
      }
    }
  }
}

TEST_F(BigNumTest, BinaryOperationsAcceptTheOutputAsAnInput) {
  for (const BinaryCase &op : kBinaryCases) {
    for (auto [la, lb] : kLengthPairs) {
      BigNum a = numbers_.Random(la), b = numbers_.Random(lb);
      if (op.NeedsAAtLeastB && camera::BigNumGreater(&b, &a)) std::swap(a, b);
      // Both expected values are taken before the calls below overwrite their operands.
      Bn expected = NewBn(), square = NewBn();
      op.Reference(expected.get(), ToBn(a).get(), ToBn(b).get(), ctx_.get());
      op.Reference(square.get(), ToBn(a).get(), ToBn(a).get(), ctx_.get());
      // Separate copies keep a and b intact, since the second call still reads a. BigNumMul
      // tolerates the overlap because it collects the product in a local accumulator; addition and
      // subtraction do because they read digit i of both inputs before writing it.
      BigNum intoA = a, intoB = b, same = a;
      op.Ours(&intoA, &b, &intoA);
      op.Ours(&a, &intoB, &intoB);
      op.Ours(&same, &same, &same);
      EXPECT_TRUE(SameNumber(intoA, expected.get())) << op.Name << " into A " << la << "x" << lb;
      EXPECT_TRUE(SameNumber(intoB, expected.get())) << op.Name << " into B " << la << "x" << lb;
      EXPECT_TRUE(SameNumber(same, square.get())) << op.Name << " A op A into A " << la;
    }
  }
}

TEST_F(BigNumTest, CarriesBorrowsAndZeros) {
  struct Row {
    const char *Name;
    std::vector<UINT8> A, B;  // little-endian
    std::function<void(const BigNum *, const BigNum *, BigNum *)> Op;
    std::vector<UINT8> Expected;
  };
  // In ordinary notation: 0xFFFF + 1 = 0x10000, 0x10000 - 1 = 0xFFFF, 0x010001 * 0xFFFF =
  // 0xFFFFFFFF and 0xFFFF * 0xFFFF = 0xFFFE0001. In the zero product the one-byte zero is the
  // shorter operand, its row is skipped, and the four zero bytes are trimmed to one.
  const Row rows[] = {
      {"carry becomes a new top byte", {0xFF, 0xFF}, {0x01}, camera::BigNumAdd, {0x00, 0x00, 0x01}},
      {"borrow trims the top byte", {0x00, 0x00, 0x01}, {0x01}, camera::BigNumSub, {0xFF, 0xFF}},
      {"equal numbers subtract to zero", {0x34, 0x12}, {0x34, 0x12}, camera::BigNumSub, {0x00}},
      {"times zero is zero", {0xFF, 0xFF, 0xFF}, {0x00}, camera::BigNumMul, {0x00}},
      {"zero bytes of the multiplier", {0x01, 0x00, 0x01}, {0xFF, 0xFF}, camera::BigNumMul,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"0xFF..FF squared", {0xFF, 0xFF}, {0xFF, 0xFF}, camera::BigNumMul, {0x01, 0x00, 0xFE, 0xFF}},
  };
  for (const Row &row : rows) {
    BigNum a, b, out;
    camera::BigNumSetZero(&out);
    camera::BigNumSetZero(&a);
    camera::BigNumSetZero(&b);
    std::copy(row.A.begin(), row.A.end(), a.Bytes);
    std::copy(row.B.begin(), row.B.end(), b.Bytes);
    a.Length = (INT16)row.A.size();
    b.Length = (INT16)row.B.size();
    row.Op(&a, &b, &out);
    // The vector is cut at Length, so an untrimmed result fails here even when its value is right.
    EXPECT_EQ(std::vector<UINT8>(out.Bytes, out.Bytes + out.Length), row.Expected) << row.Name;
  }
}

TEST_F(BigNumTest, GreaterComparesValues) {
  for (auto [la, lb] : kLengthPairs) {
    BigNum a = numbers_.Random(la), b = numbers_.Random(lb);
    EXPECT_EQ(camera::BigNumGreater(&a, &b), BN_cmp(ToBn(a).get(), ToBn(b).get()) > 0) << la << "x" << lb;
    EXPECT_FALSE(camera::BigNumGreater(&a, &a)) << "equal numbers, length " << la;
    BigNum c = a;
    // The lengths stay equal, so the comparison has to walk down to index 0 before it can decide.
    // A low byte of 0x10 becomes 0x11 and c is greater; 0x11 becomes 0x10 and it is smaller.
    c.Bytes[0] ^= 1;  // differs only in the lowest byte
    EXPECT_EQ(camera::BigNumGreater(&c, &a), c.Bytes[0] > a.Bytes[0]) << la;
  }
}

TEST_F(BigNumTest, ShiftsAndHalvingMatchOpenSsl) {
  // Lengths sit on and around the 32-byte radix and the 384-byte radix, and end at the full
  // capacity of 769.
  for (int length : {1, 2, 31, 32, 33, 64, 65, 300, 384, 768, 769}) {
    BigNum a = numbers_.Random(length);
    Bn value = ToBn(a), expected = NewBn();

    for (int shift : {0, 1, 7, 32}) {
      // BN_lshift does not truncate, so shifts past the capacity are left to
      // ResultsStayInsideTheCapacity. Length 769 is tested here with shift 0 alone.
      if (length + shift > BIGNUM_CAPACITY) continue;
      BigNum shifted = a;
      camera::BigNumShiftLeftBytes(&shifted, shift);
      BN_lshift(expected.get(), value.get(), 8 * shift);
      EXPECT_TRUE(SameNumber(shifted, expected.get())) << "shift " << length << " by " << shift;
    }

    BigNum half = a;
    BOOLEAN nonZero = camera::BigNumHalve(&half);
    BN_rshift1(expected.get(), value.get());
    EXPECT_TRUE(SameNumber(half, expected.get())) << "halve " << length;
    EXPECT_EQ(nonZero != 0, !BN_is_zero(expected.get())) << length;

    for (int bits : kKeySizes) {
      // BigNumDivideByRadix and BigNumModRadix take R from gRsaState.KeyBits, not from an
      // argument. With 256 bits a 33-byte number divides to its top byte and keeps its low 32; one
      // of 32 bytes or fewer divides to zero.
      Load(bits);
      BigNum divided = a, reduced = a;
      camera::BigNumDivideByRadix(&divided);
      camera::BigNumModRadix(&reduced);
      BN_rshift(expected.get(), value.get(), bits);
      EXPECT_TRUE(SameNumber(divided, expected.get())) << "divide " << length << " by 2^" << bits;
      BN_copy(expected.get(), value.get());
      // BN_mask_bits reports an error when the number is already shorter than bits and leaves it
      // unchanged. That is the wanted remainder, so the return value is not checked.
      BN_mask_bits(expected.get(), bits);
      EXPECT_TRUE(SameNumber(reduced, expected.get())) << length << " mod 2^" << bits;
    }
  }
}

TEST_F(BigNumTest, HalvingOneGivesZero) {
  BigNum one = numbers_.Random(1);
  one.Bytes[0] = 1;
  // FALSE is what ends the square-and-multiply loop of RsaPublicOperation, once the last exponent
  // bit has been shifted out.
  EXPECT_FALSE(camera::BigNumHalve(&one));
  EXPECT_EQ(one.Length, 1);
  EXPECT_EQ(one.Bytes[0], 0);
  BigNum two = one;
  two.Bytes[0] = 2;
  EXPECT_TRUE(camera::BigNumHalve(&two));
  EXPECT_EQ(two.Bytes[0], 1);
}

TEST_F(BigNumTest, ShiftOfZeroStaysZero) {
  BigNum zero;
  camera::BigNumSetZero(&zero);
  // Zero returns before any byte moves, so Length stays 1.
  camera::BigNumShiftLeftBytes(&zero, 40);
  EXPECT_EQ(zero.Length, 1);
  EXPECT_EQ(zero.Bytes[0], 0);
}

TEST_F(BigNumTest, ModAndReduceMatchOpenSsl) {
  // BigNumMod takes its size from the divisor, not from the loaded key, so lengths such as 1 and
  // 31 are valid. The last pair has a dividend at full capacity.
  const int lengths[][2] = {{1, 1}, {5, 1}, {32, 32}, {65, 32}, {64, 31}, {300, 256}, {768, 384}, {769, 32}};
  for (auto [la, ln] : lengths) {
    BigNum a = numbers_.Random(la), n = numbers_.Random(ln);
    Bn expected = NewBn();
    BN_mod(expected.get(), ToBn(a).get(), ToBn(n).get(), ctx_.get());
    BigNum remainder = a;
    camera::BigNumMod(&remainder, &n);
    EXPECT_TRUE(SameNumber(remainder, expected.get())) << "mod " << la << " by " << ln;

  }
}

// Moduli whose top bytes make a quotient byte hardest to estimate (a top of 01 00, of FF FF,
// one or two bytes long) against dividends of all ones and of a single high bit.
TEST_F(BigNumTest, ModMatchesOpenSslWhereTheQuotientEstimateIsLeastExact) {
  // For FF mod 01 the estimate is 255 / (1 + 1) = 127, so 128 subtractions are left to
  // BigNumReduce. With a divisor of two bytes or more the estimate is at most two short.
  const std::string moduli[] = {"01", "02", "FF", "0100", "01FF", "FFFF", "010000000000000000000000000000000001",
                          "01" + std::string(62, '0') + "01", std::string(64, 'F'), "80" + std::string(62, '0')};
  const std::string dividends[] = {std::string(130, 'F'), "01" + std::string(128, '0'), std::string(66, 'F'),
                                   "FFFE" + std::string(60, '0') + "01", "FF"};
  for (const std::string &modulus : moduli) {
    for (const std::string &dividend : dividends) {
      BIGNUM *raw = nullptr;
      BN_hex2bn(&raw, modulus.c_str());
      Bn nValue(raw);
      // BN_hex2bn allocates only when given a null pointer. Without the reset the second call
      // would write into the number nValue already owns.
      raw = nullptr;
      BN_hex2bn(&raw, dividend.c_str());
      Bn aValue(raw);
      Bn expected = NewBn();
      BN_mod(expected.get(), aValue.get(), nValue.get(), ctx_.get());
      BigNum a = FromBn(aValue.get()), n = FromBn(nValue.get());
      camera::BigNumMod(&a, &n);
      EXPECT_TRUE(SameNumber(a, expected.get())) << dividend << " mod " << modulus;
    }
  }
}

// Reduce is only ever given A below 256 D: A = k D + r with k < 256 leaves r.
TEST_F(BigNumTest, ReduceLeavesTheRemainder) {
  for (int length : {1, 2, 32, 100, 384}) {
    // With k = 0 the number is already below D and nothing is subtracted; k = 255 is the largest
    // quotient byte and takes 255 subtractions.
    for (unsigned k : {0u, 1u, 2u, 255u}) {
      BigNum d = numbers_.Random(length);
      Bn dValue = ToBn(d), r = NewBn(), a = NewBn();
      BN_rand_range(r.get(), dValue.get());
      BN_copy(a.get(), dValue.get());
      BN_mul_word(a.get(), k);
      BN_add(a.get(), a.get(), r.get());
      BigNum reduced = FromBn(a.get());
      camera::BigNumReduce(&reduced, &d);
      EXPECT_TRUE(SameNumber(reduced, r.get())) << length << " bytes, k " << k;
    }
  }
}

TEST_F(BigNumTest, ModOfMultiplesAndOfSmallerNumbers) {
  Load(256);
  const BigNum &n = gRsaState.Modulus;
  Bn zero = NewBn();
  // k = 1 makes the dividend equal to N: the loop must still run for equality, or N would be left
  // where 0 is expected.
  for (UINT8 k : {0, 1, 2, 255}) {
    BigNum factor = numbers_.Random(1), multiple;
    factor.Bytes[0] = k;
    camera::BigNumMul(&n, &factor, &multiple);
    camera::BigNumMod(&multiple, &n);
    EXPECT_TRUE(SameNumber(multiple, zero.get())) << k << " N";
  }
  BigNum big = numbers_.Random(200), multiple;
  camera::BigNumMul(&n, &big, &multiple);
  camera::BigNumMod(&multiple, &n);
  EXPECT_TRUE(SameNumber(multiple, zero.get())) << "200-byte multiple of N";

  Bn nValue = ToBn(n);
  BigNum below = numbers_.Below(nValue.get()), copy = below;
  // A number below N fails the loop condition at once and comes back unchanged.
  camera::BigNumMod(&copy, &n);
  EXPECT_TRUE(SameNumber(copy, ToBn(below).get()));
}

// Results past the capacity keep their low bytes and touch nothing beyond the number.
TEST_F(BigNumTest, ResultsStayInsideTheCapacity) {
  // Guard follows Number directly, so a write that runs off the end of the number changes the 0x5A
  // pattern.
  struct Guarded {
    BigNum Number;
    UINT8 Guard[64];
  };
  auto full = [&] {
    Guarded g;
    camera::BigNumSetZero(&g.Number);
    std::memset(g.Number.Bytes, 0xFF, BIGNUM_CAPACITY);
    g.Number.Length = BIGNUM_CAPACITY;
    std::memset(g.Guard, 0x5A, sizeof g.Guard);
    return g;
  };
  Bn modulus = NewBn(), expected = NewBn();
  // Keeping the low 769 bytes is the same as reducing mod M = 2^(8 * 769). Each full operand is M
  // - 1, so the sum must be M - 2, with low byte 0xFE, and the square must be 1, trimmed to a
  // single byte.
  BN_set_bit(modulus.get(), 8 * BIGNUM_CAPACITY);
  Guarded a = full(), sum = full(), product = full(), shifted = full();

  camera::BigNumAdd(&a.Number, &a.Number, &sum.Number);
  BN_add(expected.get(), ToBn(a.Number).get(), ToBn(a.Number).get());
  BN_nnmod(expected.get(), expected.get(), modulus.get(), ctx_.get());
  EXPECT_TRUE(SameNumber(sum.Number, expected.get()));

  camera::BigNumMul(&a.Number, &a.Number, &product.Number);
  BN_mul(expected.get(), ToBn(a.Number).get(), ToBn(a.Number).get(), ctx_.get());
  BN_nnmod(expected.get(), expected.get(), modulus.get(), ctx_.get());
  EXPECT_TRUE(SameNumber(product.Number, expected.get()));

  // The shift works in place on a number equal to a, which is why the reference is computed from
  // a. The top 100 bytes fall off and the low 100 become zero.
  camera::BigNumShiftLeftBytes(&shifted.Number, 100);
  BN_lshift(expected.get(), ToBn(a.Number).get(), 800);
  BN_nnmod(expected.get(), expected.get(), modulus.get(), ctx_.get());
  EXPECT_TRUE(SameNumber(shifted.Number, expected.get()));

  for (const Guarded *g : {&sum, &product, &shifted})
    for (UINT8 byte : g->Guard) ASSERT_EQ(byte, 0x5A);
}

TEST_F(BigNumTest, KeySetsAreConsistent) {
  for (int bits : kKeySizes) {
    LoadedKey key = Load(bits);
    Bn check = NewBn(), rMinusOne = NewBn();
    // The top bit of N must be set, so N fills KeyBits / 8 bytes. Being odd, N shares no factor
    // with R = 2^bits, and without that neither inverse would exist.
    EXPECT_EQ(BN_num_bits(key.N.get()), bits);
    EXPECT_TRUE(BN_is_odd(key.N.get()));
    EXPECT_EQ(gRsaState.KeyBits, bits);
    EXPECT_EQ(gRsaState.PayloadBytesPerBlock, bits / 8 - 2);
    // N * N' = -1 mod R
    BN_mul(check.get(), key.N.get(), ToBn(gRsaState.NegModulusInverse).get(), ctx_.get());
    BN_nnmod(check.get(), check.get(), key.R.get(), ctx_.get());
    // -1 as a non-negative remainder is R - 1. This relation makes the low KeyBits / 8 bytes of T
    // + M * N zero in MontgomeryMultiply, so the division by R drops nothing.
    BN_sub(rMinusOne.get(), key.R.get(), BN_value_one());
    EXPECT_EQ(BN_cmp(check.get(), rMinusOne.get()), 0) << bits;
    // R * R^-1 = 1 mod N
    BN_mod_mul(check.get(), key.R.get(), ToBn(gRsaState.RadixInverse).get(), key.N.get(), ctx_.get());
    EXPECT_TRUE(BN_is_one(check.get())) << bits;
  }
  BigNum e;
  camera::LoadPublicExponent(&e);
  EXPECT_LE(e.Length, 3);
  // RsaPublicOperation starts its result at the base instead of testing the lowest exponent bit,
  // so an even exponent would give a wrong power.
  EXPECT_TRUE(e.Bytes[0] & 1);
}

TEST_F(BigNumTest, LoadKeySetOfAnotherSizeChangesNothing) {
  const UINT8 input[4] = {1, 2, 3, 4};
  // A size and input unlike those passed below, so that even a partial load would show in the byte
  // comparison.
  Load(2048, {9, 9});
  std::vector<UINT8> before((const UINT8 *)&gRsaState, (const UINT8 *)&gRsaState + sizeof gRsaState);
  // The lookup is by exact size: 255 is not rounded up to 256, and the sign of -256 is not
  // dropped.
  for (int bits : {0, 1024, 4096, -256, 255})
    camera::LoadKeySet(sizeof input, input, bits);
  std::vector<UINT8> after((const UINT8 *)&gRsaState, (const UINT8 *)&gRsaState + sizeof gRsaState);
  EXPECT_EQ(before, after);
}

TEST_F(BigNumTest, LoadKeySetTrimsAndBoundsTheInput) {
  std::vector<UINT8> padded = {0x34, 0x12, 0, 0, 0, 0};
  camera::LoadKeySet((UINT32)padded.size(), padded.data(), 256);
  EXPECT_EQ(gRsaState.Input.Length, 2);

  // A null pointer is allowed with length 0, because LoadBytes fills every digit with zero and
  // reads none from the source.
  camera::LoadKeySet(0, nullptr, 256);
  EXPECT_EQ(gRsaState.Input.Length, 1);
  EXPECT_EQ(gRsaState.Input.Bytes[0], 0);

  // Longer than the capacity: only the capacity is read (a heap buffer of exactly that size).
  std::vector<UINT8> huge(BIGNUM_CAPACITY, 0x77);
  // The stated length of 5000 is clamped to 769 before copying starts; a read beyond that would
  // leave the buffer, which an address sanitizer reports.
  camera::LoadKeySet(5000, huge.data(), 256);
  EXPECT_EQ(gRsaState.Input.Length, BIGNUM_CAPACITY);
  EXPECT_EQ(gRsaState.Input.Bytes[BIGNUM_CAPACITY - 1], 0x77);
}

TEST_F(BigNumTest, MontgomeryMultiplyMatchesOpenSsl) {
  for (int bits : kKeySizes) {
    LoadedKey key = Load(bits);
    for (int round = 0; round < 6; ++round) {
      BigNum a = numbers_.Below(key.N.get()), b = numbers_.Below(key.N.get()), out;
      // Round 0 checks that zero stays zero. Round 1 uses N - 1 twice, the largest operands
      // allowed; since (-1) * (-1) = 1, the expected result is R^-1 mod N.
      if (round == 0) camera::BigNumSetZero(&a);
      if (round == 1) {
        Bn last = NewBn();
        BN_sub(last.get(), key.N.get(), BN_value_one());
        a = b = FromBn(last.get());
      }
      Bn expected = NewBn();
      BN_mod_mul(expected.get(), ToBn(a).get(), ToBn(b).get(), key.N.get(), ctx_.get());
      BN_mod_mul(expected.get(), expected.get(), key.RInverse.get(), key.N.get(), ctx_.get());
      camera::MontgomeryMultiply(&a, &b, &out);
      EXPECT_TRUE(SameNumber(out, expected.get())) << bits << " round " << round;
      // The output may be an input because the result is built in module storage and copied out
      // last.
      camera::MontgomeryMultiply(&a, &b, &a);
      EXPECT_TRUE(SameNumber(a, expected.get())) << bits << " into A, round " << round;
    }
  }
}

// Inputs as little-endian byte strings, built from N: zero, N itself, just around N, the
// largest number of the key's size, random values below and above N, and inputs longer
// than the key.
std::vector<std::vector<UINT8>> PublicOperationInputs(const LoadedKey &key, Numbers &numbers, int randomCount) {
  const int bytes = key.Bits / 8;
  // Pads to a fixed size, so high zero bytes reach LoadKeySet and have to be trimmed there.
  auto le = [&](const BIGNUM *value, int size) {
    std::vector<UINT8> out(size);
    BN_bn2lebinpad(value, out.data(), size);
    return out;
  };
  Bn value = NewBn();
  std::vector<std::vector<UINT8>> inputs;
  inputs.push_back({});                          // length 0
  inputs.push_back(std::vector<UINT8>(bytes));   // zero, full length
  inputs.push_back(le(key.N.get(), bytes));      // N
  BN_sub(value.get(), key.N.get(), BN_value_one());
  inputs.push_back(le(value.get(), bytes));      // N - 1
  BN_add(value.get(), key.N.get(), BN_value_one());
  inputs.push_back(le(value.get(), bytes));      // N + 1
  BN_lshift1(value.get(), key.N.get());
  // N has its top bit set, so 2N needs one byte more. That makes it longer than the key and sends
  // it through the reduction before the multiplication by R.
  inputs.push_back(le(value.get(), bytes + 1));  // 2N, a multiple of N
  // This has the length of the key, so it skips that first reduction and is reduced only after the
  // multiplication by R.
  inputs.push_back(std::vector<UINT8>(bytes, 0xFF));  // 2^bits - 1, above N
  inputs.push_back({2});
  for (int i = 0; i < randomCount; ++i) {
    BigNum below = numbers.Below(key.N.get());
    // Copies the full key width, beyond Length when the number is short; those bytes are zero from
    // FromBn.
    inputs.push_back(std::vector<UINT8>(below.Bytes, below.Bytes + bytes));
    BN_add(value.get(), ToBn(below).get(), key.N.get());  // above N when it still fits the key size
    if (BN_num_bytes(value.get()) <= bytes) inputs.push_back(le(value.get(), bytes));
  }
  // Twice the key length is at most 768 bytes, so LoadKeySet does not cut it.
  BigNum longer = numbers.Random(2 * bytes);
  inputs.push_back(std::vector<UINT8>(longer.Bytes, longer.Bytes + longer.Length));
  return inputs;
}

// BigNumTest already derives from the framework's Test class, so only the parameter interface is
// added.
class RsaPublicOperationTest : public BigNumTest, public ::testing::WithParamInterface<int> {};

TEST_P(RsaPublicOperationTest, MatchesOpenSslModExp) {
  const int bits = GetParam();
  BigNum exponentNumber;
  camera::LoadPublicExponent(&exponentNumber);
  Bn exponent = ToBn(exponentNumber);
  LoadedKey key = Load(bits);
  // The byte-wise reduction is slow for the large keys under the sanitizers: fewer random rows.
  std::vector<std::vector<UINT8>> inputs = PublicOperationInputs(key, numbers_, bits == 256 ? 24 : 1);
  if (bits == 256) inputs.push_back(std::vector<UINT8>(BIGNUM_CAPACITY, 0xC3));  // a full-capacity input
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<UINT8> &input = inputs[i];
    Bn x(BN_lebin2bn(input.data(), (int)input.size(), nullptr)), expected = NewBn();
    BN_mod_exp(expected.get(), x.get(), exponent.get(), key.N.get(), ctx_.get());
    // Needed for every input, because RsaPublicOperation overwrites Input with its running result.
    camera::LoadKeySet((UINT32)input.size(), input.data(), bits);
    BigNum result;
    camera::BigNumSetZero(&result);
    camera::RsaPublicOperation(&result);
    EXPECT_TRUE(SameNumber(result, expected.get())) << bits << " bits, input " << i << " (" << input.size()
                                                    << " bytes)";
  }
}

// The generator names the instances by key size, for example Rsa2048, so a failure shows which key
// set it concerns.
INSTANTIATE_TEST_SUITE_P(KeySizes, RsaPublicOperationTest, ::testing::ValuesIn(kKeySizes),
                         [](const ::testing::TestParamInfo<int> &info) { return "Rsa" + std::to_string(info.param); });

}  // namespace
