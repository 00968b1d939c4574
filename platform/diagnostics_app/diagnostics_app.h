// The platform's diagnostics application (file uefi/platform/diagnostics_application.h),
// as a stand-in: a UEFI application that records that it ran, in its instance and in a
// volatile variable, so a test or the firmware harness can see the launch. Freestanding.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID DiagnosticsRecordVariableGuid = {
    0x6b0f4d3e, 0x27a9, 0x4c51, {0x8e, 0x12, 0xd4, 0x93, 0x5a, 0x60, 0x7c, 0x2f}};
// UINT32: how many times the application ran since power-on.
inline constexpr const CHAR16 *kDiagnosticsRunsVariable = u"ZvDiagnosticsRuns";

namespace platform {

struct DiagnosticsRecord {
  UINTN Runs;
  EFI_HANDLE LastImage;
  EFI_HANDLE LastParent;  // the image that started it, from its loaded-image protocol
};

DiagnosticsRecord &DiagnosticsRecordInstance();
VOID ResetDiagnosticsRecord();

}  // namespace platform

extern "C" EFI_STATUS EFIAPI DiagnosticsApplicationEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
