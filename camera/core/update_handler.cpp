#include "camera/core/update_handler.h"

namespace camera {

// Image intake is not part of this build yet: every image is refused untouched.
EFI_STATUS EFIAPI CameraUpdateHandler(VOID *UpdateImage) {
  (void)UpdateImage;
  return EFI_UNSUPPORTED;
}

}  // namespace camera
