// RSA keys on the host (OpenSSL): PEM loading, PKCS #1 v1.5 / SHA-256 signing, and the
// platform's public-key data format that the crypto service parses.
//
// Public-key data ("RSAK"), all integers unsigned, lengths little-endian:
//
//   offset      size  content
//   0           4     "RSAK"
//   4           4     n: modulus length in bytes, 64..512 (512..4096 bits)
//   8           n     modulus, big-endian; first byte non-zero; odd
//   8 + n       4     e: exponent length in bytes, 1..8
//   12 + n      e     public exponent, big-endian; first byte non-zero
//
// The data is exactly 12 + n + e bytes: anything shorter, longer or otherwise out of these
// bounds is refused. The format is plain so that a freestanding verifier can parse it too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace sim {

inline constexpr char kRsaKeyDataMagic[4] = {'R', 'S', 'A', 'K'};
inline constexpr size_t kRsaKeyDataMinModulus = 64;
inline constexpr size_t kRsaKeyDataMaxModulus = 512;
inline constexpr size_t kRsaKeyDataMaxExponent = 8;

struct RsaPublicComponents {
  std::vector<uint8_t> modulus;   // big-endian, no leading zero
  std::vector<uint8_t> exponent;  // big-endian, no leading zero
};

// Parses key data in the format above; nullopt when any rule is broken.
std::optional<RsaPublicComponents> ParseRsaKeyData(const uint8_t *data, size_t size);
std::vector<uint8_t> EncodeRsaKeyData(const RsaPublicComponents &key);

// An RSA key held by OpenSSL: public, or private with its public half.
class RsaKey {
 public:
  RsaKey() = default;
  static std::optional<RsaKey> FromPem(const std::string &pem);  // public or private PEM
  static std::optional<RsaKey> FromPemFile(const std::string &path);
  static std::optional<RsaKey> FromKeyData(const uint8_t *data, size_t size);
  static std::optional<RsaKey> Generate(int bits);

  bool IsPrivate() const { return private_; }
  size_t ModulusBytes() const;
  RsaPublicComponents PublicComponents() const;
  std::vector<uint8_t> KeyData() const { return EncodeRsaKeyData(PublicComponents()); }
  std::string PublicPem() const;
  std::string PrivatePem() const;  // empty for a public key

  // RSASSA-PKCS1-v1_5 with SHA-256 over the concatenated pieces; empty on failure (public
  // key, OpenSSL error).
  std::vector<uint8_t> Sign(const std::vector<std::pair<const uint8_t *, size_t>> &pieces) const;
  std::vector<uint8_t> Sign(const uint8_t *data, size_t size) const { return Sign({{data, size}}); }
  bool Verify(const std::vector<std::pair<const uint8_t *, size_t>> &pieces, const uint8_t *signature,
              size_t signatureSize) const;

  EVP_PKEY *Get() const { return key_.get(); }

 private:
  std::shared_ptr<EVP_PKEY> key_;
  bool private_ = false;
};

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string &path);

}  // namespace sim
