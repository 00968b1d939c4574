/*
 * Plays the USB device side of the simulated camera: Control polls the model, passes standard
 * requests to Standard and hands the others to the model's ControlTransfer. Descriptors are built
 * afresh as byte vectors on each request, from the model's identity and its Unit3 and Unit4
 * settings, so a changed identity shows in the next answer. The chosen configuration and alternate
 * settings are kept here, not in the model, and gate the interface requests. Lengths that depend
 * on content are written as zero first and patched once the bytes behind them exist.
 */
#include "sim/usb/camera_wire_device.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {

namespace {

enum : uint8_t {
  kGetStatus = 0x00,
  kClearFeature = 0x01,
  kSetFeature = 0x03,
  kSetAddress = 0x05,
  kGetDescriptor = 0x06,
  kGetConfiguration = 0x08,
  kSetConfiguration = 0x09,
  kGetInterface = 0x0A,
  kSetInterface = 0x0B,
};

enum : uint8_t {
  kDescDevice = 1,
  kDescConfiguration = 2,
  kDescString = 3,
  kDescQualifier = 6,
  kDescOtherSpeed = 7,
};

constexpr uint8_t kCameraTerminal = 1;
constexpr uint8_t kOutputTerminal = 5;

// Selectors of the register-access unit, as bits of bmControls (bit n-1 = selector n).
constexpr uint8_t kRegisterSelectors[] = {0x02, 0x03, 0x07, 0x08, 0x09, 0x0D, 0x0E,
                                          0x0F, 0x10, 0x17, 0x1A, 0x1B, 0x1F};
constexpr uint8_t kWrongUnitSelectors[] = {0x02, 0x03};

// The extension's code: this controller maker's register-access unit.
constexpr uint8_t kExtensionGuid[16] = {0x5A, 0x1C, 0x7E, 0x29, 0x43, 0xB0, 0x4D, 0x1F,
                                        0x9E, 0x62, 0x18, 0xC4, 0x7A, 0x05, 0xD3, 0x8B};
// YUY2 as a UVC format GUID.
constexpr uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char *const kStrings[] = {nullptr, "Camera Controller", "Integrated Camera", "200901010001"};

// USB sends multi-byte fields low byte first: 0x0110 becomes 0x10, 0x01.
void Put16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites bytes that are already there and does not grow the vector, so at + 1 must be below
// b.size().
void Set16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Appends one descriptor of 4 + 16 + 4 + 4 + 1 = 29 bytes. The literal 29 holds only for one
// source and a four-byte control bitmap; change either and the length byte must follow.
void ExtensionUnit(std::vector<uint8_t> &b, uint8_t Id, uint8_t Source, const uint8_t *Selectors, size_t Count) {
  uint32_t controls = 0;
  // Selectors 0x02 and 0x03 give 0x06, and 0x1F sets bit 30. A selector must lie between 1 and 32,
  // or the shift is undefined.
  for (size_t i = 0; i < Count; ++i) controls |= 1u << (Selectors[i] - 1);
  b.insert(b.end(), {29, 0x24, 0x06, Id});
  b.insert(b.end(), kExtensionGuid, kExtensionGuid + 16);
  b.insert(b.end(), {uint8_t(Count), 1, Source, 4});
  Put32(b, controls);
  b.push_back(0);  // iExtension
}

}  // namespace

// Written field by field instead of copying the struct, so that padding and the machine's byte
// order cannot reach the wire. The parts add up to the 18 in the first byte.
std::vector<uint8_t> CameraWireDevice::DeviceDescriptor() const {
  EFI_USB_DEVICE_DESCRIPTOR d = model_.DeviceDescriptor();
  std::vector<uint8_t> b = {18, kDescDevice};
  Put16(b, d.BcdUSB);
  b.insert(b.end(), {d.DeviceClass, d.DeviceSubClass, d.DeviceProtocol, d.MaxPacketSize0});
  Put16(b, d.IdVendor);
  Put16(b, d.IdProduct);
  Put16(b, d.BcdDevice);
  b.insert(b.end(), {d.StrManufacturer, d.StrProduct, d.StrSerialNumber, d.NumConfigurations});
  return b;
}

