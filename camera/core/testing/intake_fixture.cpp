#include "camera/core/testing/intake_fixture.h"

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/core/testing/update_handler_fixture.h"
#include "camera/flash/testing/image_builder.h"
#include "platform/fw_update_service/fw_update_service.h"

namespace camera::testing {

std::vector<uint8_t> IntakeCameraImage(uint16_t VendorId, uint16_t ProductId, uint16_t Version) {
  return ImageBuilder(0x4000).Text(0x100, "CY").Text(0x2000, "VEKO").Identity(0x2088, VendorId, ProductId, Version).Take();
}

void IntakeTest::SetUp() {
  ASSERT_EQ(PrepareUpdateIntake(laptop, TestSigningKey()), EFI_SUCCESS);
  crypto = sim::CryptoService::Current();
  camera = &laptop.AddBuiltInCamera(0x0105);
  ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
  laptop.InstallUpdateService();
}

EFI_STATUS IntakeTest::Deliver(std::vector<uint8_t> Image) {
  delivered = std::move(Image);
  return platform::DeliverUpdateImage(&CameraFwClassGuid, delivered.data());
}

std::vector<uint8_t> IntakeTest::CameraVidPidImage(uint16_t Version) const {
  return IntakeCameraImage(camera->Identity.VendorId, camera->Identity.ProductId, Version);
}

}  // namespace camera::testing
