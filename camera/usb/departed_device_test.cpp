// A camera that leaves the bus while the driver holds its USB I/O: the platform's bus
// driver uninstalls the interface and frees it (OVMF fills freed pool with a pattern, so
// a call through it jumps to no code), and the driver must not call through it again.
#include <gtest/gtest.h>

#include <memory>

#include "camera/usb/discovery.h"
#include "camera/usb/vendor_requests.h"
#include "common/globals.h"
#include "sim/platform.h"
#include "sim/usb/usb_bus.h"

namespace {

int gCallsAfterRemoval = 0;

// What a call through the freed interface would run into.
EFI_STATUS EFIAPI Freed(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION, UINT32, VOID *, UINTN,
                        UINT32 *) {
  ++gCallsAfterRemoval;
  return EFI_SUCCESS;
}

struct Machine {
  sim::Platform platform;
  sim::UsbBus &bus;
  Machine() : bus(platform.Attach(std::make_unique<sim::UsbBus>(platform))) { BindSystemTable(platform.SystemTable()); }
  ~Machine() {
    camera::WatchUsbIo(nullptr);
    BindSystemTable(nullptr);
  }
};

TEST(DepartedCamera, NoTransferGoesThroughTheRemovedInterface) {
  Machine m;
  platform::CameraModelConfig c;
  platform::DefaultCameraConfig(&c);
  platform::CameraModel &cam = m.bus.AddCamera(c);
  camera::CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  UINT8 value = 0;
  ASSERT_EQ(EFI_SUCCESS, camera::ReadRegister(ctx.UsbIo, ctx.RegisterUnit, 0x20FF, &value));

  cam.DropOffBus();  // the bus uninstalls both interfaces
  EFI_USB_IO_PROTOCOL *gone = &cam.Interface(0)->UsbIo;
  ASSERT_EQ(gone, ctx.UsbIo);
  gone->UsbControlTransfer = Freed;
  gCallsAfterRemoval = 0;
  // The address step's length query fails: SetControl answers EFI_INVALID_PARAMETER.
  EXPECT_EQ(EFI_INVALID_PARAMETER, camera::WriteRegister(ctx.UsbIo, ctx.RegisterUnit, 0x20D8, 0x5A));
  UINT16 length = 0;
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::GetControlLength(ctx.UsbIo, ctx.RegisterUnit, 0x0F00, &length));
  EXPECT_EQ(gCallsAfterRemoval, 0);
}

TEST(DepartedCamera, TheInterfaceOfTheNewAttachmentIsUsedAfterRediscovery) {
  Machine m;
  platform::CameraModelConfig c;
  platform::DefaultCameraConfig(&c);
  c.RestartDelayMicroseconds = 300000;
  platform::CameraModel &cam = m.bus.AddCamera(c);
  camera::CameraDeviceContext ctx{};
  ASSERT_EQ(EFI_SUCCESS, camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A));
  EFI_USB_IO_PROTOCOL *before = ctx.UsbIo;
  ASSERT_EQ(EFI_SUCCESS, camera::RestartController(&ctx, 'n'));
  before->UsbControlTransfer = Freed;
  gCallsAfterRemoval = 0;
  ASSERT_EQ(EFI_SUCCESS, camera::RediscoverCamera(&ctx, 0x0B12, 0));
  EXPECT_NE(before, ctx.UsbIo);
  UINT8 value = 0;
  EXPECT_EQ(EFI_SUCCESS, camera::ReadRegister(ctx.UsbIo, ctx.RegisterUnit, 0x20FF, &value));
  EXPECT_EQ(gCallsAfterRemoval, 0);
  EXPECT_EQ(cam.RestartCount, 1u);
}

}  // namespace
