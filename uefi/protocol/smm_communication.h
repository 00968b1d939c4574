// EFI_SMM_COMMUNICATION_PROTOCOL, the message header it carries, and the region table
// through which the platform tells drivers which memory SMM accepts as a buffer.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID EfiSmmCommunicationProtocolGuid = {
    0xc68ed8e2, 0x9dc6, 0x4cbd, {0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32}};

// A message: the GUID of the SMM handler it is for, the length of Data, then Data.
// Declared with one byte of Data; the header proper is EFI_SMM_COMMUNICATE_HEADER_SIZE
// bytes (sizeof includes the padding after Data and is not the header size).
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};
#define EFI_SMM_COMMUNICATE_HEADER_SIZE 24
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == EFI_SMM_COMMUNICATE_HEADER_SIZE);

struct EFI_SMM_COMMUNICATION_PROTOCOL;

// CommBuffer must lie in memory SMM accepts, which is why callers take it from the
// region table below. CommSize (optional) is the whole buffer, header included, in
// bytes; on return the size of what the handler left in it.
typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                                 UINTN *CommSize);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8);

// The region table, published in the system configuration table. It heads an array of
// NumberOfEntries EFI_MEMORY_DESCRIPTORs at offset 16, each describing a region that
// SMM accepts as a communication buffer.
inline constexpr EFI_GUID PiSmmCommunicationRegionTableGuid = {
    0x4e28ca50, 0xd582, 0x44ac, {0xa1, 0x1f, 0xe3, 0xd5, 0x65, 0x26, 0xdb, 0x34}};

struct PI_SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;  // as published; the descriptors are EFI_MEMORY_DESCRIPTORs
  UINT32 Reserved;
};
static_assert(offsetof(PI_SMM_COMMUNICATION_REGION_TABLE, NumberOfEntries) == 4);
static_assert(offsetof(PI_SMM_COMMUNICATION_REGION_TABLE, DescriptorSize) == 8);
static_assert(sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) == 16);
static_assert(sizeof(PI_SMM_COMMUNICATION_REGION_TABLE) % alignof(EFI_MEMORY_DESCRIPTOR) == 0,
              "the descriptors follow the header without padding");
