#include "camera/flash/staged_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camera/crypto/testing/signature_area.h"
#include "camera/flash/standard_update.h"
#include "camera/flash/testing/update_images.h"
#include "camera/flash/testing/update_rig.h"

namespace {

using camera::testing::Bytes;
using camera::testing::FlashOp;
using camera::testing::kBank0;
using camera::testing::kBank1;
using camera::testing::RigOptions;
using camera::testing::UpdateRig;

constexpr camera::testing::Identity kOld = {0x1BCF, 0x2B8A, 0x0101};
constexpr camera::testing::Identity kNew = {0x1BCF, 0x2B8A, 0x0215};

class Staged : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camsign::LoadRsaKey(camsign::TestKeyPath(256), &key_, &error)) << error;
    sign_ = [this](const std::array<uint8_t, 32> &digest) {
      std::vector<uint8_t> area;
      std::string e;
      EXPECT_TRUE(camsign::MakeSignatureArea(key_, digest, &area, &e)) << e;
      return area;
    };
    oldBank_ = camera::testing::BankImage(0x2000, kOld, 3);
    newBank_ = camera::testing::BankImage(0x2000, kNew, 5);
  }

  RigOptions Options(char kind = 'p') {
    RigOptions o;
    o.Kind = kind;
    o.Identity = {kOld.vid, kOld.pid, kOld.version};
    o.Firmware.CheckBank = camera::testing::BankMatchesDigest;
    return o;
  }

  EFI_STATUS Update(UpdateRig &rig, Bytes &image) {
    EXPECT_EQ(rig.Find(), EFI_SUCCESS);
    rig.Ops().clear();
    UpdateRig::Progress().clear();
    return camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, 0);
  }

  Bytes Flash(uint8_t active = 0, uint32_t headerVersion = 7) {
    return camera::testing::StagedFlash(64 * 1024, oldBank_, 3, active, headerVersion);
  }

  camsign::RsaKey key_;
  camera::testing::Signer sign_;
  Bytes oldBank_, newBank_;
};

TEST_F(Staged, NextBankAfterActiveOneIsWrittenAndTaken) {
  UpdateRig rig(Options(), Flash(0));
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(newBank_.begin(), newBank_.end(), rig.Flash().begin() + kBank1));
  EXPECT_EQ(rig.Firmware().BanksTaken, 1u);
  EXPECT_EQ(rig.Flash()[7], 1);  // named active by the controller, not the driver
  EXPECT_EQ(rig.Flash()[8], 0);  // previous
  EXPECT_EQ(rig.Flash()[56 + 3], 5);  // bank 1 version
  EXPECT_EQ(rig.RegisterWrites(0x6000), (Bytes{1, 0}));
  EXPECT_EQ(rig.RegisterWrites(0x20D8).front(), 0x78);  // equal header version: no sector-0 rewrite first
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version);  // restarted into the new bank
  // 100 twice: once from the bank update, once from the staged ending.
  auto &p = UpdateRig::Progress();
  EXPECT_EQ(std::count(p.begin(), p.end(), 100u), 2);
}

// While a bank is written the header names none active (byte 7 = 0xFF) and keeps the bank
// that ran before in byte 8; the controller then runs that bank while it is whole, and
// its loader when neither byte names one or the bank is not all there.
TEST_F(Staged, WithNoActiveBankTheControllerRunsThePreviousOne) {
  struct Case {
    const char *what;
    uint8_t active, previous;
    bool eraseBank0;
    uint16_t product, version;
  } cases[] = {
      {"active bank 0", 0, 0xFF, false, kOld.pid, kOld.version},
      {"none active, previous bank 0", 0xFF, 0, false, kOld.pid, kOld.version},
      {"none active, previous bank 0 erased", 0xFF, 0, true, 0x0B19, 0},
      {"none active, no previous", 0xFF, 0xFF, false, 0x0B19, 0},
      {"none active, previous beyond the count", 0xFF, 2, false, 0x0B19, 0},
  };
  for (const auto &c : cases) {
    Bytes flash = Flash(c.active);
    flash[8] = c.previous;
    if (c.eraseBank0) std::fill(flash.begin() + kBank0, flash.begin() + kBank0 + 0x1000, 0xFF);
    UpdateRig rig(Options(), flash);
    EXPECT_EQ(rig.Model().Identity.ProductId, c.product) << c.what;
    EXPECT_EQ(rig.Model().Identity.BcdDevice, c.version) << c.what;
  }
}

