// The text form of device paths. Every hexadecimal digit comes from the print engine, so
// texts are upper-case throughout; other drivers compare these texts as they stand.
#include "common/device_path.h"
#include "common/pool.h"
#include "common/print.h"
#include "uefi/format/device_path_nodes.h"

namespace {

// Both the output and the format string are UCS-2. The options go to both FormatCore calls in
// AppendFormatted, so the measured length and the written length are computed the same way.
const UINT32 TextOptions = FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2;

// Failed stays set once it is set: AppendFormatted then returns at once, so a printer may go on
// appending after a failure without checking. PathToText tests the flag after each node. Clearing
// Text here means the partial text has been freed and nobody else may free it.
void FailBuffer(PathTextBuffer *Buffer) {
  if (Buffer->Text) PoolFree(Buffer->Text);
  Buffer->Text = nullptr;
  Buffer->Used = 0;
  Buffer->Capacity = 0;
  Buffer->Failed = TRUE;
}

// One node, read by offset and byte by byte (nodes are not aligned). Printers check the
// node's length against the fixed part of its kind first; reads past Length give 0 all
// the same, so a printer that got it wrong still reads nothing outside the node.
struct NodeView {
  // Borrowed from the caller's path and not owned, so a view must not outlive the path.
  const UINT8 *Bytes;
  // Length of the whole node in bytes, with the four-byte header counted in. Offsets passed to the
  // readers also start at the header.
  UINTN Length;

