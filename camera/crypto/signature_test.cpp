#include "camera/crypto/signature.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <random>
#include <vector>

#include "camera/crypto/bignum.h"
#include "camera/crypto/testing/signature_area.h"

namespace {

using camsign::Digest;

camsign::Digest Recover(const std::vector<UINT8> &area, UINT32 length) {
  Digest digest;
  digest.fill(0xEE);  // must be overwritten completely
  EXPECT_EQ(camera::RecoverSignedDigest(area.data(), length, digest.data()), EFI_SUCCESS);
  return digest;
}
camsign::Digest Recover(const std::vector<UINT8> &area) { return Recover(area, (UINT32)area.size()); }

// The built-in 256-bit key as a public key, for the OpenSSL reference decoding.
camsign::RsaKey BuiltInPublicKey() {
  camera::LoadKeySet(0, nullptr, 256);
  camsign::RsaKey key;
  key.Bits = 256;
  key.Modulus.assign(camera::gRsaState.Modulus.Bytes, camera::gRsaState.Modulus.Bytes + 32);
  std::reverse(key.Modulus.begin(), key.Modulus.end());
  camera::BigNum e;
  camera::LoadPublicExponent(&e);
  key.PublicExponent.assign(e.Bytes, e.Bytes + e.Length);
  std::reverse(key.PublicExponent.begin(), key.PublicExponent.end());
  return key;
}

class RecoverSignedDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camsign::LoadRsaKey(camsign::TestKeyPath(256), &private_, &error)) << error;
  }
  // Signing needs the private half of the built-in key: only the project's test keys have one.
  bool BuiltWithTestKey() { return private_.Modulus == BuiltInPublicKey().Modulus; }

  // An area whose blocks decode to the given payload (30 bytes a block), with Top as the two
  // dropped bytes of each decoded block.
  std::vector<UINT8> AreaFromPayload(const std::vector<UINT8> &payload, UINT8 top = 0) {
    std::vector<UINT8> area;
    for (size_t offset = 0; offset < payload.size(); offset += camsign::kPayloadPerBlock) {
      UINT8 message[camsign::kBlockSize] = {};
      for (size_t j = 0; j < camsign::kPayloadPerBlock && offset + j < payload.size(); ++j)
        message[j] = payload[offset + j];
      message[30] = top;  // below 2^248, so below N
      std::vector<UINT8> block = camsign::RawRsaBlock(private_, message, sizeof message, true);
      area.insert(area.end(), block.begin(), block.end());
    }
    return area;
  }

  camsign::RsaKey private_;
  std::mt19937 random_{99};
};

TEST_F(RecoverSignedDigestTest, ShorterThanOneBlockGivesZeros) {
  std::vector<UINT8> area(31, 0xAB);
  Digest zero{};
  Digest digest;
  digest.fill(0xEE);
  EXPECT_EQ(camera::RecoverSignedDigest(nullptr, 0, digest.data()), EFI_SUCCESS);
  EXPECT_EQ(digest, zero);
  EXPECT_EQ(Recover(area, 0), zero);
  EXPECT_EQ(Recover(area, 31), zero);
}

TEST_F(RecoverSignedDigestTest, SignedAreasGiveTheirDigest) {
  if (!BuiltWithTestKey()) GTEST_SKIP() << "built with another key directory: no private key to sign with";
  for (int round = 0; round < 8; ++round) {
    Digest digest;
    for (UINT8 &b : digest) b = (UINT8)random_();
    std::vector<UINT8> area;
    std::string error;
    ASSERT_TRUE(camsign::MakeSignatureArea(private_, digest, &area, &error)) << error;
    ASSERT_EQ(area.size(), 160u);
    EXPECT_EQ(Recover(area), digest) << round;
  }
}

