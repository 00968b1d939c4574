// Virtual time and transfer count of each controller operation, on the camera model with
// transfers that cost nothing: what remains is the protocol's own waiting.
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "camera/usb/discovery.h"
#include "camera/usb/testing/camera_rig.h"
#include "camera/usb/vendor_requests.h"
#include "common/globals.h"
#include "sim/platform.h"
#include "sim/usb/usb_bus.h"

namespace {

constexpr UINT16 kUnit = 0x0300;

// Runs op on a rig of its own, so the clock difference and the model's transfer count belong to
// that operation alone. adjust may be null for the default model. The clock counts microseconds,
// hence the division by 1000: a register write with its four 10 ms waits prints 4 transfers and
// 40.0 ms. A failed operation still gets its row, marked at the end.
void Row(const char *name, void (*adjust)(platform::CameraModelConfig &),
         const std::function<EFI_STATUS(EFI_USB_IO_PROTOCOL *)> &op) {
  camera_testing::CameraRig rig(adjust);
  uint64_t start = rig.Now();
  EFI_STATUS s = op(rig.UsbIo());
  std::printf("%-34s %6u transfers %10.1f ms%s\n", name, rig.Model().TransferCount, (rig.Now() - start) / 1000.0,
              EFI_ERROR(s) ? "  (failed)" : "");
}

// A protected chip ignores programming while the request still reports success, so the rows that
// change flash start from an open one.
void Unprotected(platform::CameraModelConfig &c) { c.FlashProtected = FALSE; }
void KindP(platform::CameraModelConfig &c) { c.Kind = 'p'; }
void KindK(platform::CameraModelConfig &c) { c.Kind = 'k'; }
void Chip2(platform::CameraModelConfig &c) { c.FlashIndex = 2; }
void Chip22(platform::CameraModelConfig &c) { c.FlashIndex = 22; }

// The four measurements share one platform and one context and must keep this order: the second
// search takes its path from the context that the first one was given.
void Discovery() {
  sim::Platform p;
  auto &bus = p.Attach(std::make_unique<sim::UsbBus>(p));
  BindSystemTable(p.SystemTable());
  bus.AddKeyboard(1);
  platform::CameraModelConfig c;
  platform::DefaultCameraConfig(&c);
  c.RestartDelayMicroseconds = 1000000;
  auto &cam = bus.AddCamera(c);
  bus.AddStorage(2);
  camera::CameraDeviceContext ctx{};
  auto measure = [&](const char *name, const std::function<EFI_STATUS()> &op) {
    uint64_t start = p.clock().Now();
    // The camera lives through all the rows here, so the count is taken as a difference, unlike in
    // Row.
    uint32_t before = cam.TransferCount;
    EFI_STATUS s = op();
    std::printf("%-34s %6u transfers %10.1f ms%s\n", name, cam.TransferCount - before,
                (p.clock().Now() - start) / 1000.0, EFI_ERROR(s) ? "  (failed)" : "");
  };
  measure("FindCameraById", [&] { return camera::FindCameraById(&ctx, 0x1BCF, 0x2B8A); });
  measure("FindCameraByPath", [&] { return camera::FindCameraByPath(&ctx, ctx.PathText); });
  measure("RestartController ('n')", [&] { return camera::RestartController(&ctx, 'n'); });
  measure("RediscoverCamera (back after 1 s)", [&] { return camera::RediscoverCamera(&ctx, 0x0B12, 1000000); });
  // p is destroyed on return, so the system table bound above is replaced with null first.
  BindSystemTable(nullptr);
}

}  // namespace

int main() {
  std::vector<uint8_t> page(256, 0x5A);
  std::printf("%-34s %6s %20s\n", "operation", "", "virtual time");
  Row("WriteRegister", nullptr, [](auto u) { return camera::WriteRegister(u, kUnit, 0x20D8, 0x5A); });
  Row("ReadRegister", nullptr, [](auto u) { UINT8 v; return camera::ReadRegister(u, kUnit, 0x20FF, &v); });
  Row("ReadMemoryWord", nullptr, [](auto u) { UINT8 w[4]; return camera::ReadMemoryWord(u, kUnit, 0x806000, w); });
  Row("DetectControllerKind ('n')", nullptr, [](auto u) { CHAR8 k = 'd'; return camera::DetectControllerKind(u, kUnit, &k); });
  Row("DetectControllerKind ('p')", KindP, [](auto u) { CHAR8 k = 'd'; return camera::DetectControllerKind(u, kUnit, &k); });
  Row("LoadFlashCommandSet", nullptr, [](auto u) { return camera::LoadFlashCommandSet(u, kUnit, 0); });
  Row("ReadFlashId ('k', controller)", KindK, [](auto u) { UINT8 id[3]; return camera::ReadFlashId(u, kUnit, 0x9F, id); });
  Row("ReadFlashIdDirect (0x9F answers)", Chip22, [](auto u) { UINT8 id[3]; return camera::ReadFlashIdDirect(u, kUnit, id); });
  // Two rounds of 40 transfers and 420 ms each: six register writes, one poll with its extra 20
  // ms, and three data reads.
  Row("ReadFlashIdDirect (0x90 answers)", nullptr, [](auto u) { UINT8 id[3]; return camera::ReadFlashIdDirect(u, kUnit, id); });
  Row("UnprotectFlash (1 status byte)", nullptr, [](auto u) { return camera::UnprotectFlash(u, kUnit, 1); });
  Row("UnprotectFlash (2 status bytes)", Chip2, [](auto u) { return camera::UnprotectFlash(u, kUnit, 2); });
  Row("EraseSector", Unprotected, [](auto u) { return camera::EraseSector(u, kUnit, 1); });
  Row("ProgramFlash (one 256-byte page)", Unprotected,
      [&](auto u) { return camera::ProgramFlash(u, kUnit, 0x1000, page.data(), page.size()); });
  Row("ReadFlash (one 256-byte page)", nullptr,
      [&](auto u) { return camera::ReadFlash(u, kUnit, 0x1000, page.data(), page.size()); });
  // One length query and four transfers for each of the 16 pages: 65 transfers, 650 ms.
  Row("ReadFlashSector (256-byte pages)", nullptr, [](auto u) {
    std::vector<uint8_t> s(4096);
    return camera::ReadFlashSector(u, kUnit, 1, s.data());
  });
  // The busy time is 2^56 - 1 microseconds, far past the 100 polls, and runs from the write of
  // 0x01 that starts the pass-through. The row therefore holds 4 + 400 transfers and 6040 ms, and
  // ends in a timeout.
  Row("WaitSpiIdle (stuck: gives up)", [](auto &c) { c.SpiBusyMicroseconds = ~0ull >> 8; }, [](auto u) {
    camera::WriteRegister(u, kUnit, 0x2C25, 0x01);
    return camera::WaitSpiIdle(u, kUnit);
  });
  Discovery();
  return 0;
}
