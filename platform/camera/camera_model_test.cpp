/*
 * Drives the camera model with raw control transfers and checks replies, side effects and bus
 * presence. Most tests build a Bare, which owns the flash bytes and a counter used as the clock,
 * so time moves only when a test changes it. Register access takes two transfers, the address
 * through selector 0x02 and then the value through 0x03, and pass-through flash commands are built
 * from such register writes. The restart test instead puts the camera on a simulated platform,
 * where advancing the clock brings it back with new handles. No test shares a model with another.
 */
#include "platform/camera/camera_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "sim/platform.h"
#include "sim/usb/usb_bus.h"
#include "uefi/protocol/device_path.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::CameraModel;

// A model on its own, reached with raw requests; time is a plain counter.
struct Bare {
  // The model's clock keeps the address of this member, so a Bare must stay where it was built.
  uint64_t now = 0;
  Bytes flash = Bytes(64 * 1024, 0xFF);
  // make_unique value-initialises the object, which gives the zeroed state that Init needs.
  std::unique_ptr<CameraModel> model = std::make_unique<CameraModel>();
  explicit Bare(void (*adjust)(platform::CameraModelConfig &) = nullptr) {
    platform::CameraModelConfig c;
    platform::DefaultCameraConfig(&c);
    c.FlashStorage = flash.data();
    c.FlashSize = (UINT32)flash.size();
    c.Clock = {[](VOID *ctx) -> UINT64 { return *static_cast<uint64_t *>(ctx); }, nullptr, &now};
    // Runs after the defaults, storage and clock are filled in and before Init reads them, so a
    // test can override any setting. The lambdas passed in must capture nothing, or they would not
    // convert to a function pointer.
    if (adjust) adjust(c);
    model->Init(c);
  }
  // Looks the interface up on every call, because a restart moves the device to its other slot and
  // a pointer kept from before goes stale.
  EFI_USB_IO_PROTOCOL *Io(uint8_t iface = 0) { return &model->Interface(iface)->UsbIo; }

  // The size of data sets both wLength and the host buffer length, and the reply overwrites data.
  // An empty buffer means no data stage; otherwise bit 7 of the type picks the direction, so 0xA1
  // reads and 0x21 writes.
  EFI_STATUS Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, Bytes &data, uint8_t iface = 0) {
    EFI_USB_DEVICE_REQUEST r = {type, request, value, index, (UINT16)data.size()};
    UINT32 status = 0;
    EFI_USB_DATA_DIRECTION dir = data.empty() ? EfiUsbNoData : (type & 0x80) ? EfiUsbDataIn : EfiUsbDataOut;
    return Io(iface)->UsbControlTransfer(Io(iface), &r, dir, 3000, data.empty() ? nullptr : data.data(), data.size(),
                                         &status);
  }
  // The selector travels in the high byte of wValue (0x0F becomes 0x0F00). The unit is the high
  // byte of wIndex and the interface the low one, so 0x0300 is unit 3 of interface 0.
  EFI_STATUS Set(uint8_t selector, Bytes data, uint16_t unit = 0x0300) {
    return Request(0x21, 0x01, (uint16_t)(selector << 8), unit, data);
  }
  EFI_STATUS Get(uint8_t selector, Bytes &data, uint16_t unit = 0x0300) {
    return Request(0xA1, 0x81, (uint16_t)(selector << 8), unit, data);
  }
  // Returns -1 when the request fails. The length arrives low byte first: {0x00, 0x01} is 256.
  int Len(uint8_t selector, uint16_t unit = 0x0300) {
    Bytes d(2);
    if (EFI_ERROR(Request(0xA1, 0x85, (uint16_t)(selector << 8), unit, d))) return -1;
    return d[0] | (d[1] << 8);
  }
  // A failed ASSERT leaves only this helper, not the calling test. Register 0x20D8 is sent as D8
  // 20.
  void Write(uint16_t reg, uint8_t value) {
    ASSERT_EQ(EFI_SUCCESS, Set(0x02, {(uint8_t)reg, (uint8_t)(reg >> 8)}));
    ASSERT_EQ(EFI_SUCCESS, Set(0x03, {value}));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  uint8_t Read(uint16_t reg) {
    EXPECT_EQ(EFI_SUCCESS, Set(0x02, {(uint8_t)reg, (uint8_t)(reg >> 8)}));
    Bytes d(1);
    EXPECT_EQ(EFI_SUCCESS, Get(0x03, d));
    return d[0];
  }
};