  // Assembles a little-endian number of up to eight bytes. The bytes D0 41 03 0A with Size 4 give
  // 0x0A0341D0.
  UINT64 Read(UINTN Offset, UINTN Size) const {
    // Offset is tested first so that Length - Offset cannot wrap. A field that is only partly
    // inside the node reads as 0 as a whole, not as its leading bytes.
    if (Offset > Length || Size > Length - Offset) return 0;
    UINT64 Value = 0;
    // Runs from the last byte down to the first, because the byte at the highest offset is the
    // most significant one.
    for (UINTN i = Size; i-- > 0;) Value = (Value << 8) | Bytes[Offset + i];
    return Value;
  }
  // The readers widen to UINTN, the type in which this code hands its numbers to the variadic
  // append function.
  UINTN U8(UINTN Offset) const { return (UINTN)Read(Offset, 1); }
  UINTN U16(UINTN Offset) const { return (UINTN)Read(Offset, 2); }
  UINTN U32(UINTN Offset) const { return (UINTN)Read(Offset, 4); }
  UINTN U64(UINTN Offset) const { return (UINTN)Read(Offset, 8); }
  // An aligned copy for %g, which reads the GUID by its fields.
  EFI_GUID Guid(UINTN Offset) const {
    EFI_GUID G;
    // The first three fields are little-endian numbers, while the last eight bytes keep their
    // stored order. Filling the fields one by one works at any alignment.
    G.Data1 = (UINT32)Read(Offset, 4);
    G.Data2 = (UINT16)Read(Offset + 4, 2);
    G.Data3 = (UINT16)Read(Offset + 6, 2);
    for (UINTN i = 0; i < 8; ++i) G.Data4[i] = (UINT8)Read(Offset + 8 + i, 1);
    return G;
  }
  // Bytes from Offset to the end of the node.
  UINTN Tail(UINTN Offset) const { return Offset < Length ? Length - Offset : 0; }
};

// A NUL-terminated pool copy of Count bytes of the node from Offset, followed by Pad
// extra NULs. Texts inside nodes need not be terminated.
CHAR8 *AsciiCopy(PathTextBuffer *Out, const NodeView &Node, UINTN Offset, UINTN Count, UINTN Pad) {
  // The terminator and the padding come from the zeroed allocation, so the loop below copies just
  // the Count bytes. The caller owns the copy and releases it with PoolFree.
  CHAR8 *Copy = (CHAR8 *)PoolAllocZero(Count + 1 + Pad);
  if (!Copy) {
    FailBuffer(Out);
    return nullptr;
  }
  for (UINTN i = 0; i < Count; ++i) Copy[i] = (CHAR8)Node.U8(Offset + i);
  return Copy;
}

// Offset is in bytes but Chars is in characters. Copying provides the alignment and the terminator
// that %s needs and that the node may lack. A null return means the buffer is already marked as
// failed, so the caller can simply return; otherwise the caller frees the copy.
CHAR16 *Ucs2Copy(PathTextBuffer *Out, const NodeView &Node, UINTN Offset, UINTN Chars) {
  CHAR16 *Copy = (CHAR16 *)PoolAllocZero((Chars + 1) * sizeof(CHAR16));
  if (!Copy) {
    FailBuffer(Out);
    return nullptr;
  }
  for (UINTN i = 0; i < Chars; ++i) Copy[i] = (CHAR16)Node.U16(Offset + 2 * i);
  return Copy;
}

// Bytes as "%02x" each, in stored order. Formatted in chunks so that a long node costs a
// few appends rather than one per byte.
void AppendHexBytes(PathTextBuffer *Out, const NodeView &Node, UINTN Offset, UINTN Count) {
  const UINTN ChunkBytes = 32;
  // Two digits per byte and one final NUL, 65 characters in all.
  CHAR16 Chunk[2 * ChunkBytes + 1];
  // A count of 40 takes two rounds, 32 bytes and then 8. A count of 0 appends nothing at all.
  for (UINTN Done = 0; Done < Count;) {
    UINTN Take = Count - Done < ChunkBytes ? Count - Done : ChunkBytes;
    // The size allows for two digits and a NUL. Each pair starts on the NUL of the pair before it,
    // which joins them into one string; the last pair's NUL still fits, at index 64 for a full
    // chunk.
    for (UINTN i = 0; i < Take; ++i) FormatUcs2(Chunk + 2 * i, 3 * sizeof(CHAR16), u"%02x", Node.U8(Offset + Done + i));
    Chunk[2 * Take] = 0;
    AppendFormatted(Out, u"%s", Chunk);
    Done += Take;
  }
}

// The bytes print in stored order, which is network order: C0 A8 00 01 gives 192.168.0.1.
void AppendIPv4(PathTextBuffer *Out, const NodeView &Node, UINTN Offset) {
  AppendFormatted(Out, u"%d.%d.%d.%d", Node.U8(Offset), Node.U8(Offset + 1), Node.U8(Offset + 2), Node.U8(Offset + 3));
}

// Writes all eight groups with four digits each and does not shorten runs of zeros, so the
// loopback address ends in ":0000:0001" after six more groups of 0000. The fixed form keeps the
// text comparable as a plain string.
void AppendIPv6(PathTextBuffer *Out, const NodeView &Node, UINTN Offset) {
  const UINTN O = Offset;
  AppendFormatted(Out, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", Node.U8(O),
                  Node.U8(O + 1), Node.U8(O + 2), Node.U8(O + 3), Node.U8(O + 4), Node.U8(O + 5), Node.U8(O + 6),
                  Node.U8(O + 7), Node.U8(O + 8), Node.U8(O + 9), Node.U8(O + 10), Node.U8(O + 11), Node.U8(O + 12),
                  Node.U8(O + 13), Node.U8(O + 14), Node.U8(O + 15));
}

// These are the IP protocol numbers for TCP and UDP. Null tells AppendProtocol to print the number
// in hexadecimal instead.
const CHAR16 *ProtocolName(UINTN Protocol) {
  if (Protocol == 6) return u"TCP";
  if (Protocol == 17) return u"UDP";
  return nullptr;
}

void AppendProtocol(PathTextBuffer *Out, UINTN Protocol) {
  const CHAR16 *Name = ProtocolName(Protocol);
  if (Name)
    AppendFormatted(Out, u"%s", Name);
  else
    AppendFormatted(Out, u"0x%x", Protocol);
}

// SAS device topology. The SAS shortcut puts a comma after every piece, SAS Ex after none
// but the inner ones.
void AppendTopology(PathTextBuffer *Out, UINTN Topology, BOOLEAN TrailingComma) {
  // The low four bits choose the form of the text, and bit 7 forces the raw form further down. The
  // three forms with fixed trailing zeros and the decoded form all yield four comma-separated
  // pieces, so the fields that follow keep their position.
  UINTN Kind = Topology & 0x0F;
  if (Kind == 0 && (Topology & 0x80) == 0) {
    AppendFormatted(Out, TrailingComma ? u"NoTopology,0,0,0," : u"NoTopology,0,0,0");
    return;
  }
  // Values that the decoded form cannot express print as the raw number, with zeros filling the
  // three remaining places.
  if (Kind > 2 || (Topology & 0x80) != 0) {
    AppendFormatted(Out, TrailingComma ? u"0x%x,0,0,0," : u"0x%x,0,0,0", Topology);
    return;
  }
  // Topology 0x0352 has Kind 2 with bits 4 and 6 set, so this prints "SATA,Internal,Expanded,".
  // The last piece is then (0x03 + 1), giving "0x4".
  AppendFormatted(Out, u"%s,%s,%s,", (Topology & 0x10) ? u"SATA" : u"SAS",
                  (Topology & 0x20) ? u"External" : u"Internal", (Topology & 0x40) ? u"Expanded" : u"Direct");
  // Kind 1 does not use the high byte and prints a plain 0. Kind 2 stores a count less one there,
  // hence the added 1.
  if (Kind == 1)
    AppendFormatted(Out, TrailingComma ? u"0," : u"0");
  else
    AppendFormatted(Out, TrailingComma ? u"0x%x," : u"0x%x", ((Topology >> 8) & 0xFF) + 1);
}

// One instance is built by PathToText and handed to the printer of each node, so all of them
// append to the same buffer.
struct PrintContext {
  PathTextBuffer *Out;
  // Asks for the shorter text. Printers that honour it leave out fields, so such a text does not
  // always carry the node's full content.
  BOOLEAN DisplayOnly;
  // Consulted by PrintVendorMsg alone. When it is false, vendor messaging nodes print as a GUID
  // with raw data even if the GUID is a known one.
  BOOLEAN AllowShortcuts;
};

// Printers return nothing: failure is recorded in the buffer behind C. Those reached through the
// table may rely on the node having at least the MinLength of its row.
typedef void (*NodePrinter)(const PrintContext &C, const NodeView &Node);

// The fallback for nodes without a table row and for nodes shorter than their row demands. It
// needs just the header. A six-byte node 01 09 06 00 AA BB prints as "HardwarePath(9,AABB)", and a
// type outside the named range, such as 6, starts with "Path(6,".
void PrintGeneric(const PrintContext &C, const NodeView &Node) {
  static const CHAR16 *const TypeNames[] = {u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath", u"BbsPath"};
  UINTN Type = Node.U8(0), SubType = Node.U8(1);
  // The named types are consecutive and start at 1, so Type - 1 indexes TypeNames. A new name has
  // to be added in type order.
  if (Type >= HARDWARE_DEVICE_PATH && Type <= BBS_DEVICE_PATH)
    AppendFormatted(C.Out, u"%s(%d", TypeNames[Type - 1], SubType);
  else
    AppendFormatted(C.Out, u"Path(%d,%d", Type, SubType);
  // The comma belongs to the payload, so a node that is just a header closes without one.
  if (Node.Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    AppendFormatted(C.Out, u",");
    AppendHexBytes(C.Out, Node, sizeof(EFI_DEVICE_PATH_PROTOCOL), Node.Tail(sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  }
  AppendFormatted(C.Out, u")");
}

// Shared by the hardware, messaging and media vendor nodes, which differ in the word after "Ven".
// Whatever follows the GUID is printed as raw hexadecimal in stored order.
void PrintVendor(const PrintContext &C, const NodeView &Node, const CHAR16 *Kind) {
  // A named local is needed because %g is given the address of the GUID, which must stay valid
  // during the append.
  EFI_GUID Vendor = Node.Guid(offsetof(VENDOR_DEVICE_PATH, Guid));
  AppendFormatted(C.Out, u"Ven%s(%g", Kind, &Vendor);
  if (Node.Length > sizeof(VENDOR_DEVICE_PATH)) {
    AppendFormatted(C.Out, u",");
    AppendHexBytes(C.Out, Node, sizeof(VENDOR_DEVICE_PATH), Node.Tail(sizeof(VENDOR_DEVICE_PATH)));
  }
  AppendFormatted(C.Out, u")");
}

// ---- Hardware ----

void PrintPci(const PrintContext &C, const NodeView &N) {
  // The device number comes before the function number, so device 31, function 2 reads
  // "Pci(0x1F,0x2)".
  AppendFormatted(C.Out, u"Pci(0x%x,0x%x)", N.U8(offsetof(PCI_DEVICE_PATH, Device)),
                  N.U8(offsetof(PCI_DEVICE_PATH, Function)));
}

void PrintPcCard(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"PcCard(0x%x)", N.U8(offsetof(PCCARD_DEVICE_PATH, FunctionNumber)));
}

void PrintMemoryMapped(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"MemoryMapped(0x%x,0x%lx,0x%lx)", N.U32(offsetof(MEMMAP_DEVICE_PATH, MemoryType)),
                  N.U64(offsetof(MEMMAP_DEVICE_PATH, StartingAddress)),
                  N.U64(offsetof(MEMMAP_DEVICE_PATH, EndingAddress)));
}

void PrintVendorHw(const PrintContext &C, const NodeView &N) { PrintVendor(C, N, u"Hw"); }

void PrintController(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Ctrl(0x%x)", N.U32(offsetof(CONTROLLER_DEVICE_PATH, ControllerNumber)));
}

void PrintBmc(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"BMC(0x%x,0x%lx)", N.U8(offsetof(BMC_DEVICE_PATH, InterfaceType)),
                  N.U64(offsetof(BMC_DEVICE_PATH, BaseAddress)));
}

// ---- ACPI ----

void PrintAcpi(const PrintContext &C, const NodeView &N) {
  UINTN Hid = N.U32(offsetof(ACPI_HID_DEVICE_PATH, HID));
  UINTN Uid = N.U32(offsetof(ACPI_HID_DEVICE_PATH, UID));
  // The low half of the id holds the compressed vendor and the high half the product number. The
  // short names below apply to the PNP vendor only; other ids print whole, padded to eight digits.
  if ((Hid & 0xFFFF) != ACPI_PNP_EISA_ID) {
    AppendFormatted(C.Out, u"Acpi(0x%08x,0x%x)", Hid, Uid);
    return;
  }
  // Id 0x0A0341D0 with Uid 0 gives product 0x0A03 and the text "PciRoot(0x0)". A product without a
  // name of its own, such as 0x0C02, becomes "Acpi(PNP0C02,0x0)".
  switch (Hid >> 16) {
    case 0x0A03: AppendFormatted(C.Out, u"PciRoot(0x%x)", Uid); break;
    case 0x0A08: AppendFormatted(C.Out, u"PcieRoot(0x%x)", Uid); break;
    case 0x0604: AppendFormatted(C.Out, u"Floppy(0x%x)", Uid); break;
    case 0x0301: AppendFormatted(C.Out, u"Keyboard(0x%x)", Uid); break;
    case 0x0501: AppendFormatted(C.Out, u"Serial(0x%x)", Uid); break;
    case 0x0401: AppendFormatted(C.Out, u"ParallelPort(0x%x)", Uid); break;
    default: AppendFormatted(C.Out, u"Acpi(PNP%04x,0x%x)", Hid >> 16, Uid); break;
  }
}

// Three letters from the compressed EISA vendor id and the product number.
void EisaIdText(CHAR16 (&Text)[8], UINTN Id) {
  // Each letter is five bits, with 1 standing for A, so setting 0x40 turns it into ASCII. In
  // 0x0A0341D0 the low half 0x41D0 splits into 0x10, 0x0E and 0x10, which gives "PNP", and the
  // high half adds "0A03". Three letters, four digits and the NUL fill the array exactly. Taking
  // the array by reference makes sizeof give its full size in bytes.
  FormatUcs2(Text, sizeof(Text), u"%c%c%c%04X", ((Id >> 10) & 0x1F) | 0x40, ((Id >> 5) & 0x1F) | 0x40,
             (Id & 0x1F) | 0x40, Id >> 16);
}

// S must point into terminated text, and the byte after that terminator must be readable too.
// PrintAcpiExpanded ensures this by padding its copy.
const CHAR8 *NextString(const CHAR8 *S) {
  while (*S) ++S;
  return S + 1;
}

// Ids can appear both as numbers and as strings in this node. The display form first tries the
// root bridge names, then both forms try the compact AcpiExp text, and the AcpiEx text covers the
// rest.
void PrintAcpiExpanded(const PrintContext &C, const NodeView &N) {
  UINTN Hid = N.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, HID));
  UINTN Uid = N.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, UID));
  UINTN Cid = N.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID));
  UINTN HidNumber = Hid >> 16, CidNumber = Cid >> 16;

  // Three NULs after the copy: strings missing from a short node read as empty.
  const UINTN Fixed = sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
  // With an empty tail the three strings start at bytes 0, 1 and 2 of the copy, all of them NUL.
  // With an unterminated tail "ABC" the first string ends at byte 3 and the other two are the
  // empty strings at bytes 4 and 5.
  CHAR8 *Strings = AsciiCopy(C.Out, N, Fixed, N.Tail(Fixed), 3);
  if (!Strings) return;
  const CHAR8 *HidStr = Strings;
  // The strings are stored in the order HID, UID, CID, which differs from the order in which the
  // AcpiEx text prints them.
  const CHAR8 *UidStr = NextString(HidStr);
  const CHAR8 *CidStr = NextString(UidStr);

  if (C.DisplayOnly) {
    // Either the id or the compatible id may mark a PCI root. The test on HidNumber keeps a PCI
    // Express root that is also compatible with plain PCI out of this branch, so that it reaches
    // PcieRoot below. The vendor half of the ids is not looked at here.
    if (HidNumber == 0x0A03 || (CidNumber == 0x0A03 && HidNumber != 0x0A08)) {
      // A numeric Uid of 0 is taken to mean that the unique id is in the string; any other number
      // wins over the string.
      if (Uid == 0)
        AppendFormatted(C.Out, u"PciRoot(%a)", UidStr);
      else
        AppendFormatted(C.Out, u"PciRoot(0x%x)", Uid);
      PoolFree(Strings);
      return;
    }
    if (HidNumber == 0x0A08 || CidNumber == 0x0A08) {
      if (Uid == 0)
        AppendFormatted(C.Out, u"PcieRoot(%a)", UidStr);
      else
        AppendFormatted(C.Out, u"PcieRoot(0x%x)", Uid);
      PoolFree(Strings);
      return;
    }
  }

  CHAR16 HidText[8], CidText[8];
  // An id of 0 comes out as "@@@0000", which is why several branches below test the number before
  // using its text.
  EisaIdText(HidText, Hid);
  EisaIdText(CidText, Cid);

  // The compact form fits nodes whose only string is the unique id. It prints that string and not
  // the numeric Uid. It applies in both display modes, unless a root name has already been
  // printed.
  if (HidStr[0] == 0 && CidStr[0] == 0 && UidStr[0] != 0) {
    if (Cid == 0)
      AppendFormatted(C.Out, u"AcpiExp(%s,0,%a)", HidText, UidStr);
    else
      AppendFormatted(C.Out, u"AcpiExp(%s,%s,%a)", HidText, CidText, UidStr);
  } else if (C.DisplayOnly) {
    // For each of the three ids the number is preferred and the string fills in when the number is
    // 0.
    if (Hid == 0)
      AppendFormatted(C.Out, u"AcpiEx(%a,", HidStr);
    else
      AppendFormatted(C.Out, u"AcpiEx(%s,", HidText);
    if (Cid == 0)
      AppendFormatted(C.Out, u"%a,", CidStr);
    else
      AppendFormatted(C.Out, u"%s,", CidText);
    if (Uid == 0)
      AppendFormatted(C.Out, u"%a)", UidStr);
    else
      AppendFormatted(C.Out, u"0x%x)", Uid);
  } else {
    // The full form prints all three numbers and all three strings with no substitution, so that
    // nothing of the node's fields is hidden.
    AppendFormatted(C.Out, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", HidText, CidText, Uid, HidStr, CidStr, UidStr);
  }
  // HidStr, UidStr and CidStr point into this block, so it can go only after the last append. The
  // early returns above free it themselves.
  PoolFree(Strings);
}

