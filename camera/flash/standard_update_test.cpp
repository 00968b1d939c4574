#include "camera/flash/standard_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camera/flash/flash_region.h"
#include "camera/flash/testing/update_images.h"
#include "camera/flash/testing/update_rig.h"
#include "camera/usb/vendor_requests.h"

namespace {

using camera::testing::Bytes;
using camera::testing::FlashOp;
using camera::testing::RigOptions;
using camera::testing::UpdateRig;

// The release 0x0215 differs from the 0x0110 in the default configuration block and from the
// 0x0100 given to old images, so finding it after a boot shows that the new image is running.
constexpr camera::testing::Identity kNew = {0x1BCF, 0x2B8A, 0x0215};

RigOptions Kind(char kind, uint16_t page = 256) {
  RigOptions o;
  o.Kind = kind;
  o.PageSize = page;
  return o;
}

// The image is a mutable reference because RunStandardUpdate patches bytes in the caller's buffer,
// and tests compare flash with the patched copy. The logs are cleared after Find, so counted
// operations belong to the update alone; the progress list is static and would otherwise carry
// values over from an earlier run.
EFI_STATUS Update(UpdateRig &rig, Bytes &image, UINT8 restart = 0) {
  EXPECT_EQ(rig.Find(), EFI_SUCCESS);
  rig.Ops().clear();
  UpdateRig::Progress().clear();
  return camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, restart);
}

// Keeps log order and repeated addresses. Tests rely on both: page 0 of a plain update shows up
// twice, first as the invalidation page and last as the real one.
std::vector<uint32_t> Addresses(const UpdateRig &rig, FlashOp::Kind kind) {
  std::vector<uint32_t> out;
  // The cast is there only to call Ops() on a const rig; the log is not changed.
  for (const auto &op : const_cast<UpdateRig &>(rig).Ops())
    if (op.kind == kind) out.push_back(op.address);
  return out;
}

TEST(FlashRegion, IdentifyFlashTriesTheOpcodesInTurn) {
  // Index 66 answers only the electronic-signature opcode.
  RigOptions o = Kind('k');
  o.FlashIndex = 66;
  UpdateRig rig(o);
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  // 0xEE is neither expected result, so a match proves that the call stored an index.
  UINT8 index = 0xEE;
  EXPECT_EQ(camera::IdentifyFlash(&rig.Context(), &index), EFI_SUCCESS);
  EXPECT_EQ(index, 66);
}

// An unrecognised chip is reported as success with index 0, so a caller cannot learn from the
// status that identification found nothing.
TEST(FlashRegion, UnknownChipIsIndexZero) {
  RigOptions o = Kind('k');
  o.FlashIndex = 9;  // no such row: the chip answers FF FF FF
  UpdateRig rig(o);
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  UINT8 index = 0xEE;
  EXPECT_EQ(camera::IdentifyFlash(&rig.Context(), &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0);
}

TEST(FlashRegion, WriteFlashRegionErasesThenProgramsEveryPage) {
  UpdateRig rig(Kind('k', 1024));
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  Bytes buffer(0x3000);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = (uint8_t)(i * 5);
  // Programming flash can clear bits but not set them. Starting from zeros makes a skipped erase
  // visible, as the new bytes could not appear.
  std::fill(rig.Flash().begin(), rig.Flash().begin() + 0x3000, 0x00);  // old contents
  // The last argument is the end address, not a length, and the buffer is indexed by flash
  // address. From 0x1000 to 0x3000 gives two sectors and eight pages of 1024 bytes, taken from
  // buffer offset 0x1000 on.
  EXPECT_EQ(camera::WriteFlashRegion(&rig.Context(), buffer.data(), 1, 0x1000, 0x3000), EFI_SUCCESS);
  EXPECT_EQ(Addresses(rig, FlashOp::Erase), (std::vector<uint32_t>{0x1000, 0x2000}));
  EXPECT_EQ(Addresses(rig, FlashOp::Program), (std::vector<uint32_t>{0x1000, 0x1400, 0x1800, 0x1C00, 0x2000, 0x2400,
                                                                     0x2800, 0x2C00}));
  EXPECT_TRUE(std::equal(buffer.begin() + 0x1000, buffer.end(), rig.Flash().begin() + 0x1000));
  EXPECT_EQ(rig.Flash()[0], 0x00);  // outside the region
}

TEST(FlashRegion, UnusablePageSizeIsRefusedBeforeAnyErase) {
  // 4096 leaves a remainder of 96 when divided by 100, so pages of this size cannot tile a sector.
  UpdateRig rig(Kind('k', 100));  // does not divide a sector
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  Bytes buffer(0x1000, 0);
  EXPECT_EQ(camera::WriteFlashRegion(&rig.Context(), buffer.data(), 1, 0, 0x1000), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
}

// Plain route.

TEST(PlainRoute, SmallImageProgramsPagesInOrderAndPageZeroLast) {
  // Page 64, length 256: pages 64, 128, 192, read back, 98, then page 0, 99, 100.
  UpdateRig rig(Kind('k', 64));
  Bytes image(256);
  // Page 0 is programmed over the invalidation page without another erase, so byte 0 may only have
  // bits that F9 leaves set: 0x40 & 0xF9 is still 0x40. The pattern wraps to 0 at index 192.
  for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(0x40 + i);
  Bytes expected = image;
  expected[2] = 0x04;  // 'k' with command-set type 0
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(Addresses(rig, FlashOp::Erase), (std::vector<uint32_t>{0}));
  // The first 0 is the invalidation page written right after the erase; the last is the image's
  // own page 0.
  EXPECT_EQ(Addresses(rig, FlashOp::Program), (std::vector<uint32_t>{0, 64, 128, 192, 0}));
  // Page 0 is read back too, after it was programmed.
  EXPECT_EQ(Addresses(rig, FlashOp::Read), (std::vector<uint32_t>{64, 128, 192, 0}));
  // Page 0 comes after every read of the other pages.
  auto &ops = rig.Ops();
  // The read of page 0 is left out of lastRead because it follows the final program, which is the
  // write being placed here.
  size_t lastRead = 0, lastProgram = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == FlashOp::Read && ops[i].address != 0) lastRead = i;
    if (ops[i].kind == FlashOp::Program) lastProgram = i;
  }
  EXPECT_GT(lastProgram, lastRead);
  EXPECT_EQ(ops.back().kind, FlashOp::Read);
  // The page loop reports the offset as a percentage before each write: 64 * 100 / 256 = 25, then
  // 50 and 75. The 98 follows the comparison of the later pages, 99 a verified page 0, and 100
  // comes from the common ending.
  EXPECT_EQ(UpdateRig::Progress(), (std::vector<UINTN>{25, 50, 75, 98, 99, 100}));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.Flash().begin()));
}

