#include "platform/smm/smm_peer.h"

#include "common/setup_variables.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/platform/smm_platform_state.h"

namespace platform {

namespace {

// A null SystemTable means not installed, and a null Table means that no regions were published.
SmmPeer gSmmPeer;

constexpr UINTN kHeaderSize = EFI_SMM_COMMUNICATE_HEADER_SIZE;
constexpr UINTN kTableHeadSize = sizeof(PI_SMM_COMMUNICATION_REGION_TABLE);
constexpr UINT32 kTypeClaimed = 0;
constexpr UINT64 kClaimMark = 1;

// Copies byte by byte, so neither side needs to be aligned; Read32 and Read64 depend on this for
// fields in the sender's memory.
VOID Copy(VOID *To, const VOID *From, UINTN Length) {
  UINT8 *d = (UINT8 *)To;
  const UINT8 *s = (const UINT8 *)From;
  for (UINTN i = 0; i < Length; ++i) d[i] = s[i];
}
VOID Zero(VOID *To, UINTN Length) {
  UINT8 *d = (UINT8 *)To;
  for (UINTN i = 0; i < Length; ++i) d[i] = 0;
}
UINT32 Read32(const UINT8 *At) {
  UINT32 v;
  Copy(&v, At, sizeof v);
  return v;
}
UINT64 Read64(const UINT8 *At) {
  UINT64 v;
  Copy(&v, At, sizeof v);
  return v;
}

// Without a table there are no regions, so RegionHolding finds nothing and a message sent then is
// refused with EFI_ACCESS_DENIED.
UINT32 Entries() { return gSmmPeer.Table == nullptr ? 0 : gSmmPeer.Config.NumberOfEntries; }
UINT64 RegionBytes(UINT32 Index) { return gSmmPeer.RegionPages[Index] * EFI_PAGE_SIZE; }

// The region that holds [Address, Address + Length), or Entries() when none does.
UINT32 RegionHolding(UINT64 Address, UINT64 Length) {
  for (UINT32 i = 0; i < Entries(); ++i) {
    UINT64 start = gSmmPeer.RegionStart[i];
    if (Address < start) continue;
    UINT64 offset = Address - start;
    // Written with a subtraction because Address + Length could overflow. For one page at 0x10000,
    // address 0x10FFE gives offset 0xFFE and leaves 2 bytes: length 2 fits, length 3 does not.
    if (offset <= RegionBytes(i) && Length <= RegionBytes(i) - offset) return i;
  }
  return Entries();
}

// The claimed size of descriptor Index as its mark says, 0 when it is not claimed. The
// table is read where it is now: the claim marks are the sender's.
UINT64 ClaimedSize(UINT32 Index) {
  const UINT8 *d = gSmmPeer.Table + kTableHeadSize + (UINTN)Index * SmmPeer::kDescriptorStride;
  UINT64 attribute = Read64(d + offsetof(EFI_MEMORY_DESCRIPTOR, Attribute));
  if (Read32(d + offsetof(EFI_MEMORY_DESCRIPTOR, Type)) != kTypeClaimed) return 0;
  if ((attribute & 0xFFFFFFFFu) != kClaimMark) return 0;
  UINT64 size = attribute >> 32;
  return size <= RegionBytes(Index) ? size : 0;
}

BOOLEAN DescriptorChanged(UINT32 Index) {
  UINTN at = kTableHeadSize + (UINTN)Index * SmmPeer::kDescriptorStride;
  for (UINTN i = 0; i < SmmPeer::kDescriptorStride; ++i)
    if (gSmmPeer.Table[at + i] != gSmmPeer.Published[at + i]) return TRUE;
  return FALSE;
}

// Regions are zeroed when published, so a non-zero byte means a sender wrote here and did not wipe
// it.
BOOLEAN RegionDirty(UINT32 Index) {
  const UINT8 *bytes = (const UINT8 *)(UINTN)gSmmPeer.RegionStart[Index];
  for (UINT64 i = 0; i < RegionBytes(Index); ++i)
    if (bytes[i] != 0) return TRUE;
  return FALSE;
}

// Regions other than the two a message uses that an earlier message left claimed or dirty.
BOOLEAN ResidueBesides(UINT32 First, UINT32 Second) {
  // Passing Entries() as one of the indexes excludes nothing, because no region has that number.
  for (UINT32 i = 0; i < Entries(); ++i) {
    if (i == First || i == Second) continue;
    if (DescriptorChanged(i) || RegionDirty(i)) return TRUE;
  }
  return FALSE;
}

UINT8 HexDigit(UINT8 Nibble) { return (UINT8)(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10); }

// Returning Bound means no terminator was found; callers must test for that before using the
// length.
UINTN TextLength(const CHAR16 *Text, UINTN Bound) {
  for (UINTN i = 0; i < Bound; ++i)
    if (Text[i] == 0) return i;
  return Bound;
}

EFI_STATUS Store(const CHAR16 *Name, UINTN StoreSize, UINTN Capacity, const CHAR16 *Text, UINTN Length) {
  // One code unit is kept for the terminator: a capacity of 55 takes at most 54 units.
  if (Length > Capacity - 1) return EFI_BAD_BUFFER_SIZE;
  EFI_RUNTIME_SERVICES *rt = gSmmPeer.SystemTable->RuntimeServices;
  EFI_BOOT_SERVICES *bs = gSmmPeer.SystemTable->BootServices;
  UINT8 *data = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, StoreSize, (VOID **)&data))) return EFI_OUT_OF_RESOURCES;
  // Bytes of the store behind the text field stay as they were stored.
  UINTN size = StoreSize;
  UINT32 attributes = 0;
  // If the variable is absent, unreadable or of another size, the store starts out as zeros.
  if (EFI_ERROR(rt->GetVariable(Name, &ManufacturingVariableGuid, &attributes, &size, data)) || size != StoreSize)
    Zero(data, StoreSize);
  // Clearing the whole text field first keeps the end of a longer old text from surviving behind a
  // shorter new one, and it supplies the terminator.
  Zero(data, Capacity * sizeof(CHAR16));
  Copy(data, Text, Length * sizeof(CHAR16));
  EFI_STATUS status = rt->SetVariable(
      Name, &ManufacturingVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, StoreSize, data);
  bs->FreePool(data);
  if (!EFI_ERROR(status)) gSmmPeer.Stats.Stores++;
  return status;
}