TEST(CameraModel, DescribesItselfAsAVideoClassDevice) {
  Bare b;
  Bytes d(18);
  ASSERT_EQ(EFI_SUCCESS, b.Request(0x80, 0x06, 0x0100, 0, d));
  // Two-byte fields are little-endian: CF 1B is vendor 0x1BCF, 8A 2B product 0x2B8A and 00 01
  // release 0x0100.
  EXPECT_EQ((Bytes{0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xCF, 0x1B, 0x8A, 0x2B, 0x00, 0x01, 1, 2, 3, 1}), d);
  EFI_USB_INTERFACE_DESCRIPTOR i{};
  ASSERT_EQ(EFI_SUCCESS, b.Io(1)->UsbGetInterfaceDescriptor(b.Io(1), &i));
  EXPECT_EQ(1, i.InterfaceNumber);
  EXPECT_EQ(0x0E, i.InterfaceClass);
  EXPECT_EQ(0x02, i.InterfaceSubClass);
  // PciRoot(0x0)/Pci(0x14,0x0)/USB(3,1)
  const uint8_t *p = b.model->Interface(1)->DevicePath;
  // Each node carries its own length, and 12 + 6 + 6 + 4 gives the 28 bytes of DevicePath. The PCI
  // node stores function 0 before device 0x14.
  EXPECT_EQ((Bytes{0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 6, 0, 0x00, 0x14, 0x03, 0x05, 6,
                   0, 3, 1, 0x7F, 0xFF, 4, 0}),
            Bytes(p, p + 28));
}

TEST(CameraModel, ControlLengthsOfTheRegisterUnit) {
  // A page size other than the default 256 shows that the length of selector 0x0F follows the
  // configuration.
  Bare b([](auto &c) { c.PageSize = 64; });
  const std::pair<uint8_t, int> lengths[] = {{0x02, 2}, {0x03, 1},  {0x07, 1}, {0x08, 1}, {0x09, 1},
                                             {0x0D, 4}, {0x0E, 4},  {0x0F, 64}, {0x10, 1}, {0x17, 3},
                                             {0x1A, 4}, {0x1B, 4},  {0x1F, 32}, {0x01, -1}, {0x20, -1}};
  for (auto [selector, length] : lengths) EXPECT_EQ(length, b.Len(selector)) << int(selector);
  EXPECT_EQ(-1, b.Len(0x02, 0x0400));  // unit 4 absent
  EXPECT_EQ(-1, b.Len(0x02, 0x0301));  // not interface 0
}

TEST(CameraModel, RequestsThatBreakTheControlRulesStall) {
  Bare b;
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Set(0x03, {1, 2}));        // wrong length
  Bytes three(3);
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Set(0x17, {1, 2, 3}));     // read-only
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Set(0x1B, {1, 2, 3, 4}));  // read-only
  EXPECT_EQ(EFI_SUCCESS, b.Get(0x17, three));
  Bytes one(1);
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Request(0xC1, 0x81, 0x0300, 0x0300, one));  // vendor request
  // wLength and the host's buffer are separate: the data stage moves the smaller of the
  // two, and the direction must still agree with the request type.
  EFI_USB_DEVICE_REQUEST r = {0xA1, 0x81, 0x0300, 0x0300, 1};
  UINT32 st;
  // The second byte is a marker: the transfer moves min(1, 2) = 1 byte, so 0x66 must survive.
  Bytes two = {0x55, 0x66};
  EXPECT_EQ(EFI_SUCCESS, b.Io()->UsbControlTransfer(b.Io(), &r, EfiUsbDataIn, 3000, two.data(), 2, &st));
  EXPECT_EQ(0x66, two[1]);  // one byte arrived
  // A direction that contradicts the request type gives a different status from a stall.
  EXPECT_EQ(EFI_INVALID_PARAMETER, b.Io()->UsbControlTransfer(b.Io(), &r, EfiUsbDataOut, 3000, one.data(), 1, &st));
}

TEST(CameraModel, WrongDataUnitAnswersOnlyLengths) {
  Bare b([](auto &c) { c.Unit3 = platform::CamUnitWrongData; });
  EXPECT_EQ(2, b.Len(0x02));
  EXPECT_EQ(2, b.Len(0x03));
  EXPECT_EQ(-1, b.Len(0x0F));
  // The length is right for selector 0x02, so the refusal comes from the kind of unit and not from
  // the length check.
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Set(0x02, {0xFF, 0x20}));
}