// DescriptorType goes into byte 1 and changes nothing else, so the other-speed answer has the same
// content as the configuration.
std::vector<uint8_t> CameraWireDevice::ConfigurationDescriptor(uint8_t DescriptorType) const {
  // Bytes 2 and 3 are the total length, patched at the end. 0x80 means bus-powered, and 250 is 500
  // mA in units of 2 mA.
  std::vector<uint8_t> b = {9, DescriptorType, 0, 0, 2, 1, 0, 0x80, 250};
  b.insert(b.end(), {8, 0x0B, 0, 2, 0x0E, 0x03, 0x00, 0});  // interface association: video
  b.insert(b.end(), {9, 0x04, 0, 0, 0, 0x0E, 0x01, 0x00, 0});  // video control, no endpoint

  // Video control: header, camera terminal, the extension units, output terminal.
  const size_t header = b.size();
  b.insert(b.end(), {13, 0x24, 0x01});
  Put16(b, 0x0110);
  Put16(b, 0);  // wTotalLength, set below
  Put32(b, 6000000);
  b.insert(b.end(), {1, 1});  // one streaming interface: 1
  b.insert(b.end(), {18, 0x24, 0x02, kCameraTerminal});
  Put16(b, 0x0201);
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  // Each unit present takes its input from the entity before it, and the output terminal takes the
  // last one. With Unit4 alone the chain is 1, 4, 5; with neither unit it is 1, 5.
  uint8_t source = kCameraTerminal;
  const uint8_t units[2] = {model_.Config.Unit3, model_.Config.Unit4};
  for (uint8_t i = 0; i < 2; ++i) {
    // The id follows the slot, not the number of units written, so a lone Unit4 still answers at
    // id 4.
    const uint8_t id = uint8_t(3 + i);
    if (units[i] == platform::CamUnitRegisters) {
      ExtensionUnit(b, id, source, kRegisterSelectors, sizeof(kRegisterSelectors));
    } else if (units[i] == platform::CamUnitWrongData) {
      ExtensionUnit(b, id, source, kWrongUnitSelectors, sizeof(kWrongUnitSelectors));
    } else {
      // Leaves source as it was, so the chain closes over the empty slot.
      continue;
    }
    source = id;
  }
  b.insert(b.end(), {9, 0x24, 0x03, kOutputTerminal});
  Put16(b, 0x0101);
  b.insert(b.end(), {0, source, 0});
  // Covers the class header through the output terminal, not the interface descriptor before it:
  // with one unit, 13 + 18 + 29 + 9 = 69.
  Set16(b, header + 5, uint16_t(b.size() - header));

  // Video streaming: input header, one uncompressed format with one frame, the endpoint.
  b.insert(b.end(), {9, 0x04, 1, 0, 1, 0x0E, 0x02, 0x00, 0});
  const size_t input = b.size();
  b.insert(b.end(), {14, 0x24, 0x01, 1});
  Put16(b, 0);  // wTotalLength, set below
  b.insert(b.end(), {kCameraStreamEndpoint, 0, kOutputTerminal, 0, 0, 0, 1, 0});
  b.insert(b.end(), {27, 0x24, 0x04, 1, 1});
  b.insert(b.end(), kYuy2Guid, kYuy2Guid + 16);
  b.insert(b.end(), {16, 1, 0, 0, 0, 0});
  b.insert(b.end(), {30, 0x24, 0x05, 1, 0});
  Put16(b, 640);
  Put16(b, 480);
  // Lowest and highest bit rate are equal because there is one frame interval: 640 * 480 * 16 * 30
  // = 147,456,000 bits per second.
  Put32(b, 640 * 480 * 16 * 30);
  Put32(b, 640 * 480 * 16 * 30);
  Put32(b, 640 * 480 * 2);
  // Intervals count in units of 100 ns, so 333333 is about 1/30 second.
  Put32(b, 333333);
  b.push_back(1);
  Put32(b, 333333);
  // Input header, format and frame make 14 + 27 + 30 = 71. The endpoint descriptor is not part of
  // this total, so it has to be added after the patch.
  Set16(b, input + 4, uint16_t(b.size() - input));
  b.insert(b.end(), {7, 0x05, kCameraStreamEndpoint, 0x02});
  Put16(b, kCameraStreamPacket);
  b.push_back(0);

  Set16(b, 2, uint16_t(b.size()));
  return b;
}

