// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 (one 32-byte block) for the credential
// store. The platform's own copy, so that platform/ reaches into no driver's folder.
// Every routine wipes its stack state before it returns.
#pragma once

#include "uefi/base.h"

namespace platform {

struct CredentialSha256 {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[64];
  UINT32 Used;    // bytes waiting in Block
};

VOID CredentialSha256Init(CredentialSha256 *Ctx);
VOID CredentialSha256Update(CredentialSha256 *Ctx, const VOID *Data, UINTN Size);
// Writes the digest and wipes the context.
VOID CredentialSha256Final(CredentialSha256 *Ctx, UINT8 Digest[32]);

VOID CredentialHmacSha256(const UINT8 *Key, UINTN KeySize, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]);

// The first 32-byte block of PBKDF2 with HMAC-SHA-256; Iterations >= 1.
VOID CredentialPbkdf2Sha256(const UINT8 *Password, UINTN PasswordSize, const UINT8 *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 Key[32]);

// Zeroes through a volatile pointer, so a wipe before a buffer's end of life stays.
VOID WipeBytes(VOID *Buffer, UINTN Size);

// TRUE when the two 32-byte values are equal; the time taken does not depend on where they differ.
BOOLEAN DigestsEqual(const UINT8 A[32], const UINT8 B[32]);

}  // namespace platform