// The outcome goes into the message's Status field, while the return value is EFI_SUCCESS even for
// a refused request. A sender has to look at both.
EFI_STATUS HandleManufacturingData(UINT8 *Data, UINT32 BufferRegion) {
  SMM_MANUFACTURING_DATA m;
  Copy(&m, Data, sizeof m);
  EFI_STATUS status;
  // Stays at Entries() when the command or the pointer is refused early. A text region the sender
  // has claimed is then counted as residue below.
  UINT32 textRegion = Entries();
  if (m.Command > SMM_MANUFACTURING_STORE_BUILD_ID) {
    status = EFI_UNSUPPORTED;
  } else if (m.Text == 0 || m.Text % 2 != 0) {
    status = EFI_INVALID_PARAMETER;
  } else {
    // Two bytes are enough to find the region of the first code unit; the claimed size limits the
    // rest.
    textRegion = RegionHolding(m.Text, 2);
    // The text must have a region of its own: one inside the message's region is treated as
    // unclaimed and denied.
    UINT64 claimed = textRegion < Entries() && textRegion != BufferRegion ? ClaimedSize(textRegion) : 0;
    UINT64 offset = textRegion < Entries() ? m.Text - gSmmPeer.RegionStart[textRegion] : 0;
    if (claimed == 0 || offset >= claimed) {
      status = EFI_ACCESS_DENIED;
    } else {
      const CHAR16 *text = (const CHAR16 *)(UINTN)m.Text;
      // Only claimed bytes behind the text's start may be read. A claim of 0x200 and an offset of
      // 0x100 leave room for 128 code units, and one of them must be the terminator.
      UINTN room = (UINTN)((claimed - offset) / sizeof(CHAR16));
      UINTN length = TextLength(text, room);
      if (length == room) {
        status = EFI_BAD_BUFFER_SIZE;
      } else if (m.Command == SMM_MANUFACTURING_CHECK_FACTORY_CONFIG) {
        status = FeatureByteValid(text, length) ? EFI_SUCCESS : EFI_CRC_ERROR;
      } else if (m.Command == SMM_MANUFACTURING_STORE_FACTORY_CONFIG) {
        status = Store(u"FactoryConfig", SMM_FACTORY_CONFIG_SIZE, SMM_FACTORY_CONFIG_TEXT_CAPACITY, text, length);
      } else {
        status = Store(u"BuildId", SMM_BUILD_ID_SIZE, SMM_BUILD_ID_TEXT_CAPACITY, text, length);
      }
    }
  }
  if (ResidueBesides(BufferRegion, textRegion)) gSmmPeer.Stats.MessagesWithResidue++;
  gSmmPeer.Stats.LastHandlerStatus = status;
  // Copied in as bytes because the message data may not be aligned.
  Copy(Data + offsetof(SMM_MANUFACTURING_DATA, Status), &status, sizeof status);
  return EFI_SUCCESS;
}