TEST(PlainRoute, SectorCountRoundsUp) {
  struct Case {
    size_t length;
    std::vector<uint32_t> erased;
  } cases[] = {{4097, {0, 0x1000}}, {8192, {0, 0x1000}}, {4096, {0}}};
  // Sectors are (length + 4095) / 4096: 4097 bytes need two, while 8192 and 4096 fill two and one
  // exactly, with no extra sector erased.
  for (const auto &c : cases) {
    UpdateRig rig(Kind('k', 1024));
    Bytes image(c.length, 0x59);  // its first byte survives the invalidation page's F9
    EXPECT_EQ(Update(rig, image), EFI_SUCCESS) << c.length;
    EXPECT_EQ(Addresses(rig, FlashOp::Erase), c.erased) << c.length;
    // The partial last page is programmed whole, padded with erased bytes.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin())) << c.length;
    const auto programs = Addresses(rig, FlashOp::Program);
    ASSERT_GE(programs.size(), 2u);
    // The entry before the closing page 0 is the last page holding image bytes: 4096 for length
    // 4097, 7168 for 8192 and 3072 for 4096.
    EXPECT_EQ(programs[programs.size() - 2], (c.length - 1) / 1024 * 1024) << c.length;  // before page 0
    // For 4097 bytes the padding runs from 4097 to 5120. When the length is a multiple of the page
    // the range is empty and the check passes trivially.
    const size_t pageEnd = (c.length + 1023) / 1024 * 1024;
    EXPECT_TRUE(std::all_of(rig.Flash().begin() + c.length, rig.Flash().begin() + pageEnd,
                            [](uint8_t b) { return b == 0xFF; }))
        << c.length;
  }
}

TEST(PlainRoute, DifferenceAfterPageZeroEndsWithPageZeroInvalidated) {
  UpdateRig rig(Kind('k', 256));
  Bytes image = camera::testing::PlainImage(0x2100, kNew);
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  UpdateRig::Progress().clear();
  // A cell that flips after programming: the read-back of page 0x1200 sees it.
  struct Stuck {
    static VOID Hook(VOID *ctx, UINT8 request, UINT8 selector, UINT32 address, UINT8) {
      auto *r = static_cast<UpdateRig *>(ctx);
      // The exclusive-or toggles the bit, so a second match would restore the byte. Naming a
      // single page address keeps it to that page's read-back.
      if (request == 0x81 && selector == 0x0F && address == 0x1200) r->Flash()[0x1234] ^= 0x01;
    }
  };
  rig.Firmware().Config.Observe = Stuck::Hook;
  rig.Firmware().Config.ObserveContext = &rig;
  EXPECT_EQ(camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, 0),
            EFI_INVALID_PARAMETER);
  const auto &p = UpdateRig::Progress();
  ASSERT_GE(p.size(), 2u);
  // 98 is reported before the comparison result is acted on, so it appears even on a mismatch. The
  // missing 99 shows that the image's page 0 was not accepted.
  EXPECT_EQ(p[p.size() - 2], 98u);
  EXPECT_EQ(p.back(), 100u);
  // Page 0 holds the invalidation page: F9 FF, then erased bytes.
  EXPECT_EQ(rig.Flash()[0], 0xF9);
  EXPECT_EQ(rig.Flash()[1], 0xFF);
  EXPECT_TRUE(std::all_of(rig.Flash().begin() + 2, rig.Flash().begin() + 256, [](uint8_t b) { return b == 0xFF; }));
}

