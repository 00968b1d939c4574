/*
 * Checks the camera search, restart and rediscovery functions against a simulated platform with a
 * USB bus. A test builds a Machine, which binds the simulated system table, attaches devices, and
 * hands a zero-filled CameraDeviceContext to the functions under test. The searches fill that
 * context, RestartController sends its register writes through it, and RediscoverCamera fills it
 * again once the device is back. Time is the platform's virtual clock, so waits of seconds can be
 * measured to the microsecond, and a recorder placed around the USB interface shows which requests
 * were sent.
 */
#include "camera/usb/discovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/usb/vendor_requests.h"
#include "common/device_path.h"
#include "common/globals.h"
#include "sim/platform.h"
#include "sim/usb/recording_usb_io.h"
#include "sim/usb/usb_bus.h"
#include "uefi/protocol/device_path.h"

namespace {

using camera::CameraDeviceContext;

// Path text of the video-control interface of a camera attached with the default configuration:
// port 3, interface 0. The searches compare whole texts, so a change of the default port has to be
// repeated here.
const char16_t kCameraText[] = u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";

// A fresh simulated platform with a USB bus, bound as the driver's tables.
struct Machine {
  // Declared before bus because members are initialised in declaration order and bus is created
  // from platform.
  sim::Platform platform;
  sim::UsbBus &bus;
  Machine() : bus(platform.Attach(std::make_unique<sim::UsbBus>(platform))) { BindSystemTable(platform.SystemTable()); }
  // Unbinds the global table before the members are destroyed. Two Machines must not overlap,
  // since the end of one would take the table away from the other.
  ~Machine() { BindSystemTable(nullptr); }

  // The adjustment runs on the defaults before the camera is attached, so a test names only the
  // settings it changes. The captureless lambdas used below convert to this function pointer; one
  // with captures would not.
  platform::CameraModel &Camera(void (*adjust)(platform::CameraModelConfig &) = nullptr) {
    platform::CameraModelConfig c;
    platform::DefaultCameraConfig(&c);
    if (adjust) adjust(c);
    return bus.AddCamera(c);
  }
  uint64_t Now() { return platform.clock().Now(); }
};

std::u16string Text(const CameraDeviceContext &c) { return std::u16string(c.PathText); }

TEST(Discovery, ReadDeviceDescriptorIsOneStandardRequest) {
  Machine m;
  auto &cam = m.Camera();
  sim::UsbLog log;
  // The recorder stands between the function and the camera's interface, so the log holds exactly
  // what ReadDeviceDescriptor sends and nothing from attaching the device.
  sim::RecordingUsbIo rec(&cam.Interface(0)->UsbIo, &log);
  EFI_USB_DEVICE_DESCRIPTOR d{};
  ASSERT_EQ(EFI_SUCCESS, camera::ReadDeviceDescriptor(rec.Protocol(), &d));
  ASSERT_EQ(1u, log.Entries().size());
  const auto &e = log.Entries()[0];
  EXPECT_EQ(sim::UsbLogEntry::Transfer, e.kind);
  EXPECT_EQ(0x80, e.requestType);
  EXPECT_EQ(0x06, e.request);
  // The high byte of the value selects the descriptor type, 1 for device, and the low byte its
  // index, 0. The length of 18 is the full size of a device descriptor.
  EXPECT_EQ(0x0100, e.value);
  EXPECT_EQ(0x0000, e.index);
  EXPECT_EQ(18, e.length);
  EXPECT_EQ(0x1BCF, d.IdVendor);
  EXPECT_EQ(0x2B8A, d.IdProduct);
  EXPECT_EQ(0x0100, d.BcdDevice);
  EXPECT_EQ(0xEF, d.DeviceClass);
  EXPECT_EQ(EFI_INVALID_PARAMETER, camera::ReadDeviceDescriptor(nullptr, &d));
}

TEST(Discovery, FindRegisterUnitPrefersUnit3AndSkipsAWrongDataLength) {
  struct Row {
    uint8_t unit3, unit4;
    uint16_t expected;
  };
  // The expected value is the unit number in the high byte with interface 0 in the low byte, so
  // unit 3 gives 0x0300. Unit 4 is taken only when unit 3 is absent or has the wrong data length,
  // and 0 means neither will do.
  const Row rows[] = {
      {platform::CamUnitRegisters, platform::CamUnitRegisters, 0x0300},
      {platform::CamUnitAbsent, platform::CamUnitRegisters, 0x0400},
      {platform::CamUnitWrongData, platform::CamUnitRegisters, 0x0400},
      {platform::CamUnitWrongData, platform::CamUnitAbsent, 0},
      {platform::CamUnitAbsent, platform::CamUnitAbsent, 0},
  };
  for (const Row &r : rows) {
    Machine m;
    platform::CameraModelConfig c;
    platform::DefaultCameraConfig(&c);
    c.Unit3 = r.unit3;
    c.Unit4 = r.unit4;
    auto &cam = m.bus.AddCamera(c);
    EXPECT_EQ(r.expected, camera::FindRegisterUnit(&cam.Interface(0)->UsbIo)) << int(r.unit3) << "/" << int(r.unit4);
  }
  EXPECT_EQ(0, camera::FindRegisterUnit(nullptr));
}

TEST(Discovery, FindCameraByIdAmongUnrelatedDevices) {
  // Attaches the camera first, between the other devices, and last, so that the result cannot
  // depend on its place among the handles.
  for (int order = 0; order < 3; ++order) {
    Machine m;
    platform::CameraModel *cam = nullptr;
    if (order == 0) cam = &m.Camera();
    m.bus.AddKeyboard(1);
    if (order == 1) cam = &m.Camera();
    m.bus.AddStorage(2);
    if (order == 2) cam = &m.Camera();
    CameraDeviceContext ctx{};
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A)) << order;
    EXPECT_EQ(&cam->Interface(0)->UsbIo, ctx.UsbIo);
    EXPECT_EQ(0x0300, ctx.RegisterUnit);
    EXPECT_EQ(kCameraText, Text(ctx));
    EXPECT_EQ(0x0100, ctx.DeviceDescriptor.BcdDevice);
    // The search may use pool memory for its handle list and path text, but has to have released
    // all of it by the time it returns.
    EXPECT_EQ(0u, m.platform.memory().OutstandingCount());
  }
}

