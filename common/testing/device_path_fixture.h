// A minimal boot-services table for device-path tests and the fuzz target: pool memory
// with accounting and failure injection, and one handle database for HandleProtocol.
#pragma once

#include <cstddef>
#include <map>

#include "uefi/uefi.h"

namespace testing_support {

class DevicePathTestPlatform {
 public:
  DevicePathTestPlatform();   // binds gST/gBS to its own tables
  ~DevicePathTestPlatform();  // unbinds
  DevicePathTestPlatform(const DevicePathTestPlatform &) = delete;
  DevicePathTestPlatform &operator=(const DevicePathTestPlatform &) = delete;

  // Allocations still live, and frees of memory this pool never handed out.
  size_t LiveAllocations() const { return Live.size(); }
  size_t BadFrees() const { return BadFreeCount; }
  size_t Allocations() const { return AllocationCount; }

  // The next Count allocations succeed, every later one fails; negative: never fail.
  void FailAllocationsAfter(long Count) { AllowedAllocations = Count; }

  // HandleProtocol answers for the device path GUID only.
  void InstallDevicePath(EFI_HANDLE Handle, VOID *Path) { DevicePaths[Handle] = Path; }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  std::map<void *, size_t> Live;
  std::map<EFI_HANDLE, VOID *> DevicePaths;
  size_t BadFreeCount = 0;
  size_t AllocationCount = 0;
  long AllowedAllocations = -1;
};

}  // namespace testing_support
