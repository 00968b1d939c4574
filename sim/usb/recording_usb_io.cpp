/*
 * Wraps a USB I/O protocol instance and forwards each call to it, logging control transfers on the
 * way. The wrapper's function table is what callers see; each entry finds the wrapper again from
 * This and calls inner with inner's own pointer. Only ControlTransfer leaves a log entry, the
 * other twelve functions just forward. Waits enter the log through RecordWait, and Describe turns
 * the entries into text.
 */
#include "sim/usb/recording_usb_io.h"

#include <cstdio>

namespace sim {

namespace {

// Works only while protocol is the first member of RecordingUsbIo, so that both have the same
// address.
RecordingUsbIo *Self(EFI_USB_IO_PROTOCOL *This) { return reinterpret_cast<RecordingUsbIo *>(This); }

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                  EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data, UINTN DataLength,
                                  UINT32 *Status) {
  RecordingUsbIo *self = Self(This);
  UsbLogEntry e;
  e.kind = UsbLogEntry::Transfer;
  // A call without a request is still logged and forwarded, just without the setup fields.
  if (Request) {
    e.requestType = Request->RequestType;
    e.request = Request->Request;
    e.value = Request->Value;
    e.index = Request->Index;
    e.length = Request->Length;
  }
  const bool out = Direction == EfiUsbDataOut;
  // Outgoing bytes are copied before the call, so the entry shows what the caller passed even if
  // the transfer fails.
  if (out && Data) e.data.assign((const uint8_t *)Data, (const uint8_t *)Data + DataLength);
  EFI_STATUS s = self->inner->UsbControlTransfer(self->inner, Request, Direction, Timeout, Data, DataLength, Status);
  // Incoming bytes exist only after a successful call; a failed read is logged without data. The
  // full DataLength is copied.
  if (!out && Data && !EFI_ERROR(s)) e.data.assign((const uint8_t *)Data, (const uint8_t *)Data + DataLength);
  e.status = s;
  self->log->Append(std::move(e));
  return s;
}

// inner gets its own pointer as This; given the wrapper's, it would look for its state in the
// wrong object. Len passes straight through, so the caller sees the length inner reports.
EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Ep, VOID *Data, UINTN *Len, UINTN Timeout,
                               UINT32 *Status) {
  return Self(This)->inner->UsbBulkTransfer(Self(This)->inner, Ep, Data, Len, Timeout, Status);
}
// The callback and its context go directly to inner, so data delivered later bypasses the wrapper
// and the log.
EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Ep, BOOLEAN New, UINTN Interval,
                                         UINTN Len, EFI_ASYNC_USB_TRANSFER_CALLBACK Cb, VOID *Ctx) {
  return Self(This)->inner->UsbAsyncInterruptTransfer(Self(This)->inner, Ep, New, Interval, Len, Cb, Ctx);
}
EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Ep, VOID *Data, UINTN *Len, UINTN Timeout,
                                        UINT32 *Status) {
  return Self(This)->inner->UsbSyncInterruptTransfer(Self(This)->inner, Ep, Data, Len, Timeout, Status);
}
EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Ep, VOID *Data, UINTN Len, UINT32 *Status) {
  return Self(This)->inner->UsbIsochronousTransfer(Self(This)->inner, Ep, Data, Len, Status);
}
EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *This, UINT8 Ep, VOID *Data, UINTN Len,
                                           EFI_ASYNC_USB_TRANSFER_CALLBACK Cb, VOID *Ctx) {
  return Self(This)->inner->UsbAsyncIsochronousTransfer(Self(This)->inner, Ep, Data, Len, Cb, Ctx);
}
EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *D) {
  return Self(This)->inner->UsbGetDeviceDescriptor(Self(This)->inner, D);
}
EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *D) {
  return Self(This)->inner->UsbGetConfigDescriptor(Self(This)->inner, D);
}
EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *D) {
  return Self(This)->inner->UsbGetInterfaceDescriptor(Self(This)->inner, D);
}
EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 I, EFI_USB_ENDPOINT_DESCRIPTOR *D) {
  return Self(This)->inner->UsbGetEndpointDescriptor(Self(This)->inner, I, D);
}
EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Lang, UINT8 Id, CHAR16 **S) {
  return Self(This)->inner->UsbGetStringDescriptor(Self(This)->inner, Lang, Id, S);
}
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
  return Self(This)->inner->UsbGetSupportedLanguages(Self(This)->inner, Table, Size);
}
EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This) { return Self(This)->inner->UsbPortReset(Self(This)->inner); }

}  // namespace

// The table is filled by position and must follow the member order of EFI_USB_IO_PROTOCOL.
// BulkTransfer and SyncInterruptTransfer have the same signature, so swapping them would still
// compile. in and l are kept as pointers and must outlive the wrapper.
RecordingUsbIo::RecordingUsbIo(EFI_USB_IO_PROTOCOL *in, UsbLog *l)
    : protocol{ControlTransfer,        BulkTransfer,           AsyncInterruptTransfer, SyncInterruptTransfer,
               IsochronousTransfer,    AsyncIsochronousTransfer, GetDeviceDescriptor,  GetConfigDescriptor,
               GetInterfaceDescriptor, GetEndpointDescriptor,  GetStringDescriptor,    GetSupportedLanguages,
               PortReset},
      inner(in),
      log(l) {}

void UsbLog::RecordWait(uint64_t micros) {
  UsbLogEntry e;
  e.kind = UsbLogEntry::Wait;
  e.micros = micros;
  entries_.push_back(std::move(e));
}

size_t UsbLog::TransferCount() const {
  size_t n = 0;
  // The comparison adds 0 or 1. Failed transfers count too, since they are logged as well.
  for (const auto &e : entries_) n += e.kind == UsbLogEntry::Transfer;
  return n;
}

uint64_t UsbLog::WaitedMicros() const {
  uint64_t t = 0;
  for (const auto &e : entries_)
    if (e.kind == UsbLogEntry::Wait) t += e.micros;
  return t;
}

// A transfer reads as type, request, value, index, length and data, for example "80 06 0100 0000
// 18 : 12 01".
std::string UsbLogEntry::Describe() const {
  char line[96];
  if (kind == Wait) {
    std::snprintf(line, sizeof line, "wait %llu us", (unsigned long long)micros);
    return line;
  }
  std::snprintf(line, sizeof line, "%02X %02X %04X %04X %u :", requestType, request, value, index, length);
  // The text is copied out first because the loop reuses line for each byte.
  std::string s = line;
  for (uint8_t b : data) {
    std::snprintf(line, sizeof line, " %02X", b);
    s += line;
  }
  if (EFI_ERROR(status)) s += " (failed)";
  return s;
}

// Each entry ends in a newline, the last one included; an empty log gives an empty string.
std::string UsbLog::Describe() const {
  std::string s;
  for (const auto &e : entries_) s += e.Describe() + "\n";
  return s;
}

}  // namespace sim
