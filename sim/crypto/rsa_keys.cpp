/*
 * Moves RSA keys between PEM text, the platform's key data and OpenSSL, and signs and verifies
 * with them. The loaders end in an EVP_PKEY held through Wrap and set private_ only when the
 * private half is present; Sign and PrivatePem depend on that flag. KeyData reads the public
 * numbers back out of OpenSSL and encodes them, and FromKeyData goes the other way through
 * ParseRsaKeyData.
 */
#include "sim/crypto/rsa_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

// The top byte is widened before its shift, since a value of 128 or more shifted by 24 does not
// fit in an int.
uint32_t ReadLe32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void PutLe32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// BN_num_bytes counts only significant bytes, so the output is big-endian with no leading zero, as
// the key data needs.
std::vector<uint8_t> BnBytes(const BIGNUM *bn) {
  std::vector<uint8_t> out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

std::vector<uint8_t> GetBnParam(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  std::vector<uint8_t> out = BnBytes(bn);
  BN_free(bn);
  return out;
}

// Copies of an RsaKey share one EVP_PKEY, which is freed with the last of them.
std::shared_ptr<EVP_PKEY> Wrap(EVP_PKEY *key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

}  // namespace

std::optional<RsaPublicComponents> ParseRsaKeyData(const uint8_t *data, size_t size) {
  if (data == nullptr || size < 12 || std::memcmp(data, kRsaKeyDataMagic, 4) != 0) return std::nullopt;
  // Each length is checked before the bytes it covers are read. For a 2048-bit modulus with
  // exponent 65537, n is 256 and e is 3: the exponent length sits at 264, the exponent at 268, and
  // size must be 271.
  size_t n = ReadLe32(data + 4);
  if (n < kRsaKeyDataMinModulus || n > kRsaKeyDataMaxModulus || size < 12 + n) return std::nullopt;
  const uint8_t *modulus = data + 8;
  if (modulus[0] == 0 || (modulus[n - 1] & 1) == 0) return std::nullopt;
  size_t e = ReadLe32(data + 8 + n);
  if (e < 1 || e > kRsaKeyDataMaxExponent || size != 12 + n + e) return std::nullopt;
  const uint8_t *exponent = data + 12 + n;
  if (exponent[0] == 0) return std::nullopt;
  return RsaPublicComponents{{modulus, modulus + n}, {exponent, exponent + e}};
}

// Nothing is validated here. A default-constructed key encodes to 12 bytes, the magic and two zero
// lengths, which ParseRsaKeyData refuses because n is below 64.
std::vector<uint8_t> EncodeRsaKeyData(const RsaPublicComponents &key) {
  std::vector<uint8_t> out(kRsaKeyDataMagic, kRsaKeyDataMagic + 4);
  PutLe32(out, uint32_t(key.modulus.size()));
  out.insert(out.end(), key.modulus.begin(), key.modulus.end());
  PutLe32(out, uint32_t(key.exponent.size()));
  out.insert(out.end(), key.exponent.begin(), key.exponent.end());
  return out;
}

std::optional<RsaKey> RsaKey::FromPem(const std::string &pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  RsaKey key;
  EVP_PKEY *raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (raw != nullptr) {
    key.private_ = true;
  } else {
    // The failed private-key read has consumed the text, so the BIO goes back to its start before
    // the public-key read.
    BIO_reset(bio.get());
    raw = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  }
  if (raw == nullptr || EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) {
    EVP_PKEY_free(raw);
    return std::nullopt;
  }
  key.key_ = Wrap(raw);
  return key;
}

std::optional<RsaKey> RsaKey::FromPemFile(const std::string &path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return FromPem(std::string(bytes->begin(), bytes->end()));
}

std::optional<RsaKey> RsaKey::FromKeyData(const uint8_t *data, size_t size) {
  auto parts = ParseRsaKeyData(data, size);
  if (!parts) return std::nullopt;
  // ParseRsaKeyData has capped these at 512 and 8 bytes, so the casts to int cannot overflow.
  BIGNUM *n = BN_bin2bn(parts->modulus.data(), int(parts->modulus.size()), nullptr);
  BIGNUM *e = BN_bin2bn(parts->exponent.data(), int(parts->exponent.size()), nullptr);
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  EVP_PKEY *raw = nullptr;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (n && e && bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 && (params = OSSL_PARAM_BLD_to_param(bld)) &&
      EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) raw = nullptr;
  }
  // One cleanup serves success and failure, since these functions accept null. n and e must
  // outlive OSSL_PARAM_BLD_to_param, which reads them.
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (raw == nullptr) return std::nullopt;
  RsaKey key;
  key.key_ = Wrap(raw);
  return key;
}

std::optional<RsaKey> RsaKey::Generate(int bits) {
  EVP_PKEY *raw = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (raw == nullptr) return std::nullopt;
  RsaKey key;
  key.key_ = Wrap(raw);
  key.private_ = true;
  return key;
}

// For RSA the size OpenSSL reports is the signature length, which equals the modulus length: 256
// for a 2048-bit key.
size_t RsaKey::ModulusBytes() const { return key_ ? size_t(EVP_PKEY_get_size(key_.get())) : 0; }

RsaPublicComponents RsaKey::PublicComponents() const {
  if (!key_) return {};
  return {GetBnParam(key_.get(), OSSL_PKEY_PARAM_RSA_N), GetBnParam(key_.get(), OSSL_PKEY_PARAM_RSA_E)};
}

std::string RsaKey::PublicPem() const {
  if (!key_) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) return {};
  char *p = nullptr;
  long len = BIO_get_mem_data(bio.get(), &p);
  // The BIO owns the buffer behind p, so the text is copied before the BIO is freed.
  return std::string(p, size_t(len));
}

std::string RsaKey::PrivatePem() const {
  if (!key_ || !private_) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char *p = nullptr;
  long len = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, size_t(len));
}

std::vector<uint8_t> RsaKey::Sign(const std::vector<std::pair<const uint8_t *, size_t>> &pieces) const {
  if (!key_ || !private_) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX *pctx = nullptr;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return {};
  // Empty pieces are skipped, so a zero-length piece may have a null pointer.
  for (const auto &[data, size] : pieces)
    if (size != 0 && EVP_DigestSignUpdate(md.get(), data, size) != 1) return {};
  size_t length = 0;
  // The call without a buffer gives the maximum length; the second gives the actual length, which
  // the resize applies.
  if (EVP_DigestSignFinal(md.get(), nullptr, &length) != 1) return {};
  std::vector<uint8_t> signature(length);
  if (EVP_DigestSignFinal(md.get(), signature.data(), &length) != 1) return {};
  signature.resize(length);
  return signature;
}

bool RsaKey::Verify(const std::vector<std::pair<const uint8_t *, size_t>> &pieces, const uint8_t *signature,
                    size_t signatureSize) const {
  if (!key_ || signature == nullptr) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX *pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return false;
  for (const auto &[data, size] : pieces)
    if (size != 0 && EVP_DigestVerifyUpdate(md.get(), data, size) != 1) return false;
  // Only 1 means a match; 0 and negative values both count as failure.
  bool good = EVP_DigestVerifyFinal(md.get(), signature, signatureSize) == 1;
  ERR_clear_error();  // a bad signature leaves its reason queued
  return good;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty vector, not nullopt.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace sim
