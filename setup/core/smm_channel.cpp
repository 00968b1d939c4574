#include "setup/core/smm_channel.h"

#include "common/globals.h"
#include "common/strings.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"
#include "uefi/protocol/smm_communication.h"

namespace {

// Descriptor fields, by offset. The descriptors follow the table's head at a fixed
// stride of 40 bytes; its DescriptorSize field is not read (a platform may publish 0).
constexpr UINTN kDescType = 0;
constexpr UINTN kDescPhysicalStart = 8;
constexpr UINTN kDescNumberOfPages = 24;
constexpr UINTN kDescAttribute = 32;
constexpr UINT32 kDescriptorStride = 40;

constexpr UINT32 kTypeClaimed = 0;  // EfiReservedMemoryType
constexpr UINT32 kTypeFree = 7;     // EfiConventionalMemory
constexpr UINT64 kClaimMark = 1;

constexpr UINTN kPlatformStateBufferSize = EFI_SMM_COMMUNICATE_HEADER_SIZE + sizeof(SMM_PLATFORM_STATE_DATA);
constexpr UINTN kManufacturingBufferSize = EFI_SMM_COMMUNICATE_HEADER_SIZE + sizeof(SMM_MANUFACTURING_DATA);
static_assert(kPlatformStateBufferSize == 26 && kManufacturingBufferSize == 48);

// One message takes at most two regions; a few more leave room for direct callers.
constexpr UINTN kMaxClaims = 4;

struct SmmClaim {
  UINT32 Index;                 // descriptor index in the table
  EFI_PHYSICAL_ADDRESS Start;   // as it was at the claim
  UINTN Size;                   // bytes handed out, wiped at the release
  UINT64 PublishedAttribute;    // what the claim mark replaced
};

struct SmmChannelState {
  EFI_SMM_COMMUNICATION_PROTOCOL *Communication;  // cached after the first successful lookup
  SmmClaim Claims[kMaxClaims];
  UINTN ClaimCount;
};

SmmChannelState gSmmChannel;

struct RegionTable {
  UINT8 *Descriptors;
  UINT32 NumberOfEntries;
};

UINT32 Read32(const UINT8 *At) {
  UINT32 v;
  MemCopy(&v, At, sizeof v);
  return v;
}
UINT64 Read64(const UINT8 *At) {
  UINT64 v;
  MemCopy(&v, At, sizeof v);
  return v;
}
VOID Write32(UINT8 *At, UINT32 v) { MemCopy(At, &v, sizeof v); }
VOID Write64(UINT8 *At, UINT64 v) { MemCopy(At, &v, sizeof v); }

// FALSE when the configuration table has no region table.
BOOLEAN FindRegionTable(RegionTable *Table) {
  if (gST == nullptr || gST->ConfigurationTable == nullptr) return FALSE;
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE &entry = gST->ConfigurationTable[i];
    if (!GuidEquals(entry.VendorGuid, PiSmmCommunicationRegionTableGuid)) continue;
    if (entry.VendorTable == nullptr) return FALSE;
    const UINT8 *head = (const UINT8 *)entry.VendorTable;
    Table->NumberOfEntries = Read32(head + offsetof(PI_SMM_COMMUNICATION_REGION_TABLE, NumberOfEntries));
    Table->Descriptors = (UINT8 *)entry.VendorTable + sizeof(PI_SMM_COMMUNICATION_REGION_TABLE);
    return TRUE;
  }
  return FALSE;
}

UINT8 *Descriptor(const RegionTable &Table, UINT32 Index) {
  return Table.Descriptors + (UINT64)Index * kDescriptorStride;
}

BOOLEAN ClaimedByUs(UINT32 Index) {
  for (UINTN i = 0; i < gSmmChannel.ClaimCount; ++i)
    if (gSmmChannel.Claims[i].Index == Index) return TRUE;
  return FALSE;
}

// Pages needed for Size bytes, without the overflow of NumberOfPages * 4096.
UINT64 PagesFor(UINTN Size) { return (UINT64)(Size / EFI_PAGE_SIZE) + (Size % EFI_PAGE_SIZE != 0 ? 1 : 0); }

UINTN TextCapacity(UINT8 Command) {
  return Command == kManufacturingStoreBuildId ? SMM_BUILD_ID_TEXT_CAPACITY : SMM_FACTORY_CONFIG_TEXT_CAPACITY;
}

}  // namespace

VOID ResetSmmChannel() { gSmmChannel = SmmChannelState{}; }

