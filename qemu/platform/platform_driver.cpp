// HarnessPlatform.efi: the stand-ins the camera driver needs, installed inside OVMF, and
// the steps through which the boot plan drives them (qemu/platform/harness_platform.h).
//
// At load it reads from the ESP the signing-key data, the companion updater image, the
// camera driver image and the camera's flash, and installs: the crypto service, the PCD
// service, a firmware volume that serves the key file, the companion updater and the
// camera driver, and the camera (two USB I/O handles backed by the camera model, beside
// the USB devices QEMU provides). The update service and the scan trigger wait for their
// steps, so that the camera driver is loaded before them.
//
// Time for the camera model is the boot-services Stall: the harness puts a wrapper in the
// boot-services table that waits for real and moves a virtual clock on by the same
// amount, then lets the camera act (a restart ends when its time has come).
#include "arch/cpu.h"
#include "camera/core/guids.h"
#include "common/device_path.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "platform/camera/camera_firmware.h"
#include "platform/camera/camera_model.h"
#include "platform/crypto_service/crypto_service.h"
#include "platform/firmware_volume/firmware_volume.h"
#include "platform/fw_update_service/fw_update_service.h"
#include "platform/pcd/pcd_service.h"
#include "qemu/lib/boot_cost.h"
#include "qemu/lib/esp.h"
#include "qemu/lib/serial.h"
#include "qemu/platform/harness_platform.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/platform/signing_key_file.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/usb_io.h"

namespace {

using platform::CameraFirmware;
using platform::CameraModel;
using platform::CameraUsbInterface;

const CHAR16 kKeyFile[] = u"\\signing-key.bin";
const CHAR16 kCompanionFile[] = u"\\CompanionUpdater.efi";
const CHAR16 kCameraDriverFile[] = u"\\CamCtlrFwUpdate.efi";
const CHAR16 kFlashFile[] = u"\\camera-flash.bin";
// Present on the ESP: the camera is a device on QEMU's xHCI (the host serves it), and
// this driver installs no USB I/O of its own.
const CHAR16 kCameraOnUsbFile[] = u"\\camera-on-usb.txt";
constexpr UINTN kMaxImageBytes = 16u << 20;
constexpr UINTN kMaxKeyBytes = 4096;
constexpr UINT32 kFlashSize = 128 * 1024;
constexpr UINT8 kCameraPort = 3;

struct Harness {
  EspVolume Esp;
  EFI_HANDLE ImageHandle;
  platform::MemoryFirmwareVolume Fv;
  UINT8 *KeyData;
  UINTN KeySize;
  UINT8 *CompanionImage;
  UINTN CompanionSize;
  // Used twice: the harness volume serves it as a file, and StepLoadCameraDriver hands it to
  // LoadImage as the source buffer. It has to stay allocated after start for that step.
  UINT8 *CameraDriverImage;
  UINTN CameraDriverSize;

  CameraModel *Camera;  // NULL when the camera is on the real USB bus
  BOOLEAN CameraOnUsb;
  CameraFirmware Firmware;
  // The model works directly on this buffer as its flash storage, and the save-flash step writes
  // it back to the ESP.
  UINT8 *Flash;
  // A null entry means that the interface has no handle at present, because it was detached or its
  // install failed.
  EFI_HANDLE CameraHandles[2];
  UINT32 DescriptorReads[2];  // device-descriptor reads per interface of this attachment
  UINT32 Attachments;

  EFI_STATUS (EFIAPI *RealStall)(UINTN Microseconds);
  UINT64 Now;  // virtual microseconds: every Stall of this boot
  UINT64 StallCalls;
  // Stalls at TPL_APPLICATION: the camera driver's own waits. The firmware's USB stack
  // stalls too (the host controller's polls, the bus driver's enumeration), always at a
  // higher level.
  UINT64 ApplicationStallMicroseconds;
  UINT64 ApplicationStallCalls;
  // Real time: ticks of q35's ACPI PM timer, sampled at every Stall.
  UINT64 WallTicks;
  UINT32 LastPmTimer;

