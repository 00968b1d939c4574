// Pool and page memory of the simulated platform, with the accounting tests rely on:
// what is still allocated, double and foreign frees, the bytes of freed buffers, and
// injected allocation failures.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Platform;

struct Allocation {
  const void *address;
  size_t size;         // bytes asked for (pages * 4096 for page allocations)
  uint64_t sequence;   // 1 for the first allocation of the platform, counting pool and pages
  EFI_MEMORY_TYPE type;
  bool pages;
};

// A freed block as it was at the moment of the free: lets tests check that secrets were
// wiped before the buffer went back.
struct FreedBlock {
  Allocation allocation;
  std::vector<uint8_t> bytes;
};

class Memory {
 public:
  explicit Memory(Platform &p) : platform_(p) {}
  ~Memory();
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;

  // Boot-services semantics.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);
  EFI_STATUS FreePool(VOID *buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey, UINTN *descriptorSize,
                          UINT32 *descriptorVersion);
  UINTN MapKey() const { return mapKey_; }

  // Accounting. Outstanding() is in allocation order.
  std::vector<Allocation> Outstanding() const;
  size_t OutstandingCount() const { return live_.size(); }
  std::string LeakReport() const;  // one line per outstanding allocation
  std::optional<Allocation> Find(const void *address) const;  // live block starting at address
  uint64_t PoolAllocationCount() const { return poolCalls_; }  // attempts with valid arguments
  // Bytes of live pool blocks, and the most there were since the last ResetPoolPeak().
  size_t PoolBytes() const { return poolBytes_; }
  size_t PeakPoolBytes() const { return peakPoolBytes_; }
  void ResetPoolPeak() { peakPoolBytes_ = poolBytes_; }

  // Freed blocks, oldest first. The quarantine keeps at most QuarantineLimit bytes.
  const std::deque<FreedBlock> &Freed() const { return freed_; }
  // Bytes of the most recently freed block that started at address.
  std::optional<std::vector<uint8_t>> FreedBytes(const void *address) const;
  // True when any quarantined block contains the byte sequence.
  bool FreedContains(const void *needle, size_t length) const;
  void SetQuarantineLimit(size_t bytes) { quarantineLimit_ = bytes; }

  // Failure injection, counted in pool allocations from this call on: n = 1 is the next.
  void FailNthAllocation(uint64_t n) { failAt_ = poolCalls_ + n; }
  void FailAllocationsFrom(uint64_t n) { failFrom_ = poolCalls_ + n; }
  void ClearFailures() { failAt_ = 0; failFrom_ = 0; }
  uint64_t FailedAllocations() const { return failed_; }

  // New pool and page memory is filled with this byte, never zero, so that code relying
  // on zeroed memory from AllocatePool shows up.
  static constexpr uint8_t kFillByte = 0xAF;

 private:
  struct Block {
    Allocation info;
    void *host;  // what to release
  };
  void Quarantine(const Block &b);
  bool ShouldFail();

  Platform &platform_;
  std::map<uintptr_t, Block> live_;
  std::deque<FreedBlock> freed_;
  size_t freedBytes_ = 0;
  size_t quarantineLimit_ = 64u << 20;
  uint64_t sequence_ = 0;
  uint64_t poolCalls_ = 0;
  uint64_t failAt_ = 0;
  uint64_t failFrom_ = 0;
  uint64_t failed_ = 0;
  size_t poolBytes_ = 0;
  size_t peakPoolBytes_ = 0;
  UINTN mapKey_ = 1;
};

}  // namespace sim
