/*
 * Builds a simulated laptop whose camera runs from a given flash, and the signed images to update
 * it with. LaptopBoot's constructor installs the laptop's services and plugs in the devices before
 * it loads the driver and the update service. Deliver notes the attempt count before it hands an
 * image over, and ReportedSuccess looks at the records from that count on.
 */
#include "camera/core/testing/laptop_camera.h"

#include <cstring>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/crypto/testing/signature_area.h"
#include "camera/flash/testing/update_images.h"

namespace camera::testing {

namespace {

// The key is loaded on the first call and kept for later ones; if that load fails, the returned
// area is empty.
std::vector<uint8_t> SignatureArea(const std::array<uint8_t, 32> &digest) {
  static camsign::RsaKey key;
  static bool loaded = [] {
    std::string error;
    return camsign::LoadRsaKey(camsign::TestKeyPath(256), &key, &error);
  }();
  std::vector<uint8_t> area;
  std::string error;
  if (loaded) camsign::MakeSignatureArea(key, digest, &area, &error);
  return area;
}

}  // namespace

std::vector<uint8_t> IntakeStagedImage(std::vector<uint8_t> Bank) {
  // Bank must hold at least 0x1004 bytes, and the marker has to be in it before StagedImage builds
  // the image from it.
  std::memcpy(&Bank[0x1000], "VEKO", 4);
  std::vector<uint8_t> image = StagedImage(Bank, SignatureArea);
  image[0x100] = 0x95;
  image[0x101] = 0x27;
  return image;
}

LaptopCamera MakeLaptopCamera(char Kind, uint16_t VendorId, uint16_t ProductId, uint16_t Release) {
  LaptopCamera c;
  platform::DefaultCameraConfig(&c.Config);
  c.Config.Kind = Kind;
  c.Config.Identity = {VendorId, ProductId, Release};
  c.Config.RestartDelayMicroseconds = 300000;
  c.Config.SpiBusyMicroseconds = 1000;
  c.Firmware.HandshakeMicroseconds = 30000;
  c.Firmware.CheckBank = BankMatchesDigest;
  return c;
}

LaptopBoot::LaptopBoot(const LaptopCamera &Camera, std::shared_ptr<sim::NvStore> Nv,
                       const std::vector<uint8_t> &Flash) {
  // Read before Nv is moved from: the move leaves it null, and a later boot would then pass for a
  // first one.
  const bool firstBoot = Nv == nullptr;
  laptop_ = std::make_unique<sim::board::Laptop>(std::move(Nv));
  laptop_->InstallHiiDatabase();
  laptop_->InstallCryptoService();
  laptop_->AddSigningKey(TestSigningKey());
  laptop_->InstallPcd();
  laptop_->SetFwUpdateCmdSts({1, 0, 0, 0});
  if (firstBoot) laptop_->SetCameraEnabled(true);
  laptop_->usb().AddKeyboard(1);
  camera_ = &laptop_->AddCameraWithFirmware(Camera.Config, Flash, Camera.FlashSize, Camera.Firmware, Camera.Registers);
  laptop_->usb().AddStorage(2);
  laptop_->LoadDriver();
  laptop_->InstallUpdateService();
  laptop_->InstallScanTrigger();
}

LaptopBoot::~LaptopBoot() = default;

EFI_STATUS LaptopBoot::Deliver(const std::vector<uint8_t> &Capsule) {
  std::vector<uint8_t> image = Capsule;
  attemptsBefore_ = Service().AttemptCount;
  return platform::DeliverUpdateImage(&CameraFwClassGuid, image.data());
}

bool LaptopBoot::ReportedSuccess(uint32_t Version) const {
  const platform::FwUpdateService &s = laptop_->service();
  // The second bound keeps the index inside Attempts when more attempts were counted than it has
  // room for.
  for (size_t i = attemptsBefore_; i < s.AttemptCount && i < s.kMaxAttempts; ++i)
    if (s.Attempts[i].Status == 0 && s.Attempts[i].InstalledVersion == Version) return true;
  return false;
}

platform::CameraIdentity LaptopBoot::PowerCycleIdentity() {
  platform::CameraIdentity id = Camera().Config.Identity;
  Firmware().BootIdentity(&id);
  return id;
}

}  // namespace camera::testing
