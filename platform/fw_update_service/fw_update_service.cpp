/*
 * Keeps everything drivers tell the update protocol in one static service object, and plays the
 * firmware's part by handing update images to the registered handlers. Resetting clears the object
 * and fills in the function table; installing publishes that table. Calls made through it then
 * append to fixed arrays, which DeliverUpdateImage and outside readers consult.
 */
#include "platform/fw_update_service/fw_update_service.h"

namespace platform {

static FwUpdateService gService;

FwUpdateService &FwUpdateServiceInstance() { return gService; }

// Capacity counts the terminator and must be at least 1: with 16, at most 15 characters are kept.
// A null source gives an empty string.
static VOID CopyText(CHAR16 *Dst, UINTN Capacity, const CHAR16 *Src) {
  UINTN i = 0;
  for (; Src != nullptr && i + 1 < Capacity && Src[i] != 0; ++i) Dst[i] = Src[i];
  Dst[i] = 0;
}

static EFI_STATUS EFIAPI RegisterUpdatableDevice(const EFI_GUID *ClassGuid, UINT32 Kind, UINT32 Version,
                                                 UINT32 Arg3, UINT32 Arg4, UINT32 Flags, const CHAR8 *Name,
                                                 FW_UPDATE_HANDLER Handler) {
  if (ClassGuid == nullptr || Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (gService.RegistrationCount >= FwUpdateService::kMaxRegistrations) return EFI_OUT_OF_RESOURCES;
  FwRegistration &r = gService.Registrations[gService.RegistrationCount++];
  r = FwRegistration{};
  r.ClassGuid = *ClassGuid;
  r.Kind = Kind;
  r.Version = Version;
  r.Arg3 = Arg3;
  r.Arg4 = Arg4;
  r.Flags = Flags;
  // Stops one short of the array; the entry was zeroed above, so the name stays terminated.
  for (UINTN i = 0; Name != nullptr && i + 1 < sizeof(r.Name) && Name[i] != 0; ++i) r.Name[i] = Name[i];
  r.Handler = Handler;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI ReportProgress(const EFI_GUID *PackageListGuid, UINT32 Arg1, UINT32 Arg2, UINT32 Arg3,
                                        UINT16 NameStringId, const CHAR16 *CurrentVersionText,
                                        const CHAR16 *NewVersionText, UINT8 Percent, UINT8 Last) {
  FwProgressReport report{};
  if (PackageListGuid != nullptr) report.PackageListGuid = *PackageListGuid;
  report.Arg1 = Arg1;
  report.Arg2 = Arg2;
  report.Arg3 = Arg3;
  report.NameStringId = NameStringId;
  CopyText(report.CurrentVersionText, 16, CurrentVersionText);
  CopyText(report.NewVersionText, 16, NewVersionText);
  report.Percent = Percent;
  report.Last = Last;
  // When the array is full the report is not stored, but the count still rises and the observer is
  // still called. ProgressCount can therefore exceed kMaxProgress and must be capped before it is
  // used as an array bound.
  if (gService.ProgressCount < FwUpdateService::kMaxProgress) gService.Progress[gService.ProgressCount] = report;
  gService.ProgressCount++;
  if (gService.Observer != nullptr) gService.Observer(report, gService.ObserverContext);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI RecordUpdateAttempt(const EFI_GUID *ClassGuid, UINT32 AttemptedVersion, UINT32 Status,
                                             UINT32 InstalledVersion) {
  if (ClassGuid == nullptr) return EFI_INVALID_PARAMETER;
  if (gService.AttemptCount >= FwUpdateService::kMaxAttempts) return EFI_OUT_OF_RESOURCES;
  gService.Attempts[gService.AttemptCount++] = FwAttemptRecord{*ClassGuid, AttemptedVersion, Status, InstalledVersion};
  return EFI_SUCCESS;
}

VOID ResetFwUpdateService() {
  gService = FwUpdateService{};
  gService.Protocol.RegisterUpdatableDevice = RegisterUpdatableDevice;
  gService.Protocol.ReportProgress = ReportProgress;
  gService.Protocol.RecordUpdateAttempt = RecordUpdateAttempt;
}

EFI_STATUS InstallFwUpdateService(EFI_BOOT_SERVICES *BootServices) {
  // A null entry means the table was never filled. Otherwise nothing is reset, so existing
  // registrations and the observer survive the install.
  if (gService.Protocol.RegisterUpdatableDevice == nullptr) ResetFwUpdateService();
  gService.Handle = nullptr;
  return BootServices->InstallProtocolInterface(&gService.Handle, &PlatformFwUpdateProtocolGuid,
                                                EFI_NATIVE_INTERFACE, &gService.Protocol);
}

EFI_STATUS DeliverUpdateImage(const EFI_GUID *ClassGuid, VOID *UpdateImage) {
  // Searches from the newest entry back, so the latest registration of a class wins. With three
  // entries i takes 2, 1, 0; comparing before the decrement ends the unsigned loop. Handlers are
  // not null here, as registration refuses those.
  for (UINTN i = gService.RegistrationCount; i-- > 0;) {
    if (GuidEquals(gService.Registrations[i].ClassGuid, *ClassGuid))
      return gService.Registrations[i].Handler(UpdateImage);
  }
  return EFI_NOT_FOUND;
}

}  // namespace platform