void PrintAcpiAdr(const PrintContext &C, const NodeView &N) {
  const UINTN First = offsetof(ACPI_ADR_DEVICE_PATH, ADR);
  AppendFormatted(C.Out, u"AcpiAdr(0x%x", N.U32(First));
  // The first address is inside the fixed part and has been printed already. A 16-byte node has 8
  // bytes after it, so two more values follow. Up to three leftover bytes are ignored by the
  // division.
  UINTN Further = N.Tail(sizeof(ACPI_ADR_DEVICE_PATH)) / 4;
  for (UINTN i = 0; i < Further; ++i) AppendFormatted(C.Out, u",0x%x", N.U32(sizeof(ACPI_ADR_DEVICE_PATH) + 4 * i));
  AppendFormatted(C.Out, u")");
}

// ---- Messaging ----

void PrintAtapi(const PrintContext &C, const NodeView &N) {
  UINTN Lun = N.U16(offsetof(ATAPI_DEVICE_PATH, Lun));
  if (C.DisplayOnly) {
    AppendFormatted(C.Out, u"Ata(0x%x)", Lun);
    return;
  }
  // A value of 1 selects Secondary or Slave, and any other value reads as Primary or Master.
  AppendFormatted(C.Out, u"Ata(%s,%s,0x%x)",
                  N.U8(offsetof(ATAPI_DEVICE_PATH, PrimarySecondary)) == 1 ? u"Secondary" : u"Primary",
                  N.U8(offsetof(ATAPI_DEVICE_PATH, SlaveMaster)) == 1 ? u"Slave" : u"Master", Lun);
}