// The bank's unsigned tail goes in after the controller took the signed part; a page of
// it that did not program is not an update.
TEST_F(Staged, UnsignedTailIsReadBack) {
  Bytes bank = camera::testing::BankImageWithTail(0x3000, 0x2000, kNew, 5);
  Bytes image = camera::testing::StagedImage(bank, sign_);
  uint32_t programs = 0;
  {
    RigOptions o = Options();
    o.PageSize = 4096;
    UpdateRig rig(o, Flash(0));
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    uint32_t before = rig.Model().PagePrograms;
    ASSERT_EQ(Update(rig, image), EFI_SUCCESS);
    ASSERT_TRUE(std::equal(bank.begin(), bank.end(), rig.Flash().begin() + kBank1));
    programs = rig.Model().PagePrograms - before;
  }
  for (uint8_t fault : {platform::CamProgramStuckBit, platform::CamProgramHalfThenGone}) {
    for (uint32_t n = 1; n <= programs; ++n) {
      RigOptions o = Options();
      o.PageSize = 4096;
      UpdateRig rig(o, Flash(0));
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      rig.Model().Faults.ProgramFaultNumber = rig.Model().PagePrograms + n;
      rig.Model().Faults.ProgramFault = fault;
      Bytes copy = image;
      EFI_STATUS status = camera::RunStandardUpdate(&rig.Context(), copy.data(), copy.size(), nullptr, 0);
      if (status == EFI_SUCCESS)
        EXPECT_TRUE(std::equal(bank.begin(), bank.end(), rig.Flash().begin() + kBank1))
            << "fault " << int(fault) << " at page program " << n << " reported as success";
    }
  }
}

// The bank header is read, changed and written back: a bit flipped on the way in or one
// that does not program on the way out must not end in a reported success with a header
// other than the one a clean update leaves.
TEST_F(Staged, RewrittenHeaderIsTheOneIntended) {
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  Bytes clean;
  uint32_t reads = 0, programs = 0;
  {
    UpdateRig rig(Options(), Flash(0));
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    uint32_t r0 = rig.Model().PageReads, p0 = rig.Model().PagePrograms;
    ASSERT_EQ(Update(rig, image), EFI_SUCCESS);
    clean.assign(rig.Flash().begin(), rig.Flash().begin() + 100);
    reads = rig.Model().PageReads - r0;
    programs = rig.Model().PagePrograms - p0;
  }
  struct Fault {
    const char *what;
    uint16_t flipByte;  // 0: a stuck bit in a page program
  } faults[] = {{"bank count flipped", 7}, {"bank-1 version flipped", 60}, {"bank-0 address flipped", 19},
                {"stuck bit", 0}};
  for (const auto &f : faults) {
    for (uint32_t n = 1; n <= (f.flipByte ? reads : programs); ++n) {
      const std::string where = std::string(f.what) + " at page " + std::to_string(n);
      UpdateRig rig(Options(), Flash(0));
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      auto &faults = rig.Model().Faults;
      if (f.flipByte) {
        faults.ReadFlipNumber = rig.Model().PageReads + n;
        faults.ReadFlipByte = f.flipByte;
      } else {
        faults.ProgramFaultNumber = rig.Model().PagePrograms + n;
        faults.ProgramFault = platform::CamProgramStuckBit;
      }
      Bytes copy = image;
      if (camera::RunStandardUpdate(&rig.Context(), copy.data(), copy.size(), nullptr, 0) == EFI_SUCCESS)
        EXPECT_TRUE(std::equal(clean.begin(), clean.end(), rig.Flash().begin())) << where << ": success, header differs";
    }
  }
}

