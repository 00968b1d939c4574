// Whether and under which version the camera is registered, the embedded-controller step
// and the PM-timer delays, on the simulated platform.
#include <gtest/gtest.h>

#include "camera/core/ec.h"
#include "camera/core/presence.h"
#include "camera/core/state.h"
#include "sim/board/laptop.h"
#include "common/globals.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"

namespace camera {
namespace {

using sim::board::Laptop;

// Each test gets its own laptop and calls the driver's handlers through it or the controller and
// timer functions directly.
class Presence : public ::testing::Test {
 protected:
  // Tests that reach the EC or the delays directly load no driver: start them from the
  // driver's state at load, not from what an earlier test left (a stopped PM timer).
  void SetUp() override { ResetCameraDriver(nullptr); }
  // The order matters: the service handler has to set the version state before the scan trigger is
  // installed.
  void Boot() {
    ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
    cp.InstallUpdateService();
    cp.InstallScanTrigger();
  }
  // Only the presence of the marker counts; its interface pointer is null and is not looked at.
  bool VersionUnknownMarked() {
    VOID *iface;
    return gBS->LocateProtocol(&CameraVersionUnknownProtocolGuid, nullptr, &iface) == EFI_SUCCESS;
  }
  Laptop cp;
};

// One combination of setup variable and camera record, with the registration and scan it should
// lead to.
struct SettingCase {
  const char *Name;
  std::optional<std::vector<uint8_t>> BuiltInDevs;  // nullopt: absent
  std::optional<uint32_t> Record;
  size_t Registrations;
  uint32_t RegisteredVersion;
  bool Scanned;
};

// Covers each branch of OnServiceReady: setting absent, setting clear, a usable version, and a
// version that sends the driver to the scan.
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
    // A new laptop per case keeps variables and registrations from leaking into the next one.
    Laptop fresh;
    if (c.BuiltInDevs) fresh.SetBuiltInDevsConfig(*c.BuiltInDevs);
    // No record and a record of 0 are set up differently but both end with version 0 in the
    // handler.
    if (c.Record) fresh.SetCameraRecord(*c.Record);
    // Bit 0 set skips the embedded-controller step, which these cases do not concern.
    fresh.SetFwUpdateCmdSts({1, 0, 0, 0});
    ASSERT_EQ(fresh.LoadDriver(), EFI_SUCCESS);
    fresh.InstallUpdateService();
    fresh.InstallScanTrigger();
    ASSERT_EQ(fresh.service().RegistrationCount, c.Registrations);
    if (c.Registrations) {
      EXPECT_EQ(fresh.service().Registrations[0].Version, c.RegisteredVersion);
    }
    if (c.Scanned) {
      // A scan leaves its trace in the record: it writes the unknown version even when it finds no
      // camera.
      EXPECT_EQ(fresh.CameraRecord(), 0xFFFFFFFFu);  // no USB handles: nothing found
    } else {
      // Without a scan the record stays as it was set up, or absent if the case gave none.
      EXPECT_EQ(fresh.CameraRecord(), c.Record);
    }
    EXPECT_EQ(fresh.platform().memory().OutstandingCount(), 0u);  // variable and handle buffers freed
  }
}