void PrintScsi(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Scsi(0x%x,0x%x)", N.U16(offsetof(SCSI_DEVICE_PATH, Pun)),
                  N.U16(offsetof(SCSI_DEVICE_PATH, Lun)));
}

void PrintFibre(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Fibre(0x%lx,0x%lx)", N.U64(offsetof(FIBRECHANNEL_DEVICE_PATH, WWN)),
                  N.U64(offsetof(FIBRECHANNEL_DEVICE_PATH, Lun)));
}

// Unlike PrintFibre, this prints the identifiers as byte strings and not as numbers. For stored
// bytes 00 01 02 03 04 05 06 07 this form gives 0x0001020304050607, with its leading zeros, where
// PrintFibre gives 0x706050403020100.
void PrintFibreEx(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"FibreEx(0x");
  AppendHexBytes(C.Out, N, offsetof(FIBRECHANNELEX_DEVICE_PATH, WWN), 8);
  AppendFormatted(C.Out, u",0x");
  AppendHexBytes(C.Out, N, offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun), 8);
  AppendFormatted(C.Out, u")");
}

void PrintSasEx(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"SasEx(0x");
  AppendHexBytes(C.Out, N, offsetof(SASEX_DEVICE_PATH, SasAddress), 8);
  AppendFormatted(C.Out, u",0x");
  AppendHexBytes(C.Out, N, offsetof(SASEX_DEVICE_PATH, Lun), 8);
  AppendFormatted(C.Out, u",0x%x,", N.U16(offsetof(SASEX_DEVICE_PATH, RelativeTargetPort)));
  // No trailing comma is wanted, because the closing parenthesis comes straight after the
  // topology.
  AppendTopology(C.Out, N.U16(offsetof(SASEX_DEVICE_PATH, DeviceTopology)), FALSE);
  AppendFormatted(C.Out, u")");
}

void PrintNvme(const PrintContext &C, const NodeView &N) {
  const UINTN E = offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  // The eight bytes are printed from the last to the first: stored 01 to 08 reads
  // "08-07-06-05-04-03-02-01".
  AppendFormatted(C.Out, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)",
                  N.U32(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId)), N.U8(E + 7), N.U8(E + 6), N.U8(E + 5),
                  N.U8(E + 4), N.U8(E + 3), N.U8(E + 2), N.U8(E + 1), N.U8(E));
}

void PrintUfs(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"UFS(0x%x,0x%x)", N.U8(offsetof(UFS_DEVICE_PATH, Pun)), N.U8(offsetof(UFS_DEVICE_PATH, Lun)));
}

void PrintSd(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"SD(0x%x)", N.U8(offsetof(SD_DEVICE_PATH, SlotNumber)));
}

void PrintEmmc(const PrintContext &C, const NodeView &N) {
  // eMMC nodes share the SD node's layout, and the table uses the SD size for both.
  AppendFormatted(C.Out, u"eMMC(0x%x)", N.U8(offsetof(SD_DEVICE_PATH, SlotNumber)));
}

void Print1394(const PrintContext &C, const NodeView &N) {
  // The number is padded to 16 digits and carries no 0x prefix.
  AppendFormatted(C.Out, u"I1394(%016lx)", N.U64(offsetof(F1394_DEVICE_PATH, Guid)));
}

void PrintUsb(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"USB(0x%x,0x%x)", N.U8(offsetof(USB_DEVICE_PATH, ParentPortNumber)),
                  N.U8(offsetof(USB_DEVICE_PATH, InterfaceNumber)));
}

void PrintUsbWwid(const PrintContext &C, const NodeView &N) {
  // The serial number takes up the rest of the node. With nothing there the copy is an empty
  // string and the text ends in an empty pair of quotes; an odd last byte is dropped.
  CHAR16 *Serial = Ucs2Copy(C.Out, N, sizeof(USB_WWID_DEVICE_PATH), N.Tail(sizeof(USB_WWID_DEVICE_PATH)) / 2);
  if (!Serial) return;
  AppendFormatted(C.Out, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", N.U16(offsetof(USB_WWID_DEVICE_PATH, VendorId)),
                  N.U16(offsetof(USB_WWID_DEVICE_PATH, ProductId)),
                  N.U16(offsetof(USB_WWID_DEVICE_PATH, InterfaceNumber)), Serial);
  PoolFree(Serial);
}

void PrintLogicalUnit(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Unit(0x%x)", N.U8(offsetof(DEVICE_LOGICAL_UNIT_DEVICE_PATH, Lun)));
}

void PrintUsbClass(const PrintContext &C, const NodeView &N) {
  UINTN Vendor = N.U16(offsetof(USB_CLASS_DEVICE_PATH, VendorId));
  UINTN Product = N.U16(offsetof(USB_CLASS_DEVICE_PATH, ProductId));
  UINTN Class = N.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceClass));
  UINTN SubClass = N.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceSubClass));
  UINTN Protocol = N.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol));

  // A class with a name leaves its number out of the text, since the name already says it. Class
  // 8, subclass 6, protocol 0x50 ends as "UsbMassStorage(...,0x6,0x50)" after the vendor and
  // product.
  const CHAR16 *Name = nullptr;
  switch (Class) {
    case 1: Name = u"UsbAudio"; break;
    case 2: Name = u"UsbCDCControl"; break;
    case 3: Name = u"UsbHID"; break;
    case 6: Name = u"UsbImage"; break;
    case 7: Name = u"UsbPrinter"; break;
    case 8: Name = u"UsbMassStorage"; break;
    case 9: Name = u"UsbHub"; break;
    case 10: Name = u"UsbCDCData"; break;
    case 11: Name = u"UsbSmartCard"; break;
    case 14: Name = u"UsbVideo"; break;
    case 220: Name = u"UsbDiagnostic"; break;
    case 224: Name = u"UsbWireless"; break;
    default: break;
  }
  if (Name) {
    AppendFormatted(C.Out, u"%s(0x%x,0x%x,0x%x,0x%x)", Name, Vendor, Product, SubClass, Protocol);
    return;
  }
  // For this class the subclass decides the name, so both numbers are left out. An unlisted
  // subclass falls through to the general form, which prints all five values.
  if (Class == 254) {
    const CHAR16 *Format = nullptr;
    // All three formats take the same arguments in the same order, because one append below serves
    // them all.
    if (SubClass == 1) Format = u"UsbDeviceFirmwareUpdate(0x%x,0x%x,0x%x)";
    if (SubClass == 2) Format = u"UsbIrdaBridge(0x%x,0x%x,0x%x)";
    if (SubClass == 3) Format = u"UsbTestAndMeasurement(0x%x,0x%x,0x%x)";
    if (Format) {
      AppendFormatted(C.Out, Format, Vendor, Product, Protocol);
      return;
    }
  }
  AppendFormatted(C.Out, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Vendor, Product, Class, SubClass, Protocol);
}