EFI_STATUS ClaimSmmBuffer(VOID **Buffer, UINTN Size) {
  // The claim mark keeps the size in 32 bits.
  if (Buffer == nullptr || Size == 0 || Size > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;
  RegionTable table;
  if (!FindRegionTable(&table)) return EFI_OUT_OF_RESOURCES;
  if (gSmmChannel.ClaimCount == kMaxClaims) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 1; i < table.NumberOfEntries; ++i) {
    UINT8 *d = Descriptor(table, i);
    if (Read32(d + kDescType) != kTypeFree || ClaimedByUs(i)) continue;
    if (Read64(d + kDescNumberOfPages) < PagesFor(Size)) continue;
    SmmClaim &claim = gSmmChannel.Claims[gSmmChannel.ClaimCount++];
    claim.Index = i;
    claim.Start = Read64(d + kDescPhysicalStart);
    claim.Size = Size;
    claim.PublishedAttribute = Read64(d + kDescAttribute);
    Write32(d + kDescType, kTypeClaimed);
    Write64(d + kDescAttribute, ((UINT64)Size << 32) | kClaimMark);
    *Buffer = (VOID *)(UINTN)claim.Start;
    MemZero(*Buffer, Size);
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ClaimSmmCopy(VOID **Buffer, UINTN Size, const VOID *Source) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = ClaimSmmBuffer(Buffer, Size);
  if (!EFI_ERROR(status)) MemCopy(*Buffer, Source, Size);
  return status;
}

EFI_STATUS SendSmmBuffer(VOID *Buffer, UINTN *Size) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  if (gSmmChannel.Communication == nullptr) {
    VOID *iface = nullptr;
    status = gBS->LocateProtocol(&EfiSmmCommunicationProtocolGuid, nullptr, &iface);
    if (!EFI_ERROR(status) && iface != nullptr)
      gSmmChannel.Communication = (EFI_SMM_COMMUNICATION_PROTOCOL *)iface;
    else if (!EFI_ERROR(status))
      status = EFI_NOT_FOUND;
  }
  // Communicate's own status is not what callers go by: the answer is in the message.
  if (gSmmChannel.Communication != nullptr)
    gSmmChannel.Communication->Communicate(gSmmChannel.Communication, Buffer, Size);
  // The claimed regions read as conventional memory again; their marks stay until the release.
  RegionTable table;
  if (FindRegionTable(&table)) {
    for (UINTN i = 0; i < gSmmChannel.ClaimCount; ++i) {
      const SmmClaim &claim = gSmmChannel.Claims[i];
      if (claim.Index < table.NumberOfEntries) Write32(Descriptor(table, claim.Index) + kDescType, kTypeFree);
    }
  }
  return status;
}

VOID ReleaseSmmBuffers() {
  RegionTable table;
  if (FindRegionTable(&table)) {
    for (UINTN i = 0; i < gSmmChannel.ClaimCount; ++i) {
      const SmmClaim &claim = gSmmChannel.Claims[i];
      // The size wiped is the one handed out, not what the table's mark may say by now.
      MemZero((VOID *)(UINTN)claim.Start, claim.Size);
      if (claim.Index >= table.NumberOfEntries) continue;
      UINT8 *d = Descriptor(table, claim.Index);
      Write32(d + kDescType, kTypeFree);
      Write64(d + kDescAttribute, claim.PublishedAttribute);
    }
  }
  gSmmChannel.ClaimCount = 0;
}

VOID SendPlatformStateMessage(UINT8 Message[2]) {
  if (Message == nullptr) return;
  VOID *buffer = nullptr;
  if (EFI_ERROR(ClaimSmmBuffer(&buffer, kPlatformStateBufferSize))) return;
  EFI_SMM_COMMUNICATE_HEADER *header = (EFI_SMM_COMMUNICATE_HEADER *)buffer;
  header->HeaderGuid = SmmPlatformStateHandlerGuid;
  header->MessageLength = sizeof(SMM_PLATFORM_STATE_DATA);
  MemCopy(header->Data, Message, 2);
  UINTN size = kPlatformStateBufferSize;
  SendSmmBuffer(buffer, &size);
  MemCopy(Message, header->Data, 2);
  ReleaseSmmBuffers();
}

EFI_STATUS SendManufacturingDataMessage(ManufacturingDataRequest *Request) {
  if (Request == nullptr) return EFI_INVALID_PARAMETER;
  VOID *buffer = nullptr;
  EFI_STATUS status = ClaimSmmBuffer(&buffer, kManufacturingBufferSize);
  if (EFI_ERROR(status)) return status;

  UINT64 textAddress = 0;
  if (Request->Text != nullptr) {
    // A text that fills its field without a terminator goes whole, so that the platform
    // can refuse it as too long; the copy carries the terminator.
    UINTN length = StrLenBounded(Request->Text, TextCapacity(Request->Command));
    VOID *copy = nullptr;
    // The claim zero-fills, so the character after the copied ones is the terminator. A
    // failed claim sends address 0, which the platform answers.
    if (!EFI_ERROR(ClaimSmmBuffer(&copy, (length + 1) * sizeof(CHAR16)))) {
      MemCopy(copy, Request->Text, length * sizeof(CHAR16));
      textAddress = (UINT64)(UINTN)copy;
    }
  }

  EFI_SMM_COMMUNICATE_HEADER *header = (EFI_SMM_COMMUNICATE_HEADER *)buffer;
  header->HeaderGuid = SmmManufacturingDataHandlerGuid;
  header->MessageLength = sizeof(SMM_MANUFACTURING_DATA);
  MemCopy(header->Data, Request, sizeof(SMM_MANUFACTURING_DATA));
  MemCopy(header->Data + offsetof(SMM_MANUFACTURING_DATA, Text), &textAddress, sizeof textAddress);
  UINTN size = kManufacturingBufferSize;
  SendSmmBuffer(buffer, &size);
  MemCopy(&Request->Status, header->Data + offsetof(SMM_MANUFACTURING_DATA, Status), sizeof Request->Status);
  ReleaseSmmBuffers();
  return Request->Status;
}
