// Building device paths in host code (tests, device models): each call appends one node,
// and the path always ends with an end-of-path node.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/uefi.h"
#include "uefi/protocol/device_path.h"

namespace sim {

class DevicePath {
 public:
  DevicePath();
  // Copies an existing path (up to its end node); an empty path for NULL or a malformed one.
  explicit DevicePath(const EFI_DEVICE_PATH_PROTOCOL *path);

  DevicePath &Node(uint8_t type, uint8_t subType, const void *body, size_t bodySize);
  DevicePath &Acpi(uint32_t hid, uint32_t uid);       // PciRoot(uid) is Acpi(0x0A0341D0, uid)
  DevicePath &PciRoot(uint32_t uid = 0) { return Acpi(0x0A0341D0, uid); }
  DevicePath &Pci(uint8_t device, uint8_t function);
  DevicePath &Usb(uint8_t parentPort, uint8_t interface);
  DevicePath &FvVolume(const EFI_GUID &name);
  DevicePath &FvFile(const EFI_GUID &name);
  DevicePath &Append(const DevicePath &other);

  EFI_DEVICE_PATH_PROTOCOL *get() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes_.data()); }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }  // including the end node
  bool operator==(const DevicePath &o) const { return bytes_ == o.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
