#include "camera/core/testing/capsule_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/core/guids.h"
#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"
#include "uefi/platform/companion_updater.h"

namespace camera::testing {
namespace {

const sim::RsaKey &TestKey() { return TestSigningKey(); }

// Built by its own shifts instead of the builder's routine, so an error in one shows up against
// the other.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Copies memory just as the builder does, so this comparison alone cannot reveal a wrong byte
// order; the literal GUID bytes in the first test do that.
std::vector<uint8_t> GuidBytes(const EFI_GUID &g) {
  std::vector<uint8_t> b(16);
  std::memcpy(b.data(), &g, 16);
  return b;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The total is 28 for the capsule header, 32 + 3 for the camera piece and 32 + 1 for the
// companion, 96 in all.
TEST(CapsuleBuilder, UnsignedLayoutByteForByte) {
  constexpr EFI_GUID kCapsule = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  std::vector<uint8_t> built =
      CapsuleBuilder().CapsuleGuid(kCapsule).Flags(0x00050000).Camera({0xA1, 0xA2, 0xA3}).Companion({0xB1}, 0x0207).Build();
  std::vector<uint8_t> expected = Cat({
      {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 9, 10, 11, 12, 13, 14, 15, 16},
      Le32(28), Le32(0x00050000), Le32(28 + 35 + 33),
      // camera sub-image: 32-byte header, 3-byte body
      GuidBytes(CameraImageTypeGuid), Le32(32), Le32(0), Le32(35), Le32(0), {0xA1, 0xA2, 0xA3},
      // companion sub-image with its version
      GuidBytes(CompanionImageTypeGuid), Le32(32), Le32(0), Le32(33), Le32(0x0207), {0xB1},
  });
  EXPECT_EQ(built, expected);
  // The camera type GUID's registry form BAE9716C-E96D-6083-96E2-A86DA2AC80F6, as stored.
  EXPECT_EQ(GuidBytes(CameraImageTypeGuid), (std::vector<uint8_t>{0x6C, 0x71, 0xE9, 0xBA, 0x6D, 0xE9, 0x83, 0x60,
                                                                  0x96, 0xE2, 0xA8, 0x6D, 0xA2, 0xAC, 0x80, 0xF6}));
}

TEST(CapsuleBuilder, SizeFieldsCanLieWhileTheBytesStay) {
  SubImage sub;
  sub.TypeGuid = CompanionImageTypeGuid;
  sub.Body = {1, 2, 3, 4};
  sub.HeaderSize = 16;  // claims less than the 32 bytes written
  sub.ImageSize = 0;
  std::vector<uint8_t> built = CapsuleBuilder().HeaderSize(40).CapsuleImageSize(7).Add(sub).Raw({0xEE, 0xEF}).Build();
  // 40 for the padded capsule header, 32 + 4 for the sub-image despite its claim of 16, and 2 raw
  // bytes: 78, though the capsule claims 7.
  ASSERT_EQ(built.size(), 40u + 36 + 2);
  EXPECT_EQ(std::vector<uint8_t>(built.begin() + 16, built.begin() + 28), Cat({Le32(40), Le32(0), Le32(7)}));
  EXPECT_TRUE(std::all_of(built.begin() + 28, built.begin() + 40, [](uint8_t b) { return b == 0; }));
  // The sub-image starts at 40 and its type takes 16 bytes, so its header size, flags and image
  // size lie at 56 to 67.
  EXPECT_EQ(std::vector<uint8_t>(built.begin() + 56, built.begin() + 68), Cat({Le32(16), Le32(0), Le32(0)}));
  // The raw bytes follow the body directly; no alignment padding is put between pieces.
  EXPECT_EQ(std::vector<uint8_t>(built.end() - 6, built.end()), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEF}));

  SubImage padded;
  padded.TypeGuid = CameraImageTypeGuid;
  padded.Body = {9};
  padded.HeaderSize = 48;  // a larger header is padded
  std::vector<uint8_t> sub48 = EncodeSubImage(padded);
  ASSERT_EQ(sub48.size(), 49u);
  EXPECT_EQ(std::vector<uint8_t>(sub48.begin() + 16, sub48.begin() + 28), Cat({Le32(48), Le32(0), Le32(49)}));
  EXPECT_EQ(sub48[48], 9);
}

TEST(CapsuleBuilder, SignedHeadCoversPayloadFrom256) {
  std::vector<uint8_t> rest(768);
  // The values wrap at 256, so 0 to 255 appears three times in the 768 bytes.
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = uint8_t(i);
  std::vector<uint8_t> built = CapsuleBuilder().SignWith(TestKey()).HeadRest(rest).Camera(std::vector<uint8_t>(5000, 0x5A)).Build();
  ASSERT_EQ(built.size(), 28u + 1024 + 32 + 5000);
  // Offsets from here on count from the payload, past the 28-byte capsule header, as the signed
  // range does.
  const uint8_t *payload = built.data() + 28;
  size_t length = built.size() - 28;
  // Head detection as the driver does it: the first sub-image type sits at payload offset 1024.
  EXPECT_EQ(std::vector<uint8_t>(payload + 1024, payload + 1040), GuidBytes(CameraImageTypeGuid));
  EXPECT_EQ(std::vector<uint8_t>(payload + 256, payload + 1024), rest);

  auto pub = sim::RsaKey::FromPem(TestKey().PublicPem());
  ASSERT_TRUE(pub);
  EXPECT_TRUE(pub->Verify({{payload + 256, length - 256}}, payload, 256));
  std::vector<uint8_t> tampered(payload, payload + length);
  // Offset 1500 is inside the camera body, which starts at 1024 + 32 = 1056, so this shows that
  // the signature covers the sub-images and not just the head.
  tampered[1500] ^= 0x01;
  EXPECT_FALSE(pub->Verify({{tampered.data() + 256, length - 256}}, tampered.data(), 256));

  // And through the platform's crypto service, modulus reversed as the driver hands it.
  sim::CryptoService service;
  std::vector<uint8_t> modulus = pub->PublicComponents().modulus;
  // Works on a local copy, so the key used for the checks above is left as it was.
  std::reverse(modulus.begin(), modulus.end());
  const VOID *data[] = {payload + 256};
  UINTN lengths[] = {length - 256};
  EXPECT_EQ(service.Protocol()->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(), payload, 256, 2),
            EFI_SUCCESS);
}

TEST(CapsuleBuilder, GivenSignatureAndPublicKey) {
  std::vector<uint8_t> built = CapsuleBuilder().HeadWithSignature({0xDE, 0xAD}).Companion({1}, 1).Build();
  ASSERT_EQ(built.size(), 28u + 1024 + 33);
  EXPECT_EQ(built[28], 0xDE);
  EXPECT_EQ(built[29], 0xAD);
  // Covers both the padding of the two-byte signature up to 256 and the rest of the head, which is
  // zero when HeadRest is not called.
  EXPECT_TRUE(std::all_of(built.begin() + 30, built.begin() + 28 + 1024, [](uint8_t b) { return b == 0; }));

  auto pub = sim::RsaKey::FromPem(TestKey().PublicPem());
  // Failure gives no bytes at all, not even a capsule header, so it cannot be mistaken for an
  // unsigned image.
  EXPECT_TRUE(CapsuleBuilder().SignWith(*pub).Camera({1}).Build().empty());  // cannot sign
}

}  // namespace
}  // namespace camera::testing
