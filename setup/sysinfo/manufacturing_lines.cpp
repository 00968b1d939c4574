/*
 * Turns variables into item texts. Each filler reads its variable into a pool buffer, builds a
 * terminated text from it, hands that to SetItemText and frees what it allocated on the way out.
 * They share no state but the walk, which they only read, so they don't depend on each other's
 * order. They differ when the variable can't be read: the feature byte and build ID lines are left
 * alone, the born-on date shows zeros, and a missing installation date is created.
 */
#include "setup/sysinfo/manufacturing_lines.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "common/variable.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/pool_helpers.h"
#include "setup/sysinfo/split_lines.h"

namespace setup {

namespace {

// Item 15 takes the whole feature byte text and is also the first of the split rows below.
constexpr UINT32 kItemFeatureByte = 15, kItemBuildId = 20, kItemBornOnDate = 38, kItemInstallDate = 39;
constexpr UINT32 kFeatureByteItems[kFeatureByteRows] = {15, 16, 17, 18, 19};
// Counts the terminator, so the longest text copied has 249 characters, which is also the most
// that SplitIntoLines accepts (50 * 5 - 1).
constexpr UINTN kFeatureByteChars = 250;
constexpr UINTN kDateChars = 11;  // "MM/DD/YYYY" and its terminator
constexpr UINTN kBornOnDateSize = 8;

// A terminated pool copy of the UCS-2 text at the start of a variable value, never read
// beyond the value's Size bytes.
CHAR16 *TextOfValue(const VOID *Value, UINTN Size) {
  // An odd last byte is dropped: 7 bytes give at most 3 characters. The scan goes byte by byte, so
  // the value needs no CHAR16 alignment, and it ends at the first zero character or at the end of
  // the value.
  UINTN Chars = Size / sizeof(CHAR16);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  UINTN Length = 0;
  while (Length < Chars && (Bytes[2 * Length] | Bytes[2 * Length + 1]) != 0) ++Length;
  CHAR16 *Text = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  MemCopy(Text, Value, Length * sizeof(CHAR16));
  Text[Length] = 0;
  return Text;
}

}  // namespace

VOID FillFeatureByteLines(const SystemInfoWalk *Walk) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (GetVariableAlloc(u"FactoryConfig", &ManufacturingVariableGuid, &Value, &Size) != EFI_SUCCESS) return;
  CHAR16 *Text = TextOfValue(Value, Size);
  PoolFree(Value);
  if (Text == nullptr) return;
  CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocZero(kFeatureByteChars * sizeof(CHAR16)));
  // A text of 250 characters or more has no copy, and so no rows beyond the first.
  BOOLEAN Copied = Copy != nullptr && WideStrCopy(Copy, kFeatureByteChars, Text) == EFI_SUCCESS;
  // The whole text goes in first and the split comes second, because SplitIntoLines sets item 15
  // again for a text of more than 50 characters. In the other order the full text would replace
  // the first piece. For a shorter text the split only records that one row is in use.
  if (SetItemText(Walk, kItemFeatureByte, Text) == EFI_SUCCESS && Copied) SplitIntoLines(Copy, kFeatureByteItems);
  if (Copy != nullptr) PoolFree(Copy);
  PoolFree(Text);
}

VOID FillBuildIdLine(const SystemInfoWalk *Walk) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (GetVariableAlloc(u"BuildId", &ManufacturingVariableGuid, &Value, &Size) != EFI_SUCCESS) return;
  CHAR16 *Text = TextOfValue(Value, Size);
  PoolFree(Value);
  if (Text == nullptr) return;
  SetItemText(Walk, kItemBuildId, Text);
  PoolFree(Text);
}

VOID FillBornOnDateLine(const SystemInfoWalk *Walk) {
  CHAR16 *Line = nullptr;
  if (AllocateInto(reinterpret_cast<VOID **>(&Line), kDateChars * sizeof(CHAR16)) != EFI_SUCCESS) return;
  VOID *Value = nullptr;
  UINTN Size = 0;
  // A value shorter than its eight digits counts as unreadable.
  if (GetVariableAlloc(u"BornOnDate", &BornOnDateGuid, &Value, &Size) != EFI_SUCCESS || Size < kBornOnDateSize) {
    WideStrCopy(Line, kDateChars, u"00/00/0000");
  } else {
    // The value holds the digits as YYYYMMDD without a terminator, so each part is copied into its
    // own terminated array: "20260312" becomes "03/12/2026".
    const CHAR8 *Digits = static_cast<const CHAR8 *>(Value);
    CHAR8 Year[5] = {Digits[0], Digits[1], Digits[2], Digits[3], 0};
    CHAR8 Month[3] = {Digits[4], Digits[5], 0};
    CHAR8 Day[3] = {Digits[6], Digits[7], 0};
    CHAR8 *Ascii = nullptr;
    if (AllocateInto(reinterpret_cast<VOID **>(&Ascii), kDateChars) == EFI_SUCCESS) {
      FormatAscii(Ascii, kDateChars, "%a/%a/%a", Month, Day, Year);
      AsciiToWide(Ascii, Line, kDateChars);
      FreeAndClear(&Ascii);
    }
  }
  // A value that was read but is too short was still allocated, so the test is on the pointer and
  // not on the outcome of the read.
  if (Value != nullptr) PoolFree(Value);
  SetItemText(Walk, kItemBornOnDate, Line);
  FreeAndClear(&Line);
}

VOID FillBiosInstallDateLine(const SystemInfoWalk *Walk) {
  VOID *Value = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariableAlloc(u"BiosInstallDate", &SetupVariableGuid, &Value, &Size);
  // Only a variable that doesn't exist is created. Any other read error returns without writing,
  // so a stored date is not replaced because of a failed read.
  if (Status == EFI_NOT_FOUND) {
    Value = PoolAllocZero(sizeof(EFI_TIME));
    if (Value == nullptr) return;
    Size = sizeof(EFI_TIME);
    // The current time is shown only once it has been stored; if the clock or the write fails, the
    // buffer is freed and the line stays as it was.
    if (gRT->GetTime(static_cast<EFI_TIME *>(Value), nullptr) != EFI_SUCCESS ||
        gRT->SetVariable(u"BiosInstallDate", &SetupVariableGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                         sizeof(EFI_TIME), Value) != EFI_SUCCESS) {
      PoolFree(Value);
      return;
    }
  } else if (Status != EFI_SUCCESS) {
    return;
  }
  // A stored value too short for an EFI_TIME is left as it is, without a line.
  if (Size >= sizeof(EFI_TIME)) {
    const EFI_TIME *Time = static_cast<const EFI_TIME *>(Value);
    CHAR16 Line[kDateChars];
    // FormatUcs2 takes the buffer size in bytes, hence sizeof(Line) and not kDateChars. The padded
    // fields fill the 10 characters before the terminator, as in "03/09/2026".
    if (FormatUcs2(Line, sizeof(Line), u"%02d/%02d/%04d", (UINT32)Time->Month, (UINT32)Time->Day,
                   (UINT32)Time->Year) != 0)
      SetItemText(Walk, kItemInstallDate, Line);
  }
  PoolFree(Value);
}

}  // namespace setup