// A flipped bit in the header's marker on one read makes sector 0 look like a flash
// without banks, for which the plain fall-back would erase the running bank. Such a
// route is taken only when a second read agrees.
TEST_F(Staged, HeaderMarkerFlippedOnOneReadLeavesTheBanksAlone) {
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  uint32_t reads = 0;
  {
    UpdateRig rig(Options(), Flash(0));
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    uint32_t r0 = rig.Model().PageReads;
    ASSERT_EQ(Update(rig, image), EFI_SUCCESS);
    reads = rig.Model().PageReads - r0;
  }
  for (uint32_t n = 1; n <= reads; ++n) {
    const std::string where = "marker flipped at page read " + std::to_string(n);
    UpdateRig rig(Options(), Flash(0));
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    rig.Model().Faults.ReadFlipNumber = rig.Model().PageReads + n;
    rig.Model().Faults.ReadFlipByte = 1;
    Bytes copy = image;
    EFI_STATUS status = camera::RunStandardUpdate(&rig.Context(), copy.data(), copy.size(), nullptr, 0);
    EXPECT_EQ(rig.Flash()[0], 0x95) << where;
    EXPECT_TRUE(std::none_of(rig.Ops().begin(), rig.Ops().end(),
                             [](const FlashOp &op) { return op.kind == FlashOp::Erase && op.address == kBank0; }))
        << where << ": the running bank was erased";
    const auto id = rig.RestartAndBoot();
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(id.BcdDevice, kNew.version) << where;
    } else {
      EXPECT_TRUE(id.BcdDevice == kOld.version || id.BcdDevice == kNew.version) << where;
    }
  }
}

TEST_F(Staged, ActiveOneOfTwoGivesBankZero) {
  Bytes flash = Flash(1);
  // Bank 1 holds the running firmware here.
  std::copy(oldBank_.begin(), oldBank_.end(), flash.begin() + kBank1);
  flash[56 + 3] = 3;
  UpdateRig rig(Options(), flash);
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(newBank_.begin(), newBank_.end(), rig.Flash().begin() + kBank0));
  EXPECT_EQ(rig.Flash()[7], 0);
  EXPECT_EQ(rig.Flash()[8], 1);
}

TEST_F(Staged, NoActiveBankGivesBankZeroWithoutVersionCheck) {
  Bytes flash = Flash(0xFF);
  flash[12 + 3] = 0x50;  // bank 0 claims a newer version: not checked without an active bank
  UpdateRig rig(Options(), flash);
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(newBank_.begin(), newBank_.end(), rig.Flash().begin() + kBank0));
  EXPECT_EQ(rig.Flash()[7], 0);
}

TEST_F(Staged, VersionAndWritabilityChecksComeBeforeAnyWrite) {
  struct Case {
    uint32_t imageVersion;
    uint8_t bank1Flags;
    EFI_STATUS status;
  } cases[] = {
      {3, 0xFF, EFI_SUCCESS},             // equal to the active bank's
      {2, 0xFF, EFI_SECURITY_VIOLATION},  // one below
      {5, 0x00, EFI_ACCESS_DENIED},
  };
  for (const auto &c : cases) {
    Bytes flash = Flash(0);
    flash[64 + 3] = c.bank1Flags;
    UpdateRig rig(Options(), flash);
    Bytes bank = camera::testing::BankImage(0x2000, kNew, c.imageVersion);
    Bytes image = camera::testing::StagedImage(bank, sign_);
    EXPECT_EQ(Update(rig, image), c.status) << c.imageVersion;
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(rig.CountOps(FlashOp::Erase) + rig.CountOps(FlashOp::Program), 0u);
      EXPECT_EQ(rig.Flash(), flash);
    }
  }
}

TEST_F(Staged, BankCountZeroIsRefusedBeforeAnyWrite) {
  Bytes flash = Flash(0);
  flash[6] = 0;
  UpdateRig rig(Options(), flash);
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(rig.Flash(), flash);
}

