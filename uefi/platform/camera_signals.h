// The camera driver's triggers and signals: marker protocols with no interface. The
// platform installs the first two when the driver may act; the driver installs the other
// two for the platform to see.
#pragma once

#include "uefi/base.h"

// Installed by the platform when USB is ready to be scanned for the camera.
inline constexpr EFI_GUID ScanReadyProtocolGuid = {
    0xdbc9fd21, 0xfad8, 0x45b0, {0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93}};
// Installed by the platform when the embedded controller may be reached.
inline constexpr EFI_GUID EcAccessReadyProtocolGuid = {
    0x2c9bcc51, 0x3e9d, 0x4efe, {0x9b, 0xc3, 0xe5, 0x82, 0x3d, 0xe6, 0xf6, 0xc0}};
// Installed and at once uninstalled by the driver after an update it confirmed: a signal
// to whoever waits for it with a protocol notification.
inline constexpr EFI_GUID FwUpdateDoneProtocolGuid = {
    0x1f33cfa4, 0xdce9, 0x4b77, {0x80, 0x52, 0xf2, 0x76, 0x5f, 0x7c, 0xf7, 0x91}};
// Installed by the driver when the service is ready but no camera version is on record.
inline constexpr EFI_GUID CameraVersionUnknownProtocolGuid = {
    0x43b3c11f, 0x2b67, 0x4261, {0xae, 0x45, 0x7b, 0x81, 0xd2, 0x31, 0x00, 0x67}};
