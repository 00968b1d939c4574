// The signed-head policy of the image build (CAMERA_REQUIRE_SIGNED_HEAD) on the simulated
// laptop. This file runs twice: in camera_tests against the default setting, and in
// camera_head_required_tests against the update handler built requiring the head.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/core/testing/intake_fixture.h"
#include "camera/core/update_handler.h"
#include "platform/companion_updater/companion_updater.h"
#include "sim/board/laptop.h"

namespace camera {
namespace {

using testing::CapsuleBuilder;

using testing::CompanionImage;
const sim::RsaKey &SigningKey() { return testing::TestSigningKey(); }

class SignedHeadPolicy : public testing::IntakeTest {
 protected:
  // A camera image of a newer release for the built-in camera and a companion image.
  CapsuleBuilder Both() {
    CapsuleBuilder b;
    b.Camera(CameraVidPidImage(0x0107)).Companion(CompanionImage(0x0207), 0x0207);
    return b;
  }
};

TEST_F(SignedHeadPolicy, AnUnsignedPayloadIsTakenOnlyWhereNoHeadIsRequired) {
  ASSERT_EQ(Deliver(Both().Build()), EFI_SUCCESS);
  const platform::FwUpdateService &service = laptop.service();
  if (CameraRequireSignedHead) {
    // Refused before any device is touched and before anything reaches the service.
    EXPECT_EQ(service.AttemptCount, 0u);
    EXPECT_EQ(service.ProgressCount, 0u);
    EXPECT_EQ(camera->Flash.EraseCount + camera->Flash.ProgramCount, 0u);
    EXPECT_EQ(platform::CompanionUpdater().Handle, nullptr) << "the companion updater is not even loaded";
  } else {
    EXPECT_GE(service.AttemptCount, 3u) << "camera and companion attempts recorded";
    EXPECT_GT(camera->Flash.ProgramCount, 0u);
    EXPECT_EQ(platform::CompanionUpdater().Descriptor.Version, 0x0207u);
  }
  EXPECT_EQ(crypto->VerifyCalls().size(), 0u) << "no head, no check";
}

TEST_F(SignedHeadPolicy, ASignedPayloadIsCheckedAndTakenInEitherSetting) {
  ASSERT_EQ(Deliver(Both().SignWith(SigningKey()).Build()), EFI_SUCCESS);
  EXPECT_EQ(crypto->VerifyCalls().size(), 1u);
  EXPECT_GE(laptop.service().AttemptCount, 3u);
  EXPECT_GT(camera->Flash.ProgramCount, 0u);
  EXPECT_EQ(platform::CompanionUpdater().Descriptor.Version, 0x0207u);
}

}  // namespace
}  // namespace camera