TEST(PlainRoute, PatchBytes) {
  struct Case {
    char kind;
    uint8_t flashIndex;  // chooses the command-set type
    size_t offset;
    uint8_t value;
  } cases[] = {
      {'k', 68, 2, 0x09},     // type 3
      {'h', 63, 0x501F, 0x01},  // type 1
      {'m', 73, 2, 0x0A},     // type 4
      {'j', 74, 2, 0x04},     // type 10: the type-0 byte
      {'h', 74, 0x501F, 0x00},
  };
  // The type indexes a seven-entry table for the kind: type 3 gives 0x09 for 'k'. Type 10 lies
  // past the table and falls back to entry 0, which is 0x04 for 'j' and 0x00 for 'h'.
  for (const auto &c : cases) {
    RigOptions o = Kind(c.kind, 1024);
    o.FlashIndex = c.flashIndex;
    UpdateRig rig(o);
    // The image must reach past 0x501F, the patch offset of kind 'h'; a shorter one would be
    // refused with EFI_BAD_BUFFER_SIZE.
    Bytes image(0x6000, 0x77);
    image[0] = 0x59;  // survives the invalidation page's F9
    EXPECT_EQ(Update(rig, image), EFI_SUCCESS) << c.kind << int(c.flashIndex);
    // The patch goes into the caller's buffer before any page is programmed, so the read-back is
    // compared with the patched byte and flash must hold it too.
    EXPECT_EQ(image[c.offset], c.value) << c.kind << int(c.flashIndex);
    EXPECT_EQ(rig.Flash()[c.offset], c.value) << c.kind << int(c.flashIndex);
  }
}

TEST(PlainRoute, KindsWithoutRouteAreRefusedAfterTheOpcodeTable) {
  // Kind 'g' gets through identification and the loading of the command set, then KindPatch has no
  // entry for it. The run ends there, ahead of unprotecting, erasing and programming.
  UpdateRig rig(Kind('g'));
  rig.Model().Registers[0x20FF] = 0x90;  // even: identification works
  Bytes image(0x2000, 0x11);
  EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase) + rig.CountOps(FlashOp::Program), 0u);
  EXPECT_EQ(rig.Model().ProgramMode, 0x00);
  EXPECT_EQ(rig.Model().Opcodes[6], 0x20);  // the type-0 table was loaded
}

TEST(PlainRoute, KindNWithoutBanksRefusesTwoBankImagesBeforeAnyWrite) {
  for (size_t at : {0x100u, 0x7100u}) {
    UpdateRig rig(Kind('n'));
    Bytes image = camera::testing::PlainImage(0x8000, kNew);
    // The mark is set at one offset per round, so each half of the check in ModeSwitch has to
    // refuse the image on its own.
    image[at] = 'D';
    image[at + 1] = 'Z';
    EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
    // Only reads went to the controller: no register write at all.
    EXPECT_TRUE(rig.RegisterWrites(0x20D8).empty());
    for (const auto &op : rig.Ops())
      EXPECT_FALSE(op.kind == FlashOp::Register && op.address < 0x2C00) << std::hex << op.address;
    EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
  }
}

TEST(PlainRoute, ModeSwitchRediscoveryRules) {
  struct Case {
    uint8_t flags, fast;
    bool rediscovered;
  } cases[] = {{0x03, 0x01, true}, {0x00, 0x01, false}, {0x00, 0x00, true}, {0x02, 0x01, false}};
  // ModeSwitch merely waits when the two low flag bits are not both set and the fast register is
  // 1. Flags 2 with fast 1 therefore waits, while flags 3 or fast 0 leads to re-discovery.
  for (const auto &c : cases) {
    RigOptions o = Kind('n');
    o.Registers = {{0x20DD, c.flags}, {0x20DC, c.fast}};
    UpdateRig rig(o);
    Bytes image = camera::testing::PlainImage(0x2100, kNew);
    uint64_t start = rig.Now();
    EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
    EXPECT_EQ(rig.Firmware().ModeSwitches, c.rediscovered ? 1u : 0u) << int(c.flags) << int(c.fast);
    EXPECT_EQ(rig.RegisterWrites(0x20D8), (Bytes{0x5A}));
    // The done register is written on both paths, after the wait or on the re-discovered device.
    EXPECT_EQ(rig.RegisterWrites(0x041D), (Bytes{1}));
    EXPECT_GE(rig.Now() - start, 3000000u);  // 1 s mode switch or 2 s re-discovery, then 2 s at the end
  }
}

