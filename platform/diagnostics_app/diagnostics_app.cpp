/*
 * Counts launches in two places: a record in static storage, which belongs to this image, and a
 * volatile variable reached through the system table passed in. The entry point updates the record
 * first, then reads, increments and rewrites the variable.
 */
#include "platform/diagnostics_app/diagnostics_app.h"

#include "uefi/protocol/loaded_image.h"

namespace platform {

static DiagnosticsRecord gRecord;

DiagnosticsRecord &DiagnosticsRecordInstance() { return gRecord; }
VOID ResetDiagnosticsRecord() { gRecord = DiagnosticsRecord{}; }

}  // namespace platform

// Uses only the table it is handed: as an image of its own it shares no globals.
extern "C" EFI_STATUS EFIAPI DiagnosticsApplicationEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr) return EFI_INVALID_PARAMETER;
  platform::DiagnosticsRecord &r = platform::DiagnosticsRecordInstance();
  r.Runs++;
  r.LastImage = ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  // If the lookup fails, LastParent keeps the value of an earlier run.
  if (SystemTable->BootServices->HandleProtocol(ImageHandle, &EfiLoadedImageProtocolGuid,
                                                reinterpret_cast<VOID **>(&loaded)) == EFI_SUCCESS &&
      loaded != nullptr)
    r.LastParent = loaded->ParentHandle;
  UINT32 runs = 0;
  UINTN size = sizeof(runs);
  EFI_RUNTIME_SERVICES *rt = SystemTable->RuntimeServices;
  // A missing variable, or one that is not four bytes long, counts as 0, so this run then stores
  // 1.
  if (rt->GetVariable(kDiagnosticsRunsVariable, &DiagnosticsRecordVariableGuid, nullptr, &size, &runs) != EFI_SUCCESS ||
      size != sizeof(runs))
    runs = 0;
  runs++;
  rt->SetVariable(kDiagnosticsRunsVariable, &DiagnosticsRecordVariableGuid,
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(runs), &runs);
  return EFI_SUCCESS;
}
