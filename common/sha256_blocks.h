// The block function behind the SHA-256 routines, in two forms: portable C++ and the x86
// SHA extensions. Sha256Init picks one per digest from what CPUID reports; tests and the
// benchmark call each form directly.
#pragma once

#include "common/sha256.h"

// The 64 round constants of FIPS 180-4, 16-byte aligned for four-word loads.
extern const UINT32 Sha256RoundConstants[64];

VOID Sha256BlocksPortable(UINT32 State[8], const UINT8 *Blocks, UINTN Count);

// Only where Sha256ShaExtensionsAvailable() is TRUE: the instructions fault elsewhere.
VOID Sha256BlocksShaExtensions(UINT32 State[8], const UINT8 *Blocks, UINTN Count);

// CPUID (through the CPU layer) reports the SHA extensions and SSSE3 and SSE4.1, which
// the block function's shuffles use. Always FALSE when not built for x86-64.
BOOLEAN Sha256ShaExtensionsAvailable();

// The block function Sha256Init uses now.
Sha256BlockFunction Sha256SelectBlockFunction();

// Sha256Init with the given block function.
VOID Sha256InitWith(SHA256_CONTEXT *Context, Sha256BlockFunction Blocks);

// Sha256Digest with the given block function.
VOID Sha256DigestWith(Sha256BlockFunction Blocks, UINT8 *Digest, const VOID *Data, UINT64 Length);