TEST(PlainRoute, RestartFlagDecidesTheRestart) {
  for (UINT8 flag : {0, 1}) {
    UpdateRig rig(Kind('k'));
    Bytes image = camera::testing::PlainImage(0x2100, kNew);
    EXPECT_EQ(Update(rig, image, flag), EFI_SUCCESS);
    // The flag doubles as the expected number of restarts.
    EXPECT_EQ(rig.Model().RestartCount, flag);
  }
  RigOptions o = Kind('n');
  o.Registers = {{0x20DC, 1}};
  UpdateRig rig(o);
  Bytes image = camera::testing::PlainImage(0x2100, kNew);
  EXPECT_EQ(Update(rig, image, 0), EFI_SUCCESS);
  EXPECT_EQ(rig.Model().RestartCount, 0u);
  // Booted from the new flash, the camera presents the image's version.
  EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version);
}

// Opcode-table writes are not examined: a kind-'k' controller that refuses selector 0x08
// and a kind-'n' one that refuses 0x07 keep their own table and still take the image.
TEST(PlainRoute, ControllersThatRefuseOpcodeWritesStillUpdate) {
  struct Row {
    char kind;
    int refused;
  } rows[] = {{'k', 0x08}, {'n', 0x07}};
  for (const Row &r : rows) {
    RigOptions o = Kind(r.kind);
    o.FlashIndex = 7;
    if (r.kind == 'n') o.Registers = {{0x20DC, 1}};
    UpdateRig rig(o);
    // The mask has one bit per selector: 1 << 0x08 refuses selector 0x08 and nothing else.
    rig.Model().Config.RefusedSetSelectors = 1u << r.refused;
    Bytes image = camera::testing::PlainImage(0x2100, kNew);
    EXPECT_EQ(Update(rig, image), EFI_SUCCESS) << r.kind;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin())) << r.kind;
    EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version) << r.kind;
  }
}

// A flash that does not hold page 0 as programmed (a cell that stays set, power lost in
// the middle of the page) is not an updated camera.
TEST(PlainRoute, PageZeroThatDoesNotReadBackFails) {
  for (char kind : {'k', 'n'}) {
    RigOptions o = Kind(kind);
    // This register matters for kind 'n' alone, where 1 is one of the conditions for waiting in
    // place of a re-discovery; kind 'k' does not go through ModeSwitch.
    o.Registers = {{0x20DC, 1}};
    UpdateRig rig(o);
    Bytes image = camera::testing::PlainImage(0x2100, kNew);
    struct Stuck {
      static VOID Hook(VOID *ctx, UINT8 request, UINT8 selector, UINT32 address, UINT8) {
        auto *r = static_cast<UpdateRig *>(ctx);
        // Setting the bit gives the same result however often the request is seen, unlike a
        // toggle.
        if (request == 0x81 && selector == 0x0F && address == 0) r->Flash()[0x80] |= 0x01;
      }
    };
    // The image needs this bit clear, otherwise the stuck cell would match it and the read-back
    // would succeed.
    image[0x80] &= 0xFE;
    rig.Firmware().Config.Observe = Stuck::Hook;
    rig.Firmware().Config.ObserveContext = &rig;
    EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER) << kind;
    const auto &p = UpdateRig::Progress();
    // 99 is reported only after page 0 has been read back as programmed, whereas the closing 100
    // comes on failure as well.
    EXPECT_EQ(std::count(p.begin(), p.end(), 99u), 0) << kind;
    EXPECT_EQ(p.back(), 100u) << kind;
  }
}

// Whatever refuses the update does so while the old firmware is still in place.
TEST(PlainRoute, UnusablePageSizeOrImageBeyondTheChipErasesNothing) {
  struct Row {
    uint16_t page;
    uint8_t flashIndex;
    size_t length;
    EFI_STATUS status;
  } rows[] = {
      {100, 7, 0x2100, EFI_DEVICE_ERROR},        // page does not tile a sector
      {256, 10, 0x10001, EFI_BAD_BUFFER_SIZE},   // chip of 64 KiB
      {256, 7, 0x20001, EFI_BAD_BUFFER_SIZE},    // chip of 128 KiB
  };
  for (const Row &r : rows) {
    RigOptions o = Kind('k', r.page);
    o.FlashIndex = r.flashIndex;
    // The model has 256 KiB, more than either oversized image, so the refusal must come from the
    // size known for the flash index and not from a lack of cells.
    o.FlashSize = 256 * 1024;
    Bytes old = camera::testing::PlainImage(0x2100, {0x1BCF, 0x2B8A, 0x0100});
    UpdateRig rig(o, old);
    Bytes image = camera::testing::PlainImage(r.length, kNew);
    EXPECT_EQ(Update(rig, image), r.status) << r.length;
    EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u) << r.length;
    // No program operation means that the invalidation page was not written either, so the old
    // page 0 still stands.
    EXPECT_EQ(rig.CountOps(FlashOp::Program), 0u) << r.length;
    EXPECT_TRUE(std::equal(old.begin(), old.end(), rig.Flash().begin())) << r.length;
  }
}