  UINTN DoneSignals;
  UINTN ProgressShown;  // reports already printed
  // Like ProgressShown, this and the next field are indexes into the update service's arrays.
  // Printing starts at the index and moves it on, so a record appears once even when several steps
  // report.
  UINTN AttemptsShown;
  UINTN RegistrationsShown;
  HARNESS_PLATFORM_PROTOCOL Protocol;
};

Harness *gH;

// ---- time -------------------------------------------------------------------------

UINT64 ClockNow(VOID *) { return gH->Now; }
// Lets the model move virtual time without a real wait, so Now can grow by more than the Stall
// calls add.
VOID ClockAdvance(VOID *, UINT64 Microseconds) { gH->Now += Microseconds; }

// q35's ACPI PM timer (the firmware puts the power-management I/O base at 0x600): 24 bits
// at 3,579,545 ticks a second, so it wraps every 4.7 s; it is sampled far more often.
constexpr UINT16 kPmTimerPort = 0x608;
constexpr UINT64 kPmTimerHz = 3579545;

VOID SampleWallClock() {
  UINT32 now = IoRead32(kPmTimerPort) & 0xFFFFFF;
  gH->WallTicks += (now - gH->LastPmTimer) & 0xFFFFFF;
  gH->LastPmTimer = now;
}

EFI_STATUS EFIAPI HarnessStall(UINTN Microseconds) {
  EFI_STATUS status = gH->RealStall(Microseconds);
  gH->Now += Microseconds;
  gH->StallCalls++;
  SampleWallClock();
  EFI_TPL tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(tpl);
  if (tpl == TPL_APPLICATION) {
    gH->ApplicationStallMicroseconds += Microseconds;
    gH->ApplicationStallCalls++;
  }
  if (gH->Camera != nullptr) gH->Camera->Poll();
  return status;
}

// Needs gH and must run only once: a second call would save HarnessStall as the real function, and
// the wrapper would then call itself without end.
VOID HookStall() {
  gH->RealStall = gBS->Stall;
  gBS->Stall = HarnessStall;
  // The header's checksum covers HeaderSize bytes with the CRC field itself taken as zero. It has
  // to be cleared first and computed again, since the Stall pointer lies in the covered range.
  gBS->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &crc);
  gBS->Hdr.CRC32 = crc;
}

// ---- the camera on USB handles -----------------------------------------------------

EFI_STATUS(EFIAPI *gModelDeviceDescriptor)(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_DESCRIPTOR *);

// Counts who looked at the camera: the first-boot scan reads every handle's descriptor.
EFI_STATUS EFIAPI CountedDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  // The cast relies on UsbIo being at offset 0 of CameraUsbInterface.
  CameraUsbInterface *iface = (CameraUsbInterface *)This;
  // The mask keeps the index inside the two counters whatever the interface number is.
  gH->DescriptorReads[iface->InterfaceNumber & 1]++;
  return gModelDeviceDescriptor(This, Descriptor);
}

VOID BusAttach(VOID *, CameraModel *, CameraUsbInterface *Interfaces, UINTN Count) {
  gH->DescriptorReads[0] = gH->DescriptorReads[1] = 0;
  for (UINTN i = 0; i < Count && i < 2; ++i) {
    // Saved once, before the field is overwritten. At a later attachment the field may already
    // hold the counting wrapper, and saving that would make the wrapper call itself. One pointer
    // serves both interfaces, so both must use the same model function.
    if (gModelDeviceDescriptor == nullptr) gModelDeviceDescriptor = Interfaces[i].UsbIo.UsbGetDeviceDescriptor;
    Interfaces[i].UsbIo.UsbGetDeviceDescriptor = CountedDeviceDescriptor;
    // A null handle asks the firmware for a new one, so each interface gets its own. The two
    // protocols go on together or not at all, which is why a failure can be recorded as a null
    // handle that BusDetach skips.
    EFI_HANDLE h = nullptr;
    EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&h, &EfiUsbIoProtocolGuid, &Interfaces[i].UsbIo,
                                                               &EfiDevicePathProtocolGuid, Interfaces[i].DevicePath,
                                                               nullptr);
    gH->CameraHandles[i] = EFI_ERROR(status) ? nullptr : h;
    if (EFI_ERROR(status)) SerialPrint("CAMERA ATTACH interface %lu: %r\n", i, status);
  }
  gH->Attachments++;
}

VOID BusDetach(VOID *, CameraModel *, CameraUsbInterface *Interfaces, UINTN Count) {
  for (UINTN i = 0; i < Count && i < 2; ++i) {
    if (gH->CameraHandles[i] == nullptr) continue;
    // The firmware finds an installed interface by GUID and pointer, so these must be the same
    // pointers that BusAttach passed.
    gBS->UninstallMultipleProtocolInterfaces(gH->CameraHandles[i], &EfiUsbIoProtocolGuid, &Interfaces[i].UsbIo,
                                             &EfiDevicePathProtocolGuid, Interfaces[i].DevicePath, nullptr);
    gH->CameraHandles[i] = nullptr;
  }
}

