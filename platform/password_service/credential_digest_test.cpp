// The credential digests against OpenSSL's.
#include "platform/password_service/credential_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The seed fixes the bytes, so a failing case comes out the same on the next run.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = (uint8_t)rng();
  return b;
}

TEST(CredentialDigest, HmacMatchesOpenSslForShortBlockAndLongKeys) {
  Bytes data = Random(77, 3);
  // Keys of up to 64 bytes are padded with zeros; 65 and 200 take the path that hashes the key
  // first.
  for (size_t k : {0, 1, 32, 64, 65, 200}) {
    Bytes key = Random(k, 100 + (uint32_t)k);
    uint8_t ours[32], theirs[32];
    unsigned len = 32;
    platform::CredentialHmacSha256(key.data(), k, data.data(), data.size(), ours);
    HMAC(EVP_sha256(), key.data(), (int)k, data.data(), data.size(), theirs, &len);
    EXPECT_EQ(0, memcmp(ours, theirs, 32)) << k;
  }
}

TEST(CredentialDigest, Pbkdf2MatchesOpenSsl) {
  Bytes password = Random(20, 7), salt = Random(16, 8);
  // A count of 1 skips the repeat loop, 2 and 3 run it once and twice, and 1000 covers a long
  // chain.
  for (uint32_t iterations : {1u, 2u, 3u, 1000u}) {
    uint8_t ours[32], theirs[32];
    platform::CredentialPbkdf2Sha256(password.data(), password.size(), salt.data(), salt.size(), iterations, ours);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()), (int)password.size(), salt.data(),
                      (int)salt.size(), (int)iterations, EVP_sha256(), 32, theirs);
    EXPECT_EQ(0, memcmp(ours, theirs, 32)) << iterations;
  }
}

TEST(CredentialDigest, DigestsEqualSeesADifferenceInAnyByte) {
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_TRUE(platform::DigestsEqual(a, b));
  for (int i = 0; i < 32; ++i) {
    // One bit is set in a single byte and cleared again below, so each position is tested alone.
    b[i] = 0x80;
    EXPECT_FALSE(platform::DigestsEqual(a, b)) << i;
    b[i] = 0;
  }
}

}  // namespace
