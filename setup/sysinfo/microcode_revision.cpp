/*
 * Gives the microcode revision as hexadecimal text in a pool buffer that the caller frees, or
 * NULL. A mode byte in "PlatformSupport" decides how the signature register is read.
 */
#include "arch/cpu.h"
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
  VOID *Support = nullptr;
  UINTN Size = 0;
  if (GetVariableAlloc(u"PlatformSupport", &SetupVariableGuid, &Support, &Size) != EFI_SUCCESS) return nullptr;
  // The mode byte is looked at only when the size is exact, so a short value is not read past its
  // end.
  BOOLEAN Loaded = Size == kPlatformSupportSize && static_cast<UINT8 *>(Support)[kMicrocodeModeByte] != 0;
  BOOLEAN Readable = Size == kPlatformSupportSize;
  PoolFree(Support);
  if (!Readable) return nullptr;

  // Room for the 16 digits of a full 64-bit value and the terminator.
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAllocZero(17 * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  if (Loaded) {
    // The processor loads the revision of its microcode into the register on CPUID leaf 1.
    WriteMsr(kBiosSignatureMsr, 0);
    CpuId(1, 0);
    // The revision sits in the upper 32 bits: 0x0000041C00000000 gives "41C".
    NumberText(Text, ReadMsr(kBiosSignatureMsr) >> 32, 16, 8);
  } else {
    NumberText(Text, ReadMsr(kBiosSignatureMsr), 16, 16);
  }
  return Text;
}

}  // namespace setup
