// The camera controller model as a USB device seen from the wire: what a host
// controller gets back for each setup packet. The model answers every class request and
// its own identity; what a USB device must answer besides (its full configuration with
// the video class descriptors, strings, status, features, interface settings) comes from
// here, built from what the model is configured as. Used where a real host controller
// drives the model (QEMU's USB redirection), so nothing here knows about transports.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/camera/camera_model.h"

namespace sim {

struct WireSetup {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

// Data: the transfer completes (In holds what an IN request returns). Stall: the device
// stalls it. None: the device is off the bus and answers nothing.
enum class WireAnswer { Data, Stall, None };

// The video-streaming interface's one endpoint (bulk IN): the harness never streams, but
// a UVC function announces where its video would come from.
inline constexpr uint8_t kCameraStreamEndpoint = 0x81;
inline constexpr uint16_t kCameraStreamPacket = 512;

class CameraWireDevice {
 public:
  explicit CameraWireDevice(platform::CameraModel &Model) : model_(Model) {}

  std::vector<uint8_t> DeviceDescriptor() const;
  // Configuration 1: interface association, video control (header, camera terminal, the
  // extension units the model has at 3 and 4, output terminal) and video streaming
  // (input header, one uncompressed format and frame, the bulk endpoint).
  std::vector<uint8_t> ConfigurationDescriptor(uint8_t DescriptorType = 2) const;

  // One control transfer. Out carries the data stage of a host-to-device request;
  // In receives what the device sends (at most the setup packet's length).
  WireAnswer Control(const WireSetup &Setup, const uint8_t *Out, size_t OutLength, std::vector<uint8_t> *In);

  uint8_t Configuration() const { return configuration_; }
  bool SetConfiguration(uint8_t Value);
  bool SetInterface(uint8_t Interface, uint8_t Alternate);
  uint8_t Alternate(uint8_t Interface) const { return Interface < 2 ? alternate_[Interface] : 0; }
  // A bus reset: back to the default state (address and configuration are the host's).
  void BusReset();

  // Counters of this device's life.
  uint32_t standardRequests = 0;
  uint32_t classRequests = 0;
  uint32_t stalls = 0;

 private:
  WireAnswer Standard(const WireSetup &Setup, std::vector<uint8_t> *In);
  WireAnswer Descriptor(uint8_t Type, uint8_t Index, uint16_t Language, std::vector<uint8_t> *In) const;

  platform::CameraModel &model_;
  uint8_t configuration_ = 0;
  uint8_t alternate_[2] = {0, 0};
};

}  // namespace sim
