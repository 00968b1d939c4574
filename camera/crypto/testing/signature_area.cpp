/*
 * Turns a 32-byte digest into a block-wise RSA signature area and back, and reads and writes the
 * PEM keys needed for that. A key comes from LoadRsaKey, possibly out of a file that
 * GenerateRsaKey wrote; MakeSignatureArea then applies the private exponent to each block and
 * DecodeSignatureArea the public one, both through RawRsaBlock. Key numbers are held big-endian
 * while blocks are little-endian, so the two need different conversions. The functions share no
 * state: what they need travels in RsaKey, and the file and signing functions report failure as
 * false plus an error text.
 */
#include "camera/crypto/testing/signature_area.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace camsign {
namespace {

// These deleters let unique_ptr own the OpenSSL objects, so the early returns below release
// whatever was allocated up to that point.
struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bn FromBigEndian(const std::vector<uint8_t> &bytes) {
  return Bn(BN_bin2bn(bytes.data(), (int)bytes.size(), nullptr));
}

// The result has no leading zero bytes, so its length follows the value: 65537 gives the three
// bytes 01 00 01.
std::vector<uint8_t> ToBigEndian(const BIGNUM *value) {
  std::vector<uint8_t> out(BN_num_bytes(value));
  BN_bn2bin(value, out.data());
  return out;
}

// 512 / 30 is 17 blocks; their 510 payload bytes fit the 512-byte scratch buffer in
// DecodeSignatureArea, where an 18th block would not.
constexpr size_t kMaxDecodedBlocks = 512 / kPayloadPerBlock;
constexpr size_t kTriples = 32;

}  // namespace

// The key is filled in only after every check has passed, so a failed load leaves the caller's key
// as it was.
bool LoadRsaKey(const std::string &pemPath, RsaKey *key, std::string *error) {
  std::ifstream in(pemPath, std::ios::binary);
  if (!in) {
    *error = pemPath + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  // The memory BIO reads from pem without copying it, so pem has to outlive bio; declaring it
  // first ensures that.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), (int)pem.size()), BIO_free);
  // The shared ending matches both "BEGIN PRIVATE KEY" and "BEGIN RSA PRIVATE KEY" headers; any
  // other text is tried as a public key.
  bool isPrivate = pem.find("PRIVATE KEY-----") != std::string::npos;
  Pkey pkey(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA")) {
    *error = pemPath + ": not a PEM RSA key";
    return false;
  }
  // The pointers start as null so that OpenSSL allocates the numbers; Bn then takes ownership. A
  // lookup that fails leaves its pointer null, which the check after it catches.
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  if (isPrivate) EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, &d);
  Bn nn(n), ee(e), dd(d);
  if (!nn || !ee || (isPrivate && !dd)) {
    *error = pemPath + ": RSA key without its numbers";
    return false;
  }
  key->Bits = BN_num_bits(nn.get());
  key->Modulus = ToBigEndian(nn.get());
  key->PublicExponent = ToBigEndian(ee.get());
  // Assigning an empty vector for a public key also clears the private exponent of a key that was
  // loaded into the same object before.
  key->PrivateExponent = dd ? ToBigEndian(dd.get()) : std::vector<uint8_t>();
  return true;
}

bool GenerateRsaKey(int bits, const std::string &pemPath, const std::string &banner, std::string *error) {
  // Each prime gets half of the bits, hence the even size.
  if (bits < 64 || bits % 2 != 0) {
    *error = "key size must be even and at least 64 bits";
    return false;
  }
  BnCtx ctx(BN_CTX_new());
  Bn p(BN_new()), q(BN_new()), n(BN_new()), e(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()),
      phi(BN_new()), gcd(BN_new()), lambda(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  BN_set_word(e.get(), 65537);
  // Each unusable pair of primes is thrown away and drawn again; the limit turns endless bad luck
  // or a constantly failing generator into an error.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 1000) {
      *error = "no suitable primes found";
      return false;
    }
    if (!BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr) ||
        !BN_generate_prime_ex(q.get(), bits / 2, 0, nullptr, nullptr, nullptr))
      continue;
    if (BN_cmp(p.get(), q.get()) == 0) continue;
    BN_mul(n.get(), p.get(), q.get(), ctx.get());
    // Two 128-bit factors can multiply to only 255 bits. N must have exactly the requested length,
    // because MakeSignatureArea accepts a key by its bit count.
    if (BN_num_bits(n.get()) != bits) continue;
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get());
    // Lambda is the least common multiple of p - 1 and q - 1. For p = 11 and q = 7, phi is 60, the
    // gcd of 10 and 6 is 2, and lambda is 30.
    BN_div(lambda.get(), nullptr, phi.get(), gcd.get(), ctx.get());
    if (!BN_mod_inverse(d.get(), e.get(), lambda.get(), ctx.get())) continue;  // e shares a factor
    break;
  }
  // N and d do not depend on the order of the primes, but p1 and q1 do, so they are computed again
  // after the swap; otherwise dp and dq would belong to the wrong primes.
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);  // PKCS#1 keeps p > q by custom
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mod(dp.get(), d.get(), p1.get(), ctx.get());
  BN_mod(dq.get(), d.get(), q1.get(), ctx.get());
  BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get());

  // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param runs, so they must stay
  // alive up to there.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                   EVP_PKEY_CTX_free);
  EVP_PKEY *raw = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
      EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
    *error = "OpenSSL refused the key";
    return false;
  }
  Pkey pkey(raw);

  // The key is encoded in memory first, so an encoding failure does not truncate an existing file
  // at pemPath.
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out || !PEM_write_bio_PrivateKey(out.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    *error = "cannot encode the key";
    return false;
  }
  // The data pointer belongs to the BIO, so the bytes are copied out while it still exists.
  char *data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  std::ofstream file(pemPath, std::ios::binary | std::ios::trunc);
  file << banner << std::string(data, (size_t)size);
  // Flushing here brings buffered write errors to light, and a failed open ends up here too; the
  // destructor would report neither.
  if (!file.flush()) {
    *error = pemPath + ": cannot be written";
    return false;
  }
  return true;
}

