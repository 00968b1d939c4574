// The handler the update service calls with an update image.
#pragma once

#include "uefi/uefi.h"

namespace camera {

EFI_STATUS EFIAPI CameraUpdateHandler(VOID *UpdateImage);

}  // namespace camera
