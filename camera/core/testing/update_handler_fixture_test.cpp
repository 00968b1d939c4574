// The update-handler fuzz target reuses one laptop for every input. These tests show that
// this changes nothing a capsule can meet: each capsule of a table and of the target's kept
// corpus, handed in turn to one fixture (twice over), has the outcome it has on a fixture
// built for it alone, and after every delivery the laptop is back as it was built.
#include "camera/core/testing/update_handler_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/core/testing/capsule_builder.h"
#include "camera/flash/testing/update_images.h"
#include "uefi/platform/fw_update_service.h"

namespace camera::testing {
namespace {

const sim::RsaKey &SigningKey() { return TestSigningKey(); }

// A one-part family-'k' image carrying the identity, as the plain route writes it.
std::vector<uint8_t> CameraImage(uint16_t vid, uint16_t pid, uint16_t version) {
  return PlainImage(0x4000, {vid, pid, version});
}

struct Case {
  std::string name;
  std::vector<uint8_t> capsule;
};

// The fixture's camera: the model's default identity at the fixture's release.
constexpr uint16_t kVid = 0x1BCF, kPid = 0x2B8A;

std::vector<Case> Capsules() {
  SubImage other;
  other.TypeGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  other.Body = {1, 2, 3};
  std::vector<Case> cases = {
      {"header only", CapsuleBuilder().Build()},
      {"claims less than its header", CapsuleBuilder().CapsuleImageSize(20).Build()},
      {"camera image of the running release", CapsuleBuilder().Camera(CameraImage(kVid, kPid, 0x0105)).Build()},
      {"camera image of a newer release", CapsuleBuilder().Camera(CameraImage(kVid, kPid, 0x0107)).Build()},
      {"camera image for another device", CapsuleBuilder().Camera(CameraImage(0x0BDA, 0x1234, 0x0200)).Build()},
      {"companion image", CapsuleBuilder().Companion(CompanionImage(0x0207), 0x0207).Build()},
      {"signed newer camera image",
       CapsuleBuilder().SignWith(SigningKey()).Camera(CameraImage(kVid, kPid, 0x0108)).Build()},
      {"forged signature", CapsuleBuilder().HeadWithSignature({1, 2, 3}).Camera(CameraImage(kVid, kPid, 0x0108)).Build()},
      {"unknown sub-image, then the running release",
       CapsuleBuilder().Add(other).Camera(CameraImage(kVid, kPid, 0x0105)).Build()},
      {"walk cut short", CapsuleBuilder().Camera(CameraImage(kVid, kPid, 0x0105)).Raw({0x12, 0x34}).Build()},
  };
  // The target's corpus as the target reads it.
  std::vector<std::filesystem::path> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(PROJECT_SOURCE_DIR "/camera/core/fuzz_seeds/update_handler_fuzz"))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  for (const auto &path : seeds) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> capsule = ShapeFuzzCapsule(bytes.data(), bytes.size(), 0x10000);
    if (!capsule.empty()) cases.push_back({"seed " + path.filename().string(), std::move(capsule)});
  }
  return cases;
}

DeliveryOutcome DeliverCopy(UpdateHandlerFixture &fixture, const std::vector<uint8_t> &capsule) {
  std::vector<uint8_t> bytes = capsule;  // the handler may write into what it is handed
  DeliveryOutcome outcome;
  fixture.Deliver(bytes.data(), &outcome);
  return outcome;
}

