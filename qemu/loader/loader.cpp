// The harness's boot application (EFI/BOOT/BOOTX64.EFI on the ESP that qemu/run-tests.sh
// builds). It runs the boot plan found beside it, reports every step on the serial port
// and ends the QEMU run with the verdict:
//
//   LOADER START firmware=<vendor> revision=<hex>
//   LOAD CamCtlrFwUpdate.efi: Success
//   START CamCtlrFwUpdate.efi: Success
//   ...
//   LOADER END: PASS                      (or FAIL)
#include "common/globals.h"
#include "common/pool.h"
#include "qemu/lib/esp.h"
#include "qemu/lib/exit.h"
#include "qemu/lib/serial.h"
#include "qemu/loader/plan.h"
#include "qemu/platform/harness_platform.h"
#include "qemu/setup_platform/harness_setup.h"

namespace {

const CHAR16 kPlanPath[] = u"\\plan.txt";
constexpr UINTN kMaxImageBytes = 16u << 20;

// Reads, loads and starts one image; TRUE when the image's entry point returned success.
BOOLEAN StartFromEsp(EFI_HANDLE LoaderImage, const EspVolume *Volume, const CHAR16 *Name) {
  CHAR16 path[PLAN_MAX_NAME + 2];
  path[0] = u'\\';
  UINTN n = 0;
  for (; Name[n] && n < PLAN_MAX_NAME; ++n) path[n + 1] = Name[n];
  path[n + 1] = 0;

  VOID *data = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(Volume, path, kMaxImageBytes, &data, &size);
  if (EFI_ERROR(status)) {
    SerialPrint("READ %s: %r\n", Name, status);
    return FALSE;
  }

  // With the file's own device path the image's Loaded Image names the ESP and the file,
  // as if the firmware had loaded it from there.
  EFI_DEVICE_PATH_PROTOCOL *filePath = FileDevicePath(Volume, path);
  EFI_HANDLE image = nullptr;
  status = gBS->LoadImage(FALSE, LoaderImage, filePath, data, size, &image);
  PoolFree(data);  // LoadImage keeps its own copy
  PoolFree(filePath);
  SerialPrint("LOAD %s: %r\n", Name, status);
  // A refused signature still leaves a loaded image behind, which is ours to unload.
  if (status == EFI_SECURITY_VIOLATION && image) gBS->UnloadImage(image);
  if (EFI_ERROR(status)) return FALSE;

  UINTN exitDataSize = 0;
  CHAR16 *exitData = nullptr;
  status = gBS->StartImage(image, &exitDataSize, &exitData);
  SerialPrint("START %s: %r\n", Name, status);
  PoolFree(exitData);
  return !EFI_ERROR(status);
}

// One step of a harness driver (both protocols have the same shape), which must have been
// started by an earlier step.
BOOLEAN RunPlatformStep(const PlanStep &Step) {
  const EFI_GUID *guid = Step.Kind == PLAN_SETUP ? &HarnessSetupProtocolGuid : &HarnessPlatformProtocolGuid;
  HARNESS_PLATFORM_PROTOCOL *platform = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(guid, nullptr, (VOID **)&platform);
  if (EFI_ERROR(status)) {
    SerialPrint("%a %s: %r\n", Step.Kind == PLAN_SETUP ? "SETUP" : "PLATFORM", Step.Name, status);
    return FALSE;
  }
  return platform->RunStep(Step.Name, Step.Argument);
}

BOOLEAN RunPlan(EFI_HANDLE ImageHandle) {
  EspVolume volume;
  EFI_STATUS status = OpenOwnVolume(ImageHandle, &volume);
  if (EFI_ERROR(status)) {
    SerialPrint("LOADER ESP: %r\n", status);
    return FALSE;
  }

  VOID *text = nullptr;
  UINTN size = 0;
  status = ReadWholeFile(&volume, kPlanPath, PLAN_MAX_BYTES, &text, &size);
  if (EFI_ERROR(status)) {
    SerialPrint("LOADER PLAN: %r\n", status);
    CloseVolume(&volume);
    return FALSE;
  }
  Plan plan;
  BOOLEAN parsed = ParsePlan((const CHAR8 *)text, size, &plan);
  PoolFree(text);
  if (!parsed) {
    SerialPrint("LOADER PLAN line %lu: %a\n", plan.ErrorLine, plan.ErrorReason);
    CloseVolume(&volume);
    return FALSE;
  }

  UINTN failed = 0;
  for (UINTN i = 0; i < plan.Count; ++i) {
    const PlanStep &step = plan.Steps[i];
    BOOLEAN ok = step.Kind == PLAN_START ? StartFromEsp(ImageHandle, &volume, step.Name) : RunPlatformStep(step);
    if (!ok) ++failed;
  }
  CloseVolume(&volume);
  return failed == 0;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessLoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BindSystemTable(SystemTable);
  // The boot manager arms a five-minute watchdog; under TCG a long plan could reach it,
  // and the host's own timeout is the bound that counts.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  // The leading line end closes whatever the firmware left unfinished on the line.
  SerialPrint("\nLOADER START firmware=%s revision=0x%lx\n", SystemTable->FirmwareVendor,
              (UINTN)SystemTable->FirmwareRevision);
  BOOLEAN passed = RunPlan(ImageHandle);
  SerialPrint("LOADER END: %a\n", passed ? "PASS" : "FAIL");
  ExitQemu(passed);
  return passed ? EFI_SUCCESS : EFI_ABORTED;
}
