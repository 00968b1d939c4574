// Random capsules through the camera driver's update handler on the simulated laptop:
// random sizes and GUIDs, with and without a signed head (checked against a key in the
// volume). The service hands over a capsule of CapsuleImageSize bytes, so the input is
// cut or padded to what that field claims (bounded), into a buffer of exactly that size.
// The fixture is kept small, since it is built afresh for every input: a 64 KiB bound on
// the capsule (room for camera images and a signed head; more zero fill only walks
// further) and a camera whose flash holds that much.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "camera/core/guids.h"
#include "sim/board/laptop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 28) return 0;
  std::vector<uint8_t> capsule(Data, Data + Size);
  // Known sub-image GUIDs are planted where the first byte says, so the walk and the
  // head detection see them often.
  static const EFI_GUID kTypes[] = {camera::CameraImageTypeGuid, camera::CompanionImageTypeGuid};
  for (size_t i = 28; i + 17 <= capsule.size(); i += 97)
    if (capsule[i] & 1) std::memcpy(&capsule[i + 1], &kTypes[(capsule[i] >> 1) & 1], 16);
  uint32_t claimed;
  std::memcpy(&claimed, &capsule[24], 4);
  // Claims below the header stay as they are (the handler must refuse them); larger ones
  // are bounded, and the buffer is exactly what the field then says.
  constexpr size_t kMaxCapsule = 0x10000;
  size_t length = claimed < 28 ? 28 : (claimed > kMaxCapsule ? kMaxCapsule : claimed);
  capsule.resize(length, 0);
  if (claimed >= 28) {
    uint32_t field = (uint32_t)length;
    std::memcpy(&capsule[24], &field, 4);
  }

  sim::board::Laptop laptop;
  laptop.platform().SetQuietFaults(true);
  laptop.InstallHiiDatabase();
  laptop.InstallCryptoService();
  // A key in the volume, so a signed head goes through key extraction and the check.
  static const std::optional<sim::RsaKey> key = sim::RsaKey::Generate(2048);
  if (key) laptop.AddSigningKey(*key);
  laptop.AddCompanionUpdater(0x0100);
  laptop.InstallPcd();
  laptop.SetCameraEnabled(true);
  laptop.SetCameraRecord(0x0105);
  laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  platform::CameraModelConfig camera;
  platform::DefaultCameraConfig(&camera);
  camera.Identity.BcdDevice = 0x0105;
  camera.Kind = 'k';  // as AddBuiltInCamera
  laptop.usb().AddCamera(camera, kMaxCapsule);
  laptop.LoadDriver();
  laptop.InstallUpdateService();
  platform::DeliverUpdateImage(&camera::CameraFwClassGuid, capsule.data());
  if (!laptop.platform().Faults().empty()) __builtin_trap();
  return 0;
}
