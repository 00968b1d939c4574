// The SMM message channel against random region tables and a peer that answers at
// random. Every region and the table are heap blocks of exactly the size the table
// describes, so a read or write outside what the channel was handed is an ASan error.
// The peer writes random bytes only where a sender hands it bytes (inside the message
// and inside the claimed text) and sometimes changes Types and Attributes in the table as
// another component might; unless it did, after each message the table must read as before,
// the free regions must be zero again and every other region must hold what it held. The
// caller's text and request are never changed.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/globals.h"
#include "setup/core/smm_channel.h"
#include "sim/platform.h"
#include "uefi/protocol/smm_communication.h"
#include "sim/testing/fuzz_input.h"

namespace {

using Input = sim::testing::FuzzInput;

constexpr size_t kHead = sizeof(PI_SMM_COMMUNICATION_REGION_TABLE);

struct Layout {
  std::unique_ptr<uint8_t[]> table;
  size_t tableSize = 0;
  uint32_t entries = 0;
  uint32_t stride = 0;
  std::vector<std::unique_ptr<uint8_t[]>> regions;
  std::vector<size_t> regionSize;
};

Input *gIn;
Layout *gLayout;
bool gTableScribbled;

// The region holding [address, address + length), or -1.
int RegionOf(uint64_t address, uint64_t length) {
  for (size_t i = 0; i < gLayout->regions.size(); ++i) {
    uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(gLayout->regions[i].get()));
    if (address >= start && address - start <= gLayout->regionSize[i] && length <= gLayout->regionSize[i] - (address - start))
      return int(i);
  }
  return -1;
}

void Scribble(uint8_t *at, size_t length) {
  size_t n = gIn->Byte() % (length + 1);
  for (size_t i = 0; i < n; ++i) at[gIn->Byte() % length] = gIn->Byte();
}

EFI_STATUS EFIAPI FuzzCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *Buffer, UINTN *Size) {
  uint8_t how = gIn->Byte();
  size_t size = Size != nullptr ? *Size : 0;
  uint8_t *bytes = static_cast<uint8_t *>(Buffer);
  // The text address the message carries, read before anything is overwritten.
  uint64_t text = 0;
  if (size >= EFI_SMM_COMMUNICATE_HEADER_SIZE + 16) std::memcpy(&text, bytes + EFI_SMM_COMMUNICATE_HEADER_SIZE + 8, 8);
  if ((how & 1) && size != 0) Scribble(bytes, size);
  if ((how & 2) && text != 0) {
    // Inside the claimed size only, as the table's mark says.
    int r = RegionOf(text, 1);
    for (uint32_t i = 1; r >= 0 && i < gLayout->entries && gLayout->stride >= 40; ++i) {
      uint8_t *d = gLayout->table.get() + kHead + size_t(i) * gLayout->stride;
      uint64_t start, attribute;
      std::memcpy(&start, d + 8, 8);
      std::memcpy(&attribute, d + 32, 8);
      uint64_t claimed = attribute >> 32;
      if (start == uint64_t(reinterpret_cast<uintptr_t>(gLayout->regions[r].get())) && (attribute & 1) &&
          text - start < claimed && claimed <= gLayout->regionSize[r]) {
        Scribble(reinterpret_cast<uint8_t *>(text), size_t(claimed - (text - start)));
        break;
      }
    }
  }
  if ((how & 4) && Size != nullptr) *Size = UINTN(gIn->U64());
  // Another component's marks: Type and Attribute only, never where a region lies.
  if ((how & 8) && gLayout->entries != 0 && gLayout->stride >= 40) {
    uint8_t *d = gLayout->table.get() + kHead + size_t(gIn->Byte() % gLayout->entries) * gLayout->stride;
    uint32_t type = uint32_t(gIn->U64());
    uint64_t attribute = gIn->U64();
    if (gIn->Byte() & 1) std::memcpy(d, &type, 4);
    if (gIn->Byte() & 1) std::memcpy(d + 32, &attribute, 8);
    gTableScribbled = true;
  }
  return EFI_STATUS(gIn->U64());
}

EFI_SMM_COMMUNICATION_PROTOCOL gFuzzProtocol = {FuzzCommunicate};

void BuildLayout(Input &in, Layout &l) {
  l.entries = in.Byte() % 9;
  uint8_t s = in.Byte();
  // The descriptors lie every 40 bytes; the DescriptorSize field says anything.
  l.stride = 40;
  uint32_t sizeField = s < 32 ? 40 : (s < 64 ? 0 : uint32_t(s) * 0x01010101u);
  l.tableSize = kHead + size_t(l.entries) * l.stride;
  l.table.reset(new uint8_t[l.tableSize]);
  std::memset(l.table.get(), 0, l.tableSize);
  PI_SMM_COMMUNICATION_REGION_TABLE head = {1, l.entries, sizeField, 0};
  std::memcpy(l.table.get(), &head, kHead);
  for (uint32_t i = 0; i < l.entries; ++i) {
    uint64_t pages = in.Byte() % 3;
    size_t bytes = size_t(pages) * EFI_PAGE_SIZE;
    uint8_t t = in.Byte();
    EFI_MEMORY_DESCRIPTOR d = {};
    d.Type = t < 160 ? 7 : (t < 200 ? 0 : t % 16);
    // Free regions are zero; another component's hold its data.
    l.regions.emplace_back(new uint8_t[bytes]);
    std::memset(l.regions.back().get(), d.Type == 7 ? 0 : 0xD7, bytes);
    l.regionSize.push_back(bytes);
    d.PhysicalStart = uint64_t(reinterpret_cast<uintptr_t>(l.regions.back().get()));
    d.NumberOfPages = pages;
    uint8_t a = in.Byte();
    // None, a claim-like mark of any size (also UC, which is bit 0), or any bits.
    d.Attribute = a < 96 ? 0 : (a < 176 ? (in.U64() << 32) | 1 : in.U64());
    std::memcpy(l.table.get() + kHead + size_t(i) * l.stride, &d, sizeof d);
  }
}