// The flash is filled before the model is initialised on it, and the camera's identity is settled
// last, from what the flash holds. The clock and bus hooks go through gH, which must be set by
// then.
EFI_STATUS AttachCamera() {
  gH->Flash = (UINT8 *)PoolAlloc(kFlashSize);
  gH->Camera = (CameraModel *)PoolAllocZero(sizeof(CameraModel));
  if (gH->Flash == nullptr || gH->Camera == nullptr) return EFI_OUT_OF_RESOURCES;
  // 0xFF is what erased flash reads as, so a shorter file leaves the rest blank: after a 100 KiB
  // file the last 28 KiB stay at 0xFF.
  for (UINT32 i = 0; i < kFlashSize; ++i) gH->Flash[i] = 0xFF;

  // The flash as the last boot of this case left it (the host puts the factory
  // contents there before the first boot).
  VOID *saved = nullptr;
  UINTN savedSize = 0;
  // The limit equals the buffer's size, which is what keeps the copy below inside Flash.
  EFI_STATUS status = ReadWholeFile(&gH->Esp, kFlashFile, kFlashSize, &saved, &savedSize);
  if (EFI_ERROR(status)) {
    SerialPrint("CAMERA FLASH %s: %r\n", kFlashFile + 1, status);
    return status;
  }
  for (UINTN i = 0; i < savedSize; ++i) gH->Flash[i] = ((UINT8 *)saved)[i];
  PoolFree(saved);

  platform::CameraModelConfig config;
  platform::DefaultCameraConfig(&config);
  config.Kind = 'k';
  config.Port = kCameraPort;
  config.FlashStorage = gH->Flash;
  config.FlashSize = kFlashSize;
  // This delay and the next count on the virtual clock, so they pass only as Stall is called or
  // the model advances the clock itself.
  config.RestartDelayMicroseconds = 300000;
  config.SpiBusyMicroseconds = 1000;
  config.Clock = platform::TimeSource{ClockNow, ClockAdvance, nullptr};
  config.Bus = platform::CameraBusHooks{BusAttach, BusDetach, nullptr};
  gH->Camera->Init(config);
  platform::CameraFirmwareConfig firmware{};
  firmware.HandshakeMicroseconds = 30000;
  gH->Firmware.Install(gH->Camera, firmware);
  // Power-on: the controller runs whatever its flash holds.
  platform::CameraIdentity booted = gH->Camera->Identity;
  // BootIdentity works on a copy, and the model takes it over only on TRUE. Otherwise the camera
  // keeps the identity it had after Init.
  if (gH->Firmware.BootIdentity(&booted)) gH->Camera->Identity = booted;
  return EFI_SUCCESS;
}

// A USB I/O handle of a device of the camera's class (0xEF/0x02/0x01) on a video
// interface; the device descriptor and the interface subclass when asked.
BOOLEAN IsCameraHandle(EFI_HANDLE Handle, EFI_USB_DEVICE_DESCRIPTOR *Device, UINT8 *Subclass) {
  VOID *protocol = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EfiUsbIoProtocolGuid, &protocol))) return FALSE;
  EFI_USB_IO_PROTOCOL *usbIo = (EFI_USB_IO_PROTOCOL *)protocol;
  EFI_USB_DEVICE_DESCRIPTOR d;
  EFI_USB_INTERFACE_DESCRIPTOR i;
  if (EFI_ERROR(usbIo->UsbGetDeviceDescriptor(usbIo, &d)) || EFI_ERROR(usbIo->UsbGetInterfaceDescriptor(usbIo, &i)))
    return FALSE;
  if (d.DeviceClass != 0xEF || d.DeviceSubClass != 0x02 || d.DeviceProtocol != 0x01 || i.InterfaceClass != 0x0E)
    return FALSE;
  if (Device) *Device = d;
  if (Subclass) *Subclass = i.InterfaceSubClass;
  return TRUE;
}

// ---- reports ------------------------------------------------------------------------

VOID EFIAPI OnUpdateDone(EFI_EVENT, VOID *) { gH->DoneSignals++; }

VOID ShowRegistrations() {
  platform::FwUpdateService &s = platform::FwUpdateServiceInstance();
  // The total covers the whole boot, while the lines after it are only the new entries: with one
  // shown before and two registered now, this prints 2 followed by one line.
  SerialPrint("REGISTRATIONS: %lu\n", s.RegistrationCount);
  for (; gH->RegistrationsShown < s.RegistrationCount; ++gH->RegistrationsShown) {
    const platform::FwRegistration &r = s.Registrations[gH->RegistrationsShown];
    SerialPrint("REGISTER %a version=0x%04x kind=%u flags=0x%x\n", r.Name, (UINTN)r.Version, (UINTN)r.Kind,
                (UINTN)r.Flags);
  }
}