TEST(Discovery, AbsentIdsAndMissingUnitNeverSucceed) {
  {
    Machine m;  // camera first, unrelated device last
    m.Camera();
    m.bus.AddStorage(2);
    CameraDeviceContext ctx{};
    EXPECT_EQ(EFI_UNSUPPORTED, camera::FindCameraById(&ctx, 0x1BCF, 0x9999));
    EXPECT_EQ(0, ctx.RegisterUnit);
    EXPECT_EQ(u"", Text(ctx));
  }
  // The IDs match here but no usable unit exists. The status must be the same whether the rejected
  // camera comes before, between or after the unrelated devices, and the context must not keep its
  // path or unit.
  for (int position = 0; position < 3; ++position) {
    Machine m;
    auto noUnit = [](platform::CameraModelConfig &c) {
      c.Unit3 = platform::CamUnitWrongData;
      c.Unit4 = platform::CamUnitAbsent;
    };
    if (position == 0) m.Camera(noUnit);
    m.bus.AddKeyboard(1);
    if (position == 1) m.Camera(noUnit);
    m.bus.AddStorage(2);
    if (position == 2) m.Camera(noUnit);
    CameraDeviceContext ctx{};
    EXPECT_EQ(EFI_UNSUPPORTED, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A)) << position;
    EXPECT_EQ(0, ctx.RegisterUnit);
    EXPECT_EQ(u"", Text(ctx));
  }
  {
    Machine m;  // the same IDs twice: only the one with the unit counts
    m.Camera([](auto &c) { c.Unit3 = platform::CamUnitAbsent; c.Port = 5; });
    auto &good = m.Camera([](auto &c) { c.Unit4 = platform::CamUnitRegisters; c.Unit3 = 0; c.Port = 6; });
    CameraDeviceContext ctx{};
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
    EXPECT_EQ(&good.Interface(0)->UsbIo, ctx.UsbIo);
    EXPECT_EQ(0x0400, ctx.RegisterUnit);
    EXPECT_EQ(u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x6,0x0)", Text(ctx));
  }
}

TEST(Discovery, NoUsbHandlesAtAll) {
  Machine m;
  CameraDeviceContext ctx{};
  // With no USB handle at all the search by ID reports EFI_NOT_FOUND, while handles that all fail
  // to match give EFI_UNSUPPORTED. The search by path has one answer, EFI_DEVICE_ERROR, for both
  // situations.
  EXPECT_EQ(EFI_NOT_FOUND, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&ctx, kCameraText));
}

