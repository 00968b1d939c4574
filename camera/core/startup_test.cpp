// Start-up of the camera driver and its bindings on the simulated platform.
#include <gtest/gtest.h>

#include "camera/core/bindings.h"
#include "camera/core/guids.h"
#include "camera/core/state.h"
#include "sim/board/laptop.h"
#include "common/globals.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/protocol/pcd.h"

namespace camera {
namespace {

using sim::board::Laptop;

class CameraStartup : public ::testing::Test {
 protected:
  // A booted platform on which the camera is enabled and recorded, so that the service
  // handler, when it runs, registers at once.
  void SetUp() override {
    cp.SetCameraEnabled(true);
    cp.SetCameraRecord(0x0105);
    cp.SetFwUpdateCmdSts({1, 0, 0, 0});  // keep the EC step out of these tests
  }
  Laptop cp;
};

TEST_F(CameraStartup, RegistersOnceTheServiceAppearsAfterLoad) {
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  EXPECT_EQ(cp.service().RegistrationCount, 0u);
  cp.InstallUpdateService();
  ASSERT_EQ(cp.service().RegistrationCount, 1u);
  const platform::FwRegistration &r = cp.service().Registrations[0];
  EXPECT_TRUE(GuidEquals(r.ClassGuid, CameraFwClassGuid));
  EXPECT_EQ(r.Kind, 2u);
  EXPECT_EQ(r.Version, 0x0105u);
  EXPECT_EQ(r.Arg3, 1u);
  EXPECT_EQ(r.Arg4, 0x8010u);
  EXPECT_EQ(r.Flags, 0x0000000Du);
  EXPECT_STREQ(r.Name, "Camera");
  EXPECT_NE(r.Handler, nullptr);
}

TEST_F(CameraStartup, ServiceInstalledBeforeTheDriverIsNeverSeen) {
  cp.InstallUpdateService();
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallScanTrigger();
  EXPECT_EQ(cp.service().RegistrationCount, 0u);
  EXPECT_EQ(gCamera.State.Service, nullptr);
  EXPECT_EQ(gCamera.State.RegistrationFlags, 5u);
}

TEST_F(CameraStartup, SecondInstallationOfTheServiceDoesNotRunTheHandlerAgain) {
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallUpdateService();
  cp.InstallUpdateService();  // another instance on a new handle
  EXPECT_EQ(cp.service().RegistrationCount, 1u);
}

TEST_F(CameraStartup, ScanTriggerBeforeTheServiceDoesNotScan) {
  cp.platform().variables().Erase(u"Camera", CameraVariableGuid);
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  cp.InstallScanTrigger();  // version still 0: nothing to do
  cp.InstallUpdateService();
  EXPECT_EQ(gCamera.State.CurrentVersion, CAMERA_VERSION_UNKNOWN);
  EXPECT_FALSE(cp.CameraRecord().has_value());  // a scan always writes the record
  cp.InstallScanTrigger();                      // the handler closed its event
  EXPECT_FALSE(cp.CameraRecord().has_value());
}

TEST_F(CameraStartup, ServiceHandlerFreesWhatItRead) {
  ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS);
  size_t before = cp.platform().memory().OutstandingCount();
  cp.InstallUpdateService();
  cp.InstallScanTrigger();
  EXPECT_EQ(cp.platform().Faults().size(), 0u);
  // The variable buffers of the service handler were freed.
  EXPECT_LE(cp.platform().memory().OutstandingCount(), before);
}

class Bindings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cp.LoadDriver(), EFI_SUCCESS); }
  Laptop cp;
};

TEST_F(Bindings, TplMovesBothWaysAndBack) {
  EXPECT_EQ(GetCurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(SetTpl(TPL_APPLICATION), TPL_APPLICATION);  // same level: nothing changes
  EXPECT_EQ(GetCurrentTpl(), TPL_APPLICATION);
  EFI_TPL old = SetTpl(TPL_CALLBACK);
  EXPECT_EQ(old, TPL_APPLICATION);
  EXPECT_EQ(GetCurrentTpl(), TPL_CALLBACK);
  EXPECT_EQ(SetTpl(TPL_APPLICATION), TPL_CALLBACK);
  EXPECT_EQ(GetCurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(cp.platform().Faults().size(), 0u);
}

int gDoneSignals = 0;
VOID EFIAPI CountDoneSignal(EFI_EVENT, VOID *) { ++gDoneSignals; }

TEST_F(Bindings, UpdateDoneSignalsListenersOnceAndLeavesNothingInstalled) {
  gDoneSignals = 0;
  EFI_EVENT event;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountDoneSignal, nullptr, &event), EFI_SUCCESS);
  VOID *registration;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&FwUpdateDoneProtocolGuid, event, &registration), EFI_SUCCESS);
  SignalUpdateDone();
  EXPECT_EQ(gDoneSignals, 1);
  VOID *iface;
  EXPECT_EQ(gBS->LocateProtocol(&FwUpdateDoneProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
}

TEST_F(Bindings, PcdIsLocatedOnFirstUseOnly) {
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  PCD_PROTOCOL pcd{};
  cp.platform().InstallProtocol(PcdProtocolGuid, &pcd);
  // Located once: an instance installed later is not picked up.
  EXPECT_EQ(GetPcdProtocol(), nullptr);
}

TEST_F(Bindings, PcdFoundWhenPresentAtFirstUse) {
  PCD_PROTOCOL pcd{};
  cp.platform().InstallProtocol(PcdProtocolGuid, &pcd);
  EXPECT_EQ(GetPcdProtocol(), &pcd);
  EXPECT_EQ(GetPcdProtocol(), &pcd);
}

}  // namespace
}  // namespace camera
