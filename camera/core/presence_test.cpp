// Whether and under which version the camera is registered, the embedded-controller step
// and the PM-timer delays, on the simulated platform.
#include <gtest/gtest.h>

#include "camera/core/ec.h"
#include "camera/core/guids.h"
#include "camera/core/presence.h"
#include "camera/core/state.h"
#include "sim/board/laptop.h"
#include "common/globals.h"

namespace camera {
namespace {

using sim::board::Laptop;

class Presence : public ::testing::Test {
 protected:
  void Boot() {
    ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
    cp.InstallUpdateService();
    cp.InstallScanTrigger();
  }
  bool VersionUnknownMarked() {
    VOID *iface;
    return gBS->LocateProtocol(&CameraVersionUnknownProtocolGuid, nullptr, &iface) == EFI_SUCCESS;
  }
  Laptop cp;
};

struct SettingCase {
  const char *Name;
  std::optional<std::vector<uint8_t>> BuiltInDevs;  // nullopt: absent
  std::optional<uint32_t> Record;
  size_t Registrations;
  uint32_t RegisteredVersion;
  bool Scanned;
};

TEST(PresenceTable, SettingAndRecordDecideRegistrationAndScan) {
  const SettingCase cases[] = {
      {"absent_setting", std::nullopt, std::nullopt, 0, 0, false},
      {"disabled", std::vector<uint8_t>{0, 1, 1, 1}, 0x0105, 0, 0, false},
      {"enabled_with_release", std::vector<uint8_t>{1, 0, 0, 0}, 0x0105, 1, 0x0105, false},
      {"only_byte_0_counts_and_any_size", std::vector<uint8_t>{7}, 0x0203, 1, 0x0203, false},
      {"enabled_no_record_scans", std::vector<uint8_t>{1, 0, 0, 0}, std::nullopt, 0, 0, true},
      {"enabled_record_zero_scans", std::vector<uint8_t>{1, 0, 0, 0}, 0u, 0, 0, true},
      // Registered under "no version" and scanned again; no camera on this bus.
      {"enabled_record_unknown", std::vector<uint8_t>{1, 0, 0, 0}, 0xFFFFFFFFu, 1, 0xFFFFFFFF, true},
  };
  for (const SettingCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Laptop fresh;
    if (c.BuiltInDevs) fresh.SetBuiltInDevsConfig(*c.BuiltInDevs);
    if (c.Record) fresh.SetCameraRecord(*c.Record);
    fresh.SetFwUpdateCmdSts({1, 0, 0, 0});
    ASSERT_EQ(fresh.LoadDriver(), EFI_SUCCESS);
    fresh.InstallUpdateService();
    fresh.InstallScanTrigger();
    ASSERT_EQ(fresh.service().RegistrationCount, c.Registrations);
    if (c.Registrations) {
      EXPECT_EQ(fresh.service().Registrations[0].Version, c.RegisteredVersion);
    }
    if (c.Scanned) {
      EXPECT_EQ(fresh.CameraRecord(), 0xFFFFFFFFu);  // no USB handles: nothing found
    } else {
      EXPECT_EQ(fresh.CameraRecord(), c.Record);
    }
    EXPECT_EQ(fresh.platform().memory().OutstandingCount(), 0u);  // variable and handle buffers freed
  }
}

TEST_F(Presence, UnknownVersionInstallsTheMarkerAndArmsTheScan) {
  cp.SetCameraEnabled(true);
  cp.SetFwUpdateCmdSts({1, 0, 0, 0});
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallUpdateService();
  EXPECT_TRUE(VersionUnknownMarked());
  EXPECT_EQ(gCamera.State.CurrentVersion, CAMERA_VERSION_UNKNOWN);
  EXPECT_EQ(gCamera.State.RegistrationFlags, 0x0Du);
  cp.InstallScanTrigger();
  auto record = cp.platform().variables().Find(u"Camera", CameraVariableGuid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->attributes, 7u);
  EXPECT_EQ(record->data, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(cp.service().RegistrationCount, 0u);
}

TEST_F(Presence, DisabledCameraLeavesNoMarkerAndNoBinding) {
  cp.SetCameraEnabled(false);
  cp.SetFwUpdateCmdSts({1, 0, 0, 0});
  Boot();
  EXPECT_FALSE(VersionUnknownMarked());
  EXPECT_EQ(gCamera.State.Service, nullptr);
  EXPECT_EQ(gCamera.State.CurrentVersion, 0u);
}

struct EcCase {
  const char *Name;
  std::optional<std::vector<uint8_t>> CmdSts;
  bool EcStepRuns;
};

TEST(PresenceTable, FwUpdateCmdStsBitZeroSkipsTheEcStep) {
  const EcCase cases[] = {
      {"absent", std::nullopt, true},
      {"bit0_clear", std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}, true},
      {"bit0_set", std::vector<uint8_t>{0x01, 0, 0, 0}, false},
      {"larger_than_4_bytes_reads_as_error", std::vector<uint8_t>{1, 0, 0, 0, 0}, true},
  };
  for (const EcCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Laptop fresh;
    if (c.CmdSts) fresh.SetFwUpdateCmdSts(*c.CmdSts);
    fresh.ec().Registers[EC_CAMERA_REGISTER] = 0x81;
    fresh.InstallEcReady();
    ASSERT_EQ(fresh.LoadDriver(), EFI_SUCCESS);
    uint64_t before = fresh.platform().clock().Now();
    fresh.InstallUpdateService();
    uint64_t waited = fresh.platform().clock().Now() - before;
    EXPECT_EQ(fresh.ec().Registers[EC_CAMERA_REGISTER], c.EcStepRuns ? 0xC1 : 0x81);
    if (c.EcStepRuns) {
      // The 5 ms after the write, measured on the PM timer, plus the port cycles.
      EXPECT_GE(waited, 5000u);
      EXPECT_LT(waited, 6000u);
    }
  }
}

TEST_F(Presence, EcStepRunsOnceWhenTheEcBecomesReadyLater) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x00;
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallUpdateService();
  EXPECT_EQ(cp.ec().Transactions, 0u);
  cp.InstallEcReady();
  EXPECT_EQ(cp.ec().Registers[EC_CAMERA_REGISTER], 0x40);
  EXPECT_EQ(cp.ec().Transactions, 2u);  // one read, one write
  cp.InstallEcReady();
  EXPECT_EQ(cp.ec().Transactions, 2u);
}

TEST_F(Presence, EcTransactionsOnTheWire) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x12;
  cp.ec().PollsToAccept = 0;
  cp.platform().ports().Trace(true);
  UINT8 value = 0;
  ASSERT_EQ(EcReadCameraRegister(&value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12);
  ASSERT_EQ(EcWriteCameraRegister(0x52), EFI_SUCCESS);
  EXPECT_EQ(cp.ec().Registers[EC_CAMERA_REGISTER], 0x52);
  std::vector<std::tuple<bool, uint16_t, uint32_t>> writes;
  for (const sim::PortAccess &a : cp.platform().ports().Log())
    if (a.write) writes.emplace_back(true, a.port, a.value);
  const std::vector<std::tuple<bool, uint16_t, uint32_t>> expected = {
      {true, 0x66, 0x80}, {true, 0x62, 0x7B}, {true, 0x66, 0x81}, {true, 0x62, 0x7B}, {true, 0x62, 0x52}};
  EXPECT_EQ(writes, expected);
}

TEST_F(Presence, StaleOutputByteIsDiscardedBeforeTheCommand) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x21;
  platform::EcPutStaleOutput(&cp.ec(), 0x99);
  UINT8 value = 0;
  ASSERT_EQ(EcReadCameraRegister(&value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x21);
}

TEST(PresenceTable, EcThatNeverAnswersTimesOutAndNothingIsWritten) {
  const struct {
    const char *Name;
    bool Hung, NeverAnswers;
  } cases[] = {{"input_buffer_stuck", true, false}, {"output_never_filled", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Laptop fresh;
    fresh.ec().Registers[EC_CAMERA_REGISTER] = 0x01;
    fresh.ec().Hung = c.Hung;
    fresh.ec().NeverAnswers = c.NeverAnswers;
    fresh.InstallEcReady();
    ASSERT_EQ(fresh.LoadDriver(), EFI_SUCCESS);
    uint64_t before = fresh.platform().clock().Now();
    fresh.InstallUpdateService();
    uint64_t waited = fresh.platform().clock().Now() - before;
    EXPECT_EQ(fresh.ec().Registers[EC_CAMERA_REGISTER], 0x01);
    // 131,072 polls 15 us apart: about two seconds before giving up.
    EXPECT_GT(waited, 1900000u);
    EXPECT_LT(waited, 2700000u);
  }
}

TEST_F(Presence, MicroSecondDelayWaitsOnThePmTimer) {
  // 1.2 s is more than 0x400000 ticks: a remainder wait and one full round.
  const uint64_t cases[] = {1, 15, 5000, 1200000};
  for (uint64_t us : cases) {
    uint64_t before = cp.platform().clock().Now();
    EXPECT_EQ(MicroSecondDelay(us), us);
    uint64_t waited = cp.platform().clock().Now() - before;
    EXPECT_GE(waited + 1, us) << us;  // the last tick may fall within the final microsecond
    EXPECT_LE(waited, us + 4) << us;  // each wait may end a 1 us bus read late
  }
}

TEST_F(Presence, PmTimerWaitSurvivesTheCounterWrap) {
  // Start 100 us before the 24-bit counter wraps.
  uint64_t wrapUs = (0x1000000ull * 1000000ull + 3579544ull) / 3579545ull;
  cp.platform().clock().Advance(wrapUs - 100);
  uint64_t before = cp.platform().clock().Now();
  MicroSecondDelay(1000);
  uint64_t waited = cp.platform().clock().Now() - before;
  EXPECT_GE(waited, 999u);
  EXPECT_LE(waited, 1003u);
}

TEST_F(Presence, StoppedPmTimerEndsTheWaitAndIsNotWaitedOnAgain) {
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.pmTimer().Stopped = true;
  uint64_t reads = cp.pmTimer().Reads;
  MicroSecondDelay(5000);
  uint64_t firstWait = cp.pmTimer().Reads - reads;
  EXPECT_GT(firstWait, 1000u);
  EXPECT_LT(firstWait, 10000u);
  reads = cp.pmTimer().Reads;
  MicroSecondDelay(5000);
  EXPECT_EQ(cp.pmTimer().Reads, reads);
}

}  // namespace
}  // namespace camera