TEST(FlashRegion, FitsFlashByChipSizeAndSectorNumbers) {
  struct Row {
    uint64_t start, length;
    uint8_t index;
    bool fits;
  } rows[] = {
      {0, 0x10000, 10, true},         {0, 0x10001, 10, false},        {0xF000, 0x1000, 10, true},
      {0xF000, 0x1001, 10, false},    {0, 0x100000, 22, true},        {0, 0x100001, 22, false},
      {0, 0x10000000, 1, true},       {0, 0x10000001, 1, false},      // no size known: 16-bit sectors
      {0xFFFFF000, 0x2000, 0, false},
  };
  // The end may equal the chip size: 0xF000 + 0x1000 is exactly 64 KiB. With no known size the
  // limit is 65536 sectors of 4096 bytes, 0x10000000. The last row needs 64-bit arithmetic, since
  // a 32-bit sum would wrap to 0x1000 and seem to fit.
  for (const Row &r : rows)
    EXPECT_EQ(camera::FitsFlash(r.start, r.length, r.index), r.fits) << std::hex << r.start << " " << r.length;
}

TEST(PlainRoute, NoUsbInterface) {
  UpdateRig rig(Kind('k'));
  camera::CameraDeviceContext empty{};
  Bytes image(0x1000, 0);
  // The refusal still runs the common ending. With restart flag 1 and a status other than
  // EFI_DEVICE_ERROR, that ending reports to the null callback and asks for a restart on the empty
  // context, so both must cope with it.
  EXPECT_EQ(camera::RunStandardUpdate(&empty, image.data(), image.size(), nullptr, 1), EFI_INVALID_PARAMETER);
}

// Two-bank route.

RigOptions TwoBanks(uint8_t flags = 0x00) {
  RigOptions o = Kind('n');
  // Bit 0x80 in 0x20D9 sends kind 'n' down the two-bank route. With 0x20DC at 1, flags other than
  // 3 make the mode switch a plain wait.
  o.Registers = {{0x20D9, 0x80}, {0x20DD, flags}, {0x20DC, 1}};
  return o;
}

TEST(TwoBankRoute, ClassWImageGoesToBankOneAndRewritesTheConfiguration) {
  UpdateRig rig(TwoBanks(), camera::testing::TwoBankFlash(64 * 1024));
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin() + 0x8000));
  // The handshake register is set before the bank is programmed and cleared afterwards, when the
  // update starts polling it.
  EXPECT_EQ(rig.RegisterWrites(0x6000), (Bytes{1, 0}));
  EXPECT_EQ(rig.Flash()[0x7041], 1);  // bank 1 selected
  // Six identity bytes are copied from the image's descriptor to configuration offset 0x28. The
  // release is the last pair, at 0x2C, low byte first: 0x15, then 0x02.
  EXPECT_EQ(rig.Flash()[0x702C], kNew.version & 0xFF);
  EXPECT_EQ(rig.Flash()[0x702D], kNew.version >> 8);
  EXPECT_EQ(UpdateRig::Progress().back(), 100u);
  EXPECT_EQ(rig.Model().RestartCount, 0u);  // restart flag 0
  EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version);
}

// On a chip that holds both banks of the layout, a configuration that selects bank 2: the
// route writes bank 1 (its record gives the offset), so bank 1 is what the configuration
// must select afterwards, not bank 2 with the old image in it.
TEST(TwoBankRoute, ConfigurationSelectingBankTwoEndsSelectingTheBankWritten) {
  constexpr camera::testing::Identity kOld = {0x1BCF, 0x2B8A, 0x0101};
  Bytes flash = camera::testing::TwoBankFlash(256 * 1024);
  Bytes old = camera::testing::TwoBankImage(0x3000, kOld);
  std::copy(old.begin(), old.end(), flash.begin() + 0x24800);
  flash[0x7041] = 2;
  flash[0x702C] = kOld.version & 0xFF, flash[0x702D] = kOld.version >> 8;
  RigOptions o = TwoBanks();
  o.FlashSize = 256 * 1024;
  UpdateRig rig(o, flash);
  ASSERT_EQ(rig.RestartAndBoot().BcdDevice, kOld.version);
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin() + 0x8000));
  EXPECT_EQ(rig.Flash()[0x7041], 1);
  EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version);
}

