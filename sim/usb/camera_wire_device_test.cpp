/*
 * Sends raw setup packets through CameraWireDevice::Control and compares the answers byte for
 * byte. A Camera fixture joins flash, model and wire device, and WalkConfiguration parses the
 * configuration independently of the code that builds it. The tests cover the descriptors, the
 * standard requests in the order a host configures a device, and class requests that reach the
 * model.
 */
#include "sim/usb/camera_wire_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sim::CameraWireDevice;
using sim::WireAnswer;
using sim::WireSetup;
using Bytes = std::vector<uint8_t>;

// Member order matters: the device refers to the model and the model holds a raw pointer to the
// flash, so destruction in reverse order takes the users down before what they use.
struct Camera {
  std::vector<uint8_t> flash = std::vector<uint8_t>(64 * 1024, 0xFF);
  std::unique_ptr<platform::CameraModel> model = std::make_unique<platform::CameraModel>();
  std::unique_ptr<CameraWireDevice> device;
  explicit Camera(uint8_t unit3 = platform::CamUnitRegisters, uint8_t unit4 = platform::CamUnitAbsent) {
    platform::CameraModelConfig c;
    platform::DefaultCameraConfig(&c);
    c.Unit3 = unit3;
    c.Unit4 = unit4;
    c.FlashStorage = flash.data();
    c.FlashSize = uint32_t(flash.size());
    model->Init(c);
    device = std::make_unique<CameraWireDevice>(*model);
  }
  WireAnswer Ask(WireSetup s, Bytes *in, const Bytes &out = {}) {
    return device->Control(s, out.data(), out.size(), in);
  }
};

// The extension units (id, number of controls) and the output terminal's source, read
// back from the configuration by walking its descriptors.
struct Walk {
  bool lengthsAddUp = false;
  bool videoControlTotalRight = false;
  std::vector<std::pair<int, int>> units;
  int outputSource = -1;
};

// Steps from one descriptor to the next by its length byte. A length below 2 ends the loop, so a
// zero cannot make it spin, and lengthsAddUp then comes out false.
Walk WalkConfiguration(const Bytes &d) {
  Walk w;
  size_t at = 0, vcHeader = 0, vcTotal = 0, vcEnd = 0;
  while (at + 2 <= d.size() && d[at] >= 2) {
    const uint8_t len = d[at], type = d[at + 1], sub = at + 2 < d.size() ? d[at + 2] : 0;
    // The streaming input header has the same type and subtype, so only the first match counts.
    // Zero can stand for "not found" because offset 0 holds the configuration descriptor itself.
    if (type == 0x24 && sub == 0x01 && vcHeader == 0) {
      vcHeader = at;
      vcTotal = d[at + 5] | (d[at + 6] << 8);
    }
    // Offset 20 follows 4 leading bytes and the 16-byte GUID, and holds the number of controls.
    if (type == 0x24 && sub == 0x06) w.units.push_back({d[at + 3], d[at + 20]});
    if (type == 0x24 && sub == 0x03) {
      w.outputSource = d[at + 7];
      vcEnd = at + len;
    }
    at += len;
  }
  // Two separate checks: the walk must land exactly on the end, and the total in bytes 2 and 3
  // must match the size received.
  w.lengthsAddUp = at == d.size() && size_t(d[2] | (d[3] << 8)) == d.size();
  w.videoControlTotalRight = vcHeader != 0 && vcEnd - vcHeader == vcTotal;
  return w;
}

TEST(CameraWireDevice, ConfigurationNamesTheExtensionUnitsTheModelHas) {
  using U = std::vector<std::pair<int, int>>;
  // The source is the last unit present, or camera terminal 1 if there is none. Both slots filled
  // shows that unit 4 comes after unit 3.
  const struct {
    uint8_t unit3, unit4;
    U units;
    int outputSource;
  } cases[] = {
      {platform::CamUnitRegisters, platform::CamUnitAbsent, U{{3, 13}}, 3},
      {platform::CamUnitAbsent, platform::CamUnitRegisters, U{{4, 13}}, 4},
      {platform::CamUnitAbsent, platform::CamUnitAbsent, U{}, 1},
      {platform::CamUnitWrongData, platform::CamUnitRegisters, U{{3, 2}, {4, 13}}, 4},
  };
  for (const auto &c : cases) {
    Camera cam(c.unit3, c.unit4);
    Bytes config;
    // Value 0x0200 is type 2, index 0. The 1024 is more than the descriptor needs, so nothing is
    // cut off before the walk.
    ASSERT_EQ(WireAnswer::Data, cam.Ask({0x80, 6, 0x0200, 0, 1024}, &config));
    Walk w = WalkConfiguration(config);
    EXPECT_TRUE(w.lengthsAddUp);
    EXPECT_TRUE(w.videoControlTotalRight);
    EXPECT_EQ(w.units, c.units) << int(c.unit3) << "/" << int(c.unit4);
    EXPECT_EQ(w.outputSource, c.outputSource);
    EXPECT_EQ(config[9 + 1], 0x0B);   // interface association first
    EXPECT_EQ(config[9 + 8 + 5], 0x0E);  // then the video-control interface
  }
}