TEST(CameraModel, KindPresetsOnlyRestartTheirWay) {
  // Pairs of register low byte and value, in the order required: {0x30, 0xFF} writes 0xFF to
  // 0x2030. Register 0x2034 both opens and closes the sequence, with different values.
  const Bytes six[6] = {{0x34, 0x00}, {0x30, 0xFF}, {0x31, 0x00}, {0x32, 0x00}, {0x33, 0x02}, {0x34, 0x01}};
  for (char kind : {'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'p', 'q'}) {
    const bool commandKind = kind == 'n' || kind == 'p' || kind == 'q';
    {
      Bare b;
      // The kind changes after Init, so the restart logic has to consult Config.Kind when the
      // register is written.
      b.model->Config.Kind = kind;
      for (const Bytes &w : six) b.Write((uint16_t)(0x2000 | w[0]), w[1]);
      EXPECT_EQ(commandKind ? 0u : 1u, b.model->RestartCount) << kind;
    }
    {
      Bare b;
      b.model->Config.Kind = kind;
      b.Write(0x20D8, 0xA5);
      EXPECT_EQ(commandKind ? 1u : 0u, b.model->RestartCount) << kind;
      // Even with no restart delay the device is off the bus straight after the command; it
      // returns only when the model is polled.
      EXPECT_EQ(!commandKind, b.model->Attached) << kind;
    }
  }
  // Out of order, or interrupted by another write, the sequence is not a restart.
  Bare b([](auto &c) { c.Kind = 'k'; });
  b.Write(0x2034, 0x00);
  b.Write(0x2030, 0xFF);
  // This stray write discards the progress made so far, so the four correct writes that follow
  // complete nothing.
  b.Write(0x2040, 0x00);
  for (int i = 2; i < 6; ++i) b.Write((uint16_t)(0x2000 | six[i][0]), six[i][1]);
  EXPECT_EQ(0u, b.model->RestartCount);
  // A sequence that starts over in the middle still counts once completed.
  for (const Bytes &w : six) b.Write((uint16_t)(0x2000 | w[0]), w[1]);
  EXPECT_EQ(1u, b.model->RestartCount);
}

TEST(CameraModel, PassThroughAnswersOnlyAfterItsBusyTime) {
  Bare b([](auto &c) {
    c.SpiBusyMicroseconds = 5000;
    c.FlashIndex = 22;  // EF 40 14
  });
  // Order matters: prepare, queue the command byte 0x9F, set the read count (low byte, then high),
  // set the mode, then start.
  b.Write(0x2C25, 0x10);
  b.Write(0x2C24, 0x9F);
  b.Write(0x2C26, 3);
  b.Write(0x2C27, 0);
  b.Write(0x2C2A, 0);
  b.Write(0x2C25, 0x01);
  EXPECT_EQ(0x80, b.Read(0x2C25) & 0x80);
  EXPECT_EQ(0xFF, b.Read(0x2C24));  // nothing valid yet, and nothing consumed
  b.now += 5000;
  EXPECT_EQ(0x00, b.Read(0x2C25) & 0x80);
  // Braced lists evaluate left to right, so the four reads take the answer in order. The fourth
  // goes past the three bytes asked for and gives 0xFF.
  EXPECT_EQ((Bytes{0xEF, 0x40, 0x14, 0xFF}), (Bytes{b.Read(0x2C24), b.Read(0x2C24), b.Read(0x2C24), b.Read(0x2C24)}));
  b.model->Faults.StuckBusy = TRUE;
  EXPECT_EQ(0x80, b.Read(0x2C25) & 0x80);
}

TEST(CameraModel, OverlongPassThroughCommandIsDropped) {
  Bare b([](auto &c) { c.FlashProtected = TRUE; });
  b.Write(0x2C25, 0x10);
  // Write enable must go first: without it the chip would ignore the status write below anyway,
  // and the test would prove nothing.
  b.Write(0x2C24, 0x06);
  b.Write(0x2C25, 0x01);
  b.Write(0x2C25, 0x10);
  b.Write(0x2C24, 0x01);
  // With the opcode this makes 21 bytes for a 16-byte buffer. Running just the part that fits
  // could clear the protection, so the whole command has to be dropped.
  for (int i = 0; i < 20; ++i) b.Write(0x2C24, 0x00);
  b.Write(0x2C26, 0);
  b.Write(0x2C2A, 0);
  b.Write(0x2C25, 0x01);
  EXPECT_TRUE(b.model->Flash.IsProtected());
  // The dropped command still counts as a transaction.
  EXPECT_EQ(2u, b.model->SpiTransactions);
}

TEST(CameraModel, FlashRequestsUseTheLoadedOpcodes) {
  // Chip 64 erases 4 KiB with 0xD7: the boot table's 0x20 does nothing to it.
  Bare b([](auto &c) { c.FlashIndex = 64; });
  b.flash[0x1000] = 0x00;
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0D, {0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(0x00, b.flash[0x1000]);
  // Selector 0x07 picks the table entry and 0x08 stores the opcode there; entry 6 is the one
  // sector erase uses.
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x07, {6}));
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x08, {0xD7}));
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0D, {0x34, 0x12, 0x00, 0x00}));  // any address inside the sector
  EXPECT_EQ(0xFF, b.flash[0x1000]);
  // Programming goes to the address of selector 0x0E; reading comes back through 0x0F.
  Bytes page(256);
  // Gives 256 different byte values, so a shifted or repeated byte would show up in the
  // comparison.
  for (size_t i = 0; i < page.size(); ++i) page[i] = (uint8_t)(0xF0 ^ i);
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0E, {0x00, 0x11, 0x00, 0x00}));
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0F, page));
  Bytes back(256);
  ASSERT_EQ(EFI_SUCCESS, b.Get(0x0F, back));
  EXPECT_EQ(page, back);
  EXPECT_EQ(page, Bytes(b.flash.begin() + 0x1100, b.flash.begin() + 0x1200));
  // Past the end of the chip: reads give 0xFF and writes are lost.
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0E, {0xF0, 0xFF, 0x00, 0x00}));
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x0F, page));
  ASSERT_EQ(EFI_SUCCESS, b.Get(0x0F, back));
  EXPECT_EQ(page[0], back[0]);
  EXPECT_EQ(0xFF, back[0x10]);
}

