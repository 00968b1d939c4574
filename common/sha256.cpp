#include "common/sha256.h"

#include "arch/cpu.h"
#include "common/sha256_blocks.h"

namespace {

constexpr UINT32 kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr UINTN kLengthFieldSize = 8;

constexpr UINT32 kCpuIdFeatures = 1, kCpuIdExtendedFeatures = 7;
constexpr UINT32 kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19;
constexpr UINT32 kEbxSha = 1u << 29;

void StoreBitCount(UINT8 *Field, UINT64 Length) {
  UINT64 Bits = Length * 8;  // wraps for lengths of 2^61 bytes and more, which do not occur
  for (UINTN i = 0; i < kLengthFieldSize; ++i) Field[i] = (UINT8)(Bits >> (8 * (kLengthFieldSize - 1 - i)));
}

}  // namespace

BOOLEAN Sha256ShaExtensionsAvailable() {
#if defined(__x86_64__)
  if (CpuId(0, 0).Eax < kCpuIdExtendedFeatures) return FALSE;
  CpuIdResult Features = CpuId(kCpuIdFeatures, 0);
  if ((Features.Ecx & (kEcxSsse3 | kEcxSse41)) != (kEcxSsse3 | kEcxSse41)) return FALSE;
  return (CpuId(kCpuIdExtendedFeatures, 0).Ebx & kEbxSha) != 0;
#else
  return FALSE;
#endif
}

Sha256BlockFunction Sha256SelectBlockFunction() {
  // Asked for every digest: three CPUID reads cost little beside a digest, and nothing is
  // kept that could go stale.
  return Sha256ShaExtensionsAvailable() ? Sha256BlocksShaExtensions : Sha256BlocksPortable;
}

VOID Sha256InitWith(SHA256_CONTEXT *Context, Sha256BlockFunction Blocks) {
  for (UINTN i = 0; i < 8; ++i) Context->State[i] = kInitialHash[i];
  Context->Length = 0;
  Context->Used = 0;
  Context->Blocks = Blocks;
}

VOID Sha256Init(SHA256_CONTEXT *Context) { Sha256InitWith(Context, Sha256SelectBlockFunction()); }

VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size) {
  const UINT8 *Input = (const UINT8 *)Data;
  Context->Length += Size;
  if (Context->Used != 0) {
    UINTN Take = SHA256_BLOCK_SIZE - Context->Used;
    if (Take > Size) Take = Size;
    for (UINTN i = 0; i < Take; ++i) Context->Block[Context->Used + i] = Input[i];
    Context->Used += Take;
    Input += Take;
    Size -= Take;
    if (Context->Used < SHA256_BLOCK_SIZE) return;
    Context->Blocks(Context->State, Context->Block, 1);
    Context->Used = 0;
  }
  // Whole blocks straight from the input; only a tail is copied.
  UINTN WholeBlocks = Size / SHA256_BLOCK_SIZE;
  if (WholeBlocks != 0) Context->Blocks(Context->State, Input, WholeBlocks);
  Input += WholeBlocks * SHA256_BLOCK_SIZE;
  Size -= WholeBlocks * SHA256_BLOCK_SIZE;
  for (UINTN i = 0; i < Size; ++i) Context->Block[i] = Input[i];
  Context->Used = Size;
}

VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 *Digest) {
  UINT8 *Block = Context->Block;
  UINTN Used = Context->Used;
  Block[Used++] = 0x80;
  if (SHA256_BLOCK_SIZE - Used < kLengthFieldSize) {
    // No room for the bit count: it goes into one more block of zero fill.
    for (UINTN i = Used; i < SHA256_BLOCK_SIZE; ++i) Block[i] = 0;
    Context->Blocks(Context->State, Block, 1);
    Used = 0;
  }
  for (UINTN i = Used; i < SHA256_BLOCK_SIZE - kLengthFieldSize; ++i) Block[i] = 0;
  StoreBitCount(Block + SHA256_BLOCK_SIZE - kLengthFieldSize, Context->Length);
  Context->Blocks(Context->State, Block, 1);
  Context->Used = 0;

  for (UINTN i = 0; i < 8; ++i) {
    UINT32 Word = Context->State[i];
    Digest[4 * i] = (UINT8)(Word >> 24);
    Digest[4 * i + 1] = (UINT8)(Word >> 16);
    Digest[4 * i + 2] = (UINT8)(Word >> 8);
    Digest[4 * i + 3] = (UINT8)Word;
  }
}

VOID Sha256DigestWith(Sha256BlockFunction Blocks, UINT8 *Digest, const VOID *Data, UINT64 Length) {
  SHA256_CONTEXT Context;
  Sha256InitWith(&Context, Blocks);
  Sha256Update(&Context, Data, (UINTN)Length);
  Sha256Final(&Context, Digest);
}

VOID Sha256Digest(UINT8 *Digest, const VOID *Data, UINT64 Length) {
  Sha256DigestWith(Sha256SelectBlockFunction(), Digest, Data, Length);
}
