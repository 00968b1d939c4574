// The controller's answers are outside input: a model configured from the fuzz input
// (identification registers, page size, units, chip, busy time, faults) answers a short
// run of operations. Outputs must stay inside their buffers, failed reads must leave
// them alone, and every operation must end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/usb/testing/camera_rig.h"
#include "camera/usb/vendor_requests.h"
#include "sim/testing/fuzz_input.h"

namespace {

using Input = sim::testing::FuzzInput;

// Configure receives nothing but the config, so the input reaches it through this pointer, set
// before the rig is built and cleared at the end of the run.
Input *gInput = nullptr;

void Configure(platform::CameraModelConfig &c) {
  Input &in = *gInput;
  // 0 to 4096, so it covers a missing page size, sizes that do not divide a sector, and the full
  // sector.
  c.PageSize = (uint16_t)(in.Word() % 4097);
  c.FlashIndex = in.Byte() % 80;
  c.Unit3 = in.Byte() % 3;
  c.Unit4 = in.Byte() % 3;
  // At most 2.55 s, below the 6 s that WaitSpiIdle allows; running into its limit is left to
  // StuckBusy.
  c.SpiBusyMicroseconds = (uint64_t)in.Byte() * 10000;
  c.FlashProtected = in.Byte() & 1;
}

// Stays active in builds where NDEBUG removes assert.
void Abort(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  gInput = &in;
  camera_testing::CameraRig rig(Configure, 64 * 1024);
  rig.SetRecording(false);
  auto &m = rig.Model();
  // An odd first byte forces family 0x3E, which a plain byte would hit once in 256 and which leads
  // to kinds 'p' and 'q'.
  m.Registers[0x209E] = in.Byte() & 1 ? 0x3E : in.Byte();
  m.Registers[0x209F] = in.Byte();
  m.Registers[0x20A1] = in.Byte();
  m.Registers[0x20FF] = in.Byte();
  m.Registers[0x20D0] = in.Byte();
  // Transfers count from 1, so 0 injects no fault.
  m.Faults.FailTransferNumber = in.Byte();
  uint8_t selector = in.Byte();
  // -1 turns the fault off; 32 of the 256 byte values name a selector.
  m.Faults.FailSelector = selector < 0x20 ? selector : -1;
  selector = in.Byte();
  m.Faults.ShortSelector = selector < 0x20 ? selector : -1;
  m.Faults.ShortBytes = in.Byte() % 4;
  m.Faults.StuckBusy = (in.Byte() & 0x0F) == 0;
  const UINT16 unit = in.Byte() & 1 ? 0x0400 : 0x0300;
  EFI_USB_IO_PROTOCOL *u = rig.UsbIo();

  for (int op = 0; op < 6 && in.At < in.Size; ++op) {
    switch (in.Byte() % 10) {
      case 0: {
        UINT8 v = 0xA7;
        EFI_STATUS s = camera::ReadRegister(u, unit, in.Word(), &v);
        // Compared with EFI_SUCCESS, not through EFI_ERROR, because a warning also returns without
        // a value.
        if (s != EFI_SUCCESS) Abort(v == 0xA7);
        break;
      }
      case 1: {
        CHAR8 k = 'd';
        camera::DetectControllerKind(u, unit, &k);
        // 'd' belongs to the set: it is the preset and also the result of a failed read.
        Abort(std::strchr("dfghijklmnpq", k) != nullptr);
        break;
      }
      case 2: {
        std::vector<UINT8> id(3, 0x5C);
        EFI_STATUS s = camera::ReadFlashId(u, unit, in.Byte(), id.data());
        (void)s;
        break;
      }
      case 3: {
        std::vector<UINT8> sector(4096, 0x5C);  // exactly the size promised: ASan sees any overrun
        camera::ReadFlashSector(u, unit, in.Byte(), sector.data());
        break;
      }
      case 4: {
        // 0 to 599 bytes, so the caller's count can fall below, on or above the model's page size.
        std::vector<UINT8> page(in.Word() % 600);
        std::vector<UINT8> copy = page;
        EFI_STATUS s = camera::ReadFlash(u, unit, in.Word() * 16u, page.data(), page.size());
        if (EFI_ERROR(s)) Abort(page == copy);
        break;
      }
      case 5: {
        std::vector<UINT8> page(in.Word() % 600, in.Byte());
        camera::ProgramFlash(u, unit, in.Word() * 16u, page.data(), page.size());
        break;
      }
      case 6: camera::EraseSector(u, unit, in.Word()); break;
      case 7: camera::UnprotectFlashIfNeeded(u, unit, "nkpq"[in.Byte() % 4], in.Byte()); break;
      case 8: camera::LoadFlashCommandSet(u, unit, in.Byte()); break;
      case 9: {
        UINT8 w[4] = {1, 2, 3, 4};
        if (camera::ReadMemoryWord(u, unit, (UINT32)in.Word() << 8, w) != EFI_SUCCESS)
          Abort(w[0] == 1 && w[1] == 2 && w[2] == 3 && w[3] == 4);
        break;
      }
    }
  }
  // Buffers taken by the operations must be given back on the fault paths too.
  Abort(rig.LiveAllocations() == 0);
  gInput = nullptr;
  return 0;
}