TEST(CameraModel, IdentificationThroughEntry13) {
  Bare b([](auto &c) { c.FlashIndex = 63; });  // BF 48 BF to 0x90 only
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x07, {13}));
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x08, {0x90}));
  Bytes id(3);
  ASSERT_EQ(EFI_SUCCESS, b.Get(0x17, id));
  EXPECT_EQ((Bytes{0xBF, 0x48, 0xBF}), id);
  // Entry 13 is still selected, so only the opcode needs replacing.
  ASSERT_EQ(EFI_SUCCESS, b.Set(0x08, {0x9F}));
  ASSERT_EQ(EFI_SUCCESS, b.Get(0x17, id));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF}), id);
}

TEST(CameraModel, FaultInjection) {
  Bare b;
  b.model->Faults.FailSelector = 0x03;
  // The fault hits any request of the selector, length queries included, and wears off after two.
  b.model->Faults.FailSelectorCount = 2;
  EXPECT_EQ(-1, b.Len(0x03));
  EXPECT_EQ(-1, b.Len(0x03));
  EXPECT_EQ(1, b.Len(0x03));
  // Transfers count from 1, so this aims at the very next one.
  b.model->Faults.FailTransferNumber = b.model->TransferCount + 1;
  EXPECT_EQ(-1, b.Len(0x02));
  EXPECT_EQ(2, b.Len(0x02));
  b.model->DropOffBus();
  EXPECT_EQ(-1, b.Len(0x02));
  EFI_USB_DEVICE_DESCRIPTOR d;
  EXPECT_EQ(EFI_DEVICE_ERROR, b.Io()->UsbGetDeviceDescriptor(b.Io(), &d));
}

TEST(CameraModel, ChipTableMatchesTheIdentificationTable) {
  UINTN count = 0;
  const platform::SpiFlashChip *chips = platform::SpiFlashChipTable(&count);
  std::set<uint8_t> twoBytes;
  for (UINTN i = 0; i < count; ++i) {
    const auto &c = chips[i];
    bool answers = false;
    // A row of three 0xFF bytes means no answer to that identification command; each chip must
    // answer at least one of the three.
    for (const uint8_t *a : {c.JedecId, c.ManufacturerId, c.Signature})
      answers |= !(a[0] == 0xFF && a[1] == 0xFF && a[2] == 0xFF);
    EXPECT_TRUE(answers) << int(c.Index);
    if (c.StatusBytes == 2) twoBytes.insert(c.Index);
    // Comparing addresses also shows that indices are unique, since two rows with one index could
    // not both be found.
    EXPECT_EQ(&c, platform::FindSpiFlashChip(c.Index));
  }
  EXPECT_EQ((std::set<uint8_t>{2, 24, 28, 29, 30, 31, 42, 43, 55, 56}), twoBytes);
  EXPECT_EQ(nullptr, platform::FindSpiFlashChip(9));  // no row in the table
  const auto *c74 = platform::FindSpiFlashChip(74);
  ASSERT_NE(nullptr, c74);
  EXPECT_EQ((Bytes{0x30, 0x64, 0x78}), Bytes(c74->JedecId, c74->JedecId + 3));
  EXPECT_EQ(0xD7, platform::FindSpiFlashChip(65)->SectorEraseOpcode);
  EXPECT_EQ(0x20, platform::FindSpiFlashChip(63)->SectorEraseOpcode);
}

