#include "arch/cpu.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/variable.h"
#include "setup/sysinfo/system_info_walk.h"

namespace setup {

namespace {
constexpr UINT32 kBiosSignatureMsr = 0x8B;  // IA32_BIOS_SIGN_ID
constexpr UINTN kPlatformSupportSize = 39;
constexpr UINTN kMicrocodeModeByte = 7;
}  // namespace

CHAR16 *MicrocodeRevisionText() {
  // Read as its 39 bytes: a shorter variable is what it holds (a byte 7 it does not hold
  // reads as 0); a longer one cannot be read and gives no line.
  UINT8 Support[kPlatformSupportSize] = {};
  UINTN Size = sizeof Support;
  if (gRT->GetVariable(const_cast<CHAR16 *>(u"PlatformSupport"), &SetupVariableGuid, nullptr, &Size, Support) !=
      EFI_SUCCESS)
    return nullptr;
  BOOLEAN Loaded = Size > kMicrocodeModeByte && Support[kMicrocodeModeByte] != 0;

  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZero(17 * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  if (Loaded) {
    // The processor loads the revision of its microcode into the register on CPUID leaf 1.
    WriteMsr(kBiosSignatureMsr, 0);
    CpuId(1, 0);
    NumberText(Text, ReadMsr(kBiosSignatureMsr) >> 32, 16, 8);
  } else {
    NumberText(Text, ReadMsr(kBiosSignatureMsr), 16, 16);
  }
  return Text;
}

}  // namespace setup