VOID ShowAttempts() {
  platform::FwUpdateService &s = platform::FwUpdateServiceInstance();
  for (; gH->AttemptsShown < s.AttemptCount; ++gH->AttemptsShown) {
    const platform::FwAttemptRecord &a = s.Attempts[gH->AttemptsShown];
    SerialPrint("ATTEMPT version=0x%04x status=%u installed=0x%04x\n", (UINTN)a.AttemptedVersion, (UINTN)a.Status,
                (UINTN)a.InstalledVersion);
  }
}

// Compares all 16 positions without stopping at a terminator, so two reports match only if
// whatever follows their texts is equal too.
BOOLEAN SameTexts(const platform::FwProgressReport &A, const platform::FwProgressReport &B) {
  for (UINTN i = 0; i < 16; ++i)
    if (A.CurrentVersionText[i] != B.CurrentVersionText[i] || A.NewVersionText[i] != B.NewVersionText[i])
      return FALSE;
  return TRUE;
}

// Progress as one line per device update (reports with the same version texts): the
// first and last percentage, then each rising run as first..last/reports.
VOID ShowProgress() {
  platform::FwUpdateService &s = platform::FwUpdateServiceInstance();
  // Clamped to the array's capacity, so that a count above kMaxProgress cannot lead to a read past
  // Progress.
  UINTN end = s.ProgressCount < platform::FwUpdateService::kMaxProgress ? s.ProgressCount
                                                                        : platform::FwUpdateService::kMaxProgress;
  while (gH->ProgressShown < end) {
    UINTN first = gH->ProgressShown, last = first;
    while (last + 1 < end && SameTexts(s.Progress[first], s.Progress[last + 1])) ++last;
    CHAR8 runs[160];
    UINTN used = 0;
    UINTN runStart = first;
    // Goes on only while more than 24 bytes are free, room for an entry such as " 0..100/12",
    // which takes 10. Once space runs short, the remaining runs are left out of the line.
    for (UINTN i = first; i <= last && used + 24 < sizeof(runs); ++i) {
      // A run ends where the next percentage is lower, or at the group's last report; equal values
      // continue it. Percentages 0, 50, 100, 20, 100 give " 0..100/3 20..100/2".
      if (i < last && s.Progress[i + 1].Percent >= s.Progress[i].Percent) continue;
      used += FormatAsciiValue(runs + used, sizeof(runs) - used, 0, " %u..%u/%lu", (UINTN)s.Progress[runStart].Percent,
                          (UINTN)s.Progress[i].Percent, i - runStart + 1);
      runStart = i + 1;
    }
    runs[used] = 0;
    const platform::FwProgressReport &a = s.Progress[first];
    SerialPrint("PROGRESS %s -> %s, string %u: from %u%% to %u%%\n", a.CurrentVersionText, a.NewVersionText,
                (UINTN)a.NameStringId, (UINTN)a.Percent, (UINTN)s.Progress[last].Percent);
    // The pacing belongs to the update route: logged, not expected.
    SerialPrint("PROGRESS DETAIL: %lu reports, rising runs%a\n", last - first + 1, runs);
    gH->ProgressShown = last + 1;
  }
}

VOID ShowCameraVariable() {
  UINT8 data[16];
  UINTN size = sizeof(data);
  UINT32 attributes = 0;
  EFI_STATUS status = gRT->GetVariable(u"Camera", &CameraVariableGuid, &attributes, &size, data);
  if (EFI_ERROR(status)) {
    SerialPrint("VARIABLE Camera: %r\n", status);
    return;
  }
  UINT32 version = size >= 12 ? (UINT32)data[8] | (UINT32)data[9] << 8 | (UINT32)data[10] << 16 | (UINT32)data[11] << 24
                              : 0;
  SerialPrint("VARIABLE Camera: %lu bytes, attributes 0x%x, version 0x%04x\n", size, (UINTN)attributes,
              (UINTN)version);
}

BOOLEAN IsInstalled(const EFI_GUID &Protocol) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  // When no handle carries the protocol, the firmware returns EFI_NOT_FOUND rather than an empty
  // list, so an error here means "not installed". On success the handle buffer belongs to the
  // caller, who frees it.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &count, &handles))) return FALSE;
  PoolFree(handles);
  return count != 0;
}

// ---- steps --------------------------------------------------------------------------

BOOLEAN Equal(const CHAR16 *A, const CHAR16 *B) {
  UINTN i = 0;
  for (; A[i] != 0 && A[i] == B[i]; ++i) {
  }
  // The loop stops at the first difference or at the end of A, so this holds only when both
  // strings end together. "camera" against "camera-on" stops at the terminator and '-', giving
  // FALSE.
  return A[i] == B[i];
}

