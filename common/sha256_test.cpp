// Both block functions against NIST example values and OpenSSL, through the digest's own
// padding, in one call and in pieces; and the choice between them, driven by the
// simulated processor's CPUID.
#include "common/sha256.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/sha256_blocks.h"
#include "sim/platform.h"

namespace {

// The host processor itself, not the simulated one: the instructions really run.
bool HostHasShaExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;
  __get_cpuid(1, &a, &b, &c, &d);
  return (c & (1u << 9)) && (c & (1u << 19));
}

std::string Hex(const UINT8 *bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string DigestWith(Sha256BlockFunction blocks, const void *data, size_t length) {
  UINT8 digest[SHA256_DIGEST_SIZE];
  Sha256DigestWith(blocks, digest, data, length);
  return Hex(digest, sizeof digest);
}

std::string OpenSslDigest(const void *data, size_t length) {
  UINT8 digest[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char *>(data), length, digest);
  return Hex(digest, sizeof digest);
}

std::vector<UINT8> RandomBytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<UINT8> bytes(length);
  for (UINT8 &b : bytes) b = (UINT8)random();
  return bytes;
}

struct BlockPath {
  const char *Name;
  Sha256BlockFunction Blocks;
};

class Sha256Paths : public ::testing::TestWithParam<BlockPath> {
 protected:
  void SetUp() override {
    if (GetParam().Blocks == Sha256BlocksShaExtensions && !HostHasShaExtensions())
      GTEST_SKIP() << "this processor has no SHA extensions";
  }
  std::string OurDigest(const void *data, size_t length) { return DigestWith(GetParam().Blocks, data, length); }
};

struct KnownAnswer {
  const char *Name;
  std::string Message;
  const char *Digest;
};