// Checks the state between the two triggers, then the exact record the scan writes.
TEST_F(Presence, UnknownVersionInstallsTheMarkerAndArmsTheScan) {
  cp.SetCameraEnabled(true);
  cp.SetFwUpdateCmdSts({1, 0, 0, 0});
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallUpdateService();
  EXPECT_TRUE(VersionUnknownMarked());
  EXPECT_EQ(gCamera.State.CurrentVersion, CAMERA_VERSION_UNKNOWN);
  // Includes the service-bound flag, which OnServiceReady adds before it looks at the version.
  EXPECT_EQ(gCamera.State.RegistrationFlags, 0x0Du);
  cp.InstallScanTrigger();
  auto record = cp.platform().variables().Find(u"Camera", CameraVariableGuid);
  ASSERT_TRUE(record.has_value());
  // Non-volatile 1, boot service access 2 and runtime access 4 add up to 7.
  EXPECT_EQ(record->attributes, 7u);
  // The packed record is 12 bytes, little-endian: the 64-bit marker 1, then the 32-bit version
  // 0xFFFFFFFF.
  EXPECT_EQ(record->data, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(cp.service().RegistrationCount, 0u);
}

// The service lookup, the flag and the marker all sit inside the enabled branch, so a disabled
// camera leaves the state as it was at load.
TEST_F(Presence, DisabledCameraLeavesNoMarkerAndNoBinding) {
  cp.SetCameraEnabled(false);
  cp.SetFwUpdateCmdSts({1, 0, 0, 0});
  Boot();
  EXPECT_FALSE(VersionUnknownMarked());
  EXPECT_EQ(gCamera.State.Service, nullptr);
  EXPECT_EQ(gCamera.State.CurrentVersion, 0u);
}

// One content of FwUpdateCmdSts and whether the controller step should follow from it.
struct EcCase {
  const char *Name;
  std::optional<std::vector<uint8_t>> CmdSts;
  bool EcStepRuns;
};

// Only bit 0 counts, so 0xFE in the first byte still lets the step run. A five-byte variable does
// not fit the four-byte read buffer, and its set bit 0 is therefore not seen.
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
    // Bit 6 starts clear and two others set, so the result shows both that the step ran and that
    // it kept the rest: 0x81 | 0x40 = 0xC1.
    fresh.ec().Registers[EC_CAMERA_REGISTER] = 0x81;
    // Installed before the driver loads, so the service handler finds it and runs the step inside
    // InstallUpdateService, where the clock is measured.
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

// FwUpdateCmdSts is absent here, which asks for the step, but the controller protocol is not there
// yet, so the handler registers a notification instead.
TEST_F(Presence, EcStepRunsOnceWhenTheEcBecomesReadyLater) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x00;
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallUpdateService();
  EXPECT_EQ(cp.ec().Transactions, 0u);
  cp.InstallEcReady();
  EXPECT_EQ(cp.ec().Registers[EC_CAMERA_REGISTER], 0x40);
  EXPECT_EQ(cp.ec().Transactions, 2u);  // one read, one write
  // The handler closed its event on the first installation, so a second one must cause no further
  // transactions.
  cp.InstallEcReady();
  EXPECT_EQ(cp.ec().Transactions, 2u);
}

// Checks the bytes and their order at the ports, not just the register's final value.
TEST_F(Presence, EcTransactionsOnTheWire) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x12;
  cp.ec().PollsToAccept = 0;
  cp.platform().ports().Trace(true);
  UINT8 value = 0;
  ASSERT_EQ(EcReadCameraRegister(&value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12);
  ASSERT_EQ(EcWriteCameraRegister(0x52), EFI_SUCCESS);
  EXPECT_EQ(cp.ec().Registers[EC_CAMERA_REGISTER], 0x52);
  // Status polls and data reads are dropped from the log, leaving only the bytes the driver sends.
  std::vector<std::tuple<bool, uint16_t, uint32_t>> writes;
  for (const sim::PortAccess &a : cp.platform().ports().Log())
    if (a.write) writes.emplace_back(true, a.port, a.value);
  // A read sends command 0x80 and register 0x7B; a write sends command 0x81, the register and then
  // the value 0x52.
  const std::vector<std::tuple<bool, uint16_t, uint32_t>> expected = {
      {true, 0x66, 0x80}, {true, 0x62, 0x7B}, {true, 0x66, 0x81}, {true, 0x62, 0x7B}, {true, 0x62, 0x52}};
  EXPECT_EQ(writes, expected);
}

// Without the drain in EcSendCommand, the output buffer would already look full and 0x99 would be
// taken for the register's value.
TEST_F(Presence, StaleOutputByteIsDiscardedBeforeTheCommand) {
  cp.ec().Registers[EC_CAMERA_REGISTER] = 0x21;
  platform::EcPutStaleOutput(&cp.ec(), 0x99);
  UINT8 value = 0;
  ASSERT_EQ(EcReadCameraRegister(&value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x21);
}

// The two cases stop the read at different points: a stuck input buffer before the command is
// sent, an unfilled output buffer after the register number. Either way the read fails, so the
// handler skips the write and the register keeps 0x01.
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

// Ticks are rounded down, so 1 us becomes 3 ticks, about 0.84 us. For 1.2 s the count is 4,295,454
// ticks, split into a wait of 101,150 and one round of 4,194,304.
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
  // 1000 us is 3,579 ticks but only about 358 remain before the wrap, so the target lies beyond 24
  // bits. The wait must carry on past the wrap and still end on time.
  MicroSecondDelay(1000);
  uint64_t waited = cp.platform().clock().Now() - before;
  EXPECT_GE(waited, 999u);
  EXPECT_LE(waited, 1003u);
}

