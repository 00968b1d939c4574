// The portable block function: plain 32-bit arithmetic, any compiler, any processor.
#include "common/sha256_blocks.h"

alignas(16) const UINT32 Sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

inline UINT32 RotateRight(UINT32 Value, unsigned Count) { return (Value >> Count) | (Value << (32 - Count)); }

inline UINT32 LoadBigEndian32(const UINT8 *Bytes) {
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | (UINT32)Bytes[3];
}

// One round, with the working variables renamed by the caller instead of moved.
inline void Round(UINT32 A, UINT32 B, UINT32 C, UINT32 &D, UINT32 E, UINT32 F, UINT32 G, UINT32 &H, UINT32 KW) {
  UINT32 T1 = H + (RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25)) + (G ^ (E & (F ^ G))) + KW;
  UINT32 T2 = (RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22)) + ((A & B) | (C & (A | B)));
  D += T1;
  H = T1 + T2;
}

// The schedule is a window of the last 16 words, each next word computed in its round:
// no 64-word array to fill and walk twice.
inline UINT32 NextWord(UINT32 W[16], UINTN I) {
  UINT32 W15 = W[(I - 15) & 15], W2 = W[(I - 2) & 15];
  UINT32 S0 = RotateRight(W15, 7) ^ RotateRight(W15, 18) ^ (W15 >> 3);
  UINT32 S1 = RotateRight(W2, 17) ^ RotateRight(W2, 19) ^ (W2 >> 10);
  return W[I & 15] += S0 + W[(I - 7) & 15] + S1;
}

}  // namespace

VOID Sha256BlocksPortable(UINT32 State[8], const UINT8 *Blocks, UINTN Count) {
  for (; Count != 0; --Count, Blocks += SHA256_BLOCK_SIZE) {
    UINT32 a = State[0], b = State[1], c = State[2], d = State[3];
    UINT32 e = State[4], f = State[5], g = State[6], h = State[7];
    UINT32 W[16];
    for (UINTN i = 0; i < 16; ++i) W[i] = LoadBigEndian32(Blocks + 4 * i);
    const UINT32 *K = Sha256RoundConstants;
    for (UINTN i = 0; i < 16; i += 8) {
      Round(a, b, c, d, e, f, g, h, K[i] + W[i]);
      Round(h, a, b, c, d, e, f, g, K[i + 1] + W[i + 1]);
      Round(g, h, a, b, c, d, e, f, K[i + 2] + W[i + 2]);
      Round(f, g, h, a, b, c, d, e, K[i + 3] + W[i + 3]);
      Round(e, f, g, h, a, b, c, d, K[i + 4] + W[i + 4]);
      Round(d, e, f, g, h, a, b, c, K[i + 5] + W[i + 5]);
      Round(c, d, e, f, g, h, a, b, K[i + 6] + W[i + 6]);
      Round(b, c, d, e, f, g, h, a, K[i + 7] + W[i + 7]);
    }
    for (UINTN i = 16; i < 64; i += 8) {
      Round(a, b, c, d, e, f, g, h, K[i] + NextWord(W, i));
      Round(h, a, b, c, d, e, f, g, K[i + 1] + NextWord(W, i + 1));
      Round(g, h, a, b, c, d, e, f, K[i + 2] + NextWord(W, i + 2));
      Round(f, g, h, a, b, c, d, e, K[i + 3] + NextWord(W, i + 3));
      Round(e, f, g, h, a, b, c, d, K[i + 4] + NextWord(W, i + 4));
      Round(d, e, f, g, h, a, b, c, K[i + 5] + NextWord(W, i + 5));
      Round(c, d, e, f, g, h, a, b, K[i + 6] + NextWord(W, i + 6));
      Round(b, c, d, e, f, g, h, a, K[i + 7] + NextWord(W, i + 7));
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
}