void PrintSata(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Sata(0x%x,0x%x,0x%x)", N.U16(offsetof(SATA_DEVICE_PATH, HBAPortNumber)),
                  N.U16(offsetof(SATA_DEVICE_PATH, PortMultiplierPortNumber)), N.U16(offsetof(SATA_DEVICE_PATH, Lun)));
}

void PrintI2o(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"I2O(0x%x)", N.U32(offsetof(I2O_DEVICE_PATH, Tid)));
}

void PrintMac(const PrintContext &C, const NodeView &N) {
  UINTN IfType = N.U8(offsetof(MAC_ADDR_DEVICE_PATH, IfType));
  AppendFormatted(C.Out, u"MAC(");
  // Interface types 0 and 1 use a six-byte address. For other types 32 bytes are printed, padding
  // included, as the node does not say how many count.
  AppendHexBytes(C.Out, N, offsetof(MAC_ADDR_DEVICE_PATH, MacAddress), (IfType == 0 || IfType == 1) ? 6 : 32);
  AppendFormatted(C.Out, u",0x%x)", IfType);
}

void PrintIPv4(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"IPv4(");
  AppendIPv4(C.Out, N, offsetof(IPv4_DEVICE_PATH, RemoteIpAddress));
  // The display form stops after the remote address.
  if (C.DisplayOnly) {
    AppendFormatted(C.Out, u")");
    return;
  }
  AppendFormatted(C.Out, u",");
  AppendProtocol(C.Out, N.U16(offsetof(IPv4_DEVICE_PATH, Protocol)));
  AppendFormatted(C.Out, u",%s,", N.U8(offsetof(IPv4_DEVICE_PATH, StaticIpAddress)) ? u"Static" : u"DHCP");
  AppendIPv4(C.Out, N, offsetof(IPv4_DEVICE_PATH, LocalIpAddress));
  // The table accepts nodes down to the base size, which lack the last fields. Gateway and mask
  // are printed just when the node has exactly the full size, so a shorter one does not show
  // made-up zero addresses.
  if (N.Length == sizeof(IPv4_DEVICE_PATH)) {
    AppendFormatted(C.Out, u",");
    AppendIPv4(C.Out, N, offsetof(IPv4_DEVICE_PATH, GatewayIpAddress));
    AppendFormatted(C.Out, u",");
    AppendIPv4(C.Out, N, offsetof(IPv4_DEVICE_PATH, SubnetMask));
  }
  AppendFormatted(C.Out, u")");
}

void PrintIPv6(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"IPv6(");
  AppendIPv6(C.Out, N, offsetof(IPv6_DEVICE_PATH, RemoteIpAddress));
  if (C.DisplayOnly) {
    AppendFormatted(C.Out, u")");
    return;
  }
  AppendFormatted(C.Out, u",");
  AppendProtocol(C.Out, N.U16(offsetof(IPv6_DEVICE_PATH, Protocol)));
  // Values of 2 and above all read as stateful.
  switch (N.U8(offsetof(IPv6_DEVICE_PATH, IpAddressOrigin))) {
    case 0: AppendFormatted(C.Out, u",Static,"); break;
    case 1: AppendFormatted(C.Out, u",StatelessAutoConfigure,"); break;
    default: AppendFormatted(C.Out, u",StatefulAutoConfigure,"); break;
  }
  AppendIPv6(C.Out, N, offsetof(IPv6_DEVICE_PATH, LocalIpAddress));
  // As with IPv4, the prefix length and gateway appear just for a node of exactly the full size.
  if (N.Length == sizeof(IPv6_DEVICE_PATH)) {
    AppendFormatted(C.Out, u",0x%x,", N.U8(offsetof(IPv6_DEVICE_PATH, PrefixLength)));
    AppendIPv6(C.Out, N, offsetof(IPv6_DEVICE_PATH, GatewayIpAddress));
  }
  AppendFormatted(C.Out, u")");
}

void PrintInfiniband(const PrintContext &C, const NodeView &N) {
  // The 16-byte port identifier is treated as a GUID for printing, so it appears in GUID grouping
  // and field order.
  EFI_GUID PortGid = N.Guid(offsetof(INFINIBAND_DEVICE_PATH, PortGid));
  AppendFormatted(
      C.Out, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", N.U32(offsetof(INFINIBAND_DEVICE_PATH, ResourceFlags)), &PortGid,
      N.U64(offsetof(INFINIBAND_DEVICE_PATH, ServiceId)), N.U64(offsetof(INFINIBAND_DEVICE_PATH, TargetPortId)),
      N.U64(offsetof(INFINIBAND_DEVICE_PATH, DeviceId)));
}

void PrintUart(const PrintContext &C, const NodeView &N) {
  UINTN Baud = N.U64(offsetof(UART_DEVICE_PATH, BaudRate));
  UINTN DataBits = N.U8(offsetof(UART_DEVICE_PATH, DataBits));
  UINTN Parity = N.U8(offsetof(UART_DEVICE_PATH, Parity));
  UINTN StopBits = N.U8(offsetof(UART_DEVICE_PATH, StopBits));
  // Zero stands for the default in both the baud rate and the data bits. A node with 115200 baud,
  // 8 data bits, parity 2 and stop bits 1 reads "Uart(115200,8,E,1)".
  if (Baud == 0)
    AppendFormatted(C.Out, u"Uart(DEFAULT,");
  else
    AppendFormatted(C.Out, u"Uart(%ld,", Baud);
  if (DataBits == 0)
    AppendFormatted(C.Out, u"DEFAULT,");
  else
    AppendFormatted(C.Out, u"%d,", DataBits);
  // Indexed by the parity value from 0 to 5, so the order of the letters matters. Larger values
  // print as x.
  static const CHAR16 ParityLetters[] = u"DNEOMS";
  AppendFormatted(C.Out, u"%c,", (UINTN)(Parity <= 5 ? ParityLetters[Parity] : u'x'));
  // Each text brings its own closing parenthesis, so nothing is appended after it. Index 2 is one
  // and a half stop bits.
  static const CHAR16 *const StopTexts[] = {u"D)", u"1)", u"1.5)", u"2)"};
  AppendFormatted(C.Out, StopBits <= 3 ? StopTexts[StopBits] : u"x)");
}