// Payloads written out as triples (ignored, value, index); the expected digests follow
// from the rules: whole blocks only, 30 bytes a block, the first 32 triples, index < 32,
// later triples win, unnamed positions 0.
TEST_F(RecoverSignedDigestTest, TriplesDecideTheDigest) {
  if (!BuiltWithTestKey()) GTEST_SKIP() << "built with another key directory: no private key to sign with";
  auto triples = [](std::vector<std::array<UINT8, 3>> list, size_t blocks) {
    std::vector<UINT8> payload(std::max(blocks * camsign::kPayloadPerBlock, 3 * list.size()), 0);
    for (size_t k = 0; k < list.size(); ++k)
      std::copy(list[k].begin(), list[k].end(), payload.begin() + (long)(3 * k));
    payload.resize(blocks * camsign::kPayloadPerBlock);  // triples past the blocks are not carried
    return payload;
  };
  std::vector<std::array<UINT8, 3>> identity;  // value 0x40 + k at index k
  for (UINT8 k = 0; k < 32; ++k) identity.push_back({0x99, (UINT8)(0x40 + k), k});
  Digest identityDigest;
  for (UINT8 k = 0; k < 32; ++k) identityDigest[k] = (UINT8)(0x40 + k);

  struct Row {
    const char *Name;
    std::vector<UINT8> Area;
    UINT32 Length;
    Digest Expected;
  };
  std::vector<Row> rows;

  rows.push_back({"four blocks carry all 32 triples", AreaFromPayload(triples(identity, 4)), 128, identityDigest});

  std::vector<UINT8> five = AreaFromPayload(triples(identity, 5));
  rows.push_back({"159 bytes: four blocks, the last 31 bytes ignored", five, 159, identityDigest});

  // Three blocks hold triples 0 to 29; 30 and 31 read the cleared scratch: index 0, value 0.
  Digest threeBlocks = identityDigest;
  threeBlocks[0] = 0;
  threeBlocks[30] = 0;
  threeBlocks[31] = 0;
  rows.push_back({"three blocks", AreaFromPayload(triples(identity, 3)), 96, threeBlocks});

  std::vector<std::array<UINT8, 3>> outOfRange = identity;
  outOfRange[5] = {0, 0x77, 32};
  outOfRange[6] = {0, 0x78, 200};
  Digest outOfRangeDigest = identityDigest;
  outOfRangeDigest[5] = 0;
  outOfRangeDigest[6] = 0;
  rows.push_back({"indices of 32 and more are skipped", AreaFromPayload(triples(outOfRange, 4)), 128,
                  outOfRangeDigest});

  std::vector<std::array<UINT8, 3>> repeated = identity;
  repeated[3] = {0, 0x11, 7};
  repeated[20] = {0, 0x22, 7};
  Digest repeatedDigest = identityDigest;
  repeatedDigest[3] = 0;
  repeatedDigest[20] = 0;
  repeatedDigest[7] = 0x22;
  rows.push_back({"the later of two triples wins", AreaFromPayload(triples(repeated, 4)), 128, repeatedDigest});

  rows.push_back({"the two top bytes of each block are dropped", AreaFromPayload(triples(identity, 4), 0xA7), 128,
                  identityDigest});

  for (const Row &row : rows) EXPECT_EQ(Recover(row.Area, row.Length), row.Expected) << row.Name;
}

TEST_F(RecoverSignedDigestTest, BlocksAtOrAboveTheModulus) {
  camsign::RsaKey key = BuiltInPublicKey();
  std::vector<UINT8> n(key.Modulus.rbegin(), key.Modulus.rend());  // little-endian
  std::vector<UINT8> area(128);
  for (UINT8 &b : area) b = (UINT8)random_();
  for (size_t i = 0; i < 32; ++i) area[i] = 0;  // block 0 small enough that block + N fits 256 bits
  area[0] = 0x21;
  Digest reference = Recover(area);
  EXPECT_EQ(reference, camsign::DecodeSignatureArea(key, area.data(), area.size()));

  // Block 0 + N decodes like block 0.
  std::vector<UINT8> above = area;
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    unsigned sum = above[i] + n[i] + carry;
    above[i] = (UINT8)sum;
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(Recover(above), reference);

  // Blocks equal to 0 and to N decode to zero payload: every triple reads index 0, value 0.
  std::vector<UINT8> zeros(128, 0), moduli;
  for (int i = 0; i < 4; ++i) moduli.insert(moduli.end(), n.begin(), n.end());
  EXPECT_EQ(Recover(zeros), Digest{});
  EXPECT_EQ(Recover(moduli), Digest{});
}

TEST_F(RecoverSignedDigestTest, RandomAreasMatchTheOpenSslReference) {
  camsign::RsaKey key = BuiltInPublicKey();
  for (size_t length : {32u, 33u, 95u, 96u, 127u, 128u, 160u, 200u, 544u, 600u}) {
    std::vector<UINT8> area(length);
    for (UINT8 &b : area) b = (UINT8)random_();
    EXPECT_EQ(Recover(area), camsign::DecodeSignatureArea(key, area.data(), area.size())) << length;
  }
}

// Past 17 blocks the scratch area is full and nothing more is read: a 17-block heap buffer
// handed over with the largest length is read only within its 544 bytes.
TEST_F(RecoverSignedDigestTest, LongAreasReadOnlySeventeenBlocks) {
  std::vector<UINT8> area(17 * 32);
  for (UINT8 &b : area) b = (UINT8)random_();
  Digest expected = Recover(area);
  EXPECT_EQ(Recover(area, 0xFFFFFFFFu), expected);
  EXPECT_EQ(Recover(area, 18 * 32), expected);
}

}  // namespace