TEST_F(Staged, WrongDigestIsNotTaken) {
  UpdateRig rig(Options(), Flash(0));
  // Signed for another digest.
  Bytes image = camera::testing::StagedImage(newBank_, [this](const std::array<uint8_t, 32> &) {
    return sign_(std::array<uint8_t, 32>{});
  });
  // The driver compares no digest itself, but it sees the controller name no bank
  // active afterwards: not an update.
  EXPECT_EQ(Update(rig, image), EFI_COMPROMISED_DATA);
  EXPECT_EQ(rig.Firmware().BanksTaken, 0u);
  EXPECT_EQ(rig.Flash()[7], 0xFF);
  // Nothing active: the bank that ran before runs on.
  EXPECT_EQ(rig.Model().Identity.ProductId, kOld.pid);
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kOld.version);
}

// A bank image whose signed length runs past its configuration block: the erase covers
// every sector that is then programmed, not only L / 4096 + 1.
TEST_F(Staged, EraseCoversEveryProgrammedSector) {
  Bytes flash = Flash(0);
  std::fill(flash.begin() + kBank1, flash.begin() + kBank1 + 0x4000, 0x00);  // old contents
  UpdateRig rig(Options(), flash);
  Bytes bank = camera::testing::BankImage(0x4000, kNew, 5, 0x1000);
  Bytes image = camera::testing::StagedImage(bank, sign_);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  std::vector<uint32_t> erased;
  for (const auto &op : rig.Ops())
    if (op.kind == FlashOp::Erase && op.address >= kBank1) erased.push_back(op.address);
  EXPECT_EQ(erased, (std::vector<uint32_t>{kBank1, kBank1 + 0x1000, kBank1 + 0x2000, kBank1 + 0x3000}));
  EXPECT_TRUE(std::equal(bank.begin(), bank.end(), rig.Flash().begin() + kBank1));
  EXPECT_EQ(rig.Flash()[7], 1);
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version);
}

// The next bank's record is read from the flash: one that points past the chip, onto the
// header, off a sector boundary or into the bank the controller runs is refused before
// anything is written, and the camera keeps running its firmware.
TEST_F(Staged, CorruptNextBankRecordIsRefusedBeforeAnyWrite) {
  const uint32_t rows[] = {0x00FFF000, 0x00010000, 0x00000000, 0x0000A800, kBank0, kBank0 + 0x1000, kBank0 - 0x1000};
  for (uint32_t address : rows) {
    Bytes flash = Flash(0);
    for (int i = 0; i < 4; ++i) flash[60 + i] = (uint8_t)(address >> (24 - 8 * i));  // record 1's address
    RigOptions o = Options();
    o.FlashIndex = 10;  // a 64 KiB chip, as big as the flash
    UpdateRig rig(o, flash);
    Bytes image = camera::testing::StagedImage(newBank_, sign_);
    EXPECT_EQ(Update(rig, image), EFI_VOLUME_CORRUPTED) << std::hex << address;
    EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u) << std::hex << address;
    EXPECT_EQ(rig.CountOps(FlashOp::Program), 0u) << std::hex << address;
    EXPECT_EQ(rig.Flash(), flash) << std::hex << address;
    EXPECT_EQ(rig.Model().Identity.BcdDevice, kOld.version) << std::hex << address;
  }
}

// A failure with the controller still on the bus ends with its restart: a preparation
// that sent 0x5A and a bank sequence whose request failed with a device error alike.
TEST_F(Staged, FailureWithTheControllerOnTheBusRestartsIt) {
  {
    UpdateRig rig(Options(), Flash(0, 7));
    Bytes image = camera::testing::StagedImage(newBank_, sign_, 8);  // newer header: sector 0 rewritten
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    rig.Model().Faults.FailSelector = 0x0D;  // every erase fails
    rig.Model().Faults.FailSelectorRequest = 0x01;
    UpdateRig::Progress().clear();
    EXPECT_EQ(camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, 0),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(rig.RegisterWrites(0x20D8), (Bytes{0x5A, 0xA5}));
    EXPECT_EQ(rig.Model().RestartCount, 1u);
  }
  {
    UpdateRig rig(Options(), Flash(0));
    Bytes image = camera::testing::StagedImage(newBank_, sign_);
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    rig.Model().Faults.FailSelector = 0x1F;  // the digest does not get through
    rig.Model().Faults.FailSelectorRequest = 0x01;
    EXPECT_EQ(camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, 0),
              EFI_DEVICE_ERROR);
    Bytes writes = rig.RegisterWrites(0x20D8);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), 0xA5);
    EXPECT_EQ(rig.Model().RestartCount, 1u);
  }
}

