#include "camera/crypto/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Lower case, high half of the byte first, so 0xBA gives "ba" and the result compares directly
// with the expected strings.
std::string Hex(const UINT8 *bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string OurDigest(const void *data, size_t length) {
  UINT8 digest[camera::SHA256_DIGEST_SIZE];
  camera::Sha256Digest(digest, data, length);
  return Hex(digest, sizeof digest);
}

std::string OpenSslDigest(const void *data, size_t length) {
  UINT8 digest[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char *>(data), length, digest);
  return Hex(digest, sizeof digest);
}

// The same seed gives the same bytes, so a failing length can be reproduced.
std::vector<UINT8> RandomBytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<UINT8> bytes(length);
  for (UINT8 &b : bytes) b = (UINT8)random();
  return bytes;
}

struct KnownAnswer {
  const char *Name;
  std::string Message;
  const char *Digest;
};

// FIPS 180-4 / SHA-2 example values.
TEST(Sha256Digest, KnownAnswers) {
  const KnownAnswer cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks, 448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstno"
       "pqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const KnownAnswer &c : cases) EXPECT_EQ(OurDigest(c.Message.data(), c.Message.size()), c.Digest) << c.Name;
}

TEST(Sha256Digest, EmptyMessageIgnoresThePointer) {
  EXPECT_EQ(OurDigest(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Covers one-block padding (up to 55), the extra length block (56 to 63) and the extra
// 0x80 block after exact multiples of 64, twice over.
TEST(Sha256Digest, EveryLengthUpTo130MatchesOpenSsl) {
  std::vector<UINT8> data = RandomBytes(130, 1);
  for (size_t length = 0; length <= data.size(); ++length)
    EXPECT_EQ(OurDigest(data.data(), length), OpenSslDigest(data.data(), length)) << "length " << length;
}

TEST(Sha256Digest, MebibytesOfRandomDataMatchOpenSsl) {
  for (size_t length : {size_t(3) << 20, (size_t(5) << 20) + 37}) {
    std::vector<UINT8> data = RandomBytes(length, (unsigned)length);
    EXPECT_EQ(OurDigest(data.data(), data.size()), OpenSslDigest(data.data(), data.size())) << length;
  }
}

TEST(Sha256Digest, UnalignedInputGivesTheSameDigestAndStaysUnchanged) {
  const size_t length = 1000;
  std::vector<UINT8> data = RandomBytes(length, 7);
  std::string expected = OpenSslDigest(data.data(), length);
  std::vector<UINT8> buffer(length + 16);
  for (size_t offset = 0; offset < 16; ++offset) {
    std::copy(data.begin(), data.end(), buffer.begin() + (long)offset);
    std::vector<UINT8> before = buffer;
    EXPECT_EQ(OurDigest(buffer.data() + offset, length), expected) << "offset " << offset;
    EXPECT_EQ(buffer, before) << "offset " << offset;
  }
}

TEST(Sha256Digest, WritesAllDigestBytesAndNoMore) {
  UINT8 out[camera::SHA256_DIGEST_SIZE + 8];
  std::fill(std::begin(out), std::end(out), 0xA5);
  camera::Sha256Digest(out, "abc", 3);
  EXPECT_EQ(Hex(out, camera::SHA256_DIGEST_SIZE), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (size_t i = camera::SHA256_DIGEST_SIZE; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xA5) << i;
}

}  // namespace
