/*
 * Checks the host-side signing code against itself: a freshly generated key is written, loaded,
 * used to sign random digests and used to decode them again. A second test makes sure that
 * unsuitable keys and a missing file are refused.
 */
#include "camera/crypto/testing/signature_area.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

class SignatureAreaTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so no key file is left behind; for a test that wrote none,
  // the removal simply fails.
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_ = ::testing::TempDir() + "camsign_test_key.pem";
};

TEST_F(SignatureAreaTest, GeneratedKeySignsAreasThatDecodeToTheDigest) {
  std::string error;
  // The banner puts plain text before the PEM block, which the load that follows must skip.
  ASSERT_TRUE(camsign::GenerateRsaKey(256, path_, "TEST KEY\n", &error)) << error;
  camsign::RsaKey key;
  ASSERT_TRUE(camsign::LoadRsaKey(path_, &key, &error)) << error;
  EXPECT_EQ(key.Bits, 256);
  EXPECT_EQ(key.PublicExponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));

  std::mt19937 random(5);
  for (int round = 0; round < 4; ++round) {
    camsign::Digest digest;
    for (uint8_t &b : digest) b = (uint8_t)random();
    std::vector<uint8_t> area;
    ASSERT_TRUE(camsign::MakeSignatureArea(key, digest, &area, &error)) << error;
    ASSERT_EQ(area.size(), camsign::kSignatureAreaSize);
    EXPECT_EQ(camsign::DecodeSignatureArea(key, area.data(), area.size()), digest);
  }
}

TEST_F(SignatureAreaTest, RefusesKeysThatCannotSign) {
  std::string error;
  camsign::RsaKey key;
  std::vector<uint8_t> area;
  // This key has a private half, so only its size can cause the refusal.
  ASSERT_TRUE(camsign::LoadRsaKey(camsign::TestKeyPath(2048), &key, &error)) << error;
  EXPECT_FALSE(camsign::MakeSignatureArea(key, camsign::Digest{}, &area, &error));
  ASSERT_TRUE(camsign::LoadRsaKey(std::string(PROJECT_SOURCE_DIR) + "/keys/test/public/rsa256.pem", &key, &error))
      << error;
  // The same object held a private key before, so this also shows that loading a public key clears
  // the old exponent.
  EXPECT_TRUE(key.PrivateExponent.empty());
  EXPECT_FALSE(camsign::MakeSignatureArea(key, camsign::Digest{}, &area, &error));
  EXPECT_FALSE(camsign::LoadRsaKey(path_ + ".missing", &key, &error));
}

}  // namespace