TEST_F(Staged, HandshakeThatNeverClearsTimesOut) {
  RigOptions o = Options();
  o.Firmware.HandshakeStuck = true;
  UpdateRig rig(o, Flash(0));
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_TIMEOUT);
  EXPECT_EQ(rig.Flash()[7], 0xFF);
}

TEST_F(Staged, NewerHeaderRewritesSectorZeroAndRestarts) {
  // Bank 0 where the header sector ends, as the rewrite needs.
  Bytes flash = Flash(0, 7);
  flash[18] = 0x10, flash[17] = 0x00;
  UpdateRig rig(Options(), flash);
  Bytes image = camera::testing::StagedImage(newBank_, sign_, 8);
  image[16] = 0x00, image[17] = 0x00, image[18] = 0x10, image[19] = 0x00;
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_EQ(rig.Flash()[5], 8);
  EXPECT_TRUE(std::equal(image.begin() + 100, image.begin() + 0x1000, rig.Flash().begin() + 100));
  Bytes writes = rig.RegisterWrites(0x20D8);
  EXPECT_EQ(writes, (Bytes{0x5A, 0xA5, 0x78, 0xA5}));
}

// Images whose loader fills 0 to 0x2FFF put bank 0 above the header sector: the header
// sector takes the image's bytes up to 4096.
TEST_F(Staged, BankZeroAboveTheHeaderSectorIsClampedToIt) {
  UpdateRig rig(Options(), Flash(0, 7));
  Bytes image = camera::testing::StagedImage(newBank_, sign_, 8);  // bank 0 at 0x4000
  ASSERT_EQ(image[18], 0x40);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_EQ(rig.Flash()[5], 8);
  EXPECT_TRUE(std::equal(image.begin() + 100, image.begin() + 0x1000, rig.Flash().begin() + 100));
  EXPECT_EQ(rig.RegisterWrites(0x20D8), (Bytes{0x5A, 0xA5, 0x78, 0xA5}));
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version);
}

TEST_F(Staged, QWithoutBankHeaderAndKindTwoImageStartsUnsigned) {
  UpdateRig rig(Options('q'));
  // Kind 2: a bank header alone, no bank active, 0x3000 bytes with the signature area.
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  image.erase(image.begin() + 0x3000 - 160, image.end() - 160);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  EXPECT_EQ(rig.RegisterWrites(0x6001), (Bytes{1}));
  EXPECT_EQ(rig.RegisterWrites(0x20D8), (Bytes{0x5A, 0xA5}));
  // The headerless flash turned the unsigned start into the plain fall-back.
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 160, rig.Flash().begin()));
}

TEST_F(Staged, KindOneOnHeaderlessFlashIsUnsupported) {
  UpdateRig rig(Options());
  Bytes image = camera::testing::SignedPlainImage(0x2000, kNew);
  image[0x124] = image[0x125] = image[0x126] = image[0x127] = 0;
  EXPECT_EQ(Update(rig, image), EFI_UNSUPPORTED);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase), 0u);
  EXPECT_EQ(rig.Model().RestartCount, 0u);  // refused before anything was sent: no restart
}

TEST_F(Staged, LoaderGoesInFirstOnAHeaderlessFlash) {
  UpdateRig rig(Options());
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  EXPECT_EQ(Update(rig, image), EFI_SUCCESS);
  // The loader's header: no bank active, bank 0's controller bytes cleared; after the
  // restart the flash has a header, so the bank update runs and bank 0 is written.
  EXPECT_TRUE(std::all_of(rig.Flash().begin() + 24, rig.Flash().begin() + 56, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(newBank_.begin(), newBank_.end(), rig.Flash().begin() + kBank0));
  EXPECT_EQ(rig.Flash()[7], 0);
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version);
}

