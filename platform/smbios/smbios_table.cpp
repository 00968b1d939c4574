/*
 * Serves SMBIOS structures from a memory block through a protocol whose GetNext walks them by
 * handle. Set-up either takes the block directly or finds it through an entry point in the
 * configuration table, then measures the leading run of acceptable structures and stores its size
 * in Length. GetNext relies on that check and holds no cursor: each call rescans from the start,
 * and the caller's handle is the only position. Set-up must therefore run before any protocol
 * call, and the block must not change afterwards.
 */
#include "platform/smbios/smbios_table.h"

#include "uefi/format/smbios_entry_point.h"

namespace platform {

namespace {

// Const is cast away because GetNext counts its calls in the service it is handed.
SmbiosTableService *ServiceOf(const EFI_SMBIOS_PROTOCOL *This) {
  return reinterpret_cast<SmbiosTableService *>(const_cast<EFI_SMBIOS_PROTOCOL *>(This));
}

// Read byte by byte, low byte first, since structures follow each other at any alignment. Bytes
// 0x34 0x12 give handle 0x1234.
UINT16 ReadHandle(const UINT8 *At) { return (UINT16)(At[2] | (At[3] << 8)); }

// Size of the structure at Offset (formatted area and string set), or 0 when it does not
// lie wholly inside Length bytes or is malformed.
UINTN StructureSize(const UINT8 *Table, UINTN Length, UINTN Offset) {
  // Offset is tested first so that Length - Offset cannot wrap around.
  if (Offset > Length || Length - Offset < sizeof(EFI_SMBIOS_TABLE_HEADER)) return 0;
  const UINT8 *At = Table + Offset;
  // The search for the closing pair starts behind the formatted area, so zeros inside that area do
  // not end the structure. With Offset 0, a Length byte of 4 and two NULs behind it, the pair is
  // at 4 and the size is 6.
  UINTN Formatted = At[1];
  if (Formatted < sizeof(EFI_SMBIOS_TABLE_HEADER) || Formatted > Length - Offset) return 0;
  // The string set ends with a NUL pair; a set with no strings is that pair alone.
  for (UINTN i = Offset + Formatted; i + 1 < Length; ++i)
    if (Table[i] == 0 && Table[i + 1] == 0) return i + 2 - Offset;
  return 0;
}

EFI_STATUS EFIAPI TableAdd(const EFI_SMBIOS_PROTOCOL *, EFI_HANDLE, EFI_SMBIOS_HANDLE *, EFI_SMBIOS_TABLE_HEADER *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TableUpdateString(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TableRemove(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI TableGetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                               EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                               EFI_HANDLE *ProducerHandle) {
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  SmbiosTableService *S = ServiceOf(This);
  S->GetNextCount++;
  // Checked at set-up: every structure below Length fits and has a handle of its own.
  UINTN Offset = 0;
  // The reserved handle 0xFFFE asks for the first structure; with any other value the walk must
  // first pass the structure that has it.
  BOOLEAN Found = *SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED;
  while (Offset < S->Length) {
    const UINT8 *At = S->Table + Offset;
    UINTN Size = StructureSize(S->Table, S->Length, Offset);
    // This test comes before the handle comparison below, so the structure named by the caller is
    // passed over and the next match is returned. In the other order a walk would return the same
    // structure again and again.
    if (Found && (Type == nullptr || *Type == At[0])) {
      *SmbiosHandle = ReadHandle(At);
      *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(const_cast<UINT8 *>(At));
      if (ProducerHandle != nullptr) *ProducerHandle = nullptr;
      return EFI_SUCCESS;
    }
    if (!Found && ReadHandle(At) == *SmbiosHandle) Found = TRUE;
    Offset += Size;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  // Record and Type stay untouched here. The handle is back at its start value, so another call
  // with it begins a new walk.
  return EFI_NOT_FOUND;
}

// The sum wraps at 256; an entry point is valid when its bytes, checksum included, add up to 0.
UINT8 ByteSum(const VOID *Data, UINTN Size) {
  const UINT8 *p = static_cast<const UINT8 *>(Data);
  UINT8 Sum = 0;
  for (UINTN i = 0; i < Size; ++i) Sum = (UINT8)(Sum + p[i]);
  return Sum;
}

BOOLEAN SameBytes(const UINT8 *a, const char *b, UINTN n) {
  for (UINTN i = 0; i < n; ++i)
    if (a[i] != (UINT8)b[i]) return FALSE;
  return TRUE;
}

const VOID *FindConfigurationTable(const EFI_SYSTEM_TABLE *St, const EFI_GUID &Guid) {
  if (St == nullptr || St->ConfigurationTable == nullptr) return nullptr;
  for (UINTN i = 0; i < St->NumberOfTableEntries; ++i)
    if (GuidEquals(St->ConfigurationTable[i].VendorGuid, Guid)) return St->ConfigurationTable[i].VendorTable;
  return nullptr;
}

}  // namespace

EFI_STATUS SmbiosTableInit(SmbiosTableService *Service, const VOID *Table, UINTN TableLength, UINT8 MajorVersion,
                           UINT8 MinorVersion) {
  // A null Table with length 0 is accepted and gives an empty service, on which GetNext answers
  // EFI_NOT_FOUND.
  if (Service == nullptr || (Table == nullptr && TableLength != 0)) return EFI_INVALID_PARAMETER;
  *Service = SmbiosTableService{};
  Service->Protocol.Add = TableAdd;
  Service->Protocol.UpdateString = TableUpdateString;
  Service->Protocol.Remove = TableRemove;
  Service->Protocol.GetNext = TableGetNext;
  Service->Protocol.MajorVersion = MajorVersion;
  Service->Protocol.MinorVersion = MinorVersion;
  Service->Table = static_cast<const UINT8 *>(Table);

  UINTN Offset = 0;
  while (Offset < TableLength) {
    UINTN Size = StructureSize(Service->Table, TableLength, Offset);
    // Stopping early is not an error: the structures before this one remain usable and the
    // function still returns EFI_SUCCESS.
    if (Size == 0) break;
    const UINT8 *At = Service->Table + Offset;
    if (At[0] == EFI_SMBIOS_TYPE_END_OF_TABLE) break;
    UINT16 Handle = ReadHandle(At);
    if (Handle >= SMBIOS_HANDLE_PI_RESERVED) break;
    // One bit per handle: handle 19 is bit 3 of byte 2. A bit already set means a repeated handle.
    UINT8 Bit = (UINT8)(1u << (Handle & 7));
    if (Service->SeenHandles[Handle >> 3] & Bit) break;
    Service->SeenHandles[Handle >> 3] |= Bit;
    Offset += Size;
    Service->RecordCount++;
  }
  // Offset is now the start of the first structure not accepted, or the table's end, so GetNext
  // does not reach beyond the checked run.
  Service->Length = Offset;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosTableFromConfigurationTable(SmbiosTableService *Service, const EFI_SYSTEM_TABLE *SystemTable) {
  if (Service == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 *Ep3 = static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, Smbios3TableGuid));
  if (Ep3 != nullptr && SameBytes(Ep3, "_SM3_", 5)) {
    const auto *Ep = reinterpret_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(Ep3);
    // The length is compared before the sum because the sum runs over the length the entry point
    // itself states. If a check fails, control falls through to the 2.1 entry point.
    if (Ep->EntryPointLength >= sizeof(*Ep) && ByteSum(Ep, Ep->EntryPointLength) == 0 && Ep->TableAddress != 0)
      return SmbiosTableInit(Service, reinterpret_cast<const VOID *>((UINTN)Ep->TableAddress), Ep->TableMaximumSize,
                             Ep->MajorVersion, Ep->MinorVersion);
  }
  const UINT8 *Ep2 = static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, SmbiosTableGuid));
  if (Ep2 != nullptr && SameBytes(Ep2, "_SM_", 4)) {
    const auto *Ep = reinterpret_cast<const SMBIOS_TABLE_ENTRY_POINT *>(Ep2);
    // This format has two checksums: one over the whole entry point and one over the 15 bytes that
    // start at the intermediate anchor.
    if (Ep->EntryPointLength >= sizeof(*Ep) && ByteSum(Ep, Ep->EntryPointLength) == 0 &&
        SameBytes(Ep->IntermediateAnchorString, "_DMI_", 5) && ByteSum(Ep->IntermediateAnchorString, 15) == 0 &&
        Ep->TableAddress != 0)
      return SmbiosTableInit(Service, reinterpret_cast<const VOID *>((UINTN)Ep->TableAddress), Ep->TableLength,
                             Ep->MajorVersion, Ep->MinorVersion);
  }
  return EFI_NOT_FOUND;
}

}  // namespace platform