void PrintVendorMsg(const PrintContext &C, const NodeView &N) {
  // Without shortcuts, every vendor messaging node takes the same GUID and data form, whatever its
  // GUID.
  if (!C.AllowShortcuts) {
    PrintVendor(C, N, u"Msg");
    return;
  }
  EFI_GUID Vendor = N.Guid(offsetof(VENDOR_DEVICE_PATH, Guid));
  // The terminal and debug port names depend on the GUID alone, and any data after the GUID is not
  // shown. The flow-control and SAS names further down also require the node to be long enough for
  // their fields, since the table checked just the size of a plain vendor node.
  if (GuidEquals(Vendor, EfiPcAnsiGuid)) {
    AppendFormatted(C.Out, u"VenPcAnsi()");
  } else if (GuidEquals(Vendor, EfiVt100Guid)) {
    AppendFormatted(C.Out, u"VenVt100()");
  } else if (GuidEquals(Vendor, EfiVt100PlusGuid)) {
    AppendFormatted(C.Out, u"VenVt100Plus()");
  } else if (GuidEquals(Vendor, EfiVtUtf8Guid)) {
    AppendFormatted(C.Out, u"VenUtf8()");
  } else if (GuidEquals(Vendor, EfiDebugPortProtocolGuid)) {
    AppendFormatted(C.Out, u"DebugPort()");
  } else if (GuidEquals(Vendor, EfiUartDevicePathGuid) && N.Length >= sizeof(UART_FLOW_CONTROL_DEVICE_PATH)) {
    // Only the two lowest bits of the map are considered.
    switch (N.U32(offsetof(UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap)) & 3) {
      case 0: AppendFormatted(C.Out, u"UartFlowCtrl(%s)", u"None"); break;
      case 1: AppendFormatted(C.Out, u"UartFlowCtrl(%s)", u"Hardware"); break;
      case 2: AppendFormatted(C.Out, u"UartFlowCtrl(%s)", u"XonXoff"); break;
      default: break;  // both bits: no text of its own
    }
  } else if (GuidEquals(Vendor, EfiSasDevicePathGuid) && N.Length >= sizeof(SAS_DEVICE_PATH)) {
    AppendFormatted(C.Out, u"SAS(0x%lx,0x%lx,0x%x,", N.U64(offsetof(SAS_DEVICE_PATH, SasAddress)),
                    N.U64(offsetof(SAS_DEVICE_PATH, Lun)), N.U16(offsetof(SAS_DEVICE_PATH, RelativeTargetPort)));
    // The trailing comma is requested because one more field follows. Here the SAS address and LUN
    // were printed as numbers, while PrintSasEx prints them as bytes in stored order.
    AppendTopology(C.Out, N.U16(offsetof(SAS_DEVICE_PATH, DeviceTopology)), TRUE);
    AppendFormatted(C.Out, u"0x%x)", N.U32(offsetof(SAS_DEVICE_PATH, Reserved)));
  } else {
    // Unknown GUIDs, and flow-control or SAS nodes too short for their fields.
    PrintVendor(C, N, u"Msg");
  }
}

void PrintIscsi(const PrintContext &C, const NodeView &N) {
  // The target name follows the fixed part of the node but comes first in the text.
  CHAR8 *Target = AsciiCopy(C.Out, N, sizeof(ISCSI_DEVICE_PATH), N.Tail(sizeof(ISCSI_DEVICE_PATH)), 0);
  if (!Target) return;
  UINTN Options = N.U16(offsetof(ISCSI_DEVICE_PATH, LoginOption));
  AppendFormatted(C.Out, u"iSCSI(%a,0x%x,0x", Target, N.U16(offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag)));
  // The LUN is printed as eight bytes in stored order, so its leading zeros stay.
  AppendHexBytes(C.Out, N, offsetof(ISCSI_DEVICE_PATH, Lun), 8);
  AppendFormatted(C.Out, u",%s,", (Options & ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C) ? u"CRC32C" : u"None");
  AppendFormatted(C.Out, u"%s,", (Options & ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C) ? u"CRC32C" : u"None");
  // The bit for no authentication is tested first and wins over the CHAP bit. With neither bit set
  // the method is two-way CHAP.
  const CHAR16 *Auth = (Options & ISCSI_LOGIN_OPTION_AUTHMETHOD_NONE) ? u"None"
                       : (Options & ISCSI_LOGIN_OPTION_CHAP_UNI)      ? u"CHAP_UNI"
                                                                      : u"CHAP_BI";
  AppendFormatted(C.Out, u"%s,", Auth);
  AppendFormatted(C.Out, u"%s)", N.U16(offsetof(ISCSI_DEVICE_PATH, NetworkProtocol)) == 0 ? u"TCP" : u"reserved");
  PoolFree(Target);
}

void PrintVlan(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Vlan(%d)", N.U16(offsetof(VLAN_DEVICE_PATH, VlanId)));
}

void PrintDns(const PrintContext &C, const NodeView &N) {
  BOOLEAN IsIPv6 = N.U8(offsetof(DNS_DEVICE_PATH, IsIPv6)) != 0;
  // Bytes that do not fill a whole slot are ignored. With no servers the text is "Dns()".
  UINTN Count = N.Tail(sizeof(DNS_DEVICE_PATH)) / DNS_SERVER_ADDRESS_SIZE;
  AppendFormatted(C.Out, u"Dns(");
  for (UINTN i = 0; i < Count; ++i) {
    if (i > 0) AppendFormatted(C.Out, u",");
    // Slots have the same size for both address families; an IPv4 address uses the first four
    // bytes of its slot.
    UINTN At = sizeof(DNS_DEVICE_PATH) + i * DNS_SERVER_ADDRESS_SIZE;
    if (IsIPv6)
      AppendIPv6(C.Out, N, At);
    else
      AppendIPv4(C.Out, N, At);
  }
  AppendFormatted(C.Out, u")");
}

void PrintUri(const PrintContext &C, const NodeView &N) {
  // The URI is the whole rest of the node and may be empty, which prints as "Uri()".
  CHAR8 *Uri = AsciiCopy(C.Out, N, sizeof(URI_DEVICE_PATH), N.Tail(sizeof(URI_DEVICE_PATH)), 0);
  if (!Uri) return;
  AppendFormatted(C.Out, u"Uri(%a)", Uri);
  PoolFree(Uri);
}

void PrintBluetooth(const PrintContext &C, const NodeView &N) {
  const UINTN A = offsetof(BLUETOOTH_DEVICE_PATH, BDAddr);
  // The address is printed in stored order without separators.
  AppendFormatted(C.Out, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", N.U8(A), N.U8(A + 1), N.U8(A + 2), N.U8(A + 3),
                  N.U8(A + 4), N.U8(A + 5));
}

