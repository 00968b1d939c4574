// Device paths come from drivers: LocateDevicePath and LoadImage must take any node
// sequence, stop at a malformed node or at the size limit, and hand back a remaining
// path inside the input. A path carries no size, so the input is followed by an end node
// and zeros (malformed nodes) as far as a node length can reach.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/device_path.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::PlatformOptions options;
  options.quietFaults = true;
  sim::Platform p(options);
  auto *bs = p.BootServices();
  sim::DevicePath root = sim::DevicePath().PciRoot();
  sim::DevicePath port = sim::DevicePath().PciRoot().Pci(0x14, 0).Usb(1, 0);
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  bs->InstallProtocolInterface(&h1, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, root.get());
  bs->InstallProtocolInterface(&h2, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, port.get());

  std::vector<uint8_t> bytes(data, data + size);
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  bytes.insert(bytes.end(), end, end + 4);
  bytes.resize(bytes.size() + 0x10000, 0);
  auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
  EFI_DEVICE_PATH_PROTOCOL *rest = path;
  EFI_HANDLE device = nullptr;
  if (bs->LocateDevicePath(&EfiDevicePathProtocolGuid, &rest, &device) == EFI_SUCCESS) {
    auto at = reinterpret_cast<uint8_t *>(rest);
    if (at < bytes.data() || at > bytes.data() + size) std::abort();
    if (!p.protocols().Has(device, EfiDevicePathProtocolGuid)) std::abort();
  }
  EFI_HANDLE image = nullptr;
  bs->LoadImage(TRUE, p.CoreImageHandle(), path, nullptr, 0, &image);
  return 0;
}
