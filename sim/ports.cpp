/*
 * Routes simulated port accesses to the device that claims the port and answers MSR and CPUID
 * queries from tables. Claimed ranges are keyed by their first port and never overlap, so a lookup
 * has to examine only one candidate. Port accesses and pauses advance the platform's virtual
 * clock, which lets polling loops reach the time they wait for.
 */
#include "sim/ports.h"

#include <sstream>

#include "sim/platform.h"

namespace sim {

namespace {

class FunctionDevice : public PortDevice {
 public:
  FunctionDevice(std::function<uint32_t(uint16_t, unsigned)> r, std::function<void(uint16_t, unsigned, uint32_t)> w)
      : read_(std::move(r)), write_(std::move(w)) {}
  // A missing read function acts like an unclaimed port; the bus cuts the result to the access
  // width.
  uint32_t Read(uint16_t port, unsigned width) override { return read_ ? read_(port, width) : 0xFFFFFFFFu; }
  void Write(uint16_t port, unsigned width, uint32_t value) override {
    if (write_) write_(port, width, value);
  }

 private:
  std::function<uint32_t(uint16_t, unsigned)> read_;
  std::function<void(uint16_t, unsigned, uint32_t)> write_;
};

// Width 1 gives 0xFF. Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t AllOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

bool PortBus::Map(uint16_t first, uint16_t count, std::shared_ptr<PortDevice> device) {
  // The sum is taken in 32 bits so that it cannot wrap: port 0xFFFF with count 1 ends at 0x10000
  // and is accepted, count 2 is not.
  if (count == 0 || !device || uint32_t(first) + count > 0x10000) return false;
  for (auto &[f, r] : ranges_)
    if (first < uint32_t(r.first) + r.count && r.first < uint32_t(first) + count) return false;
  ranges_[first] = Range{first, count, std::move(device)};
  return true;
}

bool PortBus::Map(uint16_t first, uint16_t count, std::function<uint32_t(uint16_t, unsigned)> read,
                  std::function<void(uint16_t, unsigned, uint32_t)> write) {
  return Map(first, count, std::make_shared<FunctionDevice>(std::move(read), std::move(write)));
}

void PortBus::Unmap(uint16_t first) { ranges_.erase(first); }

const PortBus::Range *PortBus::Find(uint16_t port) const {
  // Finds the first range that starts above the port, so the one before it is the only possible
  // owner. With 0x70 and 0x71 claimed, port 0x72 lands on that range and fails the end check.
  auto it = ranges_.upper_bound(port);
  if (it == ranges_.begin()) return nullptr;
  --it;
  return port < uint32_t(it->second.first) + it->second.count ? &it->second : nullptr;
}

PortDevice *PortBus::DeviceAt(uint16_t port) const {
  const Range *r = Find(port);
  return r ? r->device.get() : nullptr;
}

uint32_t PortBus::Read(uint16_t port, unsigned width) {
  // Time passes before the lookup, so callbacks that fall due take effect before the device
  // answers.
  platform_.clock().AdvanceNs(costNs_);
  const Range *r = Find(port);
  uint32_t v = r ? r->device->Read(port, width) & AllOnes(width) : AllOnes(width);
  if (trace_) log_.push_back({false, port, width, v, platform_.clock().NowNs()});
  return v;
}

void PortBus::Write(uint16_t port, unsigned width, uint32_t value) {
  platform_.clock().AdvanceNs(costNs_);
  value &= AllOnes(width);
  if (trace_) log_.push_back({true, port, width, value, platform_.clock().NowNs()});
  if (const Range *r = Find(port)) r->device->Write(port, width, value);
}

uint64_t CpuModel::ReadMsr(uint32_t index) {
  auto it = msrs_.find(index);
  if (it != msrs_.end()) return it->second;
  std::ostringstream s;
  s << "rdmsr 0x" << std::hex << index << " not in the model";
  platform_.RecordFault("msr", s.str());
  return 0;
}

void CpuModel::WriteMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }

CpuIdResult CpuModel::CpuId(uint32_t leaf, uint32_t subleaf) {
  // Each leaf 1 query overwrites what WriteMsr or SetMsr left in this register.
  if (leaf == 1 && microcode_) msrs_[0x8B] = uint64_t(*microcode_) << 32;
  auto it = cpuid_.find({leaf, subleaf});
  if (it == cpuid_.end()) it = cpuid_.find({leaf, 0xFFFFFFFFu});  // leaf without subleaves
  return it == cpuid_.end() ? CpuIdResult{0, 0, 0, 0} : it->second;
}

void CpuModel::Pause() {
  ++pauses_;
  platform_.clock().AdvanceNs(pauseNs_);
}

}  // namespace sim