// Value 0 is accepted and takes the device back to unconfigured. A refused value changes nothing;
// an accepted one also resets both alternate settings, even if it repeats the current
// configuration.
bool CameraWireDevice::SetConfiguration(uint8_t Value) {
  if (Value > 1) return false;
  configuration_ = Value;
  alternate_[0] = alternate_[1] = 0;
  return true;
}

bool CameraWireDevice::SetInterface(uint8_t Interface, uint8_t Alternate) {
  // Both interfaces have alternate setting 0 only.
  if (configuration_ == 0 || Interface > 1 || Alternate != 0) return false;
  alternate_[Interface] = 0;
  return true;
}

// Touches only the selection kept here; the model and the counters carry on.
void CameraWireDevice::BusReset() {
  configuration_ = 0;
  alternate_[0] = alternate_[1] = 0;
}

// Puts the whole descriptor into In; Control cuts it to the requested length afterwards.
WireAnswer CameraWireDevice::Descriptor(uint8_t Type, uint8_t Index, uint16_t Language,
                                        std::vector<uint8_t> *In) const {
  switch (Type) {
    case kDescDevice:
      if (Index != 0) return WireAnswer::Stall;
      *In = DeviceDescriptor();
      return WireAnswer::Data;
    case kDescConfiguration:
    case kDescOtherSpeed:
      if (Index != 0) return WireAnswer::Stall;
      *In = ConfigurationDescriptor(Type);
      return WireAnswer::Data;
    case kDescQualifier: {
      // Bytes 2 to 7, from the USB version to the packet size of endpoint 0, are shared with the
      // device descriptor; one configuration and a reserved zero follow.
      std::vector<uint8_t> d = DeviceDescriptor();
      *In = {10, kDescQualifier, d[2], d[3], d[4], d[5], d[6], d[7], 1, 0};
      return WireAnswer::Data;
    }
    case kDescString: {
      // Index 0 is the list of languages, not a text, so Language is not checked. It also keeps
      // the null first entry of kStrings away from std::string below.
      if (Index == 0) {
        *In = {4, kDescString, 0x09, 0x04};
        return WireAnswer::Data;
      }
      if (Index >= sizeof(kStrings) / sizeof(kStrings[0]) || Language != 0x0409) return WireAnswer::Stall;
      // Every character takes two bytes: the 17 characters of string 2 give a length of 36. The
      // length byte limits a text to 126 characters.
      const std::string text = kStrings[Index];
      *In = {uint8_t(2 + 2 * text.size()), kDescString};
      for (char c : text) Put16(*In, uint8_t(c));
      return WireAnswer::Data;
    }
    default:
      return WireAnswer::Stall;
  }
}

