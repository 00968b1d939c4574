/*
 * Builds a binary UEFI device path in one byte vector. The typed builders fill a node body and
 * pass it to Node, which adds the header and places the node before the closing 4-byte end node.
 * That end node is there from construction, so the bytes form a complete path after each call.
 */
#include "sim/device_path.h"

#include "sim/protocols.h"

namespace sim {

namespace {
const uint8_t kEnd[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}  // namespace

DevicePath::DevicePath() : bytes_(kEnd, kEnd + 4) {}

// Delegating first sets the lone end node, which stays when DevicePathSize returns 0.
DevicePath::DevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) : DevicePath() {
  size_t n = DevicePathSize(path);
  if (n == 0) return;
  auto p = reinterpret_cast<const uint8_t *>(path);
  bytes_.assign(p, p + n);
}

DevicePath &DevicePath::Node(uint8_t type, uint8_t subType, const void *body, size_t bodySize) {
  // The length covers the header: a 2-byte PCI body gives 6, stored low byte first as 6, 0.
  size_t len = 4 + bodySize;
  std::vector<uint8_t> node = {type, subType, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
  auto b = static_cast<const uint8_t *>(body);
  if (bodySize) node.insert(node.end(), b, b + bodySize);
  bytes_.insert(bytes_.end() - 4, node.begin(), node.end());
  return *this;
}

DevicePath &DevicePath::Acpi(uint32_t hid, uint32_t uid) {
  uint32_t body[2] = {hid, uid};
  return Node(ACPI_DEVICE_PATH, ACPI_DP, body, sizeof(body));
}

DevicePath &DevicePath::Pci(uint8_t device, uint8_t function) {
  uint8_t body[2] = {function, device};
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, body, sizeof(body));
}

DevicePath &DevicePath::Usb(uint8_t parentPort, uint8_t interface) {
  uint8_t body[2] = {parentPort, interface};
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, body, sizeof(body));
}

DevicePath &DevicePath::FvVolume(const EFI_GUID &name) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, &name, sizeof(name));
}

DevicePath &DevicePath::FvFile(const EFI_GUID &name) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &name, sizeof(name));
}

DevicePath &DevicePath::Append(const DevicePath &other) {
  // The end node of other is left out: a 16-byte root path plus a 10-byte PCI path gives 22.
  bytes_.insert(bytes_.end() - 4, other.bytes_.begin(), other.bytes_.end() - 4);
  return *this;
}

}  // namespace sim
