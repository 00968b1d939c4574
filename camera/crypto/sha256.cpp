#include "camera/crypto/sha256.h"

namespace camera {
namespace {

constexpr UINT32 kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr UINT32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr UINTN kBlockSize = 64;
constexpr UINTN kLengthFieldSize = 8;

inline UINT32 RotateRight(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }

inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | (UINT32)Bytes[3];
}

void Compress(UINT32 State[8], const UINT8 Block[kBlockSize]) {
  UINT32 Schedule[64];
  for (UINTN i = 0; i < 64; ++i) Schedule[i] = 0;
  for (UINTN i = 0; i < 16; ++i) Schedule[i] = LoadBigEndian32(Block + 4 * i);
  for (UINTN i = 16; i < 64; ++i) {
    UINT32 s0 = RotateRight(Schedule[i - 15], 7) ^ RotateRight(Schedule[i - 15], 18) ^ (Schedule[i - 15] >> 3);
    UINT32 s1 = RotateRight(Schedule[i - 2], 17) ^ RotateRight(Schedule[i - 2], 19) ^ (Schedule[i - 2] >> 10);
    Schedule[i] = Schedule[i - 16] + s0 + Schedule[i - 7] + s1;
  }

  UINT32 a = State[0], b = State[1], c = State[2], d = State[3];
  UINT32 e = State[4], f = State[5], g = State[6], h = State[7];
  // Eight rounds per pass with the working variables renamed instead of moved: the same
  // rounds as the textbook loop, without the seven copies per round.
  auto Round = [&Schedule](UINT32 A, UINT32 B, UINT32 C, UINT32 &D, UINT32 E, UINT32 F, UINT32 G, UINT32 &H,
                           UINTN I) {
    UINT32 T1 = H + (RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25)) + ((E & F) ^ (~E & G)) +
                kRoundConstants[I] + Schedule[I];
    UINT32 T2 = (RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    D += T1;
    H = T1 + T2;
  };
  for (UINTN i = 0; i < 64; i += 8) {
    Round(a, b, c, d, e, f, g, h, i);
    Round(h, a, b, c, d, e, f, g, i + 1);
    Round(g, h, a, b, c, d, e, f, i + 2);
    Round(f, g, h, a, b, c, d, e, i + 3);
    Round(e, f, g, h, a, b, c, d, i + 4);
    Round(d, e, f, g, h, a, b, c, i + 5);
    Round(c, d, e, f, g, h, a, b, i + 6);
    Round(b, c, d, e, f, g, h, a, i + 7);
  }
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
}

void StoreBitCount(UINT8 *Field, UINT64 Length) {
  UINT64 Bits = Length * 8;  // wraps for lengths of 2^61 bytes and more, which do not occur
  for (UINTN i = 0; i < kLengthFieldSize; ++i) Field[i] = (UINT8)(Bits >> (8 * (kLengthFieldSize - 1 - i)));
}

}  // namespace

VOID Sha256Digest(UINT8 *Digest, const VOID *Data, UINT64 Length) {
  UINT32 State[8];
  for (UINTN i = 0; i < 8; ++i) State[i] = kInitialHash[i];

  const UINT8 *Input = (const UINT8 *)Data;
  UINT8 Block[kBlockSize];
  UINT64 Remaining = Length;
  while (Remaining >= kBlockSize) {
    for (UINTN i = 0; i < kBlockSize; ++i) Block[i] = Input[i];
    Compress(State, Block);
    Input += kBlockSize;
    Remaining -= kBlockSize;
  }

  UINTN Tail = (UINTN)Remaining;
  for (UINTN i = 0; i < Tail; ++i) Block[i] = Input[i];
  Block[Tail] = 0x80;
  UINTN Used = Tail + 1;
  if (kBlockSize - Used < kLengthFieldSize) {
    // No room for the bit count: it goes into one more block of zero fill.
    for (UINTN i = Used; i < kBlockSize; ++i) Block[i] = 0;
    Compress(State, Block);
    Used = 0;
  }
  for (UINTN i = Used; i < kBlockSize - kLengthFieldSize; ++i) Block[i] = 0;
  StoreBitCount(Block + kBlockSize - kLengthFieldSize, Length);
  Compress(State, Block);

  for (UINTN i = 0; i < 8; ++i) {
    Digest[4 * i] = (UINT8)(State[i] >> 24);
    Digest[4 * i + 1] = (UINT8)(State[i] >> 16);
    Digest[4 * i + 2] = (UINT8)(State[i] >> 8);
    Digest[4 * i + 3] = (UINT8)State[i];
  }
}

}  // namespace camera