EFI_STATUS HandlePlatformState(UINT8 *Data, UINT32 BufferRegion) {
  // One region serves as both exclusions, since this message carries no text. Residue is counted
  // even if the sub-function turns out to be unsupported.
  if (ResidueBesides(BufferRegion, BufferRegion)) gSmmPeer.Stats.MessagesWithResidue++;
  SMM_PLATFORM_STATE_DATA *d = (SMM_PLATFORM_STATE_DATA *)Data;
  if (d->SubFunction == SMM_PLATFORM_STATE_QUERY)
    d->Reply = gSmmPeer.Config.PlatformState;
  else if (d->SubFunction == SMM_PLATFORM_STATE_CLEAR_PW_JUMPER)
    d->Reply = gSmmPeer.Config.ClearPwJumper;
  else
    return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS Dispatch(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  if (This != &gSmmPeer.Protocol || CommBuffer == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 address = (UINT64)(UINTN)CommBuffer;
  UINT32 region = RegionHolding(address, kHeaderSize);
  if (region == Entries()) return EFI_ACCESS_DENIED;
  // The sender's buffer need not be aligned: copy the header out.
  EFI_GUID handler;
  Copy(&handler, CommBuffer, sizeof handler);
  UINT64 length = Read64((const UINT8 *)CommBuffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
  // The header is known to fit in the region, so this cannot go below zero. Checking length
  // against it also keeps kHeaderSize + length from overflowing further down.
  UINT64 room = RegionBytes(region) - (address - gSmmPeer.RegionStart[region]) - kHeaderSize;
  if (length > room) return EFI_BAD_BUFFER_SIZE;
  // Without CommSize the header says the size, as the protocol allows.
  UINT64 size = CommSize != nullptr ? *CommSize : kHeaderSize + length;
  if (size < kHeaderSize + length) return EFI_BAD_BUFFER_SIZE;
  // CommSize may be larger than the message needs, but the whole stated size must still lie in the
  // same region.
  if (RegionHolding(address, size) != region) return EFI_ACCESS_DENIED;
  UINT8 *data = (UINT8 *)CommBuffer + kHeaderSize;
  if (GuidEquals(handler, SmmPlatformStateHandlerGuid)) {
    if (length < sizeof(SMM_PLATFORM_STATE_DATA)) return EFI_BAD_BUFFER_SIZE;
    // Counted before the handler runs, because Communicate uses this counter to tell handled
    // messages from refused ones.
    gSmmPeer.Stats.Handled++;
    return HandlePlatformState(data, region);
  }
  if (GuidEquals(handler, SmmManufacturingDataHandlerGuid)) {
    if (length < sizeof(SMM_MANUFACTURING_DATA)) return EFI_BAD_BUFFER_SIZE;
    gSmmPeer.Stats.Handled++;
    return HandleManufacturingData(data, region);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  gSmmPeer.Stats.Messages++;
  UINTN handled = gSmmPeer.Stats.Handled;
  EFI_STATUS status = Dispatch(This, CommBuffer, CommSize);
  // An unchanged Handled count means Dispatch returned before reaching a handler. An error from a
  // handler, such as an unsupported sub-function, is therefore not a refusal.
  if (gSmmPeer.Stats.Handled == handled) gSmmPeer.Stats.Refused++;
  gSmmPeer.Stats.LastStatus = status;
  return status;
}

// Tests each pointer and address, so it also works on a half-built instance. It leaves the fields
// as they are; both callers reset gSmmPeer straight afterwards.
VOID FreeAll() {
  EFI_BOOT_SERVICES *bs = gSmmPeer.SystemTable->BootServices;
  for (UINT32 i = 0; i < SmmPeer::kMaxRegions; ++i)
    if (gSmmPeer.RegionStart[i] != 0) bs->FreePages(gSmmPeer.RegionStart[i], gSmmPeer.RegionPages[i]);
  if (gSmmPeer.Table != nullptr) bs->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)gSmmPeer.Table, gSmmPeer.TablePages);
  if (gSmmPeer.Published != nullptr) bs->FreePool(gSmmPeer.Published);
}

EFI_STATUS PublishTable() {
  EFI_BOOT_SERVICES *bs = gSmmPeer.SystemTable->BootServices;
  const SmmPeerConfig &c = gSmmPeer.Config;
  for (UINT32 i = 0; i < c.NumberOfEntries; ++i) {
    UINT64 pages = c.Pages[i] != 0 ? c.Pages[i] : c.PagesPerRegion;
    EFI_PHYSICAL_ADDRESS start = 0;
    EFI_STATUS status = bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, (UINTN)pages, &start);
    if (EFI_ERROR(status)) return status;
    Zero((VOID *)(UINTN)start, (UINTN)pages * EFI_PAGE_SIZE);
    gSmmPeer.RegionStart[i] = start;
    gSmmPeer.RegionPages[i] = pages;
  }
  gSmmPeer.TableSize = kTableHeadSize + (UINTN)c.NumberOfEntries * SmmPeer::kDescriptorStride;
  UINTN bytes = gSmmPeer.TableSize;
  gSmmPeer.TablePages = (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS table = 0;
  EFI_STATUS status = bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, gSmmPeer.TablePages, &table);
  if (EFI_ERROR(status)) return status;
  gSmmPeer.Table = (UINT8 *)(UINTN)table;
  Zero(gSmmPeer.Table, gSmmPeer.TablePages * EFI_PAGE_SIZE);
  PI_SMM_COMMUNICATION_REGION_TABLE head = {1, c.NumberOfEntries, c.DescriptorSize, 0};
  Copy(gSmmPeer.Table, &head, sizeof head);
  for (UINT32 i = 0; i < c.NumberOfEntries; ++i) {
    EFI_MEMORY_DESCRIPTOR d = {};
    d.Type = EfiConventionalMemory;
    d.PhysicalStart = gSmmPeer.RegionStart[i];
    d.NumberOfPages = gSmmPeer.RegionPages[i];
    d.Attribute = c.Attribute;
    Copy(gSmmPeer.Table + kTableHeadSize + (UINTN)i * SmmPeer::kDescriptorStride, &d, sizeof d);
  }
  status = bs->AllocatePool(EfiBootServicesData, gSmmPeer.TableSize, (VOID **)&gSmmPeer.Published);
  if (EFI_ERROR(status)) return status;
  Copy(gSmmPeer.Published, gSmmPeer.Table, gSmmPeer.TableSize);
  return EFI_SUCCESS;
}

}  // namespace

