// The capsule tool's inspector on arbitrary bytes: read raw (as a capsule with a key, so a
// detected head goes through verification; as a camera image; by auto-detection), and
// framed as a well-formed capsule whose sub-images, sizes and signature come from the
// input, so that the deeper layers are reached too.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "sim/crypto/rsa_keys.h"
#include "tools/capsule/examine.h"
#include "uefi/platform/companion_updater.h"

namespace {

const sim::RsaKey &Key() {
  static const sim::RsaKey key = *sim::RsaKey::Generate(2048);
  return key;
}

void Check(const uint8_t *data, size_t size, capsule_tool::InputKind kind, bool withKey) {
  static const std::vector<uint8_t> keyData = Key().KeyData();
  capsule_tool::InspectOptions options;
  options.kind = kind;
  if (withKey) {
    options.keyData = keyData;
    options.keyName = "fuzz key";
  }
  std::ostringstream out;
  capsule_tool::InspectResult r = capsule_tool::Inspect(data, size, options, out);
  if ((r.exitCode == capsule_tool::kExitOk) != r.message.empty()) __builtin_trap();
}

// Byte 0: bit 0 signs with the key, bit 1 puts a head with input bytes as signature, bit
// 2 overrides the ImageSize of the last sub-image with bytes 1..2. Then sub-images: a type
// byte (0 camera, 1 companion, else another GUID), a 16-bit body length, the body.
std::vector<uint8_t> Framed(const uint8_t *data, size_t size) {
  camera::testing::CapsuleBuilder builder;
  uint8_t flags = data[0];
  size_t at = 3;
  if (flags & 1) builder.SignWith(Key());
  else if (flags & 2) builder.HeadWithSignature(std::vector<uint8_t>(data, data + (size < 256 ? size : 256)));
  std::vector<camera::testing::SubImage> subs;
  while (at + 3 <= size && subs.size() < 8) {
    camera::testing::SubImage sub;
    uint8_t type = data[at];
    sub.TypeGuid = type == 0 ? camera::CameraImageTypeGuid
                   : type == 1 ? CompanionImageTypeGuid
                               : EFI_GUID{type, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    size_t length = data[at + 1] | (size_t(data[at + 2]) << 8);
    at += 3;
    if (length > size - at) length = size - at;
    sub.Body.assign(data + at, data + at + length);
    sub.Version = uint32_t(length);
    at += length;
    subs.push_back(std::move(sub));
  }
  if ((flags & 4) && !subs.empty()) subs.back().ImageSize = uint32_t(data[1] | (data[2] << 8));
  for (auto &sub : subs) builder.Add(std::move(sub));
  return builder.Build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Check(data, size, capsule_tool::InputKind::Capsule, true);
  Check(data, size, capsule_tool::InputKind::Camera, false);
  Check(data, size, capsule_tool::InputKind::Auto, false);
  if (size >= 3) {
    std::vector<uint8_t> framed = Framed(data, size);
    Check(framed.data(), framed.size(), capsule_tool::InputKind::Auto, true);
  }
  return 0;
}