// FIPS 180-4 / SHA-2 example values.
TEST_P(Sha256Paths, KnownAnswers) {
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

TEST_P(Sha256Paths, EmptyMessageIgnoresThePointer) {
  EXPECT_EQ(OurDigest(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Covers one-block padding (up to 55), the extra length block (56 to 63) and the extra
// 0x80 block after exact multiples of 64, over several whole blocks before the tail.
TEST_P(Sha256Paths, EveryLengthUpTo300MatchesOpenSsl) {
  std::vector<UINT8> data = RandomBytes(300, 1);
  for (size_t length = 0; length <= data.size(); ++length)
    EXPECT_EQ(OurDigest(data.data(), length), OpenSslDigest(data.data(), length)) << "length " << length;
}

// Around the block boundaries of longer messages, where whole blocks go to the block
// function in one call.
TEST_P(Sha256Paths, LengthsAroundBlockBoundariesMatchOpenSsl) {
  std::vector<UINT8> data = RandomBytes(64 * 1024 + 64, 2);
  for (size_t blocks : {16u, 255u, 1024u})
    for (size_t length = blocks * 64 - 9; length <= blocks * 64 + 9; ++length)
      EXPECT_EQ(OurDigest(data.data(), length), OpenSslDigest(data.data(), length)) << "length " << length;
}

TEST_P(Sha256Paths, MebibytesOfRandomDataMatchOpenSsl) {
  for (size_t length : {size_t(3) << 20, (size_t(5) << 20) + 37}) {
    std::vector<UINT8> data = RandomBytes(length, (unsigned)length);
    EXPECT_EQ(OurDigest(data.data(), data.size()), OpenSslDigest(data.data(), data.size())) << length;
  }
}

TEST_P(Sha256Paths, UnalignedInputGivesTheSameDigestAndStaysUnchanged) {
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

TEST_P(Sha256Paths, WritesAllDigestBytesAndNoMore) {
  UINT8 out[SHA256_DIGEST_SIZE + 8];
  std::fill(std::begin(out), std::end(out), 0xA5);
  Sha256DigestWith(GetParam().Blocks, out, "abc", 3);
  EXPECT_EQ(Hex(out, SHA256_DIGEST_SIZE), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (size_t i = SHA256_DIGEST_SIZE; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xA5) << i;
}

// The incremental form: pieces of any size, so that buffering across Update calls, a block
// completed from the buffer and whole blocks read in place are all exercised.
TEST_P(Sha256Paths, PiecesMatchOpenSslAcrossBlockBoundaries) {
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::vector<UINT8> data = RandomBytes(n, (unsigned)n);
    uint8_t ours[32], theirs[32];
    SHA256_CONTEXT c;
    Sha256InitWith(&c, GetParam().Blocks);
    // In two uneven pieces.
    Sha256Update(&c, data.data(), n / 3);
    Sha256Update(&c, data.data() + n / 3, n - n / 3);
    Sha256Final(&c, ours);
    SHA256(data.data(), n, theirs);
    EXPECT_EQ(0, memcmp(ours, theirs, 32)) << n;
  }
  // One byte at a time, then a piece that completes the buffered block and carries whole
  // blocks and a tail.
  std::vector<UINT8> data = RandomBytes(700, 11);
  for (size_t head : {0u, 1u, 63u, 64u, 65u, 200u}) {
    SHA256_CONTEXT c;
    Sha256InitWith(&c, GetParam().Blocks);
    for (size_t i = 0; i < head; ++i) Sha256Update(&c, &data[i], 1);
    Sha256Update(&c, data.data() + head, data.size() - head);
    UINT8 digest[SHA256_DIGEST_SIZE];
    Sha256Final(&c, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), OpenSslDigest(data.data(), data.size())) << "head " << head;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Sha256Paths,
                         ::testing::Values(BlockPath{"Portable", Sha256BlocksPortable},
                                           BlockPath{"ShaExtensions", Sha256BlocksShaExtensions}),
                         [](const ::testing::TestParamInfo<BlockPath> &info) { return info.param.Name; });

// What the simulated processor reports: leaf 0 (highest leaf), leaf 1 ECX, leaf 7 EBX.
struct CpuReport {
  const char *What;
  UINT32 MaxLeaf, Leaf1Ecx, Leaf7Ebx;
  bool Extensions;
};

TEST(Sha256Dispatch, TheExtensionsAreUsedExactlyWhenCpuidReportsAllTheyNeed) {
  constexpr UINT32 kSsse3 = 1u << 9, kSse41 = 1u << 19, kSha = 1u << 29;
  const CpuReport rows[] = {
      {"SHA, SSSE3 and SSE4.1", 7, kSsse3 | kSse41, kSha, true},
      {"a higher maximum leaf", 0x16, kSsse3 | kSse41, kSha | 1, true},
      {"no SHA bit", 7, kSsse3 | kSse41, ~kSha, false},
      {"no SSE4.1", 7, kSsse3, kSha, false},
      {"no SSSE3", 7, kSse41, kSha, false},
      {"leaf 7 above the maximum leaf", 6, kSsse3 | kSse41, kSha, false},
      {"nothing reported", 0, 0, 0, false},
  };
  for (const CpuReport &row : rows) {
    sim::Platform p;
    p.cpu().SetCpuId(0, 0xFFFFFFFFu, {row.MaxLeaf, 0, 0, 0});
    p.cpu().SetCpuId(1, 0xFFFFFFFFu, {0, 0, row.Leaf1Ecx, 0});
    p.cpu().SetCpuId(7, 0, {0, row.Leaf7Ebx, 0, 0});
    EXPECT_EQ(Sha256ShaExtensionsAvailable(), row.Extensions) << row.What;
    EXPECT_EQ(Sha256SelectBlockFunction(),
              row.Extensions ? Sha256BlocksShaExtensions : Sha256BlocksPortable)
        << row.What;
  }
  EXPECT_EQ(Sha256SelectBlockFunction(), Sha256BlocksPortable) << "no platform: nothing reported";
}

// The public digest on either path as the processor chooses it.
TEST(Sha256Dispatch, Sha256DigestMatchesOpenSslOnThePathCpuidChooses) {
  std::vector<UINT8> data = RandomBytes(4096 + 77, 3);
  for (bool extensions : {false, true}) {
    if (extensions && !HostHasShaExtensions()) continue;
    sim::Platform p;
    p.cpu().SetCpuId(0, 0xFFFFFFFFu, {7, 0, 0, 0});
    p.cpu().SetCpuId(1, 0xFFFFFFFFu, {0, 0, (1u << 9) | (1u << 19), 0});
    p.cpu().SetCpuId(7, 0, {0, extensions ? 1u << 29 : 0u, 0, 0});
    UINT8 digest[SHA256_DIGEST_SIZE];
    Sha256Digest(digest, data.data(), data.size());
    EXPECT_EQ(Hex(digest, sizeof digest), OpenSslDigest(data.data(), data.size())) << extensions;
  }
}

}  // namespace
