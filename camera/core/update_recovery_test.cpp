// An update that was cut short leaves the camera in its boot loader, which enumerates
// under an update-mode identity instead of the one the image names: the next update
// finds it there and completes, and the boots in between report it as running no
// firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/core/testing/laptop_camera.h"
#include "camera/core/testing/recovery_sweep.h"
#include "camera/flash/testing/update_images.h"

namespace camera {
namespace {

using testing::Bytes;
using testing::CapsuleBuilder;
using testing::LaptopBoot;
using testing::LaptopCamera;

constexpr testing::Identity kOld = {0x1BCF, 0x2B8A, 0x0101}, kNew = {0x1BCF, 0x2B8A, 0x0215};

Bytes Capsule(const Bytes &body) { return CapsuleBuilder().SignWith(testing::TestSigningKey()).Camera(body).Build(); }

struct LoaderCase {
  const char *name;
  LaptopCamera camera;
  Bytes flash;  // leaves the controller in its loader
  uint16_t loaderProduct;
  Bytes body;
};

std::vector<LoaderCase> LoaderCases() {
  std::vector<LoaderCase> cases;
  {
    // Two banks, the configuration sector erased (as a cut-short update leaves it).
    LaptopCamera c = testing::MakeLaptopCamera('n', kOld.vid, kOld.pid, kOld.version);
    c.Registers = {{0x20D9, 0x80}, {0x20DD, 0x03}};
    Bytes flash = testing::TwoBankFlash(64 * 1024);
    std::fill(flash.begin() + 0x7000, flash.begin() + 0x8000, 0xFF);
    cases.push_back({"two_bank", c, flash, 0x0B12, testing::TwoBankImage(0x2000, kNew)});
  }
  {
    // Staged: a header that names no bank, active or previous.
    LaptopCamera c = testing::MakeLaptopCamera('p', kOld.vid, kOld.pid, kOld.version);
    Bytes flash = testing::StagedFlash(64 * 1024, testing::BankImage(0x2000, kOld, 3), 3, 0xFF);
    cases.push_back({"staged", c, flash, 0x0B19, testing::IntakeStagedImage(testing::BankImage(0x2000, kNew, 5))});
  }
  return cases;
}

class CameraInItsLoader : public ::testing::TestWithParam<int> {};

TEST_P(CameraInItsLoader, TheNextUpdateFindsItAndCompletes) {
  const LoaderCase c = LoaderCases()[GetParam()];
  auto nv = std::make_shared<sim::NvStore>();
  std::shared_ptr<sim::NvStore> kept;
  Bytes flash;
  {
    // First boot: the scan finds the controller under its update-mode identity and
    // reports it as running no firmware.
    LaptopBoot boot(c.camera, nullptr, c.flash);
    ASSERT_EQ(boot.Camera().Identity.VendorId, 0x1BCF);
    ASSERT_EQ(boot.Camera().Identity.ProductId, c.loaderProduct);
    const auto &s = boot.Service();
    ASSERT_EQ(s.RegistrationCount, 1u);
    EXPECT_EQ(s.Registrations[0].Version, 0u);
    EXPECT_EQ(boot.Laptop().CameraRecord(), std::optional<uint32_t>(0u));
    kept = boot.Nv();
    flash = boot.Flash();
  }
  {
    // Next boot: no version on record, so the scan runs again; then the update.
    LaptopBoot boot(c.camera, kept, flash);
    ASSERT_EQ(boot.Service().RegistrationCount, 1u);
    EXPECT_EQ(boot.Service().Registrations[0].Version, 0u);
    EXPECT_EQ(boot.Deliver(Capsule(c.body)), EFI_SUCCESS);
    const auto &s = boot.Service();
    ASSERT_EQ(s.AttemptCount, 2u);
    EXPECT_EQ(s.Attempts[0].Status, 1u);
    EXPECT_EQ(s.Attempts[0].InstalledVersion, 0u);
    EXPECT_EQ(s.Attempts[1].Status, 0u);
    EXPECT_EQ(s.Attempts[1].InstalledVersion, kNew.version);
    EXPECT_EQ(boot.PowerCycleIdentity().BcdDevice, kNew.version);
    EXPECT_EQ(boot.PowerCycleIdentity().ProductId, kNew.pid);
    kept = boot.Nv();
    flash = boot.Flash();
  }
  LaptopBoot boot(c.camera, kept, flash);
  EXPECT_EQ(boot.Camera().Identity.BcdDevice, kNew.version);
  ASSERT_EQ(boot.Service().RegistrationCount, 1u);
  EXPECT_EQ(boot.Service().Registrations[0].Version, kNew.version);
}

INSTANTIATE_TEST_SUITE_P(Routes, CameraInItsLoader, ::testing::Range(0, 2),
                         [](const auto &info) { return std::string(LoaderCases()[info.param].name); });

}  // namespace
}  // namespace camera

namespace camera {
namespace {

// Stride 1 (every position) with CAMERA_RECOVERY_SWEEP=full; otherwise every eighth
// position, the first and the last, which keeps the test command within its budget.
uint32_t SweepStride() {
  const char *mode = std::getenv("CAMERA_RECOVERY_SWEEP");
  return mode != nullptr && std::string(mode) == "full" ? 1 : 8;
}

// Built once per process: the test names are made at every start of the binary, which
// CTest runs once per test.
const std::vector<testing::SweepShape> &Shapes() {
  static const std::vector<testing::SweepShape> shapes = testing::SweepShapes();
  return shapes;
}

class RecoverySweep : public ::testing::TestWithParam<size_t> {};

TEST_P(RecoverySweep, EveryFaultEndsReportedOrRunningAndALaterUpdateCompletes) {
  const testing::SweepShape &shape = Shapes()[GetParam()];
  const testing::SweepTally tally = testing::RunSweep(shape, SweepStride());
  std::printf("[recovery sweep] %s\n", testing::FormatTally(shape.Name, tally).c_str());
  EXPECT_GT(tally.Runs, 0u);
  EXPECT_EQ(tally.FalseSuccesses, 0u);
  EXPECT_EQ(tally.Stuck, 0u);
  for (size_t i = 0; i < tally.Problems.size() && i < 20; ++i) ADD_FAILURE() << tally.Problems[i];
}

INSTANTIATE_TEST_SUITE_P(Shapes, RecoverySweep, ::testing::Range<size_t>(0, Shapes().size()),
                         [](const auto &info) { return Shapes()[info.param].Name; });

}  // namespace
}  // namespace camera