// The presence of the GUID is the whole message, so the interface is null. The install signals
// events registered for the protocol. With the caller at TPL_APPLICATION, their notify functions
// run before this returns, so a step can report their effects straight afterwards.
EFI_STATUS InstallMarker(const EFI_GUID &Protocol) {
  EFI_HANDLE handle = nullptr;
  return gBS->InstallProtocolInterface(&handle, &Protocol, EFI_NATIVE_INTERFACE, nullptr);
}

// Setup's variables as the setup pages would have left them. "FwUpdateCmdSts" = 1 (bit 0)
// skips the driver's embedded-controller step, since q35 has no EC at 0x62/0x66;
// camera-on-ec leaves it out, so that the step runs and has to give up by itself.
BOOLEAN StepSetup(const CHAR16 *Argument) {
  BOOLEAN withEc = Equal(Argument, u"camera-on-ec");
  // camera-on-ec implies an enabled camera; it differs from camera-on only in not writing
  // FwUpdateCmdSts.
  BOOLEAN enabled = withEc || Equal(Argument, u"camera-on");
  if (!enabled && !Equal(Argument, u"camera-off")) {
    SerialPrint("SETUP %s: unknown setting\n", Argument);
    return FALSE;
  }
  UINT8 devices[4] = {(UINT8)(enabled ? 1 : 0), 0, 0, 0};
  EFI_STATUS a = gRT->SetVariable(u"CommonBuiltInDevsConfig", &SetupVariableGuid,
                                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS,
                                  sizeof(devices), devices);
  UINT32 cmdSts = 1;
  // Stays a success when the variable is not written, so that the step's result then rests on the
  // first write alone. The variable lacks the non-volatile attribute and is gone after a reset,
  // unlike CommonBuiltInDevsConfig, so each boot that needs it has to set it again.
  EFI_STATUS b = EFI_SUCCESS;
  if (!withEc)
    b = gRT->SetVariable(u"FwUpdateCmdSts", &SetupVariableGuid,
                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(cmdSts), &cmdSts);
  SerialPrint("SETUP CommonBuiltInDevsConfig camera=%u: %r, FwUpdateCmdSts=%a: %r\n", (UINTN)devices[0], a,
              withEc ? "absent" : "1", b);
  return !EFI_ERROR(a) && !EFI_ERROR(b);
}

// The platform's word that the embedded controller may be used.
BOOLEAN StepEcReady() {
  EFI_STATUS status = InstallMarker(EcAccessReadyProtocolGuid);
  SerialPrint("EC READY INSTALL: %r\n", status);
  return !EFI_ERROR(status);
}

// LoadImage from the camera driver's bytes with its firmware-file path on the harness
// volume: its Loaded Image then names the volume as its device.
EFI_STATUS LoadCameraDriverImage(EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *path = platform::FvFileDevicePath(&gH->Fv, CamCtlrFwUpdateFileGuid);
  EFI_STATUS status = path ? gBS->LoadImage(FALSE, gH->ImageHandle, path, gH->CameraDriverImage,
                                            gH->CameraDriverSize, Image)
                           : EFI_OUT_OF_RESOURCES;
  PoolFree(path);
  return status;
}

BOOLEAN StepLoadCameraDriver() {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = LoadCameraDriverImage(&image);
  SerialPrint("CAMERA DRIVER LOAD: %r\n", status);
  if (EFI_ERROR(status)) return FALSE;
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(image, &EfiLoadedImageProtocolGuid, (VOID **)&loaded)))
    SerialPrint("CAMERA DRIVER DEVICE: %a\n", loaded->DeviceHandle == gH->Fv.Handle ? "harness volume" : "other");
  status = gBS->StartImage(image, nullptr, nullptr);
  SerialPrint("CAMERA DRIVER START: %r\n", status);
  return !EFI_ERROR(status);
}

BOOLEAN StepService() {
  EFI_STATUS status = platform::InstallFwUpdateService(gBS);
  SerialPrint("SERVICE INSTALL: %r\n", status);
  ShowRegistrations();
  SerialPrint("VERSION UNKNOWN MARKER: %a\n", IsInstalled(CameraVersionUnknownProtocolGuid) ? "yes" : "no");
  return !EFI_ERROR(status);
}

BOOLEAN StepScanTrigger() {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &count, &handles))) count = 0;
  UINTN cameraHandles = (UINTN)(gH->CameraHandles[0] != nullptr) + (gH->CameraHandles[1] != nullptr);
  if (gH->CameraOnUsb) {
    cameraHandles = 0;
    for (UINTN i = 0; i < count; ++i) cameraHandles += IsCameraHandle(handles[i], nullptr, nullptr) ? 1 : 0;
  }
  PoolFree(handles);
  SerialPrint("USB IO HANDLES: %lu, camera %lu\n", count, cameraHandles);
  EFI_STATUS status = InstallMarker(ScanReadyProtocolGuid);
  SerialPrint("SCAN TRIGGER INSTALL: %r\n", status);
  if (!gH->CameraOnUsb)
    SerialPrint("CAMERA DESCRIPTOR READS: video control %u, video streaming %u\n", (UINTN)gH->DescriptorReads[0],
                (UINTN)gH->DescriptorReads[1]);
  ShowRegistrations();
  return !EFI_ERROR(status);
}

