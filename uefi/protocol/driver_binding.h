// EFI_DRIVER_BINDING_PROTOCOL: what ConnectController and DisconnectController call on a
// driver that follows the UEFI driver model.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/device_path.h"

inline constexpr EFI_GUID EfiDriverBindingProtocolGuid = {
    0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

// RemainingDevicePath may be NULL (create every child) or an end node (create none).
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
// NumberOfChildren 0 stops the controller itself, otherwise only the listed children.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  UINT32 Version;  // a higher version is tried first
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 0x18);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 0x20);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 0x28);
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 0x30);
