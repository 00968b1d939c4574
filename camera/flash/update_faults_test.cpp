// Every route of the update, on small images, with one transfer failing (or the device
// leaving the bus) at each position in turn; every page program cut by a power loss half
// way (the transfer reporting success or an error) or leaving one bit set, every page
// read coming back with a bit flipped, every byte of the bank records corrupt; and the
// staged bank route with power lost after each flash operation. Whatever happens, the
// update either fails or the camera runs the new image, the pool is as before, and a
// later update of the same image completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "camera/crypto/testing/signature_area.h"
#include "camera/flash/standard_update.h"
#include "camera/flash/testing/update_images.h"
#include "camera/flash/testing/update_rig.h"

namespace {

using camera::testing::Bytes;
using camera::testing::FlashOp;
using camera::testing::RigOptions;
using camera::testing::UpdateRig;

constexpr camera::testing::Identity kOld = {0x1BCF, 0x2B8A, 0x0101};
constexpr camera::testing::Identity kNew = {0x1BCF, 0x2B8A, 0x0215};

struct Route {
  const char *name;
  RigOptions options;
  Bytes flash;  // at power-on
  Bytes image;
  bool plain;   // page 0 must come last
  bool staged;  // the sequence restarts the controller itself
  // Where the image lands and what must be there after a completed update.
  std::function<bool(const Bytes &flash, const Bytes &image)> complete;
};

camera::testing::Signer TestSigner() {
  static camsign::RsaKey key;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    loaded = camsign::LoadRsaKey(camsign::TestKeyPath(256), &key, &error);
  }
  return [](const std::array<uint8_t, 32> &digest) {
    std::vector<uint8_t> area;
    std::string e;
    camsign::MakeSignatureArea(key, digest, &area, &e);
    return area;
  };
}

RigOptions Options(char kind, std::vector<std::pair<uint16_t, uint8_t>> regs = {}) {
  RigOptions o;
  o.Kind = kind;
  // Whole-sector pages and a chip that answers the first identification opcode keep the
  // number of transfers, and so the sweeps, short.
  o.PageSize = 4096;
  o.FlashIndex = 7;
  o.Identity = {kOld.vid, kOld.pid, kOld.version};
  o.Registers = std::move(regs);
  o.Firmware.CheckBank = camera::testing::BankMatchesDigest;
  return o;
}

bool At(const Bytes &flash, size_t address, const uint8_t *data, size_t size) {
  return address + size <= flash.size() && std::equal(data, data + size, flash.begin() + address);
}

std::vector<Route> Routes() {
  std::vector<Route> routes;
  Bytes plain = camera::testing::PlainImage(0x2100, kNew);
  routes.push_back({"plain k", Options('k'), {}, plain, true, false, [](const Bytes &f, const Bytes &i) {
                      Bytes patched = i;
                      patched[2] = 0x04;
                      return At(f, 0, patched.data(), patched.size());
                    }});
  routes.push_back({"plain n", Options('n', {{0x20DC, 1}}), {}, plain, true, false,
                    [](const Bytes &f, const Bytes &i) { return At(f, 0, i.data(), i.size()); }});
  routes.push_back({"two-bank", Options('n', {{0x20D9, 0x80}, {0x20DD, 0x03}}), camera::testing::TwoBankFlash(64 * 1024),
                    camera::testing::TwoBankImage(0x2000, kNew), false, false,
                    [](const Bytes &f, const Bytes &i) {
                      // Where the configuration the controller boots from puts bank 1.
                      uint32_t bank = (uint32_t)f[0x7064] << 24 | f[0x7065] << 16 | f[0x7066] << 8 | f[0x7067];
                      return At(f, bank, i.data(), i.size()) && f[0x7041] == 1;
                    }});
  Bytes oldBank = camera::testing::BankImage(0x2000, kOld, 3);
  Bytes newBank = camera::testing::BankImage(0x2000, kNew, 5);
  routes.push_back({"staged bank", Options('p'), camera::testing::StagedFlash(64 * 1024, oldBank, 3, 0),
                    camera::testing::StagedImage(newBank, TestSigner()), false, true,
                    [newBank](const Bytes &f, const Bytes &) {
                      uint8_t active = f[7];
                      uint32_t at = active == 0 ? camera::testing::kBank0 : camera::testing::kBank1;
                      return active < 2 && At(f, at, newBank.data(), newBank.size());
                    }});
  routes.push_back({"staged fall-back", Options('q'), {}, camera::testing::SignedPlainImage(0x2000, kNew), true, true,
                    [](const Bytes &f, const Bytes &i) { return At(f, 0, i.data(), i.size() - 160); }});
  return routes;
}