BOOLEAN StepDeliver(const CHAR16 *Name) {
  CHAR16 path[72];
  path[0] = u'\\';
  UINTN n = 0;
  for (; Name[n] != 0 && n < 70; ++n) path[n + 1] = Name[n];
  path[n + 1] = 0;
  VOID *image = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(&gH->Esp, path, kMaxImageBytes, &image, &size);
  if (EFI_ERROR(status)) {
    SerialPrint("DELIVER %s: read %r\n", Name, status);
    return FALSE;
  }
  platform::CryptoServiceState &crypto = platform::CryptoServiceInstance();
  UINTN verifies = crypto.VerifyCalls;
  UINT32 erases = gH->Camera ? gH->Camera->Flash.EraseCount : 0, programs = gH->Camera ? gH->Camera->Flash.ProgramCount : 0;
  UINTN done = gH->DoneSignals;
  platform::FwUpdateService &service = platform::FwUpdateServiceInstance();
  UINTN attempts = service.AttemptCount, reports = service.ProgressCount;
  UINT64 stalled = gH->Now, stalls = gH->StallCalls;
  UINT64 ownWaits = gH->ApplicationStallMicroseconds, ownCalls = gH->ApplicationStallCalls;
  SampleWallClock();
  UINT64 wallStart = gH->WallTicks;
  UINTN sectionReads = gH->Fv.ReadSectionCalls, fileReads = gH->Fv.ReadFileCalls;
  status = platform::DeliverUpdateImage(&camera::CameraFwClassGuid, image);
  SampleWallClock();
  UINT64 wallTicks = gH->WallTicks - wallStart;
  SerialPrint("DELIVER %s: handler returned %r\n", Name, status);
  if (crypto.VerifyCalls != verifies)
    SerialPrint("SIGNATURE CHECK: %r\n", crypto.LastVerifyStatus);
  else
    SerialPrint("SIGNATURE CHECK: not asked\n");
  SerialPrint("RECORDS: %lu attempts, %lu progress reports\n", service.AttemptCount - attempts,
              service.ProgressCount - reports);
  ShowAttempts();
  ShowProgress();
  SerialPrint("UPDATE DONE SIGNALS: %lu\n", gH->DoneSignals - done);
  if (gH->Camera != nullptr)
    SerialPrint("CAMERA FLASH: %u sector erases, %u page programs\n", (UINTN)(gH->Camera->Flash.EraseCount - erases),
                (UINTN)(gH->Camera->Flash.ProgramCount - programs));
  SerialPrint("CRYPTO CONTEXTS LEFT: %lu\n", platform::LiveCryptoContexts());
  // Logged, not expected: what went through the harness volume (the key, the updater).
  SerialPrint("HARNESS VOLUME: %lu section reads, %lu file reads\n", gH->Fv.ReadSectionCalls - sectionReads,
              gH->Fv.ReadFileCalls - fileReads);
  // Measured, never expected: the time the handler spent in Stall.
  SerialPrint("STALLED: %lu calls, %lu ms\n", (UINTN)(gH->StallCalls - stalls), (UINTN)((gH->Now - stalled) / 1000));
  SerialPrint("STALLED AT TPL_APPLICATION: %lu calls, %lu ms\n", (UINTN)(gH->ApplicationStallCalls - ownCalls),
              (UINTN)((gH->ApplicationStallMicroseconds - ownWaits) / 1000));
  SerialPrint("DELIVER WALL: %lu ms\n", (UINTN)(wallTicks * 1000 / kPmTimerHz));
  PoolFree(image);
  return TRUE;
}

// The camera as OVMF's USB stack shows it: every video-control interface of a device of
// the camera's class, with its identity and the device path the bus driver gave it.
BOOLEAN StepCameraOnUsb() {
  UINTN count = 0, found = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &count, &handles))) count = 0;
  for (UINTN i = 0; i < count; ++i) {
    EFI_USB_DEVICE_DESCRIPTOR device;
    UINT8 subclass = 0;
    if (!IsCameraHandle(handles[i], &device, &subclass) || subclass != 1) continue;
    ++found;
    SerialPrint("CAMERA %04x:%04x release 0x%04x, on the bus: yes\n", (UINTN)device.IdVendor, (UINTN)device.IdProduct,
                (UINTN)device.BcdDevice);
    VOID *path = nullptr;
    CHAR16 *text = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(handles[i], &EfiDevicePathProtocolGuid, &path)))
      text = PathToText((const EFI_DEVICE_PATH_PROTOCOL *)path, TRUE, FALSE);
    SerialPrint("CAMERA PATH %s\n", text ? text : u"(none)");
    PoolFree(text);
  }
  PoolFree(handles);
  if (found == 0) SerialPrint("CAMERA: not on the bus\n");
  return TRUE;
}