// Directly on the staged sequence.

class StagedDirect : public Staged {
 protected:
  EFI_STATUS Direct(UpdateRig &rig, const Bytes &image, const Bytes &signature) {
    EXPECT_EQ(rig.Find(), EFI_SUCCESS);
    rig.Ops().clear();
    UpdateRig::Progress().clear();
    return camera::RunStagedUpdate(&rig.Context(), image.data(), image.size(), signature.data(),
                                   (UINT32)signature.size(), UpdateRig::ReportProgress);
  }
};

TEST_F(StagedDirect, SignatureLengthZeroSendsAZeroDigest) {
  RigOptions o = Options();
  o.Firmware.CheckBank = nullptr;
  UpdateRig rig(o, Flash(0));
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  image.resize(image.size() - 160);
  std::fill(std::begin(rig.Model().Digest), std::end(rig.Model().Digest), 0xEE);
  EXPECT_EQ(Direct(rig, image, {}), EFI_SUCCESS);
  EXPECT_TRUE(std::all_of(std::begin(rig.Model().Digest), std::end(rig.Model().Digest), [](uint8_t b) { return b == 0; }));
}

TEST_F(StagedDirect, ComputedBankLength) {
  // Field 0x12C = 0: E is the image length rounded down to 1 KiB, plus 1 KiB.
  struct Case {
    size_t length;
    uint32_t lastPage;
  } cases[] = {{2048, 3072 - 256}, {3072, 4096 - 256}};
  for (const auto &c : cases) {
    RigOptions o = Options();
    o.Firmware.CheckBank = nullptr;
    UpdateRig rig(o, Flash(0));
    Bytes image = camera::testing::BankImage(c.length, kNew, 5);
    image[0x12C] = image[0x12D] = image[0x12E] = image[0x12F] = 0;
    Bytes sig(160, 0);
    EXPECT_EQ(Direct(rig, image, sig), EFI_SUCCESS);
    std::vector<uint32_t> programs;
    for (const auto &op : rig.Ops())
      if (op.kind == FlashOp::Program && op.address >= kBank1) programs.push_back(op.address - kBank1);
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.back(), c.lastPage) << c.length;
    EXPECT_EQ(programs.size(), (c.lastPage / 256 + 1)) << c.length;
  }
}

TEST_F(StagedDirect, SectorsAtOrAboveHalfAMegabyteAreNotErased) {
  RigOptions o = Options();
  o.FlashSize = 1024 * 1024;
  o.Firmware.CheckBank = nullptr;
  Bytes flash = camera::testing::StagedFlash(1024 * 1024, oldBank_, 3, 0);
  flash[60] = 0x00, flash[61] = 0x07, flash[62] = 0xF0, flash[63] = 0x00;  // bank 1 at 0x7F000
  UpdateRig rig(o, flash);
  Bytes image = camera::testing::BankImage(0x2000, kNew, 5);
  Bytes sig(160, 0);
  EXPECT_EQ(Direct(rig, image, sig), EFI_SUCCESS);
  std::vector<uint32_t> erased;
  for (const auto &op : rig.Ops())
    if (op.kind == FlashOp::Erase && op.address != 0) erased.push_back(op.address);
  // Two sectors counted (L = 0x1000): 0x7F000 erased, 0x80000 skipped.
  EXPECT_EQ(erased, (std::vector<uint32_t>{0x7F000}));
}