// A block at or above N is reduced by the exponentiation, so Block and Block + N give the same
// result.
std::vector<uint8_t> RawRsaBlock(const RsaKey &key, const uint8_t *block, size_t length, bool usePrivate) {
  BnCtx ctx(BN_CTX_new());
  Bn n = FromBigEndian(key.Modulus);
  Bn exponent = FromBigEndian(usePrivate ? key.PrivateExponent : key.PublicExponent);
  Bn value(BN_lebin2bn(block, (int)length, nullptr)), result(BN_new());
  BN_mod_exp(result.get(), value.get(), exponent.get(), n.get(), ctx.get());
  std::vector<uint8_t> out((size_t)(key.Bits + 7) / 8);
  // Padding to the modulus length keeps high zero bytes. With a 256-bit key the result is 32 bytes
  // even for a small number, which lets callers copy at fixed offsets.
  BN_bn2lebinpad(result.get(), out.data(), (int)out.size());
  return out;
}

bool MakeSignatureArea(const RsaKey &key, const Digest &digest, std::vector<uint8_t> *area,
                       std::string *error) {
  if (key.Bits != kSignatureKeyBits || key.PrivateExponent.empty()) {
    *error = "signature areas are made with a 256-bit private key";
    return false;
  }
  // 160 / 32 gives five blocks with 150 payload bytes. The 32 triples take the first 96; the rest
  // stays zero.
  const size_t blocks = kSignatureAreaSize / kBlockSize;
  std::vector<uint8_t> payload(blocks * kPayloadPerBlock, 0);
  for (size_t k = 0; k < digest.size(); ++k) {
    // Digest byte 5 goes to payload byte 16 and its index to byte 17, while byte 15 stays 0. A
    // block holds exactly ten triples, so none is split between blocks.
    payload[3 * k + 1] = digest[k];
    payload[3 * k + 2] = (uint8_t)k;
  }
  area->assign(kSignatureAreaSize, 0);
  for (size_t i = 0; i < blocks; ++i) {
    // The two top bytes stay 0: the message is below 2^240 and so below any 256-bit N.
    uint8_t message[kBlockSize] = {};
    for (size_t j = 0; j < kPayloadPerBlock; ++j) message[j] = payload[kPayloadPerBlock * i + j];
    std::vector<uint8_t> signature = RawRsaBlock(key, message, sizeof message, true);
    std::copy(signature.begin(), signature.end(), area->begin() + (long)(kBlockSize * i));
  }
  return true;
}

Digest DecodeSignatureArea(const RsaKey &key, const uint8_t *area, size_t length) {
  // The division drops a partial last block: 159 bytes count as four blocks.
  size_t blocks = std::min(length / kBlockSize, kMaxDecodedBlocks);
  std::vector<uint8_t> scratch(512, 0);
  for (size_t i = 0; i < blocks; ++i) {
    std::vector<uint8_t> decoded = RawRsaBlock(key, area + kBlockSize * i, kBlockSize, false);
    // Copies the low 30 bytes of the little-endian result, so the key must yield at least that
    // many; a 256-bit key yields 32.
    std::copy(decoded.begin(), decoded.begin() + kPayloadPerBlock, scratch.begin() + (long)(kPayloadPerBlock * i));
  }
  Digest digest{};
  // Triples apply in order, so the last one for an index wins. With fewer than four blocks the
  // remaining triples are zeros and set digest byte 0 to 0: three blocks supply triples 0 to 29,
  // and 30 and 31 then clear it.
  for (size_t k = 0; k < kTriples; ++k)
    if (scratch[3 * k + 2] < digest.size()) digest[scratch[3 * k + 2]] = scratch[3 * k + 1];
  return digest;
}

}  // namespace camsign
