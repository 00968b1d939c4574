// The SMM stand-in as a hostile sender meets it: random claim marks in its table, random
// messages placed anywhere in (or across the end of) its regions, random sizes, handler
// GUIDs, commands and text addresses. Its regions are page blocks of exactly their size,
// so a read past what a check allowed is an ASan error; a refused message must leave
// every byte of the buffer as it was.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/smm/smm_peer.h"
#include "sim/platform.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"
#include "sim/testing/fuzz_input.h"

namespace {

using Input = sim::testing::FuzzInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input in{Data, Size};
  sim::Platform p;
  p.SetQuietFaults(true);
  platform::SmmPeerConfig c = platform::DefaultSmmPeerConfig();
  c.NumberOfEntries = 1 + in.Byte() % 4;
  c.DescriptorSize = (in.Byte() & 1) ? 40 : 0;  // the field only; the stride is 40
  for (uint32_t i = 0; i < c.NumberOfEntries; ++i) c.Pages[i] = 1 + in.Byte() % 2;
  if (platform::InstallSmmPeer(p.SystemTable(), c) != EFI_SUCCESS) return 0;
  platform::SmmPeer &peer = platform::SmmPeerInstance();
  auto region = [&](uint32_t i) { return reinterpret_cast<uint8_t *>(peer.RegionStart[i]); };

  for (int round = 0; round < 4 && in.At < in.Size; ++round) {
    // Claim marks as a sender (or a liar) would leave them.
    for (uint32_t i = 0; i < c.NumberOfEntries; ++i) {
      uint8_t *d = peer.Table + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) + size_t(i) * platform::SmmPeer::kDescriptorStride;
      uint8_t k = in.Byte();
      uint32_t type = (k & 1) ? 0 : 7;
      uint64_t attribute = (k & 2) ? ((in.U64() % 0x3000) << 32) | 1 : ((k & 4) ? in.U64() : 0);
      std::memcpy(d, &type, 4);
      std::memcpy(d + 32, &attribute, 8);
    }
    // Region contents: random bytes in a random stretch, so texts may or may not end.
    for (uint32_t i = 0; i < c.NumberOfEntries; ++i) {
      size_t bytes = size_t(peer.RegionPages[i]) * EFI_PAGE_SIZE;
      std::memset(region(i), in.Byte() & 1 ? 0 : 0x41, bytes);
      for (int n = in.Byte() % 8; n > 0; --n) region(i)[in.U64() % bytes] = in.Byte();
    }
    // The message: a header at any offset of a region, possibly running past its end.
    uint32_t r = in.Byte() % c.NumberOfEntries;
    size_t bytes = size_t(peer.RegionPages[r]) * EFI_PAGE_SIZE;
    size_t offset = in.U64() % bytes;
    uint8_t *at = region(r) + offset;
    size_t room = bytes - offset;
    uint8_t g = in.Byte();
    EFI_GUID guid = g < 100 ? SmmManufacturingDataHandlerGuid : (g < 200 ? SmmPlatformStateHandlerGuid : EFI_GUID{g, 0, 0, {0}});
    uint64_t length = (g & 1) ? in.U64() : (g & 2 ? 2 : 24);
    uint8_t header[EFI_SMM_COMMUNICATE_HEADER_SIZE];
    std::memcpy(header, &guid, 16);
    std::memcpy(header + 16, &length, 8);
    std::memcpy(at, header, room < sizeof header ? room : sizeof header);
    if (room >= sizeof header + sizeof(SMM_MANUFACTURING_DATA)) {
      SMM_MANUFACTURING_DATA m = {};
      m.Command = in.Byte() % 4;
      uint32_t tr = in.Byte() % c.NumberOfEntries;
      uint64_t textOffset = in.U64() % (peer.RegionPages[tr] * EFI_PAGE_SIZE + 4);  // sometimes just past the end
      m.Text = (in.Byte() & 7) ? peer.RegionStart[tr] + textOffset : in.U64();
      std::memcpy(at + sizeof header, &m, sizeof m);
    }
    UINTN commSize = UINTN((in.Byte() & 1) ? in.U64() : sizeof header + (length < 64 ? length : 64));
    std::vector<uint8_t> before(at, at + room);
    UINTN handled = peer.Stats.Handled;
    peer.Protocol.Communicate(&peer.Protocol, at, (in.Byte() & 1) ? nullptr : &commSize);
    if (peer.Stats.Handled == handled && std::memcmp(before.data(), at, room) != 0) __builtin_trap();
  }
  return 0;
}