// A bit of the configuration's identity that does not program: the camera must not come
// up under an identity no update looks for (the default block's 1BCF:0B15 or a corrupt
// one). Either the configuration is right in the end or the controller runs its loader.
TEST(TwoBankRoute, ConfigurationIdentityBitThatDoesNotProgram) {
  for (uint16_t byte : {0x28, 0x29, 0x2A, 0x2B, 0x2C}) {
    RigOptions o = TwoBanks();
    o.PageSize = 4096;
    UpdateRig rig(o, camera::testing::TwoBankFlash(64 * 1024));
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
    // Pages: three of the bank, then the configuration.
    rig.Model().Faults.ProgramFaultNumber = rig.Model().PagePrograms + 4;
    rig.Model().Faults.ProgramFault = platform::CamProgramStuckBit;
    rig.Model().Faults.StuckBitByte = byte + 1;
    EFI_STATUS status = camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), nullptr, 0);
    const platform::CameraIdentity id = rig.RestartAndBoot();
    const std::string where = "stuck bit in configuration byte " + std::to_string(byte);
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(id.VendorId, kNew.vid) << where;
      EXPECT_EQ(id.ProductId, kNew.pid) << where;
      EXPECT_EQ(id.BcdDevice, kNew.version) << where;
    } else {
      EXPECT_EQ(id.VendorId, 0x1BCF) << where;
      EXPECT_EQ(id.ProductId, 0x0B12) << where;
    }
  }
}

