#include "camera/core/testing/capsule_builder.h"

#include <cstring>

#include "camera/core/guids.h"
#include "platform/companion_updater/companion_updater.h"
#include "uefi/platform/companion_updater.h"

namespace camera::testing {
namespace {

// Overwrites four bytes in place and does not grow the vector, so at + 4 must not exceed its size.
// 0x0207 is stored as 07 02 00 00.
void PutLe32(std::vector<uint8_t> &out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutGuid(std::vector<uint8_t> &out, size_t at, const EFI_GUID &guid) { std::memcpy(&out[at], &guid, 16); }

}  // namespace

std::vector<uint8_t> EncodeSubImage(const SubImage &Sub) {
  size_t written = kSubImageHeaderSize;
  // Only a larger claim changes the layout: HeaderSize 48 writes 48 bytes, while 16 still writes
  // 32 and just stores 16.
  if (Sub.HeaderSize && *Sub.HeaderSize > written) written = *Sub.HeaderSize;
  std::vector<uint8_t> out(written, 0);
  PutGuid(out, 0, Sub.TypeGuid);
  PutLe32(out, 16, Sub.HeaderSize.value_or(static_cast<uint32_t>(written)));
  PutLe32(out, 20, Sub.Flags);
  // The default follows the bytes really written, not the claimed header: a claim of 16 with a
  // 4-byte body still gives 36.
  PutLe32(out, 24, Sub.ImageSize.value_or(static_cast<uint32_t>(written + Sub.Body.size())));
  PutLe32(out, 28, Sub.Version);
  out.insert(out.end(), Sub.Body.begin(), Sub.Body.end());
  return out;
}

CapsuleBuilder &CapsuleBuilder::CapsuleGuid(const EFI_GUID &Guid) {
  guid_ = Guid;
  return *this;
}

CapsuleBuilder &CapsuleBuilder::Flags(uint32_t Flags) {
  flags_ = Flags;
  return *this;
}

CapsuleBuilder &CapsuleBuilder::HeaderSize(uint32_t Size) {
  headerSize_ = Size;
  return *this;
}

CapsuleBuilder &CapsuleBuilder::CapsuleImageSize(uint32_t Size) {
  imageSize_ = Size;
  return *this;
}

// Only stores the key, because the signature covers pieces that may be added later. A key also
// overrides bytes given earlier to HeadWithSignature.
CapsuleBuilder &CapsuleBuilder::SignWith(const sim::RsaKey &Key) {
  head_ = true;
  key_ = Key;
  return *this;
}

CapsuleBuilder &CapsuleBuilder::HeadWithSignature(std::vector<uint8_t> Signature) {
  head_ = true;
  // Build prefers a key over given bytes, so a key from an earlier SignWith must be dropped here.
  key_.reset();
  signature_ = std::move(Signature);
  signature_.resize(kSignedHeadSignatureSize, 0);
  return *this;
}

CapsuleBuilder &CapsuleBuilder::HeadRest(std::vector<uint8_t> Rest) {
  headRest_ = std::move(Rest);
  // Cuts as well as pads, to 768 bytes. This call does not switch the head on; without SignWith or
  // HeadWithSignature the bytes are not written.
  headRest_.resize(kSignedHeadSize - kSignedHeadSignatureSize, 0);
  return *this;
}

CapsuleBuilder &CapsuleBuilder::Add(SubImage Sub) {
  pieces_.push_back({std::move(Sub), {}});
  return *this;
}

CapsuleBuilder &CapsuleBuilder::Camera(std::vector<uint8_t> Body) {
  SubImage sub;
  sub.TypeGuid = CameraImageTypeGuid;
  sub.Body = std::move(Body);
  return Add(std::move(sub));
}

CapsuleBuilder &CapsuleBuilder::Companion(std::vector<uint8_t> Body, uint32_t Version) {
  SubImage sub;
  sub.TypeGuid = CompanionImageTypeGuid;
  sub.Body = std::move(Body);
  sub.Version = Version;
  return Add(std::move(sub));
}

CapsuleBuilder &CapsuleBuilder::Raw(std::vector<uint8_t> Bytes) {
  // An empty sub marks the piece as raw, so Build copies the bytes without adding a header.
  pieces_.push_back({std::nullopt, std::move(Bytes)});
  return *this;
}

std::vector<uint8_t> CapsuleBuilder::Build() const {
  std::vector<uint8_t> payload;
  if (head_) {
    payload.assign(kSignedHeadSize, 0);
    std::copy(headRest_.begin(), headRest_.end(), payload.begin() + kSignedHeadSignatureSize);
  }
  for (const Piece &p : pieces_) {
    std::vector<uint8_t> bytes = p.sub ? EncodeSubImage(*p.sub) : p.raw;
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  // Runs after all pieces are appended, since the signed range reaches to the end of the payload.
  // The capsule header is not part of it.
  if (head_) {
    std::vector<uint8_t> signature = signature_;
    if (key_) {
      signature = key_->Sign(payload.data() + kSignedHeadSignatureSize, payload.size() - kSignedHeadSignatureSize);
      if (signature.size() != kSignedHeadSignatureSize) return {};
    }
    std::copy(signature.begin(), signature.end(), payload.begin());
  }

  size_t written = headerSize_ > kCapsuleHeaderSize ? headerSize_ : kCapsuleHeaderSize;
  std::vector<uint8_t> out(written, 0);
  PutGuid(out, 0, guid_);
  PutLe32(out, 16, headerSize_);
  PutLe32(out, 20, flags_);
  PutLe32(out, 24, imageSize_.value_or(static_cast<uint32_t>(written + payload.size())));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const sim::RsaKey &TestSigningKey() {
  static const sim::RsaKey key = *sim::RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa2048.pem");
  return key;
}

std::vector<uint8_t> CompanionImage(uint32_t Version, size_t Payload) {
  std::vector<uint8_t> image(16 + Payload);
  // The pattern wraps at 256: 1, 8, 15 and so on, with i = 37 giving 260, stored as 4. It must be
  // in place before the CRC below is taken.
  for (size_t i = 0; i < Payload; ++i) image[16 + i] = (uint8_t)(i * 7 + 1);
  platform::CompanionImageHeader h{{'C', 'M', 'P', 'N'}, Version, (UINT32)Payload,
                                   platform::CompanionCrc32(image.data() + 16, Payload)};
  std::memcpy(image.data(), &h, sizeof h);
  return image;
}

}  // namespace camera::testing