SmmPeer &SmmPeerInstance() { return gSmmPeer; }

SmmPeerConfig DefaultSmmPeerConfig() {
  SmmPeerConfig c = {};
  c.InstallProtocol = TRUE;
  c.InstallTable = TRUE;
  c.NumberOfEntries = 3;
  c.DescriptorSize = SmmPeer::kDescriptorStride;
  c.PagesPerRegion = 1;
  return c;
}

EFI_STATUS InstallSmmPeer(EFI_SYSTEM_TABLE *SystemTable, const SmmPeerConfig &Config) {
  // Checked before the reset, so a refused call leaves an existing instance as it was. The entry
  // limit matches the fixed region arrays.
  if (SystemTable == nullptr || Config.NumberOfEntries > SmmPeer::kMaxRegions) return EFI_INVALID_PARAMETER;
  gSmmPeer = SmmPeer{};
  gSmmPeer.SystemTable = SystemTable;
  gSmmPeer.Config = Config;
  gSmmPeer.Protocol.Communicate = Communicate;
  // Lets a test tell that no message has arrived yet from a message that succeeded.
  gSmmPeer.Stats.LastStatus = EFI_NOT_STARTED;
  gSmmPeer.Stats.LastHandlerStatus = EFI_NOT_STARTED;
  EFI_BOOT_SERVICES *bs = SystemTable->BootServices;
  EFI_STATUS status = EFI_SUCCESS;
  if (Config.InstallTable) {
    status = PublishTable();
    if (!EFI_ERROR(status)) status = bs->InstallConfigurationTable(&PiSmmCommunicationRegionTableGuid, gSmmPeer.Table);
    if (EFI_ERROR(status)) {
      FreeAll();
      gSmmPeer = SmmPeer{};
      return status;
    }
  }
  // If this step fails, the table and regions stay published and RemoveSmmPeer can still take them
  // down.
  if (Config.InstallProtocol)
    status = bs->InstallProtocolInterface(&gSmmPeer.Handle, &EfiSmmCommunicationProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &gSmmPeer.Protocol);
  return status;
}