TEST(TwoBankRoute, SmallPagesKeepTheWholeConfiguration) {
  // With 64-byte pages the bank records (0x41 to 0xCB) lie beyond the first page.
  RigOptions o = TwoBanks();
  // The 204 bytes of configuration take four pages of 64, at offsets 0, 64, 128 and 192; a single
  // page would leave the bank records erased.
  o.PageSize = 64;
  UpdateRig rig(o, camera::testing::TwoBankFlash(64 * 1024));
  Bytes image = camera::testing::TwoBankImage(0x1000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  const auto &f = rig.Flash();
  EXPECT_EQ(f[0x7041], 1);                                                      // selected bank
  // Bank offsets are stored high byte first, unlike the release number.
  EXPECT_EQ((Bytes(f.begin() + 0x7064, f.begin() + 0x7068)), (Bytes{0, 0, 0x80, 0}));  // bank 1 at 0x8000
  EXPECT_EQ(f[0x706B], 1);
  EXPECT_EQ((Bytes(f.begin() + 0x70A4, f.begin() + 0x70A8)), (Bytes{0, 0x02, 0x48, 0}));  // bank 2 at 0x24800
  EXPECT_EQ(f[0x70AB], 1);
  // The next update still finds an enabled bank.
  Bytes again = camera::testing::TwoBankImage(0x1000, kNew);
  // The first update left 1 in the bank byte, so the flash now counts as class 'W', which again
  // accepts a 'W' image.
  EXPECT_EQ(Update(rig, again), EFI_SUCCESS);
}

TEST(TwoBankRoute, SmallPagesFailedVerifyLeavesNoConfiguration) {
  RigOptions o = TwoBanks();
  o.PageSize = 64;
  UpdateRig rig(o, camera::testing::TwoBankFlash(64 * 1024));
  Bytes image = camera::testing::TwoBankImage(0x1000, kNew);
  struct Stuck {
    static VOID Hook(VOID *ctx, UINT8 request, UINT8 selector, UINT32 address, UINT8) {
      auto *r = static_cast<UpdateRig *>(ctx);
      if (request == 0x81 && selector == 0x0F && address == 0x8800) r->Flash()[0x8810] ^= 0x80;
    }
  };
  rig.Firmware().Config.Observe = Stuck::Hook;
  rig.Firmware().Config.ObserveContext = &rig;
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  EXPECT_EQ(camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(std::all_of(rig.Flash().begin() + 0x7000, rig.Flash().begin() + 0x8000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(rig.RestartAndBoot().ProductId, 0x0B12);  // the loader, where the next update looks
}

// The configuration is written last; one that does not read back as written is written
// once more, and when it still differs none is left: the update fails and the controller
// runs its loader (not the default block's identity, which no update looks for).
TEST(TwoBankRoute, ConfigurationThatDoesNotReadBackFails) {
  UpdateRig rig(TwoBanks(), camera::testing::TwoBankFlash(64 * 1024));
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  struct Stuck {
    static bool &Programmed() {
      static bool programmed = false;
      return programmed;
    }
    static VOID Hook(VOID *ctx, UINT8 request, UINT8 selector, UINT32 address, UINT8) {
      auto *r = static_cast<UpdateRig *>(ctx);
      if (request == 0x01 && selector == 0x0F && address == 0x7000) Programmed() = true;
      if (request == 0x81 && selector == 0x0F && address == 0x7000 && Programmed()) {
        r->Flash()[0x702C] ^= 0x01;
        Programmed() = false;
      }
    }
  };
  Stuck::Programmed() = false;
  rig.Firmware().Config.Observe = Stuck::Hook;
  rig.Firmware().Config.ObserveContext = &rig;
  EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(std::all_of(rig.Flash().begin() + 0x7000, rig.Flash().begin() + 0x8000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(rig.RestartAndBoot().ProductId, 0x0B12);  // the loader, where the next update looks
}

TEST(TwoBankRoute, BlankConfigurationTakesTheDefaultBlock) {
  UpdateRig rig(TwoBanks());
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  // Only the first 0x28 bytes are compared, because the image's identity replaces the six that
  // follow and the bank byte at 0x41 becomes 1.
  Bytes expected(camera::DefaultConfigurationBlock, camera::DefaultConfigurationBlock + 0x28);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.Flash().begin() + 0x7000));
  EXPECT_EQ(rig.Flash()[0x7041], 1);
}

TEST(TwoBankRoute, ClassPairs) {
  // Flash 'V' (CY, bank byte 0) with image 'V' (CY at 0x100 and 0x7000) is refused.
  {
    UpdateRig rig(TwoBanks(), camera::testing::TwoBankFlash(64 * 1024));
    Bytes image = camera::testing::PlainImage(0x8000, kNew);
    image[0x7000] = 'C';
    image[0x7001] = 'Y';
    // Class 'V' flash accepts only class 'W' images, and the pair is checked before any erase.
    EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
    EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
  }
  // Flash 'U' (sector 7 holds no configuration) with image 'V' is accepted as far as the
  // bank check, which then finds no enabled bank.
  {
    Bytes flash(64 * 1024, 0xFF);
    // One byte other than FF stops the sector from counting as blank, and without the CY mark the
    // flash is class 'U'. The bank byte stays FF and is taken as bank 1, whose enable byte at 0x6B
    // is FF and not 1.
    flash[0x7000] = 0x00;
    UpdateRig rig(TwoBanks(), flash);
    Bytes image = camera::testing::PlainImage(0x8000, kNew);
    image[0x7000] = 'C';
    image[0x7001] = 'Y';
    EXPECT_EQ(Update(rig, image), EFI_LOAD_ERROR);
  }
  // The same pair with bank 1 enabled at 0x8000 is written there; sector 7 stays as it was.
  {
    Bytes flash(64 * 1024, 0xFF);
    flash[0x7000] = 0x00;
    flash[0x7064] = 0x00, flash[0x7065] = 0x00, flash[0x7066] = 0x80, flash[0x7067] = 0x00;
    flash[0x706B] = 1;
    UpdateRig rig(TwoBanks(), flash);
    Bytes image = camera::testing::PlainImage(0x8000, kNew);
    image[0x7000] = 'C';
    image[0x7001] = 'Y';
    EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
    // Without DZ at 0x8100 this is not a two-part image, so all 0x8000 bytes go to the bank and
    // end exactly at 64 KiB.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin() + 0x8000));
    // Class 'U' flash returns after the bank verifies, and only a 'W' image erases sector 7
    // earlier, so the configuration is untouched.
    EXPECT_TRUE(std::equal(flash.begin() + 0x7000, flash.begin() + 0x8000, rig.Flash().begin() + 0x7000));
  }
  // Neither DZ nor CY at 0x100.
  {
    UpdateRig rig(TwoBanks(), camera::testing::TwoBankFlash(64 * 1024));
    // With no mark the image has no class, and no flash class accepts that.
    Bytes image(0x3000, 0x12);
    EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
  }
}

TEST(TwoBankRoute, DisabledBankIsALoadError) {
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  // The bank byte 0 selects bank 1, and this is its enable byte.
  flash[0x706B] = 0;
  UpdateRig rig(TwoBanks(), flash);
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_LOAD_ERROR);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
}

TEST(TwoBankRoute, TwoPartImageWritesItsUpperHalf) {
  UpdateRig rig(TwoBanks(), camera::testing::TwoBankFlash(64 * 1024));
  // The bank offset 0x8000 is also the start of the upper part, so 0xA000 - 0x8000 = 0x2000 bytes
  // are written, covering two sectors.
  Bytes image = camera::testing::PlainImage(0xA000, kNew);
  image[0x7000] = 'C';
  image[0x7001] = 'Y';
  image[0x8100] = 'D';
  image[0x8101] = 'Z';
  // Flash class must be 'V' or 'W' for a 'W' image: the default block gives 'V'.
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(image.begin() + 0x8000, image.end(), rig.Flash().begin() + 0x8000));
  EXPECT_EQ(Addresses(rig, FlashOp::Erase).front(), 0x8000u);
}

TEST(TwoBankRoute, TwoPartImageWithBankOffsetPastItsEndIsRefused) {
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  flash[0x7064] = 0x00, flash[0x7065] = 0x00, flash[0x7066] = 0xC0, flash[0x7067] = 0x00;  // o = 0xC000
  UpdateRig rig(TwoBanks(), flash);
  Bytes image = camera::testing::PlainImage(0xA000, kNew);
  image[0x7000] = 'C', image[0x7001] = 'Y', image[0x8100] = 'D', image[0x8101] = 'Z';
  // 0xC000 is beyond the 0xA000 bytes of the image; subtracting it from the unsigned length would
  // wrap to a huge value.
  EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
}

TEST(TwoBankRoute, BankOffsetBeyondWhatAnEraseCanNameErasesNothing) {
  // Sector 0x10000 does not fit the erase request: sent as is it would erase sector 0.
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  flash[0x7064] = 0x10, flash[0x7065] = 0x00, flash[0x7066] = 0x00, flash[0x7067] = 0x00;  // o = 0x10000000
  UpdateRig rig(TwoBanks(), flash);
  // A one-part image is not subject to the check of the offset against its length, so here it is
  // the flash range check that has to refuse.
  Bytes image = camera::testing::TwoBankImage(0x1000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
  EXPECT_EQ(rig.CountOps(FlashOp::Program), 0u);
}

TEST(TwoBankRoute, OnePartImageOverOlderFirmwareIsErasedWhole) {
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  std::fill(flash.begin() + 0x8000, flash.begin() + 0xC000, 0x00);  // the bank's old contents
  UpdateRig rig(TwoBanks(), flash);
  Bytes image = camera::testing::TwoBankImage(0x4000, kNew);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  // Four sectors hold the 0x4000 bytes. Sector 7 is erased twice: once before a 'W' image is
  // programmed, and again just before the new configuration is written.
  EXPECT_EQ(Addresses(rig, FlashOp::Erase), (std::vector<uint32_t>{0x8000, 0x9000, 0xA000, 0xB000, 0x7000, 0x7000}));
}

TEST(TwoBankRoute, FailedVerifyLeavesNoConfiguration) {
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  UpdateRig rig(TwoBanks(), flash);
  Bytes image = camera::testing::TwoBankImage(0x3000, kNew);
  struct Stuck {
    static VOID Hook(VOID *ctx, UINT8 request, UINT8 selector, UINT32 address, UINT8) {
      auto *r = static_cast<UpdateRig *>(ctx);
      if (request == 0x81 && selector == 0x0F && address == 0x9000) r->Flash()[0x9010] ^= 0x80;
    }
  };
  rig.Firmware().Config.Observe = Stuck::Hook;
  rig.Firmware().Config.ObserveContext = &rig;
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  EXPECT_EQ(camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(std::all_of(rig.Flash().begin() + 0x7000, rig.Flash().begin() + 0x8000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(rig.RestartAndBoot().ProductId, 0x0B12);  // the loader, where the next update looks
}

TEST(TwoBankRoute, PerUnitDataReplacesThePlaceholder) {
  Bytes flash = camera::testing::TwoBankFlash(64 * 1024);
  flash[0x7041] = 1;  // flash class 'W': bank 1 selected, per-unit sector at 0x8000 + 0x3000
  for (size_t i = 0; i < 0x900; ++i) flash[0xB000 + i] = (uint8_t)(0xA0 + i);
  flash[0xBC00] = '0', flash[0xBC01] = 'd', flash[0xBC02] = 'x';
  UpdateRig rig(TwoBanks(), flash);
  Bytes image = camera::testing::TwoBankImage(0x4000, kNew);
  // The image carries the mark reversed, at 0x3000 + 0xC00. Data is copied only when flash has
  // "0dx" and the image has "xd0".
  image[0x3C00] = 'x', image[0x3C01] = 'd', image[0x3C02] = '0';
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  for (size_t i = 0; i < 0x900; ++i) ASSERT_EQ(image[0x3000 + i], (uint8_t)(0xA0 + i)) << i;
  // The mark at 0xC00 lies outside the 0x900 copied bytes, so it is turned round separately.
  EXPECT_EQ(image[0x3C00], '0');
  EXPECT_EQ(image[0x3C02], 'x');
  // The controller's data sits at 0xB000, inside the bank that this update erases. It survives
  // because it is copied into the image before the first erase.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.Flash().begin() + 0x8000));
}

TEST(TwoBankRoute, HandshakeThatNeverClearsTimesOut) {
  RigOptions o = TwoBanks();
  o.Firmware.HandshakeStuck = true;
  UpdateRig rig(o, camera::testing::TwoBankFlash(64 * 1024));
  Bytes image = camera::testing::TwoBankImage(0x2000, kNew);
  uint64_t start = rig.Now();
  EXPECT_EQ(Update(rig, image), EFI_TIMEOUT);
  // The clock counts microseconds. Polling gives up after 5 seconds, in steps of 20 ms, and the
  // fixed waits add a few more, well below this bound of 60 seconds.
  EXPECT_LT(rig.Now() - start, 60000000u);
}

}  // namespace
