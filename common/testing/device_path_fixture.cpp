/*
 * Stands in for the boot services with host memory and a map of handles. The service callbacks are
 * static and find their object through Current, so only one platform can be in use at a time. The
 * constructor fills the tables before binding them, and the destructor unbinds them.
 */
#include "common/testing/device_path_fixture.h"

#include <cstdlib>
#include <cstring>

#include "common/globals.h"
#include "uefi/protocol/device_path.h"

namespace testing_support {
namespace {
DevicePathTestPlatform *Current = nullptr;
}

DevicePathTestPlatform::DevicePathTestPlatform() {
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.AllocatePool = &AllocatePool;
  BootServices.FreePool = &FreePool;
  BootServices.HandleProtocol = &HandleProtocol;
  SystemTable.BootServices = &BootServices;
  Current = this;
  BindSystemTable(&SystemTable);
}

DevicePathTestPlatform::~DevicePathTestPlatform() {
  // Blocks a test left allocated go back to the host heap here.
  for (auto &Entry : Live) std::free(Entry.first);
  BindSystemTable(nullptr);
  Current = nullptr;
}

EFI_STATUS EFIAPI DevicePathTestPlatform::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (!Buffer) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  // After FailAllocationsAfter(2) two requests count down to 0, and later ones stop here. A
  // negative count passes both tests unchanged.
  if (Current->AllowedAllocations == 0) return EFI_OUT_OF_RESOURCES;
  if (Current->AllowedAllocations > 0) --Current->AllowedAllocations;
  // Never zero bytes: a zero-size request still gets a distinct pointer, as firmware gives.
  void *Memory = std::malloc(Size ? Size : 1);
  if (!Memory) return EFI_OUT_OF_RESOURCES;
  std::memset(Memory, 0xA5, Size);  // callers must not rely on fresh pool being zero
  Current->Live[Memory] = Size;
  ++Current->AllocationCount;
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DevicePathTestPlatform::FreePool(VOID *Buffer) {
  // An unknown pointer, NULL included, is counted and does not reach std::free.
  auto It = Current->Live.find(Buffer);
  if (It == Current->Live.end()) {
    ++Current->BadFreeCount;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  Current->Live.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DevicePathTestPlatform::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                         VOID **Interface) {
  if (!Protocol || !Interface) return EFI_INVALID_PARAMETER;
  auto It = Current->DevicePaths.find(Handle);
  if (!GuidEquals(*Protocol, EfiDevicePathProtocolGuid) || It == Current->DevicePaths.end()) return EFI_UNSUPPORTED;
  *Interface = It->second;
  return EFI_SUCCESS;
}

}  // namespace testing_support