EFI_STATUS RunOnce(UpdateRig &rig, Bytes image) {
  return camera::RunStandardUpdate(&rig.Context(), image.data(), image.size(), UpdateRig::ReportProgress, 0);
}

// The update completes and the camera then runs the image's firmware.
void ExpectCompletes(UpdateRig &rig, const Route &route, const std::string &where) {
  ASSERT_EQ(rig.Recover(), EFI_SUCCESS) << where;
  EXPECT_EQ(RunOnce(rig, route.image), EFI_SUCCESS) << where;
  EXPECT_TRUE(route.complete(rig.Flash(), route.image)) << where;
  uint16_t version = route.staged ? rig.Model().Identity.BcdDevice : rig.RestartAndBoot().BcdDevice;
  EXPECT_EQ(version, kNew.version) << where;
}

const char *const kRouteNames[] = {"plain_k", "plain_n", "two_bank", "staged_bank", "staged_fall_back"};

// (route, fail or drop, which quarter of the positions): small pieces that run side by side.
class UpdateFaults : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(UpdateFaults, EveryTransferPosition) {
  const Route route = Routes()[std::get<0>(GetParam())];
  const int drop = std::get<1>(GetParam());
  const uint32_t quarter = (uint32_t)std::get<2>(GetParam());
  uint32_t transfers = 0;
  {
    UpdateRig rig(route.options, route.flash);
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    uint32_t start = rig.Model().TransferCount;
    ASSERT_EQ(RunOnce(rig, route.image), EFI_SUCCESS) << route.name;
    transfers = rig.Model().TransferCount - start;
    ASSERT_TRUE(route.complete(rig.Flash(), route.image)) << route.name;
  }
  if (quarter == 0)
    std::printf("[sweep] %s: %u transfers x %s\n", route.name, transfers, drop ? "device gone" : "transfer failing");
  {
    for (uint32_t n = 1 + quarter; n <= transfers; n += 4) {
      const std::string where = std::string(route.name) + (drop ? " drop at " : " fail at ") + std::to_string(n);
      UpdateRig rig(route.options, route.flash);
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      size_t pool = rig.Platform().memory().OutstandingCount();
      rig.Model().Faults.FailTransferNumber = rig.Model().TransferCount + n;
      rig.Model().Faults.DropOffBusOnFail = drop != 0;
      EFI_STATUS status = RunOnce(rig, route.image);
      EXPECT_EQ(rig.Platform().memory().OutstandingCount(), pool) << where;
      EXPECT_TRUE(rig.Platform().Faults().empty())
          << where << ": " << rig.Platform().Faults()[0].kind << " " << rig.Platform().Faults()[0].detail;
      if (status == EFI_SUCCESS) {
        EXPECT_TRUE(route.complete(rig.Flash(), route.image)) << where;
      } else if (route.plain) {
        // Page 0 is written only after everything else verified; a failure that leaves it
        // written comes after its own program, in its read-back.
        Bytes first(route.image.begin(), route.image.begin() + 4096);
        if (route.name == std::string("plain k")) first[2] = 0x04;
        if (At(rig.Flash(), 0, first.data(), first.size())) {
          ASSERT_FALSE(rig.Ops().empty()) << where;
          EXPECT_NE(rig.Ops().back().kind, FlashOp::Erase) << where;
          EXPECT_EQ(rig.Ops().back().address, 0u) << where;
        }
      }
      if (route.plain) {
        const auto &ops = rig.Ops();
        // The image's page 0 follows the invalidation page, where the route writes one.
        const size_t imagePageZero = route.staged ? 1 : 2;
        const size_t pages = (route.image.size() - 160 * route.staged + 4095) / 4096;
        size_t reads = 0, pagesAtZero = 0;
        for (const auto &op : ops) {
          if (op.kind == FlashOp::Read && op.address != 0) ++reads;
          if (op.kind == FlashOp::Program && op.address == 0 && ++pagesAtZero == imagePageZero) {
            EXPECT_GE(reads, pages - 1) << where;
          }
        }
      }
      ExpectCompletes(rig, route, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, UpdateFaults,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Range(0, 2), ::testing::Range(0, 4)),
                         [](const auto &info) {
  std::string name = kRouteNames[std::get<0>(info.param)] + std::string(std::get<1>(info.param) ? "_drop" : "_fail") +
                                  "_" + std::to_string(std::get<2>(info.param));
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum((unsigned char)c); }, '_');
  return name;
});