TEST(CameraWireDevice, DeviceDescriptorFollowsTheIdentityTheControllerPresents) {
  Camera cam;
  Bytes d;
  // Asks for 8 bytes, as hosts do at first to learn the packet size of endpoint 0, which is the
  // last of them.
  ASSERT_EQ(WireAnswer::Data, cam.Ask({0x80, 6, 0x0100, 0, 8}, &d));
  EXPECT_EQ(d, (Bytes{18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64}));
  cam.model->Identity = {0x1BCF, 0x0B12, 0x0110};  // as after a restart into update mode
  ASSERT_EQ(WireAnswer::Data, cam.Ask({0x80, 6, 0x0100, 0, 18}, &d));
  ASSERT_EQ(d.size(), 18u);
  // Bytes 8 to 13 are vendor, product and release, each low byte first, so 0x1BCF reads CF 1B.
  EXPECT_EQ((Bytes(d.begin() + 8, d.begin() + 14)), (Bytes{0xCF, 0x1B, 0x12, 0x0B, 0x10, 0x01}));
}

TEST(CameraWireDevice, StandardRequestsAnswerAsAUsbDeviceMust) {
  Camera cam;
  Bytes in;
  // The rows run in order on one device and build on each other: interface status stalls until the
  // row that sets configuration 1, and the two rows after that one read its effect. Moving a row
  // can change its answer.
  const struct {
    WireSetup setup;
    WireAnswer answer;
    Bytes data;
  } cases[] = {
      {{0x80, 6, 0x0300, 0, 255}, WireAnswer::Data, {4, 3, 0x09, 0x04}},
      {{0x80, 6, 0x0302, 0x0409, 4}, WireAnswer::Data, {36, 3, 'I', 0}},  // cut to wLength
      {{0x80, 6, 0x0304, 0x0409, 255}, WireAnswer::Stall, {}},
      {{0x80, 6, 0x0301, 0x0407, 255}, WireAnswer::Stall, {}},
      {{0x80, 6, 0x0600, 0, 10}, WireAnswer::Data, {10, 6, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 1, 0}},
      {{0x80, 6, 0x0201, 0, 9}, WireAnswer::Stall, {}},  // one configuration only
      {{0x80, 0, 0, 0, 2}, WireAnswer::Data, {0, 0}},
      {{0x81, 0, 0, 0, 2}, WireAnswer::Stall, {}},        // not configured yet
      {{0x00, 9, 2, 0, 0}, WireAnswer::Stall, {}},
      {{0x00, 9, 1, 0, 0}, WireAnswer::Data, {}},
      {{0x80, 8, 0, 0, 1}, WireAnswer::Data, {1}},
      {{0x81, 0x0A, 0, 1, 1}, WireAnswer::Data, {0}},
      {{0x01, 0x0B, 1, 1, 0}, WireAnswer::Stall, {}},     // no alternate setting 1
      {{0x00, 3, 1, 0, 0}, WireAnswer::Stall, {}},        // no remote wake-up
      {{0x02, 1, 0, 0x81, 0}, WireAnswer::Data, {}},      // ENDPOINT_HALT cleared
      {{0x02, 1, 0, 0x82, 0}, WireAnswer::Stall, {}},     // no such endpoint
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.answer, cam.Ask(c.setup, &in)) << int(c.setup.requestType) << " " << int(c.setup.request) << " "
                                               << c.setup.value;
    EXPECT_EQ(in, c.data) << int(c.setup.request) << " " << c.setup.value;
  }
}

TEST(CameraWireDevice, ClassRequestsAreTheModels) {
  Camera cam(platform::CamUnitAbsent, platform::CamUnitRegisters);
  Bytes in;
  // The high byte of index names the unit. Slot 3 is empty here, so the model stalls this, while
  // the same request to unit 4 succeeds.
  EXPECT_EQ(WireAnswer::Stall, cam.Ask({0xA1, 0x85, 0x0200, 0x0300, 2}, &in));
  EXPECT_EQ(WireAnswer::Data, cam.Ask({0xA1, 0x85, 0x0200, 0x0400, 2}, &in));
  EXPECT_EQ(in, (Bytes{2, 0}));
  // Register 0x20FF through the address and data controls: the kind's identification.
  EXPECT_EQ(WireAnswer::Data, cam.Ask({0x21, 0x01, 0x0200, 0x0400, 2}, &in, {0xFF, 0x20}));
  EXPECT_EQ(WireAnswer::Data, cam.Ask({0xA1, 0x81, 0x0300, 0x0400, 1}, &in));
  EXPECT_EQ(in, Bytes{0x34});  // kind 'n'
  // The stalled request counts as well, so three successes and one stall make four.
  EXPECT_EQ(cam.device->classRequests, 4u);
  EXPECT_EQ(cam.device->stalls, 1u);
  cam.model->DropOffBus();
  // Off the bus, class and standard requests both get None, because Control checks Attached before
  // it tells them apart.
  EXPECT_EQ(WireAnswer::None, cam.Ask({0xA1, 0x85, 0x0200, 0x0400, 2}, &in));
  EXPECT_EQ(WireAnswer::None, cam.Ask({0x80, 6, 0x0100, 0, 18}, &in));
}

}  // namespace
