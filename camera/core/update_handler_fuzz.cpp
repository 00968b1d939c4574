// Random capsules through the camera driver's update handler on the simulated laptop:
// random sizes and GUIDs, with and without a signed head (checked against a key in the
// volume). The service hands over a capsule of CapsuleImageSize bytes, so the input is
// cut or padded to what that field claims (bounded), into a buffer of exactly that size.
// One laptop serves every input and is put back after each (camera_testing's fixture,
// whose tests show a reused laptop answers as a fresh one). A 64 KiB bound on the capsule
// leaves room for camera images and a signed head; more zero fill only walks further.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "camera/core/testing/update_handler_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using camera::testing::UpdateHandlerFixture;
  constexpr size_t kMaxCapsule = 0x10000;
  std::vector<uint8_t> capsule = camera::testing::ShapeFuzzCapsule(Data, Size, kMaxCapsule);
  if (capsule.empty()) return 0;
  // A key in the volume, so a signed head goes through key extraction and the check.
  static const std::optional<sim::RsaKey> key = sim::RsaKey::Generate(2048);
  if (!key) __builtin_trap();
  static UpdateHandlerFixture &fixture = *new UpdateHandlerFixture(*key);
  fixture.Deliver(capsule.data());
  if (!fixture.LastFaults().empty()) __builtin_trap();
  return 0;
}