TEST(Discovery, FindCameraByPath) {
  Machine m;
  m.bus.AddKeyboard(1);
  auto &cam = m.Camera();
  m.bus.AddStorage(2);
  CameraDeviceContext ctx{};
  uint64_t start = m.Now();
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraByPath(&ctx, kCameraText));
  EXPECT_EQ(&cam.Interface(0)->UsbIo, ctx.UsbIo);
  EXPECT_EQ(0x0300, ctx.RegisterUnit);
  EXPECT_EQ(kCameraText, Text(ctx));
  EXPECT_EQ(0x2B8A, ctx.DeviceDescriptor.IdProduct);
  // 500 ms settle, then two length queries of 10 ms each.
  EXPECT_EQ(500000u + 20000u, m.Now() - start);

  CameraDeviceContext other{};
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&other, u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x9,0x0)"));
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&other, u""));
  // A prefix of the camera's text is not its text.
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&other, u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x"));
  EXPECT_EQ(0u, m.platform.memory().OutstandingCount());
}

// The status of a failed search by path is that of the last handle looked at. A match without a
// unit is therefore reported as EFI_UNSUPPORTED only if no later handle replaces it with a failed
// comparison.
TEST(Discovery, FindCameraByPathWithoutUnitIsUnsupportedWhenLastCompared) {
  Machine m;
  m.bus.AddKeyboard(1);
  m.Camera([](auto &c) { c.Unit3 = platform::CamUnitAbsent; });  // last: the streaming interface
  CameraDeviceContext ctx{};
  // The video-streaming handle's text differs: the last comparison failed.
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&ctx, kCameraText));
  // This text belongs to interface 1 of the camera, the last handle, so the comparison succeeds
  // and the missing unit decides the status.
  EXPECT_EQ(EFI_UNSUPPORTED, camera::FindCameraByPath(&ctx, u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x1)"));
}

// Builds PciRoot(0x0)/Pci(0x14,0x0) followed by USB nodes with the given ports.
std::vector<uint8_t> LongPath(const std::vector<uint8_t> &ports) {
  std::vector<uint8_t> p = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 6, 0, 0x00, 0x14};
  for (uint8_t port : ports) p.insert(p.end(), {0x03, 0x05, 6, 0, port, 0});
  p.insert(p.end(), {0x7F, 0xFF, 4, 0});
  return p;
}

// Moves the camera's video-control handle onto another device path.
void Repath(Machine &m, platform::CameraModel &cam, std::vector<uint8_t> &path) {
  (void)cam;
  EFI_HANDLE h = m.bus.CameraHandles()[0];
  VOID *old = nullptr;
  ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(h, &EfiDevicePathProtocolGuid, &old));
  ASSERT_EQ(EFI_SUCCESS, gBS->UninstallProtocolInterface(h, &EfiDevicePathProtocolGuid, old));
  // The protocol database keeps the pointer and not a copy, so the vector must stay alive and
  // unchanged for as long as the handle's path is used.
  ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path.data()));
}

// Needs a live Machine, because the text is pool memory that the caller gives back through gBS.
// The count leaves out the terminator.
size_t TextLength(const std::vector<uint8_t> &path) {
  CHAR16 *t = PathToText((const EFI_DEVICE_PATH_PROTOCOL *)path.data(), TRUE, TRUE);
  size_t n = std::u16string(t).size();
  gBS->FreePool(t);
  return n;
}

TEST(Discovery, PathTextIsStoredWholeOrNotAtAll) {
  // 26 characters, 9 nodes "/USB(0x3,0x0)" of 13 and 8 nodes "/USB(0x1F,0x0)" of 14: 255.
  std::vector<uint8_t> ports(9, 0x3);
  ports.insert(ports.end(), 8, 0x1F);
  {
    Machine m;
    auto &cam = m.Camera();
    auto path = LongPath(ports);
    ASSERT_EQ(255u, TextLength(path));
    Repath(m, cam, path);
    CameraDeviceContext ctx{};
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
    EXPECT_EQ(255u, Text(ctx).size());
    // 255 characters and the terminator fill the 256 elements exactly, so the last index, 255,
    // holds the NUL.
    EXPECT_EQ(0, ctx.PathText[255]);
    // Found again by that text.
    EXPECT_EQ(EFI_SUCCESS, camera::FindCameraByPath(&ctx, ctx.PathText));

    // A shorter text replaces it without a trace.
    std::vector<uint8_t> shortPath = LongPath({0x3});
    Repath(m, cam, shortPath);
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
    EXPECT_EQ(kCameraText, Text(ctx));
    // The new text has 39 characters where 255 stood before. Checking up to the end of the array
    // catches leftovers that a string comparison, which stops at the first NUL, would miss.
    for (size_t i = Text(ctx).size(); i < camera::CameraPathTextLength; ++i) ASSERT_EQ(0, ctx.PathText[i]) << i;
  }
  {
    Machine m;
    auto &cam = m.Camera();
    // 14 characters in place of 13 make the text 256 long, which with its terminator needs 257
    // elements, one more than the array has.
    ports[0] = 0x1F;  // one character more
    auto path = LongPath(ports);
    ASSERT_EQ(256u, TextLength(path));
    Repath(m, cam, path);
    CameraDeviceContext ctx{};
    // Filled with a visible character so that the zeros expected below can only come from the
    // search itself.
    for (auto &ch : ctx.PathText) ch = u'X';
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
    EXPECT_EQ(u"", Text(ctx));  // not cut: a cut text could name another device
    for (auto ch : ctx.PathText) ASSERT_EQ(0, ch);
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::FindCameraByPath(&ctx, ctx.PathText));
  }
}

