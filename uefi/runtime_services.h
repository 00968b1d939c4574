// EFI_RUNTIME_SERVICES: every slot in its place.
#pragma once

#include "uefi/base.h"
#include "uefi/status.h"

// Lays out the table of firmware services that, unlike boot services, remain callable after the
// operating system takes over. It covers the clock, variables, reset, capsules and the switch to
// virtual addressing. Callers reach each service by its fixed offset, so slots must not be
// reordered, removed or inserted, even those a driver does not use.
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_CAPSULE_HEADER;

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
// Needs EFI_VARIABLE_BOOTSERVICE_ACCESS set too, so a persistent variable visible at runtime has
// attributes 0x1 | 0x2 | 0x4 = 0x7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u
#define EFI_VARIABLE_APPEND_WRITE 0x00000040u

typedef UINT32 EFI_RESET_TYPE;
#define EfiResetCold ((EFI_RESET_TYPE)0)
#define EfiResetWarm ((EFI_RESET_TYPE)1)
#define EfiResetShutdown ((EFI_RESET_TYPE)2)
#define EfiResetPlatformSpecific ((EFI_RESET_TYPE)3)

#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);

  // Step through VirtualMap by DescriptorSize, not by sizeof, because firmware may use larger
  // entries.
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                           EFI_MEMORY_DESCRIPTOR *VirtualMap);
  // Usable only while SetVirtualAddressMap is being processed; it rewrites the pointer at Address
  // in place.
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);

  // If the buffer is too small, the call fails with EFI_BUFFER_TOO_SMALL and puts the needed size
  // in DataSize, so callers can ask, allocate and retry.
  EFI_STATUS(EFIAPI *GetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data);
  // Start with an empty name, then pass back the previous name and GUID unchanged; together they
  // mark the position in the enumeration.
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  EFI_STATUS(EFIAPI *SetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data);

  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  // Returns VOID because a successful reset never comes back to the caller.
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData);

  EFI_STATUS(EFIAPI *UpdateCapsule)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                    EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                               UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
// The header fills 0x18 bytes and six pointers precede this slot: 0x18 + 6 * 8 = 0x48.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x58);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

inline constexpr EFI_GUID EfiGlobalVariableGuid = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
