#include "platform/password_service/credential_digest.h"

#include "common/sha256.h"

namespace platform {

namespace {

// More than the deepest the digest's routines go below a caller (a context, a block, the
// portable block function's schedule and registers, with room to spare).
constexpr UINTN kHiddenStackBytes = 2048;

// The digest leaves its schedule and working values on the stack below its caller, where
// no buffer of ours can reach them: this frame lies over that region and zeroes it.
__attribute__((noinline)) VOID WipeHiddenStack() {
  UINT8 Region[kHiddenStackBytes];
  WipeBytes(Region, sizeof(Region));
}

// The inner and outer states after the padded key, so PBKDF2 hashes each pad only once.
struct HmacKey {
  SHA256_CONTEXT Inner;
  SHA256_CONTEXT Outer;
};

VOID HmacPrepare(HmacKey *K, const UINT8 *Key, UINTN KeySize) {
  UINT8 block[64] = {};
  if (KeySize > 64) {
    SHA256_CONTEXT c;
    Sha256Init(&c);
    Sha256Update(&c, Key, KeySize);
    Sha256Final(&c, block);
    WipeBytes(&c, sizeof(c));
  } else {
    for (UINTN i = 0; i < KeySize; ++i) block[i] = Key[i];
  }
  UINT8 pad[64];
  for (unsigned i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Sha256Init(&K->Inner);
  Sha256Update(&K->Inner, pad, 64);
  for (unsigned i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  Sha256Init(&K->Outer);
  Sha256Update(&K->Outer, pad, 64);
  WipeBytes(block, sizeof(block));
  WipeBytes(pad, sizeof(pad));
}

VOID HmacRun(const HmacKey *K, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]) {
  SHA256_CONTEXT c = K->Inner;
  UINT8 inner[32];
  Sha256Update(&c, Data, DataSize);
  Sha256Final(&c, inner);
  c = K->Outer;
  Sha256Update(&c, inner, 32);
  Sha256Final(&c, Mac);
  WipeBytes(&c, sizeof(c));
  WipeBytes(inner, sizeof(inner));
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

VOID CredentialHmacSha256(const UINT8 *Key, UINTN KeySize, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]) {
  HmacKey k;
  HmacPrepare(&k, Key, KeySize);
  HmacRun(&k, Data, DataSize, Mac);
  WipeBytes(&k, sizeof(k));
  WipeHiddenStack();
}

VOID CredentialPbkdf2Sha256(const UINT8 *Password, UINTN PasswordSize, const UINT8 *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 Key[32]) {
  HmacKey k;
  HmacPrepare(&k, Password, PasswordSize);
  // U1 = HMAC(P, S || INT(1)); the salt is hashed straight into a copy of the inner state.
  SHA256_CONTEXT c = k.Inner;
  static constexpr UINT8 kBlockIndex[4] = {0, 0, 0, 1};
  UINT8 u[32], inner[32];
  Sha256Update(&c, Salt, SaltSize);
  Sha256Update(&c, kBlockIndex, 4);
  Sha256Final(&c, inner);
  c = k.Outer;
  Sha256Update(&c, inner, 32);
  Sha256Final(&c, u);
  for (unsigned i = 0; i < 32; ++i) Key[i] = u[i];
  for (UINT32 n = 1; n < Iterations; ++n) {
    HmacRun(&k, u, 32, u);
    for (unsigned i = 0; i < 32; ++i) Key[i] ^= u[i];
  }
  WipeBytes(&k, sizeof(k));
  WipeBytes(&c, sizeof(c));
  WipeBytes(u, sizeof(u));
  WipeBytes(inner, sizeof(inner));
  WipeHiddenStack();
}

}  // namespace platform
