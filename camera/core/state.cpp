/*
 * Holds the one driver-wide record; a reset clears it whole, so nonzero fields and the list head
 * are set afterwards.
 */
#include "camera/core/state.h"

namespace camera {

CameraDriver gCamera;

VOID ResetCameraDriver(EFI_HANDLE ImageHandle) {
  gCamera = CameraDriver{};
  gCamera.ImageHandle = ImageHandle;
  gCamera.State.RegistrationFlags = CAMERA_REGISTRATION_FLAGS_AT_LOAD;
  ListInit(&gCamera.State.PresenceList);
}

}  // namespace camera
