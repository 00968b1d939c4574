// SHA-256 (FIPS 180-4): incremental (init, update, final), and the digest of a buffer in
// one call on top. The camera driver's staged update, the crypto stand-in and the
// credential store hash with it. Nothing here wipes what it leaves on the stack or in a
// context: a caller hashing secrets wipes them itself.
#pragma once

#include "uefi/base.h"

inline constexpr UINTN SHA256_DIGEST_SIZE = 32;
inline constexpr UINTN SHA256_BLOCK_SIZE = 64;

// Compresses Count consecutive 64-byte blocks at Blocks (any alignment) into State.
using Sha256BlockFunction = VOID (*)(UINT32 State[8], const UINT8 *Blocks, UINTN Count);

struct SHA256_CONTEXT {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Used;     // bytes waiting in Block
  Sha256BlockFunction Blocks;
};

// Starts a digest on the block function the processor allows (Sha256SelectBlockFunction).
VOID Sha256Init(SHA256_CONTEXT *Context);
// Data needs no alignment and is only read; Size may be 0 (Data is then not read).
VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size);
// Writes all 32 bytes of Digest. The context must be started again before further use.
// The bit count is the length * 8 modulo 2^64: lengths of 2^61 bytes and more do not occur.
VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 *Digest);

// The digest of Length bytes at Data in one call; Length may be 0.
VOID Sha256Digest(UINT8 *Digest, const VOID *Data, UINT64 Length);
