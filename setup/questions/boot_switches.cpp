// Fast Boot, the option-ROM launch policy and option-ROM management: questions whose
// effect is a CMOS mark read by the next boot.
#include "setup/questions/boot_switches.h"

#include "arch/cpu.h"
#include "common/globals.h"
#include "common/setup_variables.h"
#include "setup/hii/browser_data.h"
#include "setup/questions/handlers.h"
#include "uefi/platform/exit_policy.h"

namespace setup {

namespace {

// The CMOS bytes are reached in two steps: the index goes to the first port, then the value is
// read or written at the second.
constexpr UINT16 kCmosIndexPort = 0x72;
constexpr UINT16 kCmosDataPort = 0x73;
// Bytes 0x10 to 0x5D are covered by a 16-bit sum stored high byte first at 0x5E and 0x5F.
constexpr UINT8 kChecksumFirst = 0x10;
constexpr UINT8 kChecksumLast = 0x5D;
constexpr UINT8 kChecksumHigh = 0x5E;
constexpr UINT8 kChecksumLow = 0x5F;

constexpr UINTN kBootOptionsSize = 6;
constexpr UINTN kFastBootOffset = 2;

BOOLEAN IsQuestion(const SetupCallbackRecord *Record, EFI_QUESTION_ID Id) {
  return Record != nullptr && Record->QuestionId == Id;
}

// Changes only bit 0 and keeps the other seven: 0x06 becomes 0x07 when switched on, and 0x07
// becomes 0x06 when switched off.
VOID SetFastBootMark(BOOLEAN On) {
  UINT8 mark = ReadCmosByte(kCmosFastBootIndex);
  WriteCmosByte(kCmosFastBootIndex, static_cast<UINT8>(On ? (mark | 1) : (mark & ~1)));
}

}  // namespace

UINT8 ReadCmosByte(UINT8 Index) {
  IoWrite8(kCmosIndexPort, Index);
  return IoRead8(kCmosDataPort);
}

VOID WriteCmosByte(UINT8 Index, UINT8 Value) {
  IoWrite8(kCmosIndexPort, Index);
  IoWrite8(kCmosDataPort, Value);
  // Bytes outside the summed range do not affect the checksum, so it is left alone.
  if (Index < kChecksumFirst || Index > kChecksumLast) return;
  UINT16 sum = 0;
  // The sum is taken over the stored bytes after the write, so it includes the new value. 78 bytes
  // of at most 255 add up to at most 19890, which fits in 16 bits.
  for (UINTN i = kChecksumFirst; i <= kChecksumLast; ++i) sum = static_cast<UINT16>(sum + ReadCmosByte(static_cast<UINT8>(i)));
  IoWrite8(kCmosIndexPort, kChecksumHigh);
  IoWrite8(kCmosDataPort, static_cast<UINT8>(sum >> 8));
  IoWrite8(kCmosIndexPort, kChecksumLow);
  IoWrite8(kCmosDataPort, static_cast<UINT8>(sum));
}

// Clears the Fast Boot mark whatever policy was chosen; the question's value is not read.
EFI_STATUS EFIAPI OptionRomPolicyHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x3001)) return EFI_INVALID_PARAMETER;
  SetFastBootMark(FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FastBootHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x3002)) return EFI_INVALID_PARAMETER;
  UINT8 options[kBootOptionsSize] = {};
  // Without the options block the handler returns before touching the mark, which keeps its former
  // state.
  if (!GetBrowserBlock(&SetupVariableGuid, u"ZV_BootOptions", sizeof options, options)) return EFI_NOT_FOUND;
  // Only the value 1 sets the mark; other values clear it.
  SetFastBootMark(options[kFastBootOffset] == 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionRomManagementHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0xF001)) return EFI_INVALID_PARAMETER;
  VOID *iface = nullptr;
  // A missing policy protocol, or one that does not allow the request, still counts as success:
  // nothing is written and no reset follows.
  if (gBS->LocateProtocol(&ExitPolicyProtocolGuid, nullptr, &iface) != EFI_SUCCESS || iface == nullptr)
    return EFI_SUCCESS;
  auto *policy = static_cast<EXIT_POLICY_PROTOCOL *>(iface);
  if (policy->OptionRomManagementAllowed == nullptr || !policy->OptionRomManagementAllowed()) return EFI_SUCCESS;
  // All three request bytes must be stored before the reset, because the next boot reads them.
  WriteCmosByte(kCmosOptionRomRequest, kOptionRomManagementRequest);
  WriteCmosByte(kCmosOptionRomRequestLow, 0);
  WriteCmosByte(kCmosOptionRomRequestHigh, 0);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}

}  // namespace setup
