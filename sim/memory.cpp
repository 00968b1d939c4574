/*
 * Serves pool and page allocations from the host heap and checks frees against a record of live
 * blocks. A new block enters live_ under its address; a free looks it up there, copies its bytes
 * into a bounded quarantine, gives the storage back to the host and drops the record. The
 * quarantine is what tells a double free from a foreign one, and it lets callers search freed
 * memory for leftover data. Pool and page blocks share one sequence counter, and mapKey_ changes
 * with each successful allocation or free.
 */
#include "sim/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/platform.h"

namespace sim {

namespace {

// Page allocations use this check too. Conventional and persistent memory are refused because they
// describe memory in the map and are not types a caller may allocate as.
bool ValidPoolType(EFI_MEMORY_TYPE t) {
  if (t >= 0x70000000u) return true;  // OEM and OS ranges
  return t < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory;
}

}  // namespace

Memory::~Memory() {
  // Whatever drivers still hold is released with the platform; the leak list was the
  // test's to read before.
  for (auto &[addr, b] : live_) std::free(b.host);
}

// Call numbers start at 1 and zero turns a setting off. With failAt_ = 3 only the third call
// fails; with failFrom_ = 3 the third and all later ones do. AllocatePool asks after its argument
// checks, so rejected requests do not shift the count.
bool Memory::ShouldFail() {
  ++poolCalls_;
  if ((failAt_ != 0 && poolCalls_ == failAt_) || (failFrom_ != 0 && poolCalls_ >= failFrom_)) {
    ++failed_;
    return true;
  }
  return false;
}

EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  if (buffer == nullptr || !ValidPoolType(type)) return EFI_INVALID_PARAMETER;
  if (size > (UINTN(1) << 32)) return EFI_OUT_OF_RESOURCES;
  if (ShouldFail()) return EFI_OUT_OF_RESOURCES;
  // A zero-size request still gets a real byte from the host, so it has an address of its own to
  // be tracked and freed by, while its recorded size stays 0.
  void *p = std::malloc(size ? size : 1);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  // The fill pattern keeps callers from relying on zeroed memory.
  std::memset(p, kFillByte, size);
  live_[reinterpret_cast<uintptr_t>(p)] = Block{{p, size, ++sequence_, type, false}, p};
  poolBytes_ += size;
  if (poolBytes_ > peakPoolBytes_) peakPoolBytes_ = poolBytes_;
  ++mapKey_;
  *buffer = p;
  return EFI_SUCCESS;
}

void Memory::Quarantine(const Block &b) {
  // The oldest blocks make room first, and the copy goes into the storage of the last of
  // them: drivers free megabyte buffers by the hundred, and fresh storage for each copy
  // costs more than the copy.
  std::vector<uint8_t> storage;
  // With a limit of 100 and blocks of 40 and 20 held, a new block of 50 drops the 40, as 60 + 50
  // is over the limit, and then fits at 70.
  while (!freed_.empty() && freedBytes_ + b.info.size > quarantineLimit_) {
    // Subtract before the move, which takes the bytes out of the entry; freedBytes_ has to stay
    // the sum of the sizes held.
    freedBytes_ -= freed_.front().bytes.size();
    storage = std::move(freed_.front().bytes);
    freed_.pop_front();
  }
  if (b.info.size > quarantineLimit_) return;  // kept by nothing
  FreedBlock f{b.info, std::move(storage)};
  f.bytes.assign(static_cast<const uint8_t *>(b.host), static_cast<const uint8_t *>(b.host) + b.info.size);
  freedBytes_ += f.bytes.size();
  freed_.push_back(std::move(f));
}

