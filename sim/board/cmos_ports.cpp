/*
 * Puts a CMOS bank behind an index port and the data port after it; both ports share one device
 * object, so an index written through the first applies to the second.
 */
#include "sim/board/cmos_ports.h"

namespace sim::board {

namespace {

class CmosPorts : public sim::PortDevice {
 public:
  explicit CmosPorts(std::shared_ptr<platform::Cmos> cmos) : cmos_(std::move(cmos)) {}
  uint32_t Read(uint16_t port, unsigned width) override {
    uint32_t v = port == platform::kCmosIndexPort ? platform::CmosReadIndex(cmos_.get())
                                                  : platform::CmosReadData(cmos_.get());
    // A stored 0x5A reads as 0xFFFFFF5A at any wider width.
    return width == 1 ? v : (v | 0xFFFFFF00u);  // only byte accesses reach the bank
  }
  void Write(uint16_t port, unsigned, uint32_t value) override {
    if (port == platform::kCmosIndexPort)
      platform::CmosWriteIndex(cmos_.get(), (UINT8)value);
    else
      platform::CmosWriteData(cmos_.get(), (UINT8)value);
  }

 private:
  std::shared_ptr<platform::Cmos> cmos_;
};

}  // namespace

bool MapCmos(sim::Platform &p, std::shared_ptr<platform::Cmos> cmos) {
  // This must come before the move below, which leaves cmos empty.
  platform::CmosPowerCycle(cmos.get());
  return p.ports().Map(platform::kCmosIndexPort, 2, std::make_shared<CmosPorts>(std::move(cmos)));
}

}  // namespace sim::board