// On the simulated platform: the restart takes the handles away and brings new ones.
TEST(CameraModel, RestartLeavesAndRejoinsTheBus) {
  sim::Platform p;
  auto &bus = p.Attach(std::make_unique<sim::UsbBus>(p));
  bus.AddKeyboard(1);
  platform::CameraModelConfig c;
  platform::DefaultCameraConfig(&c);
  c.RestartDelayMicroseconds = 700000;
  c.RestartIdentity = {0x1BCF, 0x0B12, 0x0222};
  auto &cam = bus.AddCamera(c);
  // Added after the camera, so the camera's later move to the end of the handle list is visible.
  bus.AddStorage(2);
  auto usbHandles = [&] { return p.protocols().HandlesWith(EfiUsbIoProtocolGuid); };
  auto before = bus.CameraHandles();
  ASSERT_EQ(2u, before.size());
  // One handle each for keyboard and storage, two for the camera's interfaces.
  EXPECT_EQ(4u, usbHandles().size());
  EFI_USB_IO_PROTOCOL *oldIo = &cam.Interface(0)->UsbIo;

  cam.WriteRegister(0x20D8, 0xA5);
  EXPECT_FALSE(cam.Attached);
  EXPECT_EQ(2u, usbHandles().size());
  EXPECT_FALSE(p.protocols().IsHandle(before[0]));
  // One microsecond short of the delay, to pin down the exact moment of return.
  p.clock().Advance(699999);
  EXPECT_FALSE(cam.Attached);
  p.clock().Advance(1);
  ASSERT_TRUE(cam.Attached);
  auto after = bus.CameraHandles();
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ(4u, usbHandles().size());
  EXPECT_EQ(after[1], usbHandles().back());  // enumerated again: last in the list
  EXPECT_NE(oldIo, &cam.Interface(0)->UsbIo);
  EFI_USB_DEVICE_DESCRIPTOR d;
  // The old instance sits in the other slot, so its memory is still there, but its generation no
  // longer matches and calls fail.
  EXPECT_EQ(EFI_DEVICE_ERROR, oldIo->UsbGetDeviceDescriptor(oldIo, &d));
  auto *io = static_cast<EFI_USB_IO_PROTOCOL *>(p.protocols().InterfaceOn(after[0], EfiUsbIoProtocolGuid));
  ASSERT_EQ(EFI_SUCCESS, io->UsbGetDeviceDescriptor(io, &d));
  EXPECT_EQ(0x0B12, d.IdProduct);
  EXPECT_EQ(0x0222, d.BcdDevice);
  auto *path = static_cast<uint8_t *>(p.protocols().InterfaceOn(after[0], EfiDevicePathProtocolGuid));
  // Byte 22 is the port: 12 + 6 bytes of earlier nodes plus the 4-byte header of the USB node.
  EXPECT_EQ(3, path[22]);  // same port
  EXPECT_EQ(2u, bus.attachCount);
  EXPECT_EQ(1u, bus.detachCount);
}

// The firmware in flash decides the identity after a restart when an extension says so.
TEST(CameraModel, BootIdentityHookReadsTheFlash) {
  Bare b([](auto &c) {
    c.Extension.BootIdentity = [](VOID *, const CameraModel *m, platform::CameraIdentity *id) -> BOOLEAN {
      // An erased first byte means no firmware version is stored, so the configured identity rules
      // stay in force.
      if (m->Flash.Storage[0] == 0xFF) return FALSE;
      id->BcdDevice = (UINT16)(m->Flash.Storage[0] << 8 | m->Flash.Storage[1]);
      return TRUE;
    };
  });
  // Writes straight into the storage the model uses, without a flash command. The hook joins the
  // bytes high first: 0x02 and 0x31 give 0x0231.
  b.flash[0] = 0x02;
  b.flash[1] = 0x31;
  b.Write(0x20D8, 0xA5);
  b.model->Poll();
  ASSERT_TRUE(b.model->Attached);
  EXPECT_EQ(0x0231, b.model->Identity.BcdDevice);
  // The hook sets only the release, so the product must keep the value it had before the restart.
  EXPECT_EQ(0x2B8A, b.model->Identity.ProductId);
}

}  // namespace
