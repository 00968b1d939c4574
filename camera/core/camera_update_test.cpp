// The camera update from boot to new flash on the simulated laptop: a first boot finds
// the camera and records its release, a second registers it from the record, the service
// hands over a signed update image, and the next boot's camera runs the new firmware and
// is registered under it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/core/testing/laptop_camera.h"
#include "camera/flash/testing/update_images.h"

namespace camera {
namespace {

using testing::CapsuleBuilder;

struct Route {
  const char *Name;
  char Kind;
  testing::Identity Old, New;
  uint32_t FlashSize;
  std::function<std::vector<uint8_t>()> OldFlash;
  std::function<std::vector<uint8_t>()> NewImage;
};

class CameraUpdateEndToEnd : public ::testing::TestWithParam<Route> {
 protected:
  // One boot of the laptop with the camera's flash as the previous boot left it.
  struct BootResult {
    std::shared_ptr<sim::NvStore> nv;
    std::vector<uint8_t> flash;
    uint16_t reportedRelease;
    std::vector<platform::FwRegistration> registrations;
    std::vector<platform::FwAttemptRecord> attempts;
    size_t progress;
    EFI_STATUS handler = EFI_NOT_STARTED;
  };

  BootResult Boot(std::shared_ptr<sim::NvStore> nv, const std::vector<uint8_t> &flash, bool firstBoot,
                  const std::vector<uint8_t> *update) {
    const Route &r = GetParam();
    testing::LaptopCamera camera = testing::MakeLaptopCamera(r.Kind, r.Old.vid, r.Old.pid, r.Old.version);
    camera.FlashSize = r.FlashSize;
    testing::LaptopBoot boot(camera, firstBoot ? nullptr : std::move(nv), flash);

    BootResult result;
    result.reportedRelease = boot.Camera().Identity.BcdDevice;
    if (update) result.handler = boot.Deliver(*update);
    const platform::FwUpdateService &s = boot.Service();
    result.registrations.assign(s.Registrations, s.Registrations + s.RegistrationCount);
    result.attempts.assign(s.Attempts, s.Attempts + s.AttemptCount);
    result.progress = s.ProgressCount;
    result.flash = boot.Flash();
    result.nv = boot.Nv();
    EXPECT_EQ(boot.Laptop().platform().Faults().size(), 0u);
    return result;
  }
};

TEST_P(CameraUpdateEndToEnd, TwoBootsThenASignedUpdateThenTheNewFirmware) {
  const Route &r = GetParam();
  BootResult first = Boot(nullptr, r.OldFlash(), true, nullptr);
  EXPECT_EQ(first.reportedRelease, r.Old.version);
  ASSERT_EQ(first.registrations.size(), 1u);
  EXPECT_EQ(first.registrations[0].Version, r.Old.version);  // found by the scan

  std::vector<uint8_t> update = CapsuleBuilder().SignWith(testing::TestSigningKey()).Camera(r.NewImage()).Build();
  BootResult second = Boot(first.nv, first.flash, false, &update);
  ASSERT_EQ(second.registrations.size(), 1u);
  EXPECT_EQ(second.registrations[0].Version, r.Old.version);  // from the record, no scan
  EXPECT_EQ(second.handler, EFI_SUCCESS);
  ASSERT_EQ(second.attempts.size(), 2u);
  EXPECT_EQ(second.attempts[0].AttemptedVersion, r.New.version);
  EXPECT_EQ(second.attempts[0].Status, 1u);
  EXPECT_EQ(second.attempts[0].InstalledVersion, r.Old.version);
  EXPECT_EQ(second.attempts[1].AttemptedVersion, r.New.version);
  EXPECT_EQ(second.attempts[1].Status, 0u);
  EXPECT_EQ(second.attempts[1].InstalledVersion, r.New.version);
  EXPECT_GT(second.progress, 0u);

  BootResult third = Boot(second.nv, second.flash, false, nullptr);
  EXPECT_EQ(third.reportedRelease, r.New.version);
  // The update rewrote the record: this boot registers the camera under the version it
  // now runs, not the one the first scan saw.
  ASSERT_EQ(third.registrations.size(), 1u);
  EXPECT_EQ(third.registrations[0].Version, r.New.version);
}

constexpr testing::Identity kPlainOld = {0x04F2, 0xB6D9, 0x0105}, kPlainNew = {0x04F2, 0xB6D9, 0x0210};
constexpr testing::Identity kStagedOld = {0x1BCF, 0x2B8A, 0x0101}, kStagedNew = {0x1BCF, 0x2B8A, 0x0215};

INSTANTIATE_TEST_SUITE_P(
    Routes, CameraUpdateEndToEnd,
    ::testing::Values(
        Route{"plain_kind_k", 'k', kPlainOld, kPlainNew, 64 * 1024,
              [] { return testing::PlainImage(0x8000, kPlainOld); },
              [] { return testing::PlainImage(0x8000, kPlainNew); }},
        Route{"staged_kind_p", 'p', kStagedOld, kStagedNew, 64 * 1024,
              [] { return testing::StagedFlash(64 * 1024, testing::BankImage(0x2000, kStagedOld, 3), 3, 0); },
              [] { return testing::IntakeStagedImage(testing::BankImage(0x2000, kStagedNew, 5)); }}),
    [](const ::testing::TestParamInfo<Route> &info) { return info.param.Name; });

}  // namespace
}  // namespace camera
