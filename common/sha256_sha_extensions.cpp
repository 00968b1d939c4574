// The block function on the x86 SHA extensions (SHA256RNDS2, SHA256MSG1, SHA256MSG2), with
// SSSE3/SSE4.1 shuffles. Compiler builtins with a per-function target, so the rest of the
// driver stays built for the baseline processor and no intrinsics header is needed.
#include "common/sha256_blocks.h"

#if defined(__x86_64__)

namespace {

typedef UINT32 Words __attribute__((vector_size(16)));
typedef INT32 SignedWords __attribute__((vector_size(16)));  // what the builtins take
typedef UINT8 Bytes16 __attribute__((vector_size(16)));
struct __attribute__((packed, may_alias)) UnalignedWords {
  Words Value;
};

#define SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

SHA_TARGET Words Load(const void *At) { return ((const UnalignedWords *)At)->Value; }
SHA_TARGET void Store(void *At, Words Value) { ((UnalignedWords *)At)->Value = Value; }

// Message words are big-endian in the block.
SHA_TARGET Words LoadMessage(const UINT8 *At) {
  Bytes16 Raw = (Bytes16)Load(At);
  return (Words)__builtin_shufflevector(Raw, Raw, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// Four rounds: two SHA256RNDS2, each taking two words of the sum from the low half.
SHA_TARGET void FourRounds(Words &Abef, Words &Cdgh, Words Message, UINTN Group) {
  Words Sum = Message + Load(&Sha256RoundConstants[4 * Group]);
  Cdgh = (Words)__builtin_ia32_sha256rnds2((SignedWords)Cdgh, (SignedWords)Abef, (SignedWords)Sum);
  Sum = __builtin_shufflevector(Sum, Sum, 2, 3, 2, 3);
  Abef = (Words)__builtin_ia32_sha256rnds2((SignedWords)Abef, (SignedWords)Cdgh, (SignedWords)Sum);
}

// Words 4g..4g+3 from the four groups before: W[t-16] + s0(W[t-15]) by MSG1, + W[t-7..t-4]
// (the window between the two groups before), then the s1 terms by MSG2.
SHA_TARGET Words NextMessage(Words Back4, Words Back3, Words Back2, Words Back1) {
  Words Partial = (Words)__builtin_ia32_sha256msg1((SignedWords)Back4, (SignedWords)Back3);
  Partial += __builtin_shufflevector(Back2, Back1, 1, 2, 3, 4);
  return (Words)__builtin_ia32_sha256msg2((SignedWords)Partial, (SignedWords)Back1);
}

}  // namespace

__attribute__((target("sha,sse4.1"))) VOID Sha256BlocksShaExtensions(UINT32 State[8], const UINT8 *Blocks,
                                                                     UINTN Count) {
  // The instructions keep the state as (A,B,E,F) and (C,D,G,H), highest word first.
  Words Dcba = Load(&State[0]), Hgfe = Load(&State[4]);
  Words Badc = __builtin_shufflevector(Dcba, Dcba, 1, 0, 3, 2);
  Words Efgh = __builtin_shufflevector(Hgfe, Hgfe, 3, 2, 1, 0);
  Words Abef = __builtin_shufflevector(Efgh, Badc, 2, 3, 4, 5);
  Words Cdgh = __builtin_shufflevector(Efgh, Badc, 0, 1, 6, 7);

  for (; Count != 0; --Count, Blocks += SHA256_BLOCK_SIZE) {
    Words SavedAbef = Abef, SavedCdgh = Cdgh;
    Words M0 = LoadMessage(Blocks), M1 = LoadMessage(Blocks + 16);
    Words M2 = LoadMessage(Blocks + 32), M3 = LoadMessage(Blocks + 48);
    FourRounds(Abef, Cdgh, M0, 0);
    FourRounds(Abef, Cdgh, M1, 1);
    FourRounds(Abef, Cdgh, M2, 2);
    FourRounds(Abef, Cdgh, M3, 3);
    for (UINTN Group = 4; Group < 16; Group += 4) {
      M0 = NextMessage(M0, M1, M2, M3);
      FourRounds(Abef, Cdgh, M0, Group);
      M1 = NextMessage(M1, M2, M3, M0);
      FourRounds(Abef, Cdgh, M1, Group + 1);
      M2 = NextMessage(M2, M3, M0, M1);
      FourRounds(Abef, Cdgh, M2, Group + 2);
      M3 = NextMessage(M3, M0, M1, M2);
      FourRounds(Abef, Cdgh, M3, Group + 3);
    }
    Abef += SavedAbef;
    Cdgh += SavedCdgh;
  }

  Words Feba = __builtin_shufflevector(Abef, Abef, 3, 2, 1, 0);
  Words Dchg = __builtin_shufflevector(Cdgh, Cdgh, 1, 0, 3, 2);
  Store(&State[0], __builtin_shufflevector(Feba, Dchg, 0, 1, 6, 7));
  Store(&State[4], __builtin_shufflevector(Feba, Dchg, 2, 3, 4, 5));
}

#else

// Never selected off x86-64 (Sha256ShaExtensionsAvailable is FALSE); kept so the table of
// block functions is the same everywhere.
VOID Sha256BlocksShaExtensions(UINT32 State[8], const UINT8 *Blocks, UINTN Count) {
  Sha256BlocksPortable(State, Blocks, Count);
}

#endif