BOOLEAN StepCamera() {
  if (gH->CameraOnUsb) return StepCameraOnUsb();
  const platform::CameraIdentity &id = gH->Camera->Identity;
  SerialPrint("CAMERA %04x:%04x release 0x%04x, on the bus: %a\n", (UINTN)id.VendorId, (UINTN)id.ProductId,
              (UINTN)id.BcdDevice, gH->Camera->Attached ? "yes" : "no");
  return TRUE;
}

BOOLEAN StepSaveFlash() {
  if (gH->CameraOnUsb) {
    SerialPrint("CAMERA FLASH SAVE: kept by the device\n");
    return TRUE;
  }
  EFI_STATUS status = WriteWholeFile(&gH->Esp, kFlashFile, gH->Flash, kFlashSize);
  SerialPrint("CAMERA FLASH SAVE: %r\n", status);
  return !EFI_ERROR(status);
}

// camera-cost: the camera driver's every-boot work timed with the calibrated counter: its
// StartImage, the install of the update service (OnServiceReady runs inside it) and of
// the scan trigger (OnScanReady), beside the firmware's cost of a bare install with no
// listener. On a boot with "FwUpdateCmdSts" bit 0 set and the record present, nothing on
// this path is prescribed to wait.
BOOLEAN StepCameraCost() {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = LoadCameraDriverImage(&image);
  if (EFI_ERROR(status)) {
    SerialPrint("CAMERA COST load: %r\n", status);
    return FALSE;
  }
  harness::TscPerSecond();  // calibrated before anything is timed
  harness::InstallHiiCost(nullptr, 0);  // for its count of the variable services
  UINT64 t0 = harness::ReadTsc();
  status = gBS->StartImage(image, nullptr, nullptr);
  UINT64 t1 = harness::ReadTsc();
  harness::ResetHiiCost();
  EFI_STATUS service = platform::InstallFwUpdateService(gBS);
  UINT64 t2 = harness::ReadTsc();
  harness::HiiCost serviceCost = harness::HiiCostNow();
  EFI_STATUS scan = InstallMarker(ScanReadyProtocolGuid);
  UINT64 t3 = harness::ReadTsc();
  // The firmware's own share of an install: a protocol nobody waits for.
  static const EFI_GUID kNobodyListens = {0x5b0e7c3a, 0x91d4, 0x4f62, {0xa8, 0x1e, 0x3c, 0x27, 0x6d, 0x90, 0xb4, 0x15}};
  EFI_STATUS bare = InstallMarker(kNobodyListens);
  UINT64 t4 = harness::ReadTsc();
  harness::RemoveHiiCost();
  auto us = [](UINT64 ticks) { return harness::TscToTenthsOfMicroseconds(ticks); };
  SerialPrint("CAMERA COST start %r, service %r, scan trigger %r, bare install %r\n", status, service, scan, bare);
  SerialPrint("CAMERA COST entry: %lu.%lu us\n", (UINTN)(us(t1 - t0) / 10), (UINTN)(us(t1 - t0) % 10));
  SerialPrint("CAMERA COST service-ready: %lu.%lu us\n", (UINTN)(us(t2 - t1) / 10), (UINTN)(us(t2 - t1) % 10));
  SerialPrint("CAMERA COST service-ready variables: get %lu (%lu.%lu us)\n", serviceCost.GetVariable.Calls,
              (UINTN)(us(serviceCost.GetVariable.Ticks) / 10), (UINTN)(us(serviceCost.GetVariable.Ticks) % 10));
  SerialPrint("CAMERA COST scan-ready: %lu.%lu us\n", (UINTN)(us(t3 - t2) / 10), (UINTN)(us(t3 - t2) % 10));
  SerialPrint("CAMERA COST bare install: %lu.%lu us\n", (UINTN)(us(t4 - t3) / 10), (UINTN)(us(t4 - t3) % 10));
  ShowRegistrations();
  return !EFI_ERROR(status) && !EFI_ERROR(service) && !EFI_ERROR(scan);
}

