// An EFI_USB_IO_PROTOCOL that forwards every call to another one and writes each control
// transfer (and, through RecordWait, each wait of the code under test) into one ordered
// log, so that tests can compare what went over the wire with an expected table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi.h"
#include "uefi/protocol/usb_io.h"

namespace sim {

struct UsbLogEntry {
  enum Kind { Wait, Transfer } kind = Wait;
  uint64_t micros = 0;  // Wait: the requested time
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;  // bytes sent (OUT) or received (IN, only on success)
  EFI_STATUS status = EFI_SUCCESS;

  std::string Describe() const;
};

class UsbLog {
 public:
  void RecordWait(uint64_t micros);
  void Append(UsbLogEntry entry) { entries_.push_back(std::move(entry)); }
  void Clear() { entries_.clear(); }
  const std::vector<UsbLogEntry> &Entries() const { return entries_; }
  size_t TransferCount() const;
  uint64_t WaitedMicros() const;
  std::string Describe() const;

 private:
  std::vector<UsbLogEntry> entries_;
};

struct RecordingUsbIo {
  EFI_USB_IO_PROTOCOL protocol;  // first: the protocol pointer leads back here
  EFI_USB_IO_PROTOCOL *inner = nullptr;
  UsbLog *log = nullptr;

  RecordingUsbIo(EFI_USB_IO_PROTOCOL *inner, UsbLog *log);
  EFI_USB_IO_PROTOCOL *Protocol() { return &protocol; }
};

}  // namespace sim