void PrintWifi(const PrintContext &C, const NodeView &N) {
  // The name may fill its field completely with no NUL, so the copy has one extra byte for it. The
  // size is fixed, so a stack array does and there is nothing to free.
  CHAR8 Ssid[sizeof(WIFI_DEVICE_PATH::SSId) + 1];
  for (UINTN i = 0; i < sizeof(WIFI_DEVICE_PATH::SSId); ++i)
    Ssid[i] = (CHAR8)N.U8(offsetof(WIFI_DEVICE_PATH, SSId) + i);
  Ssid[sizeof(WIFI_DEVICE_PATH::SSId)] = 0;
  AppendFormatted(C.Out, u"Wi-Fi(%a)", Ssid);
}

void PrintBluetoothLe(const PrintContext &C, const NodeView &N) {
  const UINTN A = offsetof(BLUETOOTH_LE_DEVICE_PATH, Address);
  AppendFormatted(C.Out, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", N.U8(A), N.U8(A + 1), N.U8(A + 2),
                  N.U8(A + 3), N.U8(A + 4), N.U8(A + 5), N.U8(offsetof(BLUETOOTH_LE_DEVICE_PATH, Type)));
}

// ---- Media ----

void PrintHardDrive(const PrintContext &C, const NodeView &N) {
  UINTN Partition = N.U32(offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber));
  UINTN SignatureType = N.U8(offsetof(HARDDRIVE_DEVICE_PATH, SignatureType));
  // The signature type decides how the same signature bytes are read: as one 32-bit number for
  // MBR, or as a GUID for GPT. Other types print their number with a 0 in place of the signature,
  // so the count of fields stays the same.
  if (SignatureType == HARDDRIVE_SIGNATURE_MBR) {
    AppendFormatted(C.Out, u"HD(%d,%s,0x%08x,", Partition, u"MBR", N.U32(offsetof(HARDDRIVE_DEVICE_PATH, Signature)));
  } else if (SignatureType == HARDDRIVE_SIGNATURE_GUID) {
    EFI_GUID Signature = N.Guid(offsetof(HARDDRIVE_DEVICE_PATH, Signature));
    AppendFormatted(C.Out, u"HD(%d,%s,%g,", Partition, u"GPT", &Signature);
  } else {
    AppendFormatted(C.Out, u"HD(%d,%d,0,", Partition, SignatureType);
  }
  // Start and size close the text for all three cases. A GPT partition 1 ends in ",0x800,0x64000)"
  // when it starts at block 0x800 and has 0x64000 blocks.
  AppendFormatted(C.Out, u"0x%lx,0x%lx)", N.U64(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart)),
                  N.U64(offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize)));
}

void PrintCdrom(const PrintContext &C, const NodeView &N) {
  UINTN BootEntry = N.U32(offsetof(CDROM_DEVICE_PATH, BootEntry));
  // The display form identifies the entry alone and leaves out the partition's start and size.
  if (C.DisplayOnly) {
    AppendFormatted(C.Out, u"CDROM(0x%x)", BootEntry);
    return;
  }
  AppendFormatted(C.Out, u"CDROM(0x%x,0x%lx,0x%lx)", BootEntry, N.U64(offsetof(CDROM_DEVICE_PATH, PartitionStart)),
                  N.U64(offsetof(CDROM_DEVICE_PATH, PartitionSize)));
}

void PrintVendorMedia(const PrintContext &C, const NodeView &N) { PrintVendor(C, N, u"Media"); }

void PrintFilePath(const PrintContext &C, const NodeView &N) {
  // The name is the rest of the node in two-byte characters, and an odd last byte is dropped.
  CHAR16 *Name = Ucs2Copy(C.Out, N, sizeof(FILEPATH_DEVICE_PATH), N.Tail(sizeof(FILEPATH_DEVICE_PATH)) / 2);
  if (!Name) return;
  // The name appears bare, with no keyword or parentheses around it. An empty name adds no
  // characters.
  AppendFormatted(C.Out, u"%s", Name);
  PoolFree(Name);
}

void PrintMediaProtocol(const PrintContext &C, const NodeView &N) {
  EFI_GUID Protocol = N.Guid(offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol));
  AppendFormatted(C.Out, u"Media(%g)", &Protocol);
}

void PrintFirmwareVolume(const PrintContext &C, const NodeView &N) {
  EFI_GUID Name = N.Guid(offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName));
  AppendFormatted(C.Out, u"Fv(%g)", &Name);
}

void PrintFirmwareFile(const PrintContext &C, const NodeView &N) {
  EFI_GUID Name = N.Guid(offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName));
  AppendFormatted(C.Out, u"FvFile(%g)", &Name);
}

void PrintOffsetRange(const PrintContext &C, const NodeView &N) {
  AppendFormatted(C.Out, u"Offset(0x%lx,0x%lx)",
                  N.U64(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)),
                  N.U64(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)));
}

void PrintRamDisk(const PrintContext &C, const NodeView &N) {
  UINTN Start = N.U64(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, StartingAddr));
  UINTN End = N.U64(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr));
  UINTN Instance = N.U16(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance));
  EFI_GUID Type = N.Guid(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid));
  // A known type is expressed by the name, so its GUID is left out. The last form adds the GUID,
  // as nothing else would identify the type.
  if (GuidEquals(Type, EfiVirtualDiskGuid))
    AppendFormatted(C.Out, u"VirtualDisk(0x%lx,0x%lx,%d)", Start, End, Instance);
  else if (GuidEquals(Type, EfiVirtualCdGuid))
    AppendFormatted(C.Out, u"VirtualCD(0x%lx,0x%lx,%d)", Start, End, Instance);
  else if (GuidEquals(Type, EfiPersistentVirtualDiskGuid))
    AppendFormatted(C.Out, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)", Start, End, Instance);
  else if (GuidEquals(Type, EfiPersistentVirtualCdGuid))
    AppendFormatted(C.Out, u"PersistentVirtualCD(0x%lx,0x%lx,%d)", Start, End, Instance);
  else
    AppendFormatted(C.Out, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, &Type);
}

// ---- BBS and end ----

