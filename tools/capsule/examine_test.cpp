#include "tools/capsule/examine.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "camera/core/testing/capsule_builder.h"
#include "camera/flash/testing/image_builder.h"
#include "platform/companion_updater/testing/companion_image.h"
#include "sim/crypto/rsa_keys.h"

namespace capsule_tool {
namespace {

using camera::testing::CapsuleBuilder;
using camera::testing::ImageBuilder;
using camera::testing::SubImage;

// The table below takes this key's address while globals are being initialized. A static inside
// the function is loaded on first use, so the order of initialization does not matter and the
// address stays valid.
const sim::RsaKey &TestKey() {
  static const sim::RsaKey key = *sim::RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa2048.pem");
  return key;
}

// A 3072-bit key does not fit the RSA-2048 signature type, so the check ends in
// EFI_INVALID_PARAMETER. A wrong key of the right size gives EFI_SECURITY_VIOLATION instead; the
// table has a row for each.
const sim::RsaKey &OtherKey() {
  static const sim::RsaKey key = *sim::RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa3072.pem");
  return key;
}

// A kind-3 image: bank header (two records, bank 1 active and not writable), 95 27 at
// 0x100, the signed fields at base 0x3000 with "VEKO" at 0x3000 + 0x4000, and a
// signature area of bytes 00..9F.
std::vector<uint8_t> Kind3Image(uint8_t RecordCount = 2) {
  ImageBuilder b(0x10000);
  // From offset 6 on: record count, active bank 1, previous bank 0 and three option bytes, printed
  // as 00 00 01.
  b.Bytes(0, {0x95, 0x28}).Be32(2, 7).Bytes(6, {RecordCount, 0x01, 0x00, 0x00, 0x00, 0x01});
  // Records start at 12 and 56, 44 bytes apart. A third would start at 100, the very end of the
  // header, which is why a RecordCount of 3 must be refused.
  b.Be32(12, 0x0100).Be32(16, 0x00010000).Be32(20, 0x000000FF);
  // The low byte of the flags is 0 here, which prints as not writable; bank 0 has FF there.
  b.Be32(56, 0x0101).Be32(60, 0x00040000).Be32(64, 0x00000100);
  b.Bytes(0x100, {0x95, 0x27}).Be32(0x3128, 0x4000).Text(0x7000, "VEKO").Identity(0x3088, 0x5986, 0x2113, 0x0313);
  std::vector<uint8_t> image = b.Take();
  // Each byte equals its place in the area, so a shifted dump would show at once. The area starts
  // at 0x10000 - 160 = 0xFF60.
  for (size_t i = 0; i < 160; ++i) image[0x10000 - 160 + i] = uint8_t(i);
  return image;
}

// 116 bytes: a 16-byte header and 100 of payload. As a sub-image with its 32-byte header it takes
// 148, so the next one starts at 0x94.
std::vector<uint8_t> Companion() {
  return platform::testing::MakeCompanionImage(0x0207, platform::testing::CompanionPayload(100));
}

// One row of the table. make is a function, so the input is built when its test runs; a null key
// means inspecting without one, and an empty message means that the result must carry none.
struct Case {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
  const sim::RsaKey *key;  // verify with this key's public half
  int exitCode;
  std::vector<std::string> lines;  // each must appear in the output
  std::string message;             // part of the one-line result
};

// Sizes left out are filled in to fit the body. Given ones go into the header as they are, which
// is how the rows get headers that contradict their contents.
SubImage Sub(const EFI_GUID &type, std::vector<uint8_t> body, std::optional<uint32_t> imageSize = {},
             std::optional<uint32_t> headerSize = {}) {
  SubImage s;
  s.TypeGuid = type;
  s.Body = std::move(body);
  s.ImageSize = imageSize;
  s.HeaderSize = headerSize;
  return s;
}

// Matches neither the camera nor the companion type, so the inspector steps over its body.
constexpr EFI_GUID kOtherType = {0x12345678, 0x1111, 0x2222, {3, 3, 3, 3, 3, 3, 3, 3}};

// In the first row, sub-image 2 sits at 1024 of head + 32 of header + 65536 of image = 0x10420.
// Rows that expect kExitOk have an empty message.
const Case kCases[] = {
    {"signed_verifies",
     [] { return CapsuleBuilder().SignWith(TestKey()).Camera(Kind3Image()).Companion(Companion(), 0x0207).Build(); },
     &TestKey(), kExitOk,
     {"signed head         present", "  signature         verifies against test key",
      "sub-image 1         camera, at payload offset 0x400", "  camera image      family 'n', kind 3, 65536 bytes",
      "  USB identity      5986:2113", "  firmware version  0x0313",
      "  bank header       marker 9528, header version 7, 2 records, active 1, previous 0, options 00 00 01",
      "    bank 1          version 0x00000101, address 0x00040000, flags 0x00000100 (not writable)",
      "  signature area    last 160 bytes, at offset 0xFF60",
      "    0090  90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F",
      "sub-image 2         companion, at payload offset 0x10420", "  Version           0x00000207",
      "  companion image   version 0x00000207, payload 100 bytes", "result              ok"},
     ""},
    {"signed_without_key", [] { return CapsuleBuilder().SignWith(TestKey()).Companion(Companion(), 0x0207).Build(); },
     nullptr, kExitOk, {"  signature         not checked (no --key)"}, ""},
    {"signed_other_key", [] { return CapsuleBuilder().SignWith(TestKey()).Companion(Companion(), 0x0207).Build(); },
     &OtherKey(), kExitUnverified, {"does not verify against test key (EFI_INVALID_PARAMETER)"},
     "signature does not verify"},
    {"signed_by_other_key", [] { return CapsuleBuilder().SignWith(*sim::RsaKey::Generate(2048)).Companion(Companion(), 0x0207).Build(); },
     &TestKey(), kExitUnverified, {"does not verify against test key (EFI_SECURITY_VIOLATION)"},
     "signature does not verify"},
    {"signed_one_byte_changed",
     [] {
       auto c = CapsuleBuilder().SignWith(TestKey()).Companion(Companion(), 0x0207).Build();
       c[28 + 300] ^= 1;  // in the head's rest, covered by the signature
       return c;
     },
     &TestKey(), kExitUnverified, {}, "signature does not verify"},
    {"unsigned_with_key", [] { return CapsuleBuilder().Companion(Companion(), 0x0207).Build(); }, &TestKey(),
     kExitUnverified, {"signed head         none"}, "no signed head"},
    {"unknown_type_between_known",
     [] {
       // The middle sub-image takes 32 + 3 = 35 bytes, so the third starts at the odd offset 0xB7,
       // without alignment. Its header says 0x0208 while the image says 0x0207, which brings a
       // note but no error.
       return CapsuleBuilder()
           .Companion(Companion(), 0x0207)
           .Add(Sub(kOtherType, {1, 2, 3}))
           .Companion(Companion(), 0x0208)
           .Build();
     },
     nullptr, kExitOk,
     {"sub-image 2         unknown type (the driver skips it), at payload offset 0x94",
      "  TypeGuid          12345678-1111-2222-0303-030303030303", "sub-image 3         companion",
      "  note              the sub-image header says version 0x00000208"},
     ""},
    {"too_short", [] { return std::vector<uint8_t>(27, 0); }, nullptr, kExitMalformed, {},
     "shorter than a capsule header"},
    {"header_size_below_28", [] { return CapsuleBuilder().HeaderSize(27).Companion(Companion(), 1).Build(); }, nullptr,
     kExitMalformed, {}, "HeaderSize 27 is smaller than the 28-byte capsule header"},
    {"image_size_below_header", [] { return CapsuleBuilder().CapsuleImageSize(20).Companion(Companion(), 1).Build(); },
     nullptr, kExitMalformed, {}, "CapsuleImageSize 20 is smaller than HeaderSize 28"},
    {"truncated_file",
     [] {
       auto c = CapsuleBuilder().Companion(Companion(), 1).Build();
       // One byte less is the smallest cut: CapsuleImageSize now claims one more than the file
       // has.
       c.resize(c.size() - 1);
       return c;
     },
     nullptr, kExitMalformed, {}, "runs past the end of the file"},
    {"empty_payload", [] { return CapsuleBuilder().Build(); }, nullptr, kExitMalformed, {}, "the payload is empty"},
    {"sub_image_size_0", [] { return CapsuleBuilder().Add(Sub(kOtherType, {1}, 0)).Build(); }, nullptr, kExitMalformed,
     {}, "sub-image 1 at payload offset 0x0: ImageSize 0 is smaller than its HeaderSize 32"},
    {"sub_header_below_32",
     [] { return CapsuleBuilder().Companion(Companion(), 1).Add(Sub(kOtherType, {1}, {}, 31)).Build(); }, nullptr,
     kExitMalformed, {"sub-image 1         companion"}, "sub-image 2 at payload offset 0x94: HeaderSize 31"},
    {"sub_image_past_payload", [] { return CapsuleBuilder().Add(Sub(kOtherType, {1, 2}, 35)).Build(); }, nullptr,
     kExitMalformed, {}, "ImageSize 35 runs past the payload (34 bytes left)"},
    {"stray_bytes_after_last", [] { return CapsuleBuilder().Companion(Companion(), 1).Raw({1, 2, 3}).Build(); },
     nullptr, kExitMalformed, {"sub-image 2         3 stray bytes"}, "only 3 bytes left"},
    {"camera_body_not_camera", [] { return CapsuleBuilder().Camera(std::vector<uint8_t>(300, 0x00)).Build(); },
     nullptr, kExitMalformed, {"  camera image      not a camera image (family 'o')"}, "not a camera image"},
    {"camera_bank_header_3_records", [] { return CapsuleBuilder().Camera(Kind3Image(3)).Build(); }, nullptr,
     kExitMalformed, {}, "bank header counts 3 records; 100 bytes hold 2"},
    {"companion_damaged",
     [] {
       auto img = Companion();
       // Byte 40 is payload byte 24, behind the 16-byte header. The type is still recognized, so
       // the verdict is damaged and not a foreign image.
       img[40] ^= 1;
       return CapsuleBuilder().Companion(img, 0x0207).Build();
     },
     nullptr, kExitMalformed, {"  check             companion image is damaged"}, "companion image is damaged"},
    {"bytes_after_capsule",
     [] {
       auto c = CapsuleBuilder().Companion(Companion(), 0x207).Build();
       // The header's size stays as it was, so the added byte lies outside the capsule and is
       // noted without spoiling the result.
       c.push_back(0);
       return c;
     },
     nullptr, kExitOk, {"note                1 bytes after the capsule are not part of it"}, ""},
    {"bare_camera_image", [] { return Kind3Image(); }, nullptr, kExitOk,
     {"input               camera image, 65536 bytes", "camera image        family 'n', kind 3",
      "  bank 0            version 0x00000100, address 0x00010000, flags 0x000000FF",
      "  0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
     ""},
};

class InspectTest : public ::testing::TestWithParam<Case> {};

TEST_P(InspectTest, ExitCodeAndLines) {
  const Case &c = GetParam();
  std::vector<uint8_t> bytes = c.make();
  // The kind stays Auto, so each row also tests that its input is recognized for what it is.
  InspectOptions options;
  if (c.key != nullptr) {
    options.keyData = c.key->KeyData();
    options.keyName = "test key";
  }
  std::ostringstream out;
  InspectResult r = Inspect(bytes.data(), bytes.size(), options, out);
  EXPECT_EQ(r.exitCode, c.exitCode) << out.str();
  // Looks for substrings, so a listed line may be just the start of a printed one, but its column
  // spacing must match exactly.
  for (const std::string &line : c.lines) EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
  if (c.message.empty()) {
    EXPECT_EQ(r.message, "");
  } else {
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    // The message must stay on one line, also when it quotes sizes or names.
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
  }
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, InspectTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

// Forces each kind onto the other sort of input, where detection would have chosen differently.
// Both must come out as malformed, not as a crash.
TEST(Inspect, ForcedKindsAndEmptyInput) {
  std::vector<uint8_t> image = Kind3Image();
  InspectOptions asCapsule;
  asCapsule.kind = InputKind::Capsule;
  std::ostringstream out;
  // Read as a capsule header, bank 0's address bytes 00 01 00 00 at offset 16 become a HeaderSize
  // of 256.
  EXPECT_EQ(Inspect(image.data(), image.size(), asCapsule, out).exitCode, kExitMalformed);

  InspectOptions asCamera;
  asCamera.kind = InputKind::Camera;
  std::vector<uint8_t> capsule = CapsuleBuilder().Companion(Companion(), 1).Build();
  EXPECT_EQ(Inspect(capsule.data(), capsule.size(), asCamera, out).exitCode, kExitMalformed);
  // With size 0, the length checks for a capsule header return before any byte is read, so the
  // null pointer is not followed there.
  EXPECT_EQ(Inspect(nullptr, 0, {}, out).exitCode, kExitMalformed);
}

}  // namespace
}  // namespace capsule_tool