TEST(UpdateHandlerFixture, ReusedLaptopAnswersEveryCapsuleAsAFreshOne) {
  const std::vector<Case> cases = Capsules();
  ASSERT_GT(cases.size(), 10u) << "the kept corpus is missing";
  std::vector<DeliveryOutcome> reused;
  size_t rebuilds = 0;
  {
    UpdateHandlerFixture fixture(SigningKey());
    for (int pass = 0; pass < 2; ++pass)
      for (const Case &c : cases) reused.push_back(DeliverCopy(fixture, c.capsule));
    rebuilds = fixture.Rebuilds();
  }
  size_t updated = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    UpdateHandlerFixture fresh(SigningKey());
    const DeliveryOutcome alone = DeliverCopy(fresh, cases[i].capsule);
    EXPECT_EQ(reused[i].Status, alone.Status) << cases[i].name;
    EXPECT_EQ(reused[i].Record, alone.Record) << cases[i].name << ", first pass";
    EXPECT_EQ(reused[cases.size() + i].Record, alone.Record) << cases[i].name << ", second pass";
    if (alone.Record.find(" status=0 ") != std::string::npos) ++updated;  // FW_UPDATE_ATTEMPT_SUCCEEDED
  }
  // The table reaches both ways of putting the laptop back, and real updates.
  EXPECT_GT(rebuilds, 0u);
  EXPECT_LT(rebuilds, reused.size() / 2);
  EXPECT_GE(updated, 2u);
}

TEST(UpdateHandlerFixture, LaptopIsBackAsBuiltAfterEveryCapsule) {
  UpdateHandlerFixture fixture(SigningKey());
  const std::string built = fixture.DescribeLaptop();
  for (const Case &c : Capsules()) {
    DeliverCopy(fixture, c.capsule);
    EXPECT_EQ(fixture.DescribeLaptop(), built) << c.name << " (rebuilt: " << fixture.LastRebuildReason() << ")";
  }
}

TEST(UpdateHandlerFixture, UpdateIsSeenInTheOutcomeThenUndone) {
  UpdateHandlerFixture fixture(SigningKey());
  const std::string built = fixture.DescribeLaptop();
  const DeliveryOutcome update =
      DeliverCopy(fixture, CapsuleBuilder().Camera(CameraImage(kVid, kPid, 0x0107)).Build());
  EXPECT_EQ(update.Status, EFI_SUCCESS);
  EXPECT_NE(update.Record.find("attempt version=0x107 status=0 installed=0x107"), std::string::npos) << update.Record;
  // The record the driver rewrote ({1, 0x0107} in 12 bytes) shows in the outcome...
  EXPECT_NE(update.Record.find("data=010000000000000007010000"), std::string::npos) << update.Record;
  // ...and not in the laptop the next capsule meets.
  EXPECT_EQ(fixture.DescribeLaptop(), built);
  EXPECT_EQ(fixture.Rebuilds(), 1u);
  EXPECT_EQ(fixture.LastRebuildReason(), "a variable changed");
}

TEST(ShapeFuzzCapsule, CutsOrPadsToTheClaimWithinTheBound) {
  struct Row {
    const char *name;
    uint32_t claimed;
    size_t inputSize;
    size_t expectSize;
    uint32_t expectField;
  } rows[] = {
      {"claim inside the input", 40, 64, 40, 40},
      {"claim beyond the input is zero-padded", 100, 64, 100, 100},
      {"claim beyond the bound is cut to it", 0x20000, 64, 0x1000, 0x1000},
      {"claim below the header keeps the field", 20, 64, 28, 20},
  };
  for (const Row &r : rows) {
    std::vector<uint8_t> input(r.inputSize, 0xA5);
    std::memcpy(&input[24], &r.claimed, 4);
    std::vector<uint8_t> shaped = ShapeFuzzCapsule(input.data(), input.size(), 0x1000);
    ASSERT_EQ(shaped.size(), r.expectSize) << r.name;
    uint32_t field;
    std::memcpy(&field, &shaped[24], 4);
    EXPECT_EQ(field, r.expectField) << r.name;
    for (size_t i = r.inputSize; i < shaped.size(); ++i) ASSERT_EQ(shaped[i], 0) << r.name << " at " << i;
  }
  EXPECT_TRUE(ShapeFuzzCapsule(std::vector<uint8_t>(27).data(), 27, 0x1000).empty());
}

}  // namespace
}  // namespace camera::testing
