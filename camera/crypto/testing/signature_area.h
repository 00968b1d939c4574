// Host-side making and reference decoding of camera signature areas, with OpenSSL.
// Used by tools/camsign, the tests and the update-image tools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsign {

using Digest = std::array<uint8_t, 32>;

inline constexpr size_t kBlockSize = 32;          // one 256-bit RSA block, little-endian
inline constexpr size_t kPayloadPerBlock = 30;    // decoded bytes kept per block
inline constexpr size_t kSignatureAreaSize = 160; // five blocks: what staged images carry
inline constexpr int kSignatureKeyBits = 256;

// An RSA key as big-endian numbers; PrivateExponent is empty for a public key.
struct RsaKey {
  int Bits = 0;
  std::vector<uint8_t> Modulus;
  std::vector<uint8_t> PublicExponent;
  std::vector<uint8_t> PrivateExponent;
};

// Reads a PEM private or public RSA key (text before the PEM block is ignored).
bool LoadRsaKey(const std::string &pemPath, RsaKey *key, std::string *error);

// Generates an RSA key of Bits (at least 64, even) with exponent 65537 from two primes of
// Bits / 2 and writes it as a PEM private key, after the comment lines of Banner.
// Works below the 512 bits that OpenSSL's own key generation refuses.
bool GenerateRsaKey(int bits, const std::string &pemPath, const std::string &banner, std::string *error);

// The signature area (kSignatureAreaSize bytes) whose decoding with the key's public half
// yields Digest: triple k of the decoded payload is (0, Digest[k], k). Needs a 256-bit
// private key.
bool MakeSignatureArea(const RsaKey &key, const Digest &digest, std::vector<uint8_t> *area,
                       std::string *error);

// Raw RSA of one little-endian block: Block^exponent mod N (public or private exponent).
std::vector<uint8_t> RawRsaBlock(const RsaKey &key, const uint8_t *block, size_t length, bool usePrivate);

// Reference decoding by the camera's rules, with OpenSSL arithmetic: each whole block (at
// most 17) raised to the public exponent, the low 30 bytes of each kept, triples applied.
Digest DecodeSignatureArea(const RsaKey &key, const uint8_t *area, size_t length);

#ifdef PROJECT_SOURCE_DIR
// The project's test keys (private halves; test data only, never for a product).
inline std::string TestKeyPath(int bits) {
  return std::string(PROJECT_SOURCE_DIR) + "/keys/test/private/rsa" + std::to_string(bits) + ".pem";
}
#endif

}  // namespace camsign