TEST(UpdatePowerLoss, StagedBankAfterEveryFlashOperation) {
  const Route route = Routes()[3];
  uint32_t operations = 0;
  {
    UpdateRig rig(route.options, route.flash);
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    ASSERT_EQ(RunOnce(rig, route.image), EFI_SUCCESS);
    operations = rig.Firmware().FlashOperations;
  }
  std::printf("[sweep] staged bank: power lost after each of %u flash operations\n", operations - 1);
  Bytes oldBank = camera::testing::BankImage(0x2000, kOld, 3);
  Bytes newBank = camera::testing::BankImage(0x2000, kNew, 5);
  for (uint32_t n = 1; n < operations; ++n) {
    const std::string where = "power lost after operation " + std::to_string(n);
    Bytes after;
    {
      RigOptions o = route.options;
      o.Firmware.CutAfterFlashOperations = n;
      UpdateRig rig(o, route.flash);
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      EXPECT_NE(RunOnce(rig, route.image), EFI_SUCCESS) << where;
      after = rig.Flash();
    }
    // A new boot from what the flash kept.
    UpdateRig rig(route.options, after);
    if (after[0] == 0x95 && after[1] == 0x28 && after[7] != 0xFF) {
      const Bytes &expected = after[7] == 0 ? oldBank : newBank;
      uint32_t at = after[7] == 0 ? camera::testing::kBank0 : camera::testing::kBank1;
      EXPECT_TRUE(At(after, at, expected.data(), expected.size())) << where << ": active bank not fully written";
    }
    ASSERT_EQ(rig.Find(), EFI_SUCCESS) << where;
    EXPECT_EQ(RunOnce(rig, route.image), EFI_SUCCESS) << where;
    EXPECT_EQ(rig.Model().Identity.BcdDevice, kNew.version) << where;
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

namespace {

TEST(UpdateAllocations, EachAllocationFailingInTurn) {
  for (const Route &route : Routes()) {
    uint64_t allocations = 0;
    {
      UpdateRig rig(route.options, route.flash);
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      uint64_t before = rig.Platform().memory().PoolAllocationCount();
      ASSERT_EQ(RunOnce(rig, route.image), EFI_SUCCESS) << route.name;
      allocations = rig.Platform().memory().PoolAllocationCount() - before;
    }
    for (uint64_t k = 1; k <= allocations; ++k) {
      const std::string where = std::string(route.name) + " allocation " + std::to_string(k) + " fails";
      UpdateRig rig(route.options, route.flash);
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      size_t pool = rig.Platform().memory().OutstandingCount();
      rig.Platform().memory().FailNthAllocation(k);
      EFI_STATUS status = RunOnce(rig, route.image);
      EXPECT_EQ(rig.Platform().memory().OutstandingCount(), pool) << where;
      if (status == EFI_SUCCESS) {
        EXPECT_TRUE(route.complete(rig.Flash(), route.image)) << where;
      }
      rig.Platform().memory().ClearFailures();
      ExpectCompletes(rig, route, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace

namespace {

// Whether the camera runs the image after a successful update: the flash holds it, and
// the firmware it boots from that flash presents the image's version.
void ExpectRunsTheImage(UpdateRig &rig, const Route &route, const std::string &where) {
  EXPECT_TRUE(route.complete(rig.Flash(), route.image)) << where;
  uint16_t version = route.staged ? rig.Model().Identity.BcdDevice : rig.RestartAndBoot().BcdDevice;
  EXPECT_EQ(version, kNew.version) << where;
}

enum PageFault { HalfPageGone, HalfPageGoneError, StuckBit, ReadFlip, kPageFaults };
const char *const kPageFaultNames[] = {"half page, then gone (transfer ok)", "half page, then gone (transfer error)",
                                       "a bit that does not program", "a bit flipped on read-back"};

class UpdatePageFaults : public ::testing::TestWithParam<int> {};

TEST_P(UpdatePageFaults, EveryPageProgramAndRead) {
  const Route route = Routes()[GetParam()];
  uint32_t programs = 0, reads = 0;
  {
    UpdateRig rig(route.options, route.flash);
    ASSERT_EQ(rig.Find(), EFI_SUCCESS);
    uint32_t p0 = rig.Model().PagePrograms, r0 = rig.Model().PageReads;
    ASSERT_EQ(RunOnce(rig, route.image), EFI_SUCCESS) << route.name;
    programs = rig.Model().PagePrograms - p0;
    reads = rig.Model().PageReads - r0;
  }
  uint32_t runs = 0, failed = 0;
  for (int fault = 0; fault < kPageFaults; ++fault) {
    const uint32_t positions = fault == ReadFlip ? reads : programs;
    for (uint32_t n = 1; n <= positions; ++n) {
      const std::string where = std::string(route.name) + ": " + kPageFaultNames[fault] + " at page " + std::to_string(n);
      UpdateRig rig(route.options, route.flash);
      ASSERT_EQ(rig.Find(), EFI_SUCCESS);
      size_t pool = rig.Platform().memory().OutstandingCount();
      auto &f = rig.Model().Faults;
      if (fault == ReadFlip) {
        f.ReadFlipNumber = rig.Model().PageReads + n;
      } else {
        f.ProgramFaultNumber = rig.Model().PagePrograms + n;
        f.ProgramFault = fault == HalfPageGone ? platform::CamProgramHalfThenGone
                         : fault == HalfPageGoneError ? platform::CamProgramHalfThenGoneError
                                                      : platform::CamProgramStuckBit;
      }
      EFI_STATUS status = RunOnce(rig, route.image);
      ++runs;
      EXPECT_EQ(rig.Platform().memory().OutstandingCount(), pool) << where;
      if (status == EFI_SUCCESS) {
        ExpectRunsTheImage(rig, route, where);
      } else {
        ++failed;
      }
      ExpectCompletes(rig, route, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("[sweep] %s: %u page programs x 3 program faults + %u page reads x 1 read fault = %u runs, %u failed, %u "
              "completed\n",
              route.name, programs, reads, runs, failed, runs - failed);
}

INSTANTIATE_TEST_SUITE_P(Routes, UpdatePageFaults, ::testing::Range(0, 5),
                         [](const auto &info) { return std::string(kRouteNames[info.param]); });

// The bank records are read from the flash: each byte of them corrupt in turn. Staged:
// bank count, active index and the version, address and flags of both records; two-bank:
// the selected bank and both bank records of the configuration sector.
struct RecordSweep {
  int route;
  std::vector<size_t> offsets;
};

std::vector<RecordSweep> RecordSweeps() {
  std::vector<size_t> staged = {6, 7};
  for (size_t i = 12; i < 24; ++i) staged.push_back(i);
  for (size_t i = 56; i < 68; ++i) staged.push_back(i);
  return {{3, staged}, {2, {0x7041, 0x7064, 0x7065, 0x7066, 0x7067, 0x706B, 0x70A4, 0x70A5, 0x70A6, 0x70A7, 0x70AB}}};
}

class UpdateRecordFaults : public ::testing::TestWithParam<int> {};

TEST_P(UpdateRecordFaults, EveryByteOfTheBankRecords) {
  {
    const RecordSweep sweep = RecordSweeps()[GetParam()];
    const Route route = Routes()[sweep.route];
    uint32_t runs = 0, failed = 0;
    for (size_t offset : sweep.offsets) {
      for (uint8_t mask : {0x5A, 0xFF, 0x01}) {
        const std::string where = std::string(route.name) + ": record byte " + std::to_string(offset) + " ^ " +
                                  std::to_string(mask);
        Bytes flash = route.flash;
        flash[offset] ^= mask;
        UpdateRig rig(route.options, flash);
        ASSERT_EQ(rig.Find(), EFI_SUCCESS) << where;
        size_t pool = rig.Platform().memory().OutstandingCount();
        EFI_STATUS status = RunOnce(rig, route.image);
        ++runs;
        EXPECT_EQ(rig.Platform().memory().OutstandingCount(), pool) << where;
        if (status == EFI_SUCCESS) {
          ExpectRunsTheImage(rig, route, where);
        } else {
          ++failed;
        }
        // A service tool puts a record right that is still corrupt; then the update goes
        // through.
        if (rig.Flash()[offset] == flash[offset]) rig.Flash()[offset] = route.flash[offset];
        ExpectCompletes(rig, route, where);
        if (::testing::Test::HasFailure()) return;
      }
    }
    std::printf("[sweep] %s: %zu record bytes x 3 corruptions = %u runs, %u failed, %u completed\n", route.name,
                sweep.offsets.size(), runs, failed, runs - failed);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, UpdateRecordFaults, ::testing::Values(0, 1),
                         [](const auto &info) { return std::string(info.param == 0 ? "staged_bank" : "two_bank"); });

// The controller boots only what it can run: a first page cut short is not firmware.
TEST(UpdatePageFaults, HalfWrittenPageZeroDoesNotBoot) {
  const Route route = Routes()[0];
  Bytes flash = route.image;
  flash[2] = 0x04;
  flash.resize(64 * 1024, 0xFF);
  {
    UpdateRig rig(route.options, flash);
    EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version);
  }
  std::fill(flash.begin() + 0x800, flash.begin() + 0x1000, 0xFF);  // the second half of a 4 KiB page 0
  UpdateRig rig(route.options, flash);
  EXPECT_NE(rig.RestartAndBoot().BcdDevice, kNew.version);
}

// The same for the bank a two-bank configuration selects.
TEST(UpdatePageFaults, HalfWrittenTwoBankPageDoesNotBoot) {
  const Route route = Routes()[2];
  Bytes flash = route.flash;
  std::copy(route.image.begin(), route.image.end(), flash.begin() + 0x8000);
  flash[0x7041] = 1;
  flash[0x702C] = kNew.version & 0xFF, flash[0x702D] = kNew.version >> 8;
  {
    UpdateRig rig(route.options, flash);
    EXPECT_EQ(rig.RestartAndBoot().BcdDevice, kNew.version);
  }
  std::fill(flash.begin() + 0x8080, flash.begin() + 0x9000, 0xFF);  // a bank page cut short
  UpdateRig rig(route.options, flash);
  EXPECT_NE(rig.RestartAndBoot().BcdDevice, kNew.version);
}

}  // namespace
