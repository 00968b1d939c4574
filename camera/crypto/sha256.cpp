#include "camera/crypto/sha256.h"

#include "arch/cpu.h"
#include "camera/crypto/sha256_blocks.h"

namespace camera {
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
  // Asked on every call: three CPUID reads cost little beside a digest, and nothing is
  // kept that could go stale.
  return Sha256ShaExtensionsAvailable() ? Sha256BlocksShaExtensions : Sha256BlocksPortable;
}

VOID Sha256DigestWith(Sha256BlockFunction Blocks, UINT8 *Digest, const VOID *Data, UINT64 Length) {
  UINT32 State[8];
  for (UINTN i = 0; i < 8; ++i) State[i] = kInitialHash[i];

  // Whole blocks straight from the input; only the tail is copied.
  const UINT8 *Input = (const UINT8 *)Data;
  UINT64 WholeBlocks = Length / SHA256_BLOCK_SIZE;
  if (WholeBlocks != 0) Blocks(State, Input, (UINTN)WholeBlocks);
  Input += WholeBlocks * SHA256_BLOCK_SIZE;

  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Tail = (UINTN)(Length % SHA256_BLOCK_SIZE);
  for (UINTN i = 0; i < Tail; ++i) Block[i] = Input[i];
  Block[Tail] = 0x80;
  UINTN Used = Tail + 1;
  if (SHA256_BLOCK_SIZE - Used < kLengthFieldSize) {
    // No room for the bit count: it goes into one more block of zero fill.
    for (UINTN i = Used; i < SHA256_BLOCK_SIZE; ++i) Block[i] = 0;
    Blocks(State, Block, 1);
    Used = 0;
  }
  for (UINTN i = Used; i < SHA256_BLOCK_SIZE - kLengthFieldSize; ++i) Block[i] = 0;
  StoreBitCount(Block + SHA256_BLOCK_SIZE - kLengthFieldSize, Length);
  Blocks(State, Block, 1);

  for (UINTN i = 0; i < 8; ++i) {
    Digest[4 * i] = (UINT8)(State[i] >> 24);
    Digest[4 * i + 1] = (UINT8)(State[i] >> 16);
    Digest[4 * i + 2] = (UINT8)(State[i] >> 8);
    Digest[4 * i + 3] = (UINT8)State[i];
  }
}

VOID Sha256Digest(UINT8 *Digest, const VOID *Data, UINT64 Length) {
  Sha256DigestWith(Sha256SelectBlockFunction(), Digest, Data, Length);
}

}  // namespace camera
