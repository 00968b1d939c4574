// The driver's string packages (built from camera/core/strings/*.strings): one
// length-prefixed array of fifteen string packages, string 2 being the device name.
#pragma once

#include "uefi/base.h"

namespace camera {

extern const uint8_t CameraStringPackages[];
extern const uint32_t CameraStringPackagesSize;

}  // namespace camera