EFI_STATUS Memory::FreePool(VOID *buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto it = live_.find(reinterpret_cast<uintptr_t>(buffer));
  // Live blocks are looked up first, because the host may hand out an address again that is still
  // in quarantine; such a block is a valid one to free.
  if (it == live_.end() || it->second.info.pages) {
    std::ostringstream s;
    s << "FreePool(" << buffer << "): ";
    if (it != live_.end())
      s << "block of allocation #" << it->second.info.sequence << " came from AllocatePages";
    else if (FreedBytes(buffer))
      s << "already freed";
    else
      s << "not a pool block";
    // A double free is recognised only while the block's copy is in quarantine. Once it has been
    // pushed out, the same mistake is recorded as a foreign free.
    platform_.RecordFault(it == live_.end() && FreedBytes(buffer) ? "double-free" : "foreign-free", s.str());
    return EFI_INVALID_PARAMETER;
  }
  // The copy reads the block, so it comes before std::free, and the erase comes last because it
  // ends the record that holds the host pointer.
  Quarantine(it->second);
  poolBytes_ -= it->second.info.size;
  std::free(it->second.host);
  live_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory) {
  if (memory == nullptr || !ValidPoolType(type) || how > AllocateAddress) return EFI_INVALID_PARAMETER;
  // The upper bound of 2^20 pages is 4 GiB with 4 KiB pages, the same as the pool limit, and keeps
  // the multiplication below from overflowing.
  if (pages == 0 || pages > (UINTN(1) << 20)) return pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  // Host memory cannot be placed at a chosen address.
  if (how == AllocateAddress) return EFI_NOT_FOUND;
  size_t bytes = pages * EFI_PAGE_SIZE;
  // The size is a whole number of pages, which meets the rule that aligned_alloc be given a
  // multiple of the alignment.
  void *p = std::aligned_alloc(EFI_PAGE_SIZE, bytes);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  // On input *memory is the highest address the last byte may have. Two pages at 0x10000 end at
  // 0x11FFF, so a limit of 0x11FFF passes and 0x11FFE does not. The host picks the place, so a
  // miss is reported as out of resources without trying again.
  if (how == AllocateMaxAddress && reinterpret_cast<uintptr_t>(p) + bytes - 1 > *memory) {
    std::free(p);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(p, kFillByte, bytes);
  live_[reinterpret_cast<uintptr_t>(p)] = Block{{p, bytes, ++sequence_, type, true}, p};
  ++mapKey_;
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
  void *addr = reinterpret_cast<void *>(memory);
  auto it = live_.find(static_cast<uintptr_t>(memory));
  // The page count must match the allocation exactly; part of a block cannot be freed.
  if (it == live_.end() || !it->second.info.pages || it->second.info.size != pages * EFI_PAGE_SIZE) {
    std::ostringstream s;
    s << "FreePages(" << addr << ", " << pages << "): ";
    if (it == live_.end())
      s << (FreedBytes(addr) ? "already freed" : "not allocated");
    else if (!it->second.info.pages)
      s << "pool block";
    else
      s << "allocated with " << it->second.info.size / EFI_PAGE_SIZE << " pages";
    platform_.RecordFault(it == live_.end() && FreedBytes(addr) ? "double-free" : "foreign-free", s.str());
    return EFI_NOT_FOUND;
  }
  Quarantine(it->second);
  std::free(it->second.host);
  live_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                UINTN *descriptorSize, UINT32 *descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  // The map lists what the platform handed out; the host owns the rest of memory.
  size_t count = 0;
  // Pool blocks are left out of the map, though allocating or freeing them still changes the map
  // key.
  for (auto &[a, b] : live_) count += b.info.pages ? 1 : 0;
  UINTN need = count * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorSize) *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorVersion) *descriptorVersion = 1;
  // A caller first passes a size of 0 to learn the size needed, then calls again. The map key is
  // not written on this path, so it has to come from the successful call.
  if (*mapSize < need) {
    *mapSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null map is accepted when there are no page blocks, since nothing would be written.
  if (map == nullptr && need != 0) return EFI_INVALID_PARAMETER;
  size_t i = 0;
  for (auto &[a, b] : live_) {
    if (!b.info.pages) continue;
    map[i++] = EFI_MEMORY_DESCRIPTOR{b.info.type, a, 0, b.info.size / EFI_PAGE_SIZE, 0};
  }
  *mapSize = need;
  if (mapKey) *mapKey = mapKey_;
  return EFI_SUCCESS;
}

std::vector<Allocation> Memory::Outstanding() const {
  std::vector<Allocation> out;
  for (auto &[a, b] : live_) out.push_back(b.info);
  // Sorted by sequence so that reports follow the order of allocation and not the host addresses.
  std::sort(out.begin(), out.end(), [](const Allocation &x, const Allocation &y) { return x.sequence < y.sequence; });
  return out;
}

std::string Memory::LeakReport() const {
  std::ostringstream s;
  for (auto &a : Outstanding())
    s << "#" << a.sequence << (a.pages ? " pages " : " pool ") << a.size << " bytes at " << a.address << "\n";
  return s.str();
}

// Matches only the start address of a live block; a pointer into its middle finds nothing.
std::optional<Allocation> Memory::Find(const void *address) const {
  auto it = live_.find(reinterpret_cast<uintptr_t>(address));
  if (it == live_.end()) return std::nullopt;
  return it->second.info;
}

std::optional<std::vector<uint8_t>> Memory::FreedBytes(const void *address) const {
  // Searched from the newest, because an address that was reused may be in quarantine more than
  // once and the latest contents are the ones wanted.
  for (auto it = freed_.rbegin(); it != freed_.rend(); ++it)
    if (it->allocation.address == address) return it->bytes;
  return std::nullopt;
}

bool Memory::FreedContains(const void *needle, size_t length) const {
  // std::search finds an empty needle everywhere, so without this an empty search would report a
  // match as soon as one block was held.
  if (length == 0) return false;
  auto n = static_cast<const uint8_t *>(needle);
  for (auto &f : freed_)
    if (std::search(f.bytes.begin(), f.bytes.end(), n, n + length) != f.bytes.end()) return true;
  return false;
}

}  // namespace sim
