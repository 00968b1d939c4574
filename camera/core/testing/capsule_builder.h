// Builds update images as the platform service hands them to the camera driver: a capsule
// header, optionally the 1024-byte signed head, then the run of sub-images. Every size
// field can be set to any value so that tests can build broken images; the bytes written
// stay the ones described below whatever the fields claim.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "uefi/base.h"
#include "sim/crypto/rsa_keys.h"

namespace camera::testing {

inline constexpr size_t kCapsuleHeaderSize = 28;
inline constexpr size_t kSubImageHeaderSize = 32;
inline constexpr size_t kSignedHeadSize = 1024;
inline constexpr size_t kSignedHeadSignatureSize = 256;

struct SubImage {
  EFI_GUID TypeGuid{};
  std::vector<uint8_t> Body;
  uint32_t Version = 0;
  uint32_t Flags = 0;
  // Written: the 32-byte header, zeros up to HeaderSize when that is larger, the body.
  // The fields default to those lengths and may be set to anything.
  std::optional<uint32_t> HeaderSize;
  std::optional<uint32_t> ImageSize;
};

class CapsuleBuilder {
 public:
  CapsuleBuilder &CapsuleGuid(const EFI_GUID &Guid);
  CapsuleBuilder &Flags(uint32_t Flags);
  // Written: the 28-byte header, zeros up to HeaderSize when larger; default 28.
  CapsuleBuilder &HeaderSize(uint32_t Size);
  // The stored field only; by default the header plus everything written after it.
  CapsuleBuilder &CapsuleImageSize(uint32_t Size);

  // A signed head whose first 256 bytes are the RSASSA-PKCS1-v1_5 / SHA-256 signature, by
  // Key (a 2048-bit private key), of payload bytes 256 to the end of what is written.
  CapsuleBuilder &SignWith(const sim::RsaKey &Key);
  // A head holding these signature bytes (forged or empty, zero-padded to 256).
  CapsuleBuilder &HeadWithSignature(std::vector<uint8_t> Signature);
  // Head bytes 256..1023 (zero-padded); zeros by default.
  CapsuleBuilder &HeadRest(std::vector<uint8_t> Rest);

  CapsuleBuilder &Add(SubImage Sub);
  CapsuleBuilder &Camera(std::vector<uint8_t> Body);
  CapsuleBuilder &Companion(std::vector<uint8_t> Body, uint32_t Version);
  // Bytes appended to the run as they stand (a truncated or stray sub-image).
  CapsuleBuilder &Raw(std::vector<uint8_t> Bytes);

  // Empty when signing was asked for and failed (a public key, another size).
  std::vector<uint8_t> Build() const;

 private:
  struct Piece {
    std::optional<SubImage> sub;
    std::vector<uint8_t> raw;
  };
  EFI_GUID guid_ = {0x5e2f1989, 0x8b49, 0x4f4e, {0x8a, 0x55, 0x5a, 0x80, 0x69, 0xc6, 0x7c, 0xd4}};
  uint32_t flags_ = 0;
  uint32_t headerSize_ = kCapsuleHeaderSize;
  std::optional<uint32_t> imageSize_;
  bool head_ = false;
  std::optional<sim::RsaKey> key_;
  std::vector<uint8_t> signature_;
  std::vector<uint8_t> headRest_;
  std::vector<Piece> pieces_;
};

// One sub-image as written (header, padding, body).
std::vector<uint8_t> EncodeSubImage(const SubImage &Sub);

// The test signing key, keys/test/private/rsa2048.pem (2048 bits, private).
const sim::RsaKey &TestSigningKey();

// A companion image the updater takes: "CMPN", Version, the payload length and the CRC-32
// of a Payload-byte pattern, then the pattern.
std::vector<uint8_t> CompanionImage(uint32_t Version, size_t Payload = 64);

}  // namespace camera::testing