WireAnswer CameraWireDevice::Standard(const WireSetup &s, std::vector<uint8_t> *In) {
  const uint8_t recipient = s.requestType & 0x1F;
  const bool in = (s.requestType & 0x80) != 0;
  switch (s.request) {
    case kGetStatus:
      if (!in || s.value != 0) return WireAnswer::Stall;
      if (recipient == USB_TARGET_INTERFACE && (configuration_ == 0 || s.index > 1)) return WireAnswer::Stall;
      // Endpoint 0 passes in either direction (0x00 or 0x80); beyond it only the streaming
      // endpoint exists.
      if (recipient == USB_TARGET_ENDPOINT && (s.index & 0x7F) != 0 && s.index != kCameraStreamEndpoint)
        return WireAnswer::Stall;
      if (recipient > USB_TARGET_ENDPOINT) return WireAnswer::Stall;
      *In = {0, 0};  // bus-powered, no remote wake-up, no endpoint halted
      return WireAnswer::Data;
    case kClearFeature:
    case kSetFeature:
      // Only ENDPOINT_HALT: the device has no remote wake-up and no test modes to offer.
      if (in || recipient != USB_TARGET_ENDPOINT || s.value != 0) return WireAnswer::Stall;
      return ((s.index & 0x7F) == 0 || s.index == kCameraStreamEndpoint) ? WireAnswer::Data : WireAnswer::Stall;
    case kSetAddress:
      // The address is checked against the 7-bit range and not stored, as nothing here depends on
      // it.
      return !in && recipient == USB_TARGET_DEVICE && s.value <= 127 ? WireAnswer::Data : WireAnswer::Stall;
    case kGetDescriptor:
      if (!in || recipient != USB_TARGET_DEVICE) return WireAnswer::Stall;
      // The high byte of value is the type and the low byte the index: 0x0302 asks for string 2.
      // The index field carries the language.
      return Descriptor(uint8_t(s.value >> 8), uint8_t(s.value), s.index, In);
    case kGetConfiguration:
      if (!in || recipient != USB_TARGET_DEVICE) return WireAnswer::Stall;
      *In = {configuration_};
      return WireAnswer::Data;
    case kSetConfiguration:
      // SetConfiguration has to stay last in the chain: && then keeps a request with the wrong
      // direction or recipient from changing the configuration before it is stalled.
      return !in && recipient == USB_TARGET_DEVICE && SetConfiguration(uint8_t(s.value)) ? WireAnswer::Data
                                                                                           : WireAnswer::Stall;
    case kGetInterface:
      if (!in || recipient != USB_TARGET_INTERFACE || configuration_ == 0 || s.index > 1) return WireAnswer::Stall;
      *In = {alternate_[s.index]};
      return WireAnswer::Data;
    case kSetInterface:
      return !in && recipient == USB_TARGET_INTERFACE && SetInterface(uint8_t(s.index), uint8_t(s.value))
                 ? WireAnswer::Data
                 : WireAnswer::Stall;
    default:
      return WireAnswer::Stall;
  }
}

// In must not be null. It is emptied first and stays empty for Stall and None. Out is not read
// when OutLength is 0.
WireAnswer CameraWireDevice::Control(const WireSetup &s, const uint8_t *Out, size_t OutLength,
                                     std::vector<uint8_t> *In) {
  In->clear();
  // Polling comes before the Attached check so that a restart that is due can bring the device
  // back in time for this request.
  model_.Poll();
  if (!model_.Attached) return WireAnswer::None;
  WireAnswer answer;
  const bool in = (s.requestType & 0x80) != 0;
  if ((s.requestType & 0x60) == USB_REQ_TYPE_STANDARD) {
    ++standardRequests;
    answer = Standard(s, In);
  } else {
    // Class and vendor requests are the controller's: the model decodes them.
    ++classRequests;
    EFI_USB_DEVICE_REQUEST request = {s.requestType, s.request, s.value, s.index, s.length};
    // An OUT buffer takes the smaller length, so the copy does not read past the end of Out.
    std::vector<uint8_t> data(in ? s.length : std::min<size_t>(OutLength, s.length));
    if (!in && !data.empty()) std::memcpy(data.data(), Out, data.size());
    EFI_USB_DATA_DIRECTION direction = in ? EfiUsbDataIn : (data.empty() ? EfiUsbNoData : EfiUsbDataOut);
    UINT32 usbStatus = 0;
    // The low bit picks one of the two interfaces, while the model still gets the full index:
    // 0x0400 is interface 0, entity 4.
    platform::CameraUsbInterface *iface = model_.Interface(uint8_t(s.index & 1));
    EFI_STATUS status =
        model_.ControlTransfer(iface, &request, direction, data.empty() ? nullptr : data.data(), data.size(), &usbStatus);
    if (!EFI_ERROR(status)) {
      answer = WireAnswer::Data;
      if (in) *In = data;
    } else if (usbStatus & EFI_USB_ERR_STALL) {
      answer = WireAnswer::Stall;
    } else {
      // The model left the bus during the request (a restart, a power cut): no handshake.
      answer = model_.Attached ? WireAnswer::Stall : WireAnswer::None;
    }
  }
  // Stalls from both branches meet here, so the counter covers standard, class and vendor
  // requests.
  if (answer == WireAnswer::Stall) {
    ++stalls;
    In->clear();
  }
  // Hosts may ask for less than a descriptor holds: length 8 returns the first 8 of 18 device
  // descriptor bytes. Shorter answers are not padded.
  if (answer == WireAnswer::Data && In->size() > s.length) In->resize(s.length);
  return answer;
}

}  // namespace sim
