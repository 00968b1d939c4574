// A fresh simulated laptop for each update-intake test: what PrepareUpdateIntake gives,
// the built-in camera at release 0x0105, the driver loaded and the update service bound,
// with the test signing key in the volume. Tests hand it capsules through the service.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/camera/camera_model.h"
#include "sim/board/laptop.h"
#include "sim/crypto/crypto_service.h"

namespace camera::testing {

// A one-part family-'k' camera image carrying the given identity ("CY" at 0x100, "VEKO"
// at 0x2000, identity at 0x2088).
std::vector<uint8_t> IntakeCameraImage(uint16_t VendorId, uint16_t ProductId, uint16_t Version);

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Hands Image to the driver through the update service; the bytes stay alive (and
  // patched as the driver left them) in `delivered` until the next delivery.
  EFI_STATUS Deliver(std::vector<uint8_t> Image);
  // IntakeCameraImage with the built-in camera's identity.
  std::vector<uint8_t> CameraVidPidImage(uint16_t Version) const;

  sim::board::Laptop laptop;
  sim::CryptoService *crypto = nullptr;
  platform::CameraModel *camera = nullptr;
  std::vector<uint8_t> delivered;
};

}  // namespace camera::testing