VOID RemoveSmmPeer() {
  // Makes a second call, or one without an earlier install, do nothing.
  if (gSmmPeer.SystemTable == nullptr) return;
  EFI_BOOT_SERVICES *bs = gSmmPeer.SystemTable->BootServices;
  if (gSmmPeer.Handle != nullptr)
    bs->UninstallProtocolInterface(gSmmPeer.Handle, &EfiSmmCommunicationProtocolGuid, &gSmmPeer.Protocol);
  // Installing a null pointer removes the entry. This comes before FreeAll so that the
  // configuration table does not point at freed pages.
  if (gSmmPeer.Table != nullptr) bs->InstallConfigurationTable(&PiSmmCommunicationRegionTableGuid, nullptr);
  FreeAll();
  gSmmPeer = SmmPeer{};
}

SmmRegionAudit AuditSmmRegions() {
  SmmRegionAudit a = {};
  a.FirstChanged = a.FirstDirty = Entries();
  for (UINT32 i = 0; i < Entries(); ++i) {
    // The counter is compared before it is incremented, so the index is stored for the first hit
    // and later hits just add to the count.
    if (DescriptorChanged(i) && a.ChangedDescriptors++ == 0) a.FirstChanged = i;
    if (RegionDirty(i) && a.DirtyRegions++ == 0) a.FirstDirty = i;
  }
  return a;
}

UINT16 FeatureByteCrc(const CHAR16 *Text, UINTN Length) {
  UINT16 crc = 0xFFFF;
  for (UINTN i = 0; i < Length; ++i) {
    UINT8 bytes[2] = {(UINT8)(Text[i] & 0xFF), (UINT8)(Text[i] >> 8)};
    for (UINT8 b : bytes) {
      // Each byte enters at the top of the register and is shifted out high bit first. For an
      // empty text the loops do not run and the result is 0xFFFF.
      crc ^= (UINT16)(b << 8);
      for (int bit = 0; bit < 8; ++bit) crc = (UINT16)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// Length counts the five-character suffix but no terminator. The shortest valid text is ".FFFF":
// its body is empty, so the CRC is still 0xFFFF.
BOOLEAN FeatureByteValid(const CHAR16 *Text, UINTN Length) {
  if (Text == nullptr || Length < 5 || Text[Length - 5] != u'.') return FALSE;
  UINTN body = Length - 5;
  UINT16 crc = FeatureByteCrc(Text, body);
  // Digits are compared from the highest nibble down: a CRC of 0x1A2F must read 1, A, 2, F.
  // Lower-case letters fail because HexDigit yields upper case.
  for (UINTN i = 0; i < 4; ++i)
    if (Text[body + 1 + i] != HexDigit((UINT8)((crc >> (12 - 4 * i)) & 0xF))) return FALSE;
  return TRUE;
}

}  // namespace platform
