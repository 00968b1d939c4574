// The port-I/O bus and the processor model behind the host backend of arch/cpu.h.
// Device models claim port ranges; unclaimed ports read all ones and drop writes, as on
// an LPC bus with nothing behind the address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "arch/cpu.h"

namespace sim {

class Platform;

// A device on the port bus. Width is 1 or 4 bytes; port is the absolute port number.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t Read(uint16_t port, unsigned width) = 0;
  virtual void Write(uint16_t port, unsigned width, uint32_t value) = 0;
};

struct PortAccess {
  bool write;
  uint16_t port;
  unsigned width;
  uint32_t value;  // value read or written
  uint64_t atNs;
};

class PortBus {
 public:
  explicit PortBus(Platform &p) : platform_(p) {}

  // Claims [first, first + count). Fails (false) when the range overlaps another device.
  bool Map(uint16_t first, uint16_t count, std::shared_ptr<PortDevice> device);
  // Functional form for small models.
  bool Map(uint16_t first, uint16_t count, std::function<uint32_t(uint16_t, unsigned)> read,
           std::function<void(uint16_t, unsigned, uint32_t)> write);
  void Unmap(uint16_t first);
  PortDevice *DeviceAt(uint16_t port) const;

  uint32_t Read(uint16_t port, unsigned width);
  void Write(uint16_t port, unsigned width, uint32_t value);

  // Every access costs this much virtual time (a port cycle on the LPC bus is about a
  // microsecond), which also lets busy-wait loops on a timer port make progress.
  void SetAccessCostNs(uint64_t ns) { costNs_ = ns; }

  // Access log for request-level tests.
  void Trace(bool on) { trace_ = on; }
  const std::vector<PortAccess> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  struct Range {
    uint16_t first;
    uint16_t count;
    std::shared_ptr<PortDevice> device;
  };
  const Range *Find(uint16_t port) const;

  Platform &platform_;
  std::map<uint16_t, Range> ranges_;
  uint64_t costNs_ = 1000;
  bool trace_ = false;
  std::vector<PortAccess> log_;
};

// MSRs and CPUID answer from tables the test fills. Reading an MSR that is not in the
// table records a fault (real hardware raises #GP) and gives 0.
class CpuModel {
 public:
  explicit CpuModel(Platform &p) : platform_(p) {}
  void SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }
  bool HasMsr(uint32_t index) const { return msrs_.count(index) != 0; }
  uint64_t ReadMsr(uint32_t index);
  void WriteMsr(uint32_t index, uint64_t value);
  void SetCpuId(uint32_t leaf, uint32_t subleaf, CpuIdResult r) { cpuid_[{leaf, subleaf}] = r; }
  // Unknown leaves answer zeros, as leaves above the maximum do. Leaf 1 also loads the
  // microcode revision, when one is set, into the upper half of MSR 0x8B (the signature
  // register), as the processor does.
  CpuIdResult CpuId(uint32_t leaf, uint32_t subleaf);
  void SetMicrocodeRevision(uint32_t revision) { microcode_ = revision; }
  void SetPauseCostNs(uint64_t ns) { pauseNs_ = ns; }
  void Pause();
  uint64_t PauseCount() const { return pauses_; }

 private:
  Platform &platform_;
  std::map<uint32_t, uint64_t> msrs_;
  std::map<std::pair<uint32_t, uint32_t>, CpuIdResult> cpuid_;
  uint64_t pauseNs_ = 100;
  uint64_t pauses_ = 0;
  std::optional<uint32_t> microcode_;
};

}  // namespace sim
