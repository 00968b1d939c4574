// EFI_BOOT_SERVICES: every slot in its place, as the UEFI specification orders them.
#pragma once

#include "uefi/base.h"
#include "uefi/status.h"

// Only pointers to this type appear below, so a forward declaration is enough and its full
// definition is not needed here.
struct EFI_DEVICE_PATH_PROTOCOL;

// Task priority levels.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

// Event types.
#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
// With this bit the notify function is queued while something checks or waits on the event; with
// EVT_NOTIFY_SIGNAL it is queued when the event is signalled. An event cannot have both.
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// Already contains the EVT_NOTIFY_SIGNAL bit, 0x200, with 1 added, so it is a complete type rather
// than a flag to combine.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// A 32-bit integer with macros, rather than an enum, fixes the width that crosses the interface.
typedef UINT32 EFI_TIMER_DELAY;
#define TimerCancel ((EFI_TIMER_DELAY)0)
#define TimerPeriodic ((EFI_TIMER_DELAY)1)
#define TimerRelative ((EFI_TIMER_DELAY)2)

// Memory types.
typedef UINT32 EFI_MEMORY_TYPE;
#define EfiReservedMemoryType ((EFI_MEMORY_TYPE)0)
#define EfiLoaderCode ((EFI_MEMORY_TYPE)1)
#define EfiLoaderData ((EFI_MEMORY_TYPE)2)
#define EfiBootServicesCode ((EFI_MEMORY_TYPE)3)
#define EfiBootServicesData ((EFI_MEMORY_TYPE)4)
// Runtime code and data stay in use by the firmware after ExitBootServices, while boot services
// memory is released to the operating system.
#define EfiRuntimeServicesCode ((EFI_MEMORY_TYPE)5)
#define EfiRuntimeServicesData ((EFI_MEMORY_TYPE)6)
#define EfiConventionalMemory ((EFI_MEMORY_TYPE)7)
#define EfiUnusableMemory ((EFI_MEMORY_TYPE)8)
#define EfiACPIReclaimMemory ((EFI_MEMORY_TYPE)9)
#define EfiACPIMemoryNVS ((EFI_MEMORY_TYPE)10)
#define EfiMemoryMappedIO ((EFI_MEMORY_TYPE)11)
#define EfiMemoryMappedIOPortSpace ((EFI_MEMORY_TYPE)12)
#define EfiPalCode ((EFI_MEMORY_TYPE)13)
#define EfiPersistentMemory ((EFI_MEMORY_TYPE)14)
// One past the last type listed here, an upper bound for range checks.
#define EfiMaxMemoryType ((EFI_MEMORY_TYPE)15)

typedef UINT32 EFI_ALLOCATE_TYPE;
#define AllocateAnyPages ((EFI_ALLOCATE_TYPE)0)
#define AllocateMaxAddress ((EFI_ALLOCATE_TYPE)1)
#define AllocateAddress ((EFI_ALLOCATE_TYPE)2)

// Page counts round up: 5000 bytes take 2 pages.
#define EFI_PAGE_SIZE 4096u

struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  // Four bytes of padding follow Type and place this field at offset 8; with four 8-byte fields
  // the size comes to 40.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
// Walk a memory map by the DescriptorSize that GetMemoryMap returns, not by this size, since
// firmware may use larger entries.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

typedef UINT32 EFI_INTERFACE_TYPE;
#define EFI_NATIVE_INTERFACE ((EFI_INTERFACE_TYPE)0)

typedef UINT32 EFI_LOCATE_SEARCH_TYPE;
#define AllHandles ((EFI_LOCATE_SEARCH_TYPE)0)
#define ByRegisterNotify ((EFI_LOCATE_SEARCH_TYPE)1)
#define ByProtocol ((EFI_LOCATE_SEARCH_TYPE)2)

// OpenProtocol attributes.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// Stored little-endian, the bytes read BOOTSERV in memory.
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL

// The order of the slots is the binary interface. Callers reach a slot by its offset, so one
// inserted, removed or moved sends calls to the slots after it to the wrong function.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Returns the previous level, which the caller must hand to RestoreTPL; nested raises are undone
  // in reverse order.
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);

  // Memory is input as well as output: the ceiling for AllocateMaxAddress and the wanted address
  // for AllocateAddress.
  EFI_STATUS(EFIAPI *AllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // A call with too small a buffer fails and reports the size needed. MapKey names the current
  // state of the map, so an allocation made afterwards leaves the key stale and ExitBootServices
  // refuses it.
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);

  EFI_STATUS(EFIAPI *CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event);
  // TriggerTime counts units of 100 ns, so one second is 10000000.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);

  // If *Handle is NULL, a new handle is created and stored there; otherwise the protocol is added
  // to the existing handle.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // Holds a place in the table so that the later slots keep their offsets.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // ByProtocol searches by Protocol, ByRegisterNotify by SearchKey, and AllHandles uses neither.
  // BufferSize is in bytes both ways, so divide by 8 for the number of handles.
  EFI_STATUS(EFIAPI *LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                   UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS(EFIAPI *LocateDevicePath)(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device);
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);

  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // Timeout is in seconds, and 0 turns the watchdog off.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);

  EFI_STATUS(EFIAPI *ConnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle);

  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              UINTN *EntryCount);

  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // Allocates Buffer for the caller, who releases it with FreePool. NoHandles is a count, unlike
  // the byte size of LocateHandle.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // Pairs of (const EFI_GUID *, VOID *) ended by a NULL GUID pointer.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  // Takes the same NULL-ended list of pairs; leaving out the terminator makes the callee read past
  // the arguments.
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  EFI_STATUS(EFIAPI *CalculateCrc32)(const VOID *Data, UINTN DataSize, UINT32 *Crc32);

  VOID(EFIAPI *CopyMem)(VOID *Destination, const VOID *Source, UINTN Length);
  // Size comes before Value, the reverse of memset.
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
};
// Slots start right after the 24-byte header. AllocatePool, checked next, has five slots before
// it, so 24 + 5 * 8 = 64, or 0x40.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
// This offset counts Reserved; without that slot it would come to 0xA0.
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8);
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 0x118);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
// The header and 44 slots give 24 + 44 * 8 = 376, or 0x178, which also catches a slot added at the
// end.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

// Event group signalled by the platform when DXE ends (PI specification).
inline constexpr EFI_GUID EfiEndOfDxeEventGroupGuid = {
    0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};
