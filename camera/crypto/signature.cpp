#include "camera/crypto/signature.h"

#include "camera/crypto/bignum.h"

namespace camera {
namespace {

constexpr INT32 kSignatureKeyBits = 256;
constexpr UINT32 kPayloadBytesPerBlock = kSignatureKeyBits / 8 - 2;
constexpr UINT32 kMaxBlocks = SIGNATURE_SCRATCH_SIZE / kPayloadBytesPerBlock;
constexpr UINT32 kTripleSize = 3;
static_assert(SIGNED_DIGEST_SIZE * kTripleSize <= SIGNATURE_SCRATCH_SIZE);
// The triples fill the payload of the first four blocks (96 of their 120 bytes); later
// blocks' payload is never read, so those blocks are not decoded.
constexpr UINT32 kReadBlocks = (SIGNED_DIGEST_SIZE * kTripleSize + kPayloadBytesPerBlock - 1) / kPayloadBytesPerBlock;
static_assert(kReadBlocks <= kMaxBlocks);

BigNum gDecodedBlock;

}  // namespace

EFI_STATUS RecoverSignedDigest(const UINT8 *Signature, UINT32 SignatureLength, UINT8 *Digest) {
  gRsaState.KeyBits = kSignatureKeyBits;
  gRsaState.PayloadBytesPerBlock = (INT32)kPayloadBytesPerBlock;
  UINT8 Scratch[SIGNATURE_SCRATCH_SIZE];
  for (UINT32 i = 0; i < SIGNATURE_SCRATCH_SIZE; ++i) Scratch[i] = 0;

  // Trailing bytes that do not fill a block are ignored, and so are blocks past those
  // whose payload holds the triples.
  UINT32 Blocks = SignatureLength / SIGNATURE_BLOCK_SIZE;
  if (Blocks > kReadBlocks) Blocks = kReadBlocks;

  BigNum *Decoded = &gDecodedBlock;
  for (UINT32 Block = 0; Block < Blocks; ++Block) {
    LoadKeySet(SIGNATURE_BLOCK_SIZE, Signature + SIGNATURE_BLOCK_SIZE * Block, kSignatureKeyBits);
    RsaPublicOperation(Decoded);
    // The two top bytes of each decoded block are dropped.
    for (UINT32 i = 0; i < kPayloadBytesPerBlock; ++i)
      Scratch[kPayloadBytesPerBlock * Block + i] = (INT32)i < Decoded->Length ? Decoded->Bytes[i] : 0;
  }

  for (UINT32 i = 0; i < SIGNED_DIGEST_SIZE; ++i) Digest[i] = 0;
  // Triples (ignored, value, index) in order: a later one overwrites an earlier one.
  for (UINT32 k = 0; k < SIGNED_DIGEST_SIZE; ++k) {
    UINT8 Value = Scratch[kTripleSize * k + 1];
    UINT8 Index = Scratch[kTripleSize * k + 2];
    if (Index < SIGNED_DIGEST_SIZE) Digest[Index] = Value;
  }
  return EFI_SUCCESS;
}

}  // namespace camera