using Snapshot = std::vector<std::vector<uint8_t>>;

Snapshot Regions(const Layout &l) {
  Snapshot s;
  for (size_t i = 0; i < l.regions.size(); ++i) s.emplace_back(l.regions[i].get(), l.regions[i].get() + l.regionSize[i]);
  return s;
}

// A region the table marked free (Type 7) before the operation may have been used: it is
// then zero again; otherwise (not claimed, or another component's bytes under a mark that
// component scribbled earlier) it holds what it held. Every other region holds what it held.
// Compared with memcmp: a loop here would be traced compare by compare and cost the
// target most of its time.
bool RegionsAsBefore(const Layout &l, const Snapshot &before, const std::vector<uint8_t> &table) {
  static const std::vector<uint8_t> zeros(2 * EFI_PAGE_SIZE, 0);
  for (size_t i = 0; i < l.regions.size(); ++i) {
    uint32_t type = 0;
    if (l.stride >= 40) std::memcpy(&type, table.data() + kHead + i * l.stride, 4);
    bool free = l.stride >= 40 && type == 7;
    if (l.regionSize[i] > zeros.size()) __builtin_trap();  // regions are at most two pages
    if (l.regionSize[i] == 0) continue;
    bool unchanged = std::memcmp(l.regions[i].get(), before[i].data(), l.regionSize[i]) == 0;
    bool zero = std::memcmp(l.regions[i].get(), zeros.data(), l.regionSize[i]) == 0;
    if (!(unchanged || (free && zero))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input in{Data, Size};
  gIn = &in;
  sim::Platform p;
  p.SetQuietFaults(true);
  BindSystemTable(p.SystemTable());
  ResetSmmChannel();
  Layout layout;
  gLayout = &layout;
  BuildLayout(in, layout);
  uint8_t setup = in.Byte();
  if (setup & 1) p.BootServices()->InstallConfigurationTable(&PiSmmCommunicationRegionTableGuid, layout.table.get());
  if (setup & 2) p.InstallProtocol(EfiSmmCommunicationProtocolGuid, &gFuzzProtocol);

  for (int op = 0; op < 4 && in.At < in.Size; ++op) {
    std::vector<uint8_t> tableBefore(layout.table.get(), layout.table.get() + layout.tableSize);
    Snapshot regionsBefore = Regions(layout);
    gTableScribbled = false;
    uint8_t kind = in.Byte();
    if (kind % 3 == 0) {
      UINT8 message[2] = {in.Byte(), in.Byte()};
      SendPlatformStateMessage(message);
    } else if (kind % 3 == 1) {
      ManufacturingDataRequest r = {};
      r.Command = in.Byte() % 4;
      r.Status = EFI_STATUS(in.U64());
      // The store the caller hands over: exactly its capacity, terminated or not.
      size_t capacity = r.Command == kManufacturingStoreBuildId ? 55 : 250;
      std::vector<CHAR16> store(capacity);
      size_t fill = in.Byte() % (capacity + 1);
      for (size_t i = 0; i < capacity; ++i) store[i] = i < fill ? CHAR16(in.Byte() | 0x100) : 0;
      std::vector<CHAR16> copy = store;
      bool withText = (kind & 8) == 0;
      r.Text = withText ? store.data() : nullptr;
      ManufacturingDataRequest before = r;
      SendManufacturingDataMessage(&r);
      if (r.Text != before.Text || r.Command != before.Command || store != copy) __builtin_trap();
    } else {
      size_t size = size_t(in.Byte()) * 64 + in.Byte() % 64;
      std::vector<uint8_t> source(size ? size : 1, 0x3C);
      VOID *buffer = nullptr;
      if (!EFI_ERROR(ClaimSmmCopy(&buffer, size, source.data()))) {
        UINTN sent = size;
        SendSmmBuffer(buffer, (kind & 8) ? nullptr : &sent);
      }
      ReleaseSmmBuffers();
    }
    if (!gTableScribbled) {
      if (std::memcmp(tableBefore.data(), layout.table.get(), layout.tableSize) != 0) __builtin_trap();
      if (!RegionsAsBefore(layout, regionsBefore, tableBefore)) __builtin_trap();
    }
  }
  ResetSmmChannel();
  return 0;
}