TEST_F(StagedDirect, VersionedBlock) {
  // Marked: the word at 0x3134 points at a versioned block at 0x6000 (absolute).
  struct Case {
    uint32_t flashWord;
    bool written;
  } cases[] = {{0xFFFFFFFF, true}, {0x00000009, false}, {0x00000008, true}};
  for (const auto &c : cases) {
    RigOptions o = Options();
    o.Firmware.CheckBank = nullptr;
    Bytes flash = Flash(0);
    flash[0x6000] = (uint8_t)(c.flashWord >> 24), flash[0x6001] = (uint8_t)(c.flashWord >> 16);
    flash[0x6002] = (uint8_t)(c.flashWord >> 8), flash[0x6003] = (uint8_t)c.flashWord;
    UpdateRig rig(o, flash);
    Bytes image = camera::testing::BankImage(0x7000, kNew, 5);
    image[0x12C] = 0, image[0x12D] = 0, image[0x12E] = 0x20, image[0x12F] = 0;  // E = 0x2000
    image[0x3134] = 0x00, image[0x3135] = 0x80, image[0x3136] = 0x60, image[0x3137] = 0x00;
    image[0x6000] = 0, image[0x6001] = 0, image[0x6002] = 0, image[0x6003] = 9;  // block version 9
    Bytes sig(160, 0);
    EXPECT_EQ(Direct(rig, image, sig), EFI_SUCCESS);
    bool wrote = false;
    for (const auto &op : rig.Ops()) wrote = wrote || (op.kind == FlashOp::Program && op.address == 0x6000);
    EXPECT_EQ(wrote, c.written) << std::hex << c.flashWord;
  }
}

TEST_F(StagedDirect, FallBackAppendsTheTrailer) {
  RigOptions o = Options();
  o.FlashSize = 256 * 1024;
  o.PageSize = 4096;
  UpdateRig rig(o);  // no bank header
  Bytes image = camera::testing::SignedPlainImage(0x20000, kNew);
  image.resize(0x20000);
  std::fill(image.begin() + 0x120, image.begin() + 0x130, 0);
  image[0x120] = 0, image[0x121] = 0x01, image[0x122] = 0xF0, image[0x123] = 0x00;  // 0x1F000
  image[0x12C] = 0, image[0x12D] = 0x01, image[0x12E] = 0xF0, image[0x12F] = 0x00;  // 0x1F000 (kind 1)
  Bytes original = image;
  EXPECT_EQ(Direct(rig, image, Bytes(160, 0)), EFI_SUCCESS);
  EXPECT_EQ(image, original);  // the caller's image is untouched
  const auto &f = rig.Flash();
  auto be32 = [&](size_t at) { return (uint32_t)f[at] << 24 | (uint32_t)f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; };
  EXPECT_EQ(be32(0x120), 0x20000u);
  EXPECT_EQ(be32(0x124), 0x00820006u);
  EXPECT_EQ(be32(0x12C), 0x1F000u);
  const uint8_t fixed[18] = {'P', 'R', 'E', 'F', 'I', 'X', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(f.data() + 0x20000, fixed, 18), 0);
  auto digest = camera::testing::Sha256(f.data(), 0x1F000);
  EXPECT_EQ(std::memcmp(f.data() + 0x20000 + 18, digest.data(), 32), 0);
  // 0x20032 bytes: 33 pages of 4096 from 0x1000 on, then page 0.
  uint32_t last = 0;
  size_t pages = 0;
  for (const auto &op : rig.Ops())
    if (op.kind == FlashOp::Program) ++pages, last = std::max(last, op.address);
  EXPECT_EQ(last, 0x20000u);
  EXPECT_EQ(pages, 33u);
  EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version);
}

TEST_F(StagedDirect, FailedAllocationDoesNotStartTheFallBack) {
  RigOptions o = Options();
  UpdateRig rig(o, Flash(0));
  Bytes image = camera::testing::StagedImage(newBank_, sign_);
  Bytes sig(image.end() - 160, image.end());
  image.resize(image.size() - 160);
  ASSERT_EQ(rig.Find(), EFI_SUCCESS);
  rig.Ops().clear();
  rig.Platform().memory().FailNthAllocation(2);  // staging copy succeeds, working copy fails
  size_t before = rig.Platform().memory().OutstandingCount();
  EXPECT_EQ(camera::RunStagedUpdate(&rig.Context(), image.data(), image.size(), sig.data(), 160, nullptr),
            EFI_ABORTED);
  EXPECT_EQ(rig.CountOps(FlashOp::Erase) + rig.CountOps(FlashOp::Program), 0u);
  EXPECT_EQ(rig.Platform().memory().OutstandingCount(), before);
}

}  // namespace
