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
#include "qemu/lib/esp.h"
#include "qemu/lib/exit.h"
#include "qemu/lib/serial.h"
#include "qemu/loader/plan.h"

namespace {

const CHAR16 kPlanPath[] = u"\\plan.txt";
constexpr UINTN kMaxImageBytes = 16u << 20;

// Reads, loads and starts one image; TRUE when the image's entry point returned success.
BOOLEAN StartFromEsp(EFI_HANDLE LoaderImage, const EspVolume *Volume, const CHAR16 *Name) {
  SerialLine out;
  CHAR16 path[PLAN_MAX_NAME + 2];
  path[0] = u'\\';
  UINTN n = 0;
  for (; Name[n] && n < PLAN_MAX_NAME; ++n) path[n + 1] = Name[n];
  path[n + 1] = 0;

  VOID *data = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(Volume, path, kMaxImageBytes, &data, &size);
  if (EFI_ERROR(status)) {
    out.Text("READ ").Text(Name).Text(": ").Status(status).Send();
    return FALSE;
  }

  // With the file's own device path the image's Loaded Image names the ESP and the file,
  // as if the firmware had loaded it from there.
  EFI_DEVICE_PATH_PROTOCOL *filePath = FileDevicePath(Volume, path);
  EFI_HANDLE image = nullptr;
  status = gBS->LoadImage(FALSE, LoaderImage, filePath, data, size, &image);
  gBS->FreePool(data);  // LoadImage keeps its own copy
  if (filePath) gBS->FreePool(filePath);
  out.Text("LOAD ").Text(Name).Text(": ").Status(status).Send();
  if (EFI_ERROR(status)) return FALSE;

  UINTN exitDataSize = 0;
  CHAR16 *exitData = nullptr;
  status = gBS->StartImage(image, &exitDataSize, &exitData);
  out.Text("START ").Text(Name).Text(": ").Status(status).Send();
  if (exitData) gBS->FreePool(exitData);
  return !EFI_ERROR(status);
}

BOOLEAN RunPlan(EFI_HANDLE ImageHandle) {
  SerialLine out;
  EspVolume volume;
  EFI_STATUS status = OpenOwnVolume(ImageHandle, &volume);
  if (EFI_ERROR(status)) {
    out.Text("LOADER ESP: ").Status(status).Send();
    return FALSE;
  }

  VOID *text = nullptr;
  UINTN size = 0;
  status = ReadWholeFile(&volume, kPlanPath, PLAN_MAX_BYTES, &text, &size);
  if (EFI_ERROR(status)) {
    out.Text("LOADER PLAN: ").Status(status).Send();
    CloseVolume(&volume);
    return FALSE;
  }
  Plan plan;
  BOOLEAN parsed = ParsePlan((const CHAR8 *)text, size, &plan);
  gBS->FreePool(text);
  if (!parsed) {
    out.Text("LOADER PLAN line ").Decimal(plan.ErrorLine).Text(": ").Text(plan.ErrorReason).Send();
    CloseVolume(&volume);
    return FALSE;
  }

  UINTN failed = 0;
  for (UINTN i = 0; i < plan.Count; ++i)
    if (!StartFromEsp(ImageHandle, &volume, plan.Steps[i].Name)) ++failed;
  CloseVolume(&volume);
  return failed == 0;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessLoaderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BindSystemTable(SystemTable);
  // The boot manager arms a five-minute watchdog; under TCG a long plan could reach it,
  // and the host's own timeout is the bound that counts.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  SerialLine out;
  SerialWrite("\r\n", 2);  // end whatever the firmware left on the line
  out.Text("LOADER START firmware=").Text(SystemTable->FirmwareVendor).Text(" revision=")
      .Hex(SystemTable->FirmwareRevision).Send();
  BOOLEAN passed = RunPlan(ImageHandle);
  out.Text("LOADER END: ").Text(passed ? "PASS" : "FAIL").Send();
  ExitQemu(passed);
  return passed ? EFI_SUCCESS : EFI_ABORTED;
}
