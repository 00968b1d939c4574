// Stand-in for the platform's setup-defaults service (uefi/platform/defaults_service.h).
// It works on the setup form sets as the HII database holds them: factory defaults are
// the standard default store of their compiled forms, custom defaults the "_CUSTOM_BS"
// copies of their varstores (any attributes, the store's size) that the setup driver
// writes for the running boot; saving them keeps a non-volatile "_CUSTOM_NV" copy of
// each, which applying takes where the boot's own copy is gone. Every byte a question of
// the Security form set stores belongs to the security restore, which needs the
// administrator: factory and custom defaults leave those bytes as they are, so that no
// one without the administrator password can loosen the password policy through them.
// The restore also clears the power-on password; the administrator password stays.
// Variables that do not exist, or not with the store's size, are neither created nor
// written. Freestanding; uses gBS and gRT.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/defaults_service.h"

namespace platform {

inline constexpr EFI_GUID SetupMainFormSetGuid = {
    0x4d2b0b66, 0x3c1e, 0x4115, {0xb8, 0x10, 0x30, 0xef, 0x86, 0x69, 0xeb, 0x08}};
inline constexpr EFI_GUID SetupAdvancedFormSetGuid = {
    0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}};
inline constexpr EFI_GUID SetupSecurityFormSetGuid = {
    0xd6e5d4dd, 0x1537, 0x4680, {0xb8, 0x04, 0x67, 0x6f, 0xb7, 0xe3, 0x6d, 0xb5}};
inline constexpr EFI_GUID SetupUefiDriversFormSetGuid = {
    0x23d6d0fe, 0x1f6f, 0x4260, {0x8a, 0xe2, 0x5e, 0x97, 0xbf, 0x09, 0xb0, 0xc9}};

inline constexpr const CHAR16 *kCustomDefaultsSuffix = u"_CUSTOM_BS";
// The service's own lasting copy of each saved store (same GUID, same length of suffix).
inline constexpr const CHAR16 *kKeptCustomDefaultsSuffix = u"_CUSTOM_NV";
inline constexpr UINT32 kKeptCustomDefaultsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct DefaultsService {
  static constexpr UINTN kMaxFormSets = 8;

  DEFAULTS_SERVICE_PROTOCOL Protocol;
  EFI_HANDLE Handle;

  EFI_GUID FormSets[kMaxFormSets];  // the setup form sets, the security one among them
  UINTN FormSetCount;
  EFI_GUID SecurityFormSet;

  UINTN FactoryApplied;
  UINTN CustomApplied;
  UINTN CustomSaves;
  UINTN SecurityRestores;  // successful ones
  UINTN SecurityRefusals;
  UINTN StoresWritten;     // by the last action
  UINTN CustomCopiesSeen;  // by the last save or apply of custom defaults
  EFI_STATUS LastStatus;
};

DefaultsService &DefaultsServiceInstance();
// Clears the records; the setup form sets are the four of the setup driver.
VOID ResetDefaultsService();
EFI_STATUS InstallDefaultsService();

}  // namespace platform
