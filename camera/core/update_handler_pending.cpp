// Placeholder until the camera discovery and update sequences exist: images are refused.
#include "camera/core/update_handler.h"
namespace camera {
EFI_STATUS EFIAPI CameraUpdateHandler(VOID *) { return EFI_UNSUPPORTED; }
}  // namespace camera
