/*
 * Builds three layers, each on the one before: an incremental SHA-256, an HMAC that keeps its
 * keyed states for reuse, and a key derivation that runs this HMAC many times. A hash context goes
 * through Init, any number of Update calls and one Final, which wipes it. Update passes each full
 * 64-byte block to Compress and buffers the rest for Final to pad. Key material and intermediate
 * values are wiped along the way.
 */
#include "platform/password_service/credential_digest.h"

namespace platform {

namespace {

// The SHA-256 round constants, one for each pass of the main loop in Compress. Digests agree with
// other implementations only if every word stays exact.
constexpr UINT32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, because a shift by 32 is undefined; the callers here use 2 to 25.
inline UINT32 Rotr(UINT32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }

VOID Compress(UINT32 State[8], const UINT8 Block[64]) {
  UINT32 w[64];
  // Words are built big-endian byte by byte, so host byte order and alignment do not matter: bytes
  // 01 02 03 04 become 0x01020304.
  for (unsigned i = 0; i < 16; ++i)
    w[i] = (UINT32)Block[4 * i] << 24 | (UINT32)Block[4 * i + 1] << 16 | (UINT32)Block[4 * i + 2] << 8 |
           (UINT32)Block[4 * i + 3];
  // Each new word depends on earlier ones, as near as two places back, so the loop has to run
  // upwards.
  for (unsigned i = 16; i < 64; ++i) {
    UINT32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    UINT32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  UINT32 a = State[0], b = State[1], c = State[2], d = State[3], e = State[4], f = State[5], g = State[6],
         h = State[7];
  for (unsigned i = 0; i < 64; ++i) {
    UINT32 t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    UINT32 t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
  State[4] += e;
  State[5] += f;
  State[6] += g;
  State[7] += h;
  // The first sixteen words are the message itself, which may be a padded key or password.
  WipeBytes(w, sizeof(w));
}

}  // namespace

VOID WipeBytes(VOID *Buffer, UINTN Size) {
  volatile UINT8 *p = static_cast<volatile UINT8 *>(Buffer);
  // A null buffer is accepted and does nothing.
  for (UINTN i = 0; p != nullptr && i < Size; ++i) p[i] = 0;
}

BOOLEAN DigestsEqual(const UINT8 A[32], const UINT8 B[32]) {
  UINT8 diff = 0;
  // Differences are collected without an early exit; one differing bit in byte 31 is enough to
  // leave diff nonzero.
  for (unsigned i = 0; i < 32; ++i) diff |= (UINT8)(A[i] ^ B[i]);
  return diff == 0;
}

VOID CredentialSha256Init(CredentialSha256 *Ctx) {
  static constexpr UINT32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (unsigned i = 0; i < 8; ++i) Ctx->State[i] = kInitial[i];
  Ctx->Length = 0;
  Ctx->Used = 0;
}

VOID CredentialSha256Update(CredentialSha256 *Ctx, const VOID *Data, UINTN Size) {
  const UINT8 *p = static_cast<const UINT8 *>(Data);
  Ctx->Length += Size;
  while (Size > 0) {
    // Used is below 64 here, so each pass takes at least one byte. For 100 bytes into an empty
    // context it takes 64, compresses, then buffers 36.
    UINTN take = 64 - Ctx->Used;
    if (take > Size) take = Size;
    for (UINTN i = 0; i < take; ++i) Ctx->Block[Ctx->Used + i] = p[i];
    Ctx->Used += (UINT32)take;
    p += take;
    Size -= take;
    // A full block is compressed at once, so Used never stays at 64 and Final has room for its
    // first padding byte.
    if (Ctx->Used == 64) {
      Compress(Ctx->State, Ctx->Block);
      Ctx->Used = 0;
    }
  }
}

VOID CredentialSha256Final(CredentialSha256 *Ctx, UINT8 Digest[32]) {
  // Taken from the message length alone; the padding written below is not counted.
  UINT64 bits = Ctx->Length * 8;
  Ctx->Block[Ctx->Used++] = 0x80;
  // The last 8 bytes of a block are kept for the length. A 55-byte message reaches 56 with its
  // marker and fits one block; a 56-byte message reaches 57 and needs a second.
  if (Ctx->Used > 56) {
    while (Ctx->Used < 64) Ctx->Block[Ctx->Used++] = 0;
    Compress(Ctx->State, Ctx->Block);
    Ctx->Used = 0;
  }
  while (Ctx->Used < 56) Ctx->Block[Ctx->Used++] = 0;
  // The length is stored big-endian in bits: a 3-byte message puts 24 in byte 63 and zeros before
  // it.
  for (unsigned i = 0; i < 8; ++i) Ctx->Block[56 + i] = (UINT8)(bits >> (56 - 8 * i));
  Compress(Ctx->State, Ctx->Block);
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned j = 0; j < 4; ++j) Digest[4 * i + j] = (UINT8)(Ctx->State[i] >> (24 - 8 * j));
  WipeBytes(Ctx, sizeof(*Ctx));
}

namespace {

// The inner and outer states after the padded key, so PBKDF2 hashes each pad only once.
struct HmacKey {
  CredentialSha256 Inner;
  CredentialSha256 Outer;
};

VOID HmacPrepare(HmacKey *K, const UINT8 *Key, UINTN KeySize) {
  UINT8 block[64] = {};
  // A key longer than a block is replaced by its digest; a shorter one is used as it is, with
  // zeros behind it.
  if (KeySize > 64) {
    CredentialSha256 c;
    CredentialSha256Init(&c);
    CredentialSha256Update(&c, Key, KeySize);
    CredentialSha256Final(&c, block);
  } else {
    for (UINTN i = 0; i < KeySize; ++i) block[i] = Key[i];
  }
  UINT8 pad[64];
  for (unsigned i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  CredentialSha256Init(&K->Inner);
  // The pad is exactly one block, so it goes into the state at once. Its bytes also remain in
  // Block, so a caller must wipe the whole HmacKey when done.
  CredentialSha256Update(&K->Inner, pad, 64);
  for (unsigned i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  CredentialSha256Init(&K->Outer);
  CredentialSha256Update(&K->Outer, pad, 64);
  WipeBytes(block, sizeof(block));
  WipeBytes(pad, sizeof(pad));
}

VOID HmacRun(const HmacKey *K, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]) {
  // Works on copies of both states, so one prepared key serves any number of runs.
  CredentialSha256 c = K->Inner;
  UINT8 inner[32];
  CredentialSha256Update(&c, Data, DataSize);
  CredentialSha256Final(&c, inner);
  c = K->Outer;
  CredentialSha256Update(&c, inner, 32);
  CredentialSha256Final(&c, Mac);
  WipeBytes(inner, sizeof(inner));
}

}  // namespace

VOID CredentialHmacSha256(const UINT8 *Key, UINTN KeySize, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]) {
  HmacKey k;
  HmacPrepare(&k, Key, KeySize);
  HmacRun(&k, Data, DataSize, Mac);
  WipeBytes(&k, sizeof(k));
}

VOID CredentialPbkdf2Sha256(const UINT8 *Password, UINTN PasswordSize, const UINT8 *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 Key[32]) {
  HmacKey k;
  HmacPrepare(&k, Password, PasswordSize);
  // U1 = HMAC(P, S || INT(1)); the salt is hashed straight into a copy of the inner state.
  CredentialSha256 c = k.Inner;
  // The block number, big-endian. Only block 1 is computed, which limits the output to 32 bytes.
  static constexpr UINT8 kBlockIndex[4] = {0, 0, 0, 1};
  UINT8 u[32], inner[32];
  CredentialSha256Update(&c, Salt, SaltSize);
  CredentialSha256Update(&c, kBlockIndex, 4);
  CredentialSha256Final(&c, inner);
  c = k.Outer;
  CredentialSha256Update(&c, inner, 32);
  CredentialSha256Final(&c, u);
  for (unsigned i = 0; i < 32; ++i) Key[i] = u[i];
  // The first round is already in Key, so a count of 1000 runs this loop 999 times, and 0 gives
  // the same result as 1.
  for (UINT32 n = 1; n < Iterations; ++n) {
    // Input and output may share u, because the data is fully absorbed before the result is
    // written.
    HmacRun(&k, u, 32, u);
    for (unsigned i = 0; i < 32; ++i) Key[i] ^= u[i];
  }
  WipeBytes(&k, sizeof(k));
  WipeBytes(u, sizeof(u));
  WipeBytes(inner, sizeof(inner));
}

}  // namespace platform