// The register writes that reached the controller, as (register, value).
std::vector<std::pair<uint16_t, uint8_t>> RegisterWrites(const sim::UsbLog &log) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  // A register write arrives as two requests, so the address is remembered until its data follows.
  // Bytes 0x34, 0x20 on control 0x0200 give 0x2034, and a byte 0x01 on control 0x0300 then yields
  // (0x2034, 0x01). Register reads add nothing, as they fetch the data with a different request.
  uint16_t address = 0;
  for (const auto &e : log.Entries()) {
    if (e.kind != sim::UsbLogEntry::Transfer || e.request != 0x01) continue;
    if (e.value == 0x0200) address = (uint16_t)(e.data[0] | (e.data[1] << 8));
    if (e.value == 0x0300) out.push_back({address, e.data[0]});
  }
  return out;
}

TEST(Discovery, RestartControllerByKind) {
  using W = std::vector<std::pair<uint16_t, uint8_t>>;
  struct Row {
    char kind;
    W writes;
  };
  // The lists are compared element by element, so the order of the writes is checked along with
  // their values: 0x2034 is cleared first and set last, around the other four registers.
  const W six = {{0x2034, 0x00}, {0x2030, 0xFF}, {0x2031, 0x00}, {0x2032, 0x00}, {0x2033, 0x02}, {0x2034, 0x01}};
  const Row rows[] = {{'k', six}, {'f', six}, {'m', six}, {'n', {{0x20D8, 0xA5}}}, {'p', {{0x20D8, 0xA5}}},
                      {'q', {{0x20D8, 0xA5}}}};
  for (const Row &r : rows) {
    Machine m;
    auto &cam = m.Camera();
    cam.Config.Kind = r.kind;
    // The camera is already attached with its default kind, so the kind has to be changed on the
    // running model as well as in its configuration.
    cam.ApplyKind(r.kind);
    CameraDeviceContext ctx{};
    ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
    sim::UsbLog log;
    sim::RecordingUsbIo rec(ctx.UsbIo, &log);
    // Put in place only after the search, so the log contains the restart traffic alone.
    ctx.UsbIo = rec.Protocol();
    EXPECT_EQ(EFI_SUCCESS, camera::RestartController(&ctx, r.kind)) << r.kind;
    EXPECT_EQ(r.writes, RegisterWrites(log)) << r.kind;
    EXPECT_EQ(1u, cam.RestartCount) << r.kind;  // the controller took it as a restart
    EXPECT_TRUE(m.bus.CameraHandles().empty()) << r.kind;
  }
  Machine m;
  m.Camera();
  CameraDeviceContext ctx{};
  // The context is still empty, so the null interface is refused although 'n' is a valid kind.
  EXPECT_EQ(EFI_INVALID_PARAMETER, camera::RestartController(&ctx, 'n'));
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  uint32_t before = m.bus.Camera().TransferCount;
  // 'd' is the letter DetectControllerKind gives when it cannot identify the controller. It must
  // be refused before anything is sent, which the unchanged transfer count shows.
  EXPECT_EQ(EFI_UNSUPPORTED, camera::RestartController(&ctx, 'd'));
  EXPECT_EQ(before, m.bus.Camera().TransferCount);
}

TEST(Discovery, RestartStopsAtTheFirstFailedWrite) {
  Machine m;
  auto &cam = m.Camera([](auto &c) { c.Kind = 'k'; });
  CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  // One register write takes four transfers: a length query and a SET_CUR for the address, then
  // the same pair for the value. The second write is thus transfers 5 to 8.
  cam.Faults.FailTransferNumber = cam.TransferCount + 8;  // data stage of the second write
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::RestartController(&ctx, 'k'));
  EXPECT_EQ(0u, cam.RestartCount);
  // Subtracting 8 gives back the count from before the restart. A difference of exactly 8 means
  // that nothing was sent after the failed transfer, not even a retry.
  EXPECT_EQ(8u, cam.TransferCount - (cam.Faults.FailTransferNumber - 8));
}