void PrintBbs(const PrintContext &C, const NodeView &N) {
  // Indexed by device type less one, so the order must follow the type numbers 1 to 6. A type
  // outside that range, such as 0x80, prints as a number.
  static const CHAR16 *const DeviceNames[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  CHAR8 *Description = AsciiCopy(C.Out, N, sizeof(BBS_BBS_DEVICE_PATH), N.Tail(sizeof(BBS_BBS_DEVICE_PATH)), 0);
  if (!Description) return;
  UINTN DeviceType = N.U16(offsetof(BBS_BBS_DEVICE_PATH, DeviceType));
  if (DeviceType >= 1 && DeviceType <= 6)
    AppendFormatted(C.Out, u"BBS(%s,%a", DeviceNames[DeviceType - 1], Description);
  else
    AppendFormatted(C.Out, u"BBS(0x%x,%a", DeviceType, Description);
  // The status flag is the one field that the display form leaves out.
  if (C.DisplayOnly)
    AppendFormatted(C.Out, u")");
  else
    AppendFormatted(C.Out, u",0x%x)", N.U16(offsetof(BBS_BBS_DEVICE_PATH, StatusFlag)));
  PoolFree(Description);
}

// PathToText looks for this comma at the end of the text and then leaves out the slash before the
// next node. Changing the character here means changing that test as well.
void PrintEndInstance(const PrintContext &C, const NodeView &) { AppendFormatted(C.Out, u","); }

// One row of the dispatch table: the type and subtype pair that selects the row, and what to do
// with such a node.
struct NodeKind {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;  // the fixed part; a shorter node prints in the generic form
  NodePrinter Print;
};

// A new node kind needs a printer and a row here. The length is a minimum, so nodes with strings
// or lists after their fixed part pass. The IPv4 and IPv6 rows use the base sizes rather than the
// full ones so that the shorter forms still reach their printers.
const NodeKind NodeKinds[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PrintPci},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PrintPcCard},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), PrintMemoryMapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorHw},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), PrintController},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), PrintBmc},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), PrintAcpi},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), PrintAcpiExpanded},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), PrintAcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), PrintAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), PrintScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), PrintFibre},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), PrintFibreEx},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), PrintSasEx},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), PrintNvme},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), PrintUfs},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), PrintSd},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(SD_DEVICE_PATH), PrintEmmc},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), Print1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), PrintUsb},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), PrintUsbWwid},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), PrintLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), PrintUsbClass},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), PrintSata},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), PrintI2o},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), PrintMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, IPv4_DEVICE_PATH_BASE_SIZE, PrintIPv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, IPv6_DEVICE_PATH_BASE_SIZE, PrintIPv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), PrintInfiniband},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), PrintUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorMsg},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), PrintIscsi},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), PrintVlan},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(DNS_DEVICE_PATH), PrintDns},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), PrintUri},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), PrintBluetooth},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), PrintWifi},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, sizeof(BLUETOOTH_LE_DEVICE_PATH), PrintBluetoothLe},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), PrintHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), PrintCdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorMedia},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, sizeof(FILEPATH_DEVICE_PATH), PrintFilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), PrintMediaProtocol},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), PrintFirmwareVolume},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), PrintFirmwareFile},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH),
     PrintOffsetRange},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), PrintRamDisk},
    {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), PrintBbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL), PrintEndInstance},
};

// Reads the type and subtype directly, without the bounds check in Read, so the caller must have
// made sure that the node holds a full header.
NodePrinter PrinterFor(const NodeView &Node) {
  for (const NodeKind &Kind : NodeKinds) {
    if (Kind.Type != Node.Bytes[0] || Kind.SubType != Node.Bytes[1]) continue;
    // The first row that matches decides. A node that is too short goes to the generic form, and
    // no further row is tried.
    return Node.Length >= Kind.MinLength ? Kind.Print : PrintGeneric;
  }
  return PrintGeneric;
}

}  // namespace

// Works in two passes: the first measures the text, then the buffer grows if needed, and the
// second writes. The returned pointer may differ from that of an earlier call, since growing can
// move the text. Null means that there is no buffer or that it has failed.
CHAR16 *EFIAPI AppendFormatted(PathTextBuffer *Buffer, const CHAR16 *Format, ...) {
  if (!Buffer || Buffer->Failed) return nullptr;
  EFI_VA_LIST Args;
  EFI_VA_START(Args, Format);
  // Counts the characters without writing any. This uses up the argument list, which is why it is
  // started afresh for the second pass.
  UINTN Length = FormatCore(nullptr, 0, TextOptions | FORMAT_COUNT_ONLY, Format, Args);
  EFI_VA_END(Args);

  // Used and Length count characters without the NUL, while Capacity is in bytes; the 1 makes room
  // for the NUL.
  if ((Buffer->Used + Length + 1) * sizeof(CHAR16) > Buffer->Capacity) {
    // Twice the new text is reserved so that the next short pieces fit without another move.
    // Starting empty, the 12 characters of "PciRoot(0x0)" reserve 52 bytes. A slash then fits, but
    // "Pci(0x1F,0x2)" needs (13 + 13 + 1) * 2 = 54 bytes, so the buffer grows to (13 + 28) * 2 =
    // 82.
    UINTN NewCapacity = (Buffer->Used + 2 * (Length + 1)) * sizeof(CHAR16);
    // The old size given is that of the text without its NUL. The write below starts at that
    // position and puts a new one at the end.
    CHAR16 *Moved = (CHAR16 *)PoolRealloc(Buffer->Used * sizeof(CHAR16), NewCapacity, Buffer->Text);
    if (!Moved) {
      FailBuffer(Buffer);
      return nullptr;
    }
    Buffer->Text = Moved;
    Buffer->Capacity = NewCapacity;
  }

  // Exactly the measured length fits; the engine refusing it (a text past its limit)
  // leaves a gap that must not be counted as text.
  EFI_VA_START(Args, Format);
  UINTN Written = FormatCore(Buffer->Text + Buffer->Used, Length + 1, TextOptions, Format, Args);
  EFI_VA_END(Args);
  if (Written != Length) {
    FailBuffer(Buffer);
    return nullptr;
  }
  // The NUL is not counted, so the next append begins on top of it and the pieces join into one
  // string.
  Buffer->Used += Length;
  return Buffer->Text;
}

// Returns a pool string that the caller must free. Null means a null Path or a failure, and a
// partial text is not returned after a failed append. The path has to finish with an end node,
// because no total size is given to stop the walk.
CHAR16 *PathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (!Path) return nullptr;
  // All zero is the valid empty state: no text, no capacity and not failed. The first append
  // allocates.
  PathTextBuffer Out = {};
  PrintContext Context = {&Out, DisplayOnly, AllowShortcuts};
  const UINT8 *At = (const UINT8 *)Path;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *Header = (const EFI_DEVICE_PATH_PROTOCOL *)At;
    // Tested before the length is read, so the final node adds no text and its length does not
    // matter.
    if (Header->Type == END_DEVICE_PATH_TYPE && Header->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    NodeView Node = {At, DevicePathNodeLength(Header)};
    // Such a node would never advance; the text so far is the answer.
    if (Node.Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;

    BOOLEAN EndInstance = Header->Type == END_DEVICE_PATH_TYPE && Header->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    // A slash separates nodes, but none is put at the start, before an instance end or after the
    // comma that an instance end leaves. Two instances of two nodes each read "A/B,C/D". Used is
    // tested first because Text is null until something has been appended.
    if (Out.Used > 0 && !EndInstance && Out.Text[Out.Used - 1] != u',') AppendFormatted(&Out, u"/");
    PrinterFor(Node)(Context, Node);
    // The text was already freed when the failure was recorded, so there is nothing to release
    // here.
    if (Out.Failed) return nullptr;
    // Node lengths include the header, so this lands on the next header. The length check above
    // guarantees a step of at least four bytes.
    At += Node.Length;
  }
  if (Out.Text) return Out.Text;
  // A path with no nodes gives an empty string of its own, which the caller frees like any other.
  // This keeps it distinct from the null that reports failure.
  return (CHAR16 *)PoolAllocZero(sizeof(CHAR16));
}
