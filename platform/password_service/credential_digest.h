// HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 (one 32-byte block) for the credential store, on
// the shared SHA-256 (common/sha256.h). Every routine wipes what it kept of the key and
// the data before it returns: its own buffers and contexts, and the stack below it that
// the digest's routines used.
#pragma once

#include "uefi/base.h"

namespace platform {

VOID CredentialHmacSha256(const UINT8 *Key, UINTN KeySize, const UINT8 *Data, UINTN DataSize, UINT8 Mac[32]);

// The first 32-byte block of PBKDF2 with HMAC-SHA-256; Iterations >= 1.
VOID CredentialPbkdf2Sha256(const UINT8 *Password, UINTN PasswordSize, const UINT8 *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 Key[32]);

// Zeroes through a volatile pointer, so a wipe before a buffer's end of life stays.
VOID WipeBytes(VOID *Buffer, UINTN Size);

// TRUE when the two 32-byte values are equal; the time taken does not depend on where they differ.
BOOLEAN DigestsEqual(const UINT8 A[32], const UINT8 B[32]);

}  // namespace platform