BOOLEAN EFIAPI RunStep(const CHAR16 *Verb, const CHAR16 *Argument) {
  if (Equal(Verb, u"setup")) return StepSetup(Argument);
  if (Equal(Verb, u"ec-ready")) return StepEcReady();
  if (Equal(Verb, u"load-camera-driver")) return StepLoadCameraDriver();
  if (Equal(Verb, u"camera-cost")) return StepCameraCost();
  if (Equal(Verb, u"service")) return StepService();
  if (Equal(Verb, u"scan-trigger")) return StepScanTrigger();
  if (Equal(Verb, u"deliver")) return StepDeliver(Argument);
  if (Equal(Verb, u"camera")) return StepCamera();
  if (Equal(Verb, u"variable")) {
    ShowCameraVariable();
    return TRUE;
  }
  if (Equal(Verb, u"save-flash")) return StepSaveFlash();
  SerialPrint("PLATFORM %s: unknown step\n", Verb);
  return FALSE;
}

// ---- start --------------------------------------------------------------------------

EFI_STATUS ReadInput(const CHAR16 *Path, UINTN Max, UINT8 **Data, UINTN *Size) {
  EFI_STATUS status = ReadWholeFile(&gH->Esp, Path, Max, (VOID **)Data, Size);
  // Path + 1 drops the leading backslash from the printed name.
  if (EFI_ERROR(status)) SerialPrint("PLATFORM READ %s: %r\n", Path + 1, status);
  return status;
}

EFI_STATUS Start(EFI_HANDLE ImageHandle) {
  gH = (Harness *)PoolAllocZero(sizeof(Harness));
  if (gH == nullptr) return EFI_OUT_OF_RESOURCES;
  gH->ImageHandle = ImageHandle;
  EFI_STATUS status = OpenOwnVolume(ImageHandle, &gH->Esp);
  if (EFI_ERROR(status)) return status;
  if (EFI_ERROR(status = ReadInput(kKeyFile, kMaxKeyBytes, &gH->KeyData, &gH->KeySize))) return status;
  if (EFI_ERROR(status = ReadInput(kCompanionFile, kMaxImageBytes, &gH->CompanionImage, &gH->CompanionSize)))
    return status;
  if (EFI_ERROR(status = ReadInput(kCameraDriverFile, kMaxImageBytes, &gH->CameraDriverImage,
                                   &gH->CameraDriverSize)))
    return status;

  gH->LastPmTimer = IoRead32(kPmTimerPort) & 0xFFFFFF;
  HookStall();

  platform::ResetCryptoService();
  platform::ResetPcdService();
  platform::ResetFwUpdateService();
  if (EFI_ERROR(status = platform::InstallCryptoService(gBS))) return status;
  if (EFI_ERROR(status = platform::InstallPcdService(gBS))) return status;

  platform::FvInit(&gH->Fv, HarnessVolumeGuid);
  platform::FvAddRawSectionFile(&gH->Fv, SigningKeyFileGuid, gH->KeyData, gH->KeySize);
  platform::FvAddImageFile(&gH->Fv, CompanionUpdaterFileGuid, EFI_FV_FILETYPE_DRIVER, gH->CompanionImage,
                           gH->CompanionSize, u"CompanionUpdater");
  platform::FvAddImageFile(&gH->Fv, CamCtlrFwUpdateFileGuid, EFI_FV_FILETYPE_DRIVER, gH->CameraDriverImage,
                           gH->CameraDriverSize, u"CamCtlrFwUpdate");
  if (EFI_ERROR(status = platform::FvInstall(&gH->Fv, gBS))) return status;

  VOID *marker = nullptr;
  UINTN markerSize = 0;
  gH->CameraOnUsb = !EFI_ERROR(ReadWholeFile(&gH->Esp, kCameraOnUsbFile, 4096, &marker, &markerSize));
  PoolFree(marker);
  if (!gH->CameraOnUsb && EFI_ERROR(status = AttachCamera())) return status;

  // Whoever listens for the done signal: the harness counts it.
  EFI_EVENT done = nullptr;
  VOID *registration = nullptr;
  if (EFI_ERROR(status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnUpdateDone, nullptr, &done))) return status;
  if (EFI_ERROR(status = gBS->RegisterProtocolNotify(&FwUpdateDoneProtocolGuid, done, &registration)))
    return status;

  gH->Protocol.RunStep = RunStep;
  EFI_HANDLE handle = nullptr;
  status = gBS->InstallProtocolInterface(&handle, &HarnessPlatformProtocolGuid, EFI_NATIVE_INTERFACE, &gH->Protocol);
  if (!EFI_ERROR(status)) StepCamera();
  return status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BindSystemTable(SystemTable);
  EFI_STATUS status = Start(ImageHandle);
  // An input file that cannot be read has already been reported by name; this line gives the
  // status for a failure at any stage.
  if (EFI_ERROR(status)) SerialPrint("PLATFORM START: %r\n", status);
  return status;
}