TEST(Discovery, RediscoverUnderTheSamePath) {
  Machine m;
  m.bus.AddKeyboard(1);
  // 1.5 s is shorter than the 2 s that pass before the search by path, so the device is back in
  // time for that first attempt.
  auto &cam = m.Camera([](auto &c) { c.RestartDelayMicroseconds = 1500000; });
  m.bus.AddStorage(2);
  CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  EFI_USB_IO_PROTOCOL *before = ctx.UsbIo;
  ASSERT_EQ(EFI_SUCCESS, camera::RestartController(&ctx, 'n'));
  // The old interface is dead once the device has left.
  UINT16 length = 0;
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::GetControlLength(before, ctx.RegisterUnit, 0x0300, &length));
  UINT8 v;
  ASSERT_EQ(EFI_SUCCESS, camera::RediscoverCamera(&ctx, camera::UpdateModeProductIdTwoBank, 1000000));
  // The returned device has a new interface, so a UsbIo pointer saved before a restart must not be
  // used after it; the context holds the current one.
  EXPECT_NE(before, ctx.UsbIo);
  EXPECT_EQ(&cam.Interface(0)->UsbIo, ctx.UsbIo);
  EXPECT_EQ(kCameraText, Text(ctx));
  EXPECT_EQ(0x2B8A, ctx.DeviceDescriptor.IdProduct);
  EXPECT_EQ(EFI_SUCCESS, camera::ReadRegister(ctx.UsbIo, ctx.RegisterUnit, 0x20FF, &v));
  // One attachment at the start and one after the restart.
  EXPECT_EQ(2u, m.bus.attachCount);
}

TEST(Discovery, RediscoverUnderTheUpdateModeIdentity) {
  // Back after 2.5 s: the search by path (at 2 s) and by the old IDs (at 3 s) miss it
  // or it answers with other IDs; the update-mode identity finds it.
  Machine m;
  auto &cam = m.Camera([](auto &c) {
    c.RestartDelayMicroseconds = 2500000;
    c.RestartIdentity = {0x1BCF, 0x0B12, 0x0200};
  });
  m.bus.AddStorage(2);
  CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  ASSERT_EQ(EFI_SUCCESS, camera::RestartController(&ctx, 'n'));
  uint64_t start = m.Now();
  ASSERT_EQ(EFI_SUCCESS, camera::RediscoverCamera(&ctx, camera::UpdateModeProductIdTwoBank, 1000000));
  EXPECT_EQ(0x0B12, ctx.DeviceDescriptor.IdProduct);
  EXPECT_EQ(0x0200, ctx.DeviceDescriptor.BcdDevice);
  EXPECT_EQ(&cam.Interface(0)->UsbIo, ctx.UsbIo);
  EXPECT_EQ(kCameraText, Text(ctx));
  // A lower bound, because the settling time and the delays around the requests also advance the
  // clock.
  EXPECT_GE(m.Now() - start, 4000000u);  // 2 s, 1 s, 1 s of waiting before the last search
}

TEST(Discovery, RediscoverWithoutPauseFindsTheStagedIdentityByPath) {
  Machine m;
  auto &cam = m.Camera([](auto &c) {
    c.Kind = 'q';
    c.RestartDelayMicroseconds = 1000000;
    c.RestartIdentity = {0x1BCF, 0x0B19, 0x0300};
  });
  cam.ApplyKind('q');
  CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  ASSERT_EQ(EFI_SUCCESS, camera::RestartController(&ctx, 'q'));
  ASSERT_EQ(EFI_SUCCESS, camera::RediscoverCamera(&ctx, camera::UpdateModeProductIdStaged, 0));
  // The first search left 0x2B8A in the context, so this value proves that the descriptor was read
  // again.
  EXPECT_EQ(0x0B19, ctx.DeviceDescriptor.IdProduct);  // same path, new identity
}

TEST(Discovery, RediscoverFailsWhenTheCameraStaysAway) {
  Machine m;
  auto &cam = m.Camera();
  // Keeps a handle on the bus after the camera has gone. The searches by ID then end in
  // EFI_UNSUPPORTED; an empty bus would give EFI_NOT_FOUND.
  m.bus.AddKeyboard(1);
  CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  cam.DropOffBus();
  EXPECT_EQ(EFI_UNSUPPORTED, camera::RediscoverCamera(&ctx, camera::UpdateModeProductIdTwoBank, 1000000));
  // The unit found by the first search must not survive a failed rediscovery.
  EXPECT_EQ(0, ctx.RegisterUnit);
  EXPECT_EQ(0u, m.platform.memory().OutstandingCount());
}

}  // namespace