// An unchanging timer is given up after 4096 equal reads, which with the first read makes 4097;
// the bounds leave room around that.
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
  // PmTimerStopped is now set, so the second delay returns before it touches the port.
  EXPECT_EQ(cp.pmTimer().Reads, reads);
}

}  // namespace
}  // namespace camera

namespace camera {
namespace {

using sim::board::Laptop;

// First boot: no record, the camera enabled; the scan finds what the bus holds.
class FirstBootScan : public ::testing::Test {
 protected:
  // An enabled camera without a record gives version 0, which arms the scan; bit 0 set keeps the
  // controller step out of the way.
  void SetUp() override {
    laptop.SetCameraEnabled(true);
    laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  }
  // Devices must be added before this call, since the scan looks at the bus when its trigger is
  // installed.
  void Boot() {
    ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
    laptop.InstallUpdateService();
    laptop.InstallScanTrigger();
  }
  // Walks the circular list from the head back to itself; an empty list counts 0.
  size_t Records() {
    size_t n = 0;
    LIST_ENTRY *head = &gCamera.State.PresenceList;
    for (LIST_ENTRY *l = head->ForwardLink; l != head; l = l->ForwardLink) ++n;
    return n;
  }
  Laptop laptop;
};

// The camera has two handles, one per interface. Their paths differ only in the interface number,
// which the path key ignores, so one record and one registration result.
TEST_F(FirstBootScan, CameraWithTwoInterfacesAmongOtherDevicesIsOneRecord) {
  laptop.usb().AddKeyboard(1);
  laptop.AddBuiltInCamera(0x0512);
  laptop.usb().AddStorage(2);
  ASSERT_EQ(laptop.usb().CameraHandles().size(), 2u);
  Boot();
  EXPECT_EQ(Records(), 1u);
  ASSERT_EQ(laptop.service().RegistrationCount, 1u);
  EXPECT_EQ(laptop.service().Registrations[0].Version, 0x0512u);
  EXPECT_EQ(laptop.CameraRecord(), 0x0512u);
  EXPECT_EQ(gCamera.State.CurrentVersion, CAMERA_VERSION_UNKNOWN);  // left as it was
}

// Both cameras get a presence record, but there is one registration and one stored version, and
// the later find supplies both.
TEST_F(FirstBootScan, TwoCamerasRegisterTheOneFoundLast) {
  laptop.AddBuiltInCamera(0x0101, 'k', 3);
  laptop.AddBuiltInCamera(0x0202, 'k', 5);
  Boot();
  EXPECT_EQ(Records(), 2u);
  ASSERT_EQ(laptop.service().RegistrationCount, 1u);
  EXPECT_EQ(laptop.service().Registrations[0].Version, 0x0202u);
  EXPECT_EQ(laptop.CameraRecord(), 0x0202u);
}

// The unknown version is recorded even though nothing was found. The next boot reads it as
// non-zero, registers it and scans again, as in the enabled_record_unknown case.
TEST_F(FirstBootScan, OnlyUnrelatedDevicesRecordNoVersion) {
  laptop.usb().AddKeyboard(1);
  laptop.usb().AddStorage(2);
  Boot();
  EXPECT_EQ(Records(), 0u);
  EXPECT_EQ(laptop.service().RegistrationCount, 0u);
  EXPECT_EQ(laptop.CameraRecord(), 0xFFFFFFFFu);
}

// The first registration comes from the service handler, which accepts any non-zero record. The
// second comes from the scan, which also replaces the record with the version it found.
TEST_F(FirstBootScan, RecordedUnknownVersionRegistersTwiceWhenTheScanFindsTheCamera) {
  laptop.SetCameraRecord(0xFFFFFFFF);
  laptop.AddBuiltInCamera(0x0310);
  Boot();
  ASSERT_EQ(laptop.service().RegistrationCount, 2u);
  EXPECT_EQ(laptop.service().Registrations[0].Version, 0xFFFFFFFFu);
  EXPECT_EQ(laptop.service().Registrations[1].Version, 0x0310u);
  EXPECT_EQ(laptop.CameraRecord(), 0x0310u);
}

// Three boots across simulated reboots, the variables kept.
TEST(CameraLifecycle, ScanOnceThenRegisterFromTheRecord) {
  // Carries the variables from one laptop to the next; the pointer is null for the first boot,
  // which therefore starts without a record.
  std::shared_ptr<sim::NvStore> nv;
  for (int boot = 1; boot <= 3; ++boot) {
    SCOPED_TRACE(boot);
    Laptop laptop(nv);
    // The setting is itself a variable, so enabling the camera once is enough for the later boots.
    if (boot == 1) laptop.SetCameraEnabled(true);
    laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
    laptop.AddBuiltInCamera(0x0105);
    ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
    laptop.InstallUpdateService();
    laptop.InstallScanTrigger();
    // Every boot registers once: the first through the scan, the others from the record the first
    // one wrote.
    ASSERT_EQ(laptop.service().RegistrationCount, 1u);
    EXPECT_EQ(laptop.service().Registrations[0].Version, 0x0105u);
    EXPECT_EQ(laptop.CameraRecord(), 0x0105u);
    if (boot > 1) {
      VOID *iface;
      // With a version in the record the service handler does not install the marker.
      EXPECT_EQ(gBS->LocateProtocol(&CameraVersionUnknownProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
    }
    nv = laptop.nv();
  }
}

// The path of a camera already listed, a path to test against it, and whether they should count as
// the same device.
struct PathCase {
  const char *Name;
  std::vector<uint8_t> Known;
  std::vector<uint8_t> Candidate;
  bool Match;
};

// PCI node: 01 01 06 00 <function> <device>; USB node: 03 05 06 00 <port> <interface>.
std::vector<uint8_t> CameraPath(uint8_t device, uint8_t function, uint8_t port, uint8_t interface) {
  // Bytes 2 and 3 of a node hold its length, low byte first: 12, 6, 6 and 4 here. FindNode steps
  // over the root node by that length to reach the PCI node.
  return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0x0)
          0x01, 0x01, 0x06, 0x00, function, device,                                 // Pci(device,function)
          0x03, 0x05, 0x06, 0x00, port, interface,                                  // USB(port,interface)
          0x7F, 0xFF, 0x04, 0x00};
}

// Each mismatch case changes one byte of the key, and the matching case changes only the
// interface. Paths without a complete key match nothing.
TEST(IsKnownCameraPath, ComparesPciDeviceFunctionAndUsbPortOnly) {
  std::vector<uint8_t> noUsb = {0x01, 0x01, 0x06, 0x00, 0x00, 0x14, 0x7F, 0xFF, 0x04, 0x00};
  // The PCI node claims length 0, so FindNode gives up before comparing its type and no key is
  // formed.
  std::vector<uint8_t> zeroLength = {0x01, 0x01, 0x00, 0x00, 0x00, 0x14, 0x7F, 0xFF, 0x04, 0x00};
  const PathCase cases[] = {
      {"other_interface_same_device", CameraPath(0x14, 0, 3, 0), CameraPath(0x14, 0, 3, 1), true},
      {"other_port", CameraPath(0x14, 0, 3, 0), CameraPath(0x14, 0, 4, 0), false},
      {"other_pci_function", CameraPath(0x14, 0, 3, 0), CameraPath(0x14, 1, 3, 0), false},
      {"other_pci_device", CameraPath(0x14, 0, 3, 0), CameraPath(0x1D, 0, 3, 0), false},
      {"candidate_without_usb_node", CameraPath(0x14, 0, 3, 0), noUsb, false},
      {"candidate_with_zero_length_node", CameraPath(0x14, 0, 3, 0), zeroLength, false},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Laptop laptop;
    ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
    CameraPresenceRecord record{};
    record.Signature = CAMERA_PRESENCE_SIGNATURE;
    // The record only points at the case's bytes, which outlive the call that reads them.
    record.DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)c.Known.data();
    ListInsertTail(&gCamera.State.PresenceList, &record.Link);
    EXPECT_EQ(IsKnownCameraPath((const EFI_DEVICE_PATH_PROTOCOL *)c.Candidate.data()), c.Match);
    // The record is a local of this iteration, so the global list must drop its link before the
    // record goes out of scope.
    ListInit(&gCamera.State.PresenceList);
  }
}

}  // namespace
}  // namespace camera
