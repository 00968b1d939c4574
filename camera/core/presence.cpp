#include "camera/core/presence.h"

#include "camera/core/bindings.h"
#include "camera/core/ec.h"
#include "camera/core/guids.h"
#include "camera/core/state.h"
#include "camera/core/update_handler.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/variable.h"
#include "uefi/platform/camera_record.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/platform/fw_update_service.h"

namespace camera {

static const CHAR16 kFwUpdateCmdStsName[] = u"FwUpdateCmdSts";
static const CHAR16 kBuiltInDevsConfigName[] = u"CommonBuiltInDevsConfig";
static const CHAR16 kCameraVariableName[] = u"Camera";

VOID RegisterCameraVersion(UINT32 Version) {
  PLATFORM_FW_UPDATE_PROTOCOL *service = gCamera.State.Service;
  // With the camera disabled the service pointer is never looked up here, so there is nothing to
  // register with.
  if (service == nullptr || service->RegisterUpdatableDevice == nullptr) return;
  service->RegisterUpdatableDevice(&CameraFwClassGuid, 2, Version, 1, 0x8010, gCamera.State.RegistrationFlags,
                                   "Camera", CameraUpdateHandler);
}

VOID WriteCameraRecord(UINT32 Version) {
  CameraVersionRecord value = {1, Version};
  gRT->SetVariable(kCameraVariableName, &CameraVariableGuid, CAMERA_VARIABLE_ATTRIBUTES, sizeof(value), &value);
}

EFI_STATUS ReadFwUpdateCmdSts(UINT32 *Value) {
  *Value = 0;
  // A variable longer than four bytes fails with EFI_BUFFER_TOO_SMALL; a shorter one leaves the
  // upper bytes at the zero stored above.
  UINTN size = sizeof(*Value);
  return gRT->GetVariable(kFwUpdateCmdStsName, &SetupVariableGuid, nullptr, &size, Value);
}

VOID EFIAPI OnEcAccessReady(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  UINT8 value = 0;
  if (!EFI_ERROR(EcReadCameraRegister(&value))) {
    // Only bit 6 is added and the other bits are written back as read, so 0x81 becomes 0xC1.
    EcWriteCameraRegister((UINT8)(value | 0x40));
    MicroSecondDelay(5000);
  }
  // Event is null when OnServiceReady calls this directly; otherwise closing it keeps the handler
  // from running again.
  if (Event != nullptr) gBS->CloseEvent(Event);
}

VOID EFIAPI OnServiceReady(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  CameraUpdateState &state = gCamera.State;

  UINT32 cmdSts = 0;
  // A failed read counts as bit 0 clear, so the controller step runs when the variable is absent.
  if (EFI_ERROR(ReadFwUpdateCmdSts(&cmdSts)) || (cmdSts & 1u) == 0) {
    VOID *ec = nullptr;
    // A notification is not signalled for a protocol installed earlier, so one that is already
    // present is handled at once.
    if (!EFI_ERROR(gBS->LocateProtocol(&EcAccessReadyProtocolGuid, nullptr, &ec))) {
      OnEcAccessReady(nullptr, nullptr);
    } else {
      RegisterProtocolNotification(&EcAccessReadyProtocolGuid, OnEcAccessReady);
    }
  }

  VOID *record = nullptr;
  UINTN recordSize = 0;
  EFI_STATUS recordStatus = GetVariableAlloc(kCameraVariableName, &CameraVariableGuid, &record, &recordSize);
  VOID *devices = nullptr;
  UINTN devicesSize = 0;
  EFI_STATUS devicesStatus = GetVariableAlloc(kBuiltInDevsConfigName, &SetupVariableGuid, &devices, &devicesSize);

  // Absent, or byte 0 clear: the camera stays out of updates. Any other read failure
  // counts as enabled.
  BOOLEAN disabled = devicesStatus == EFI_NOT_FOUND ||
                     (!EFI_ERROR(devicesStatus) && devicesSize >= 1 && ((UINT8 *)devices)[0] == 0);
  if (!disabled) {
    if (state.Service == nullptr) {
      VOID *service = nullptr;
      if (!EFI_ERROR(gBS->LocateProtocol(&PlatformFwUpdateProtocolGuid, nullptr, &service)))
        state.Service = (PLATFORM_FW_UPDATE_PROTOCOL *)service;
    }
    // Must precede RegisterCameraVersion, which passes these flags to the service.
    state.RegistrationFlags |= CAMERA_REGISTRATION_FLAG_SERVICE_BOUND;

    UINT32 version = 0;
    // A missing or short record leaves the version at 0, which takes the scan branch below.
    if (!EFI_ERROR(recordStatus) && recordSize >= sizeof(CameraVersionRecord))
      version = ((CameraVersionRecord *)record)->Version;
    // A recorded 0xFFFFFFFF is not zero, so it is registered like a real version.
    if (version != 0) {
      state.CurrentVersion = version;
      RegisterCameraVersion(version);
    } else {
      EFI_HANDLE handle = nullptr;
      gBS->InstallMultipleProtocolInterfaces(&handle, &CameraVersionUnknownProtocolGuid, nullptr, nullptr);
      state.CurrentVersion = CAMERA_VERSION_UNKNOWN;
    }
  }

  if (record != nullptr) PoolFree(record);
  if (devices != nullptr) PoolFree(devices);
  gBS->CloseEvent(Event);
}

// Finds the first node of a type and sub-type, walking only within a valid path.
static const EFI_DEVICE_PATH_PROTOCOL *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  // A path longer than this is treated as malformed rather than walked further.
  static constexpr UINTN kMaxNodes = 256;
  for (UINTN i = 0; Path != nullptr && i < kMaxNodes; ++i) {
    // Only the end of the entire path stops the walk; an end-of-instance node is stepped over.
    if (Path->Type == END_DEVICE_PATH_TYPE && Path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return nullptr;
    UINT16 length = DevicePathNodeLength(Path);
    // A length below the four-byte header is malformed, and a length of 0 would keep the walk on
    // the same node.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    if (Path->Type == Type && Path->SubType == SubType) return Path;
    Path = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + length);
  }
  return nullptr;
}

