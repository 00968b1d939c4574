// The main job on the simulated platform: the laptop boots with the camera driver, the
// platform's update service comes up, and the service shows what the driver registered.
// Non-volatile variables are kept in a file, so consecutive boots see each other's records.
#include <cstdio>
#include <filesystem>
#include <string>

#include "camera/core/guids.h"
#include "sim/board/laptop.h"

namespace {

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

void Boot(int number, const std::shared_ptr<sim::NvStore> &nv) {
  sim::board::Laptop laptop(nv);
  if (number == 1) laptop.SetCameraEnabled(true);  // setup's default: the camera takes part
  laptop.usb().AddKeyboard(1);
  laptop.AddBuiltInCamera(0x0105);
  laptop.usb().AddStorage(2);
  auto record = laptop.CameraRecord();
  std::printf("boot %d: \"Camera\" record %s\n", number, record ? Hex(*record).c_str() : "absent");
  EFI_STATUS s = laptop.LoadDriver();
  std::printf("  CamCtlrFwUpdate entry point: %s\n", s == EFI_SUCCESS ? "EFI_SUCCESS" : Hex((uint32_t)s).c_str());
  laptop.InstallEcReady();
  laptop.InstallUpdateService();
  laptop.InstallScanTrigger();
  laptop.platform().SignalEndOfDxe();
  const platform::FwUpdateService &service = laptop.service();
  if (service.RegistrationCount == 0) std::printf("  update service: nothing registered\n");
  for (size_t i = 0; i < service.RegistrationCount; ++i) {
    const platform::FwRegistration &r = service.Registrations[i];
    std::printf("  update service: \"%s\" registered under version %s (flags 0x%X)\n", r.Name, Hex(r.Version).c_str(),
                r.Flags);
  }
  record = laptop.CameraRecord();
  std::printf("  \"Camera\" record after boot: %s\n", record ? Hex(*record).c_str() : "absent");
  std::printf("  simulated time: %.3f ms\n", laptop.platform().clock().Now() / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : "demo-variables.txt";
  std::filesystem::remove(path);
  auto nv = std::make_shared<sim::NvStore>(path);
  std::printf("non-volatile variables kept in %s\n\n", path.c_str());
  Boot(1, nv);
  Boot(2, nv);
  return 0;
}