// The PCI node carries function at byte 4 and device at byte 5, the USB node the parent
// port at byte 4; a node too short to hold them matches nothing.
static BOOLEAN CameraPathKey(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Key[3]) {
  const EFI_DEVICE_PATH_PROTOCOL *pci = FindNode(Path, HARDWARE_DEVICE_PATH, HW_PCI_DP);
  const EFI_DEVICE_PATH_PROTOCOL *usb = FindNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP);
  if (pci == nullptr || usb == nullptr || DevicePathNodeLength(pci) < 6 || DevicePathNodeLength(usb) < 5)
    return FALSE;
  // Pci(0x14,0)/USB(3,1) gives the key {0, 0x14, 3}. The interface number at byte 5 is left out,
  // so all interfaces of one device share a key.
  Key[0] = ((const UINT8 *)pci)[4];
  Key[1] = ((const UINT8 *)pci)[5];
  Key[2] = ((const UINT8 *)usb)[4];
  return TRUE;
}

BOOLEAN IsKnownCameraPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINT8 candidate[3];
  if (!CameraPathKey(DevicePath, candidate)) return FALSE;
  LIST_ENTRY *head = &gCamera.State.PresenceList;
  for (LIST_ENTRY *link = head->ForwardLink; link != head; link = link->ForwardLink) {
    // The link is embedded in the record, so its offset is subtracted to get back to the record's
    // start.
    const CameraPresenceRecord *record =
        (const CameraPresenceRecord *)((const UINT8 *)link - offsetof(CameraPresenceRecord, Link));
    UINT8 known[3];
    if (CameraPathKey(record->DevicePath, known) && known[0] == candidate[0] && known[1] == candidate[1] &&
        known[2] == candidate[2])
      return TRUE;
  }
  return FALSE;
}

}  // namespace camera
