/*
 * Tests the conversion of UEFI device paths to text and the routines that check, measure, join and
 * look up such paths. Node builds one node byte by byte, PathOf joins nodes and adds the closing
 * end node, and AsPath lends those bytes to the code under test. Most text cases come from the
 * TextRows table, which is used twice: once to compare the text under the option settings a row
 * names, and once to cut first nodes short. The tests run against a simulated platform that counts
 * pool allocations and can make them fail. What a test gets from the pool it must free again,
 * because the fixture checks for leftovers after each test.
 */
#include "common/device_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/globals.h"
#include "sim/platform.h"
#include "uefi/protocol/loaded_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one node field by field, little-endian, in the order of the node's layout. The
// length field is the node's size unless Length() forces another value.
class Node {
 public:
  // Reserves the four header bytes up front. The two length bytes stay zero until Build() fills
  // them in, since the size is not known while fields are still being added.
  Node(uint8_t Type, uint8_t SubType) : Data{Type, SubType, 0, 0} {}

  // The setters return the node itself so that fields can be chained in layout order. All four
  // widths go through Put(), so U16(0x1234) adds 34 12.
  Node &U8(uint8_t V) { return Put(V, 1); }
  Node &U16(uint16_t V) { return Put(V, 2); }
  Node &U32(uint32_t V) { return Put(V, 4); }
  Node &U64(uint64_t V) { return Put(V, 8); }
  // Adds bytes in the order given, with no swapping. It suits fields whose text follows byte
  // order, such as IP addresses, MAC addresses and the SAS Ex address.
  Node &Raw(const Bytes &B) {
    Data.insert(Data.end(), B.begin(), B.end());
    return *this;
  }
  Node &Zeros(size_t Count) { return Raw(Bytes(Count, 0)); }
  // Registry form: Data1-Data2-Data3 little-endian, the last eight bytes as written.
  Node &Guid(const char *Text) {
    // The scan conversions store into unsigned int, so the parts are read wide and narrowed
    // afterwards.
    unsigned d1, d2, d3, b[8];
    // All eleven parts must parse. This has to be an EXPECT, because a fatal ASSERT needs a
    // function that returns void.
    EXPECT_EQ(11, std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                              &b[4], &b[5], &b[6], &b[7]));
    // Only the first three parts are swapped: 12345678-9ABC-DEF0-1122-... becomes 78 56 34 12 BC
    // 9A F0 DE 11 22 and so on.
    U32(d1).U16((uint16_t)d2).U16((uint16_t)d3);
    for (unsigned x : b) U8((uint8_t)x);
    return *this;
  }
  // Nul is the caller's choice because both forms are tested: some node strings end with a
  // terminator and others just at the node's length.
  Node &Ascii(const std::string &S, bool Nul) {
    for (char c : S) U8((uint8_t)c);
    if (Nul) U8(0);
    return *this;
  }
  // Each character takes two bytes, low byte first, so u"AB" without a terminator adds 41 00 42
  // 00.
  Node &Ucs2(const std::u16string &S, bool Nul) {
    for (char16_t c : S) U16(c);
    if (Nul) U16(0);
    return *this;
  }
  // Changes only what the header claims, not the bytes that are stored. A node can therefore lie
  // about its size, for example claim 3 bytes while holding 6.
  Node &Length(uint16_t Forced) {
    ForcedLength = Forced;
    HasForcedLength = true;
    return *this;
  }

  // Works on a copy, so a node can be built more than once and stays unchanged. The length counts
  // the header too: 300 payload bytes give 304, or 0x130, stored as 30 01.
  Bytes Build() const {
    Bytes Out = Data;
    uint16_t L = HasForcedLength ? ForcedLength : (uint16_t)Out.size();
    Out[2] = (uint8_t)L;
    Out[3] = (uint8_t)(L >> 8);
    return Out;
  }

 private:
  // Writes the lowest Size bytes of V, least significant first, whatever the byte order of the
  // host.
  Node &Put(uint64_t V, int Size) {
    for (int i = 0; i < Size; ++i) Data.push_back((uint8_t)(V >> (8 * i)));
    return *this;
  }
  // Header and payload together, so its size is already the node's full length.
  Bytes Data;
  uint16_t ForcedLength = 0;
  // A separate flag is needed because 0 is itself a length that tests force.
  bool HasForcedLength = false;
};

// Ends one instance of a multi-instance path without ending the path. In the text it shows up as a
// comma instead of a slash.
Node EndInstance() { return Node(0x7F, 0x01); }

// The nodes, then the end-entire node.
Bytes PathOf(std::initializer_list<Node> Nodes) {
  Bytes Out;
  // Forced lengths do not affect the joining: the real bytes of each node are copied, so a node
  // with a false length is still followed by the nodes after it.
  for (const Node &N : Nodes) {
    Bytes B = N.Build();
    Out.insert(Out.end(), B.begin(), B.end());
  }
  // Written out by hand as type 0x7F, sub-type 0xFF, length 4. It is added even after a malformed
  // node, so a reader that fails to stop there could run on into more path data.
  Out.insert(Out.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

// A cast, not a copy. The vector must stay alive and unchanged for as long as the returned pointer
// is used.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) { return (const EFI_DEVICE_PATH_PROTOCOL *)B.data(); }

// UCS-2 to ASCII for comparison and readable failures; anything else shows as \u{...}.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  // Stops at the first zero character, so the text must be terminated.
  for (; *Text; ++Text) {
    if (*Text < 0x80) {
      Out += (char)*Text;
    } else {
      char Esc[16];
      std::snprintf(Esc, sizeof(Esc), "\\u{%04X}", (unsigned)*Text);
      Out += Esc;
    }
  }
  return Out;
}

// Gives each test its own simulated platform, because googletest creates a new fixture object per
// test. Allocation counts and forced failures therefore do not carry over from one test to the
// next.
class DevicePathTest : public ::testing::Test {
 protected:
  // Must run before any pool routine is called, since the code under test reaches the platform
  // through the bound table.
  void SetUp() override { BindSystemTable(Sim.SystemTable()); }
  // Turns leaks and recorded platform faults into failures of whichever test caused them. The
  // table is unbound last, while Sim still exists, so that no pointer to it is left bound once the
  // fixture is destroyed.
  void TearDown() override {
    EXPECT_EQ(0u, Sim.memory().OutstandingCount()) << Sim.memory().LeakReport();
    EXPECT_TRUE(Sim.Faults().empty());
    BindSystemTable(nullptr);
  }
  // Pool blocks that are allocated and not yet freed; 0 means that nothing has leaked so far.
  size_t Live() { return Sim.memory().OutstandingCount(); }
  // A running total that freeing does not lower. Tests take the difference of two readings to
  // count the allocations of one call.
  uint64_t Allocations() { return Sim.memory().PoolAllocationCount(); }
  // The next Count pool allocations succeed and every later one fails.
  void FailAfter(uint64_t Count) { Sim.memory().FailAllocationsFrom(Count + 1); }
  void StopFailing() { Sim.memory().ClearFailures(); }

  // The text, freed again; "<NULL>" when PathToText gives NULL.
  std::string Text(const Bytes &Path, bool DisplayOnly, bool Shortcuts) {
    CHAR16 *T = PathToText(AsPath(Path), DisplayOnly, Shortcuts);
    // A marker of its own keeps a NULL result apart from an empty text, which is a valid result
    // for a path that holds only the end node.
    if (!T) return "<NULL>";
    // The characters must be copied out before the pool block is freed.
    std::string S = Narrow(T);
    PoolFree(T);
    return S;
  }

  sim::Platform Sim;
};

// Which option settings a row holds for.
enum Settings { Any, Display, NotDisplay, Shortcuts, NoShortcuts };

// One expected conversion. The same Name may appear in two rows when the text depends on an
// option, so failure messages print the options as well.
struct TextRow {
  const char *Name;
  Bytes Path;
  Settings When;
  // A bare pointer, so the text must outlive the row: a string literal or something with static
  // lifetime.
  const char *Expected;
};

bool Applies(Settings When, bool DisplayOnly, bool AllowShortcuts) {
  switch (When) {
    case Any: return true;
    case Display: return DisplayOnly;
    case NotDisplay: return !DisplayOnly;
    case Shortcuts: return AllowShortcuts;
    case NoShortcuts: return !AllowShortcuts;
  }
  // Reached only by a value outside the enumeration; such a row would be skipped.
  return false;
}

// These are macros and not constants so that the compiler can join them with neighbouring
// literals, as in "VenHw(" GUID_A ")".
#define GUID_A "12345678-9ABC-DEF0-1122-334455667788"
#define VT100 "DFA66065-B419-11D3-9A2D-0090273FC14D"
#define UART_FLOW "37499A9D-542F-4C89-A026-35DA142094E4"
#define SAS_GUID "D487DDB4-008B-11D9-AFDC-001083FFCA4D"

// Pieces of paths used by several rows.
Node PciRootNode(uint32_t Uid) { return Node(2, 1).U32(0x0A0341D0).U32(Uid); }
// The node stores the function before the device, while the parameters follow the text.
// PciNode(0x1F, 2) stores 02 1F and is expected to read Pci(0x1F,0x2).
Node PciNode(uint8_t Device, uint8_t Function) { return Node(1, 1).U8(Function).U8(Device); }
Node UsbNode(uint8_t Port, uint8_t Interface) { return Node(3, 5).U8(Port).U8(Interface); }

// A SAS Ex node of 24 bytes in which just the topology word varies. In 0x0362 the low four bits
// are 2, bit 4 is clear for SAS, bits 5 and 6 are set for External and Expanded, and the high byte
// 3 is shown plus one as 0x4. In 0x0011 the low four bits are 1 and bit 4 is set, which reads
// SATA,Internal,Direct,0. Low four bits of 0 read NoTopology, and with 3 the whole word is printed
// as a number.
Node SasExNode(uint16_t Topology) {
  return Node(3, 22)
      .Raw({0x50, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10})  // SAS address
      .Raw({0, 0, 0, 0, 0, 0, 0, 0x01})                       // LUN
      .U16(Topology)
      .U16(1);  // RelativeTargetPort
}

// A vendor messaging node that is known as SAS by its GUID. Unlike the SAS Ex address, this one is
// a little-endian number: 0x5000C50012345678 is stored as 78 56 34 12 00 C5 00 50, which is how it
// appears in the VenMsg form when shortcuts are off. Reserved comes early in the node but last in
// the text.
Node SasNode(uint16_t Topology, uint32_t Reserved) {
  return Node(3, 10).Guid(SAS_GUID).U32(Reserved).U64(0x5000C50012345678).U64(0).U16(Topology).U16(2);
}

// The vendor and product ids are fixed and print without leading zeros, as 0x46D and 0x825. The
// class picks the name. Class 254 also needs the sub-class: 1, 2 and 3 have names of their own and
// print just the protocol, while 4 falls back to the plain UsbClass form.
Node UsbClassNode(uint8_t Class, uint8_t SubClass, uint8_t Protocol) {
  return Node(3, 15).U16(0x046D).U16(0x0825).U8(Class).U8(SubClass).U8(Protocol);
}

// IPv4: local, remote, local port, remote port, protocol, static flag[, gateway, mask].
Node IPv4Node(uint16_t Protocol, uint8_t Static, bool WithGateway) {
  // The local address is stored first, but the text starts with the remote one. Without gateway
  // and mask the node is 19 bytes, with them 27; the shorter text simply ends after the local
  // address.
  Node N = Node(3, 12).Raw({192, 168, 0, 10}).Raw({10, 0, 0, 1}).U16(0).U16(69).U16(Protocol).U8(Static);
  if (WithGateway) N.Raw({192, 168, 0, 1}).Raw({255, 255, 255, 0});
  return N;
}

// Addresses in network byte order. The expected text writes all eight groups with four digits each
// and does not shorten runs of zeros.
const Bytes Fe80One = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Bytes Db8Five = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
const Bytes Fe80Ffff = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// IPv6: local, remote, ports, protocol, origin[, prefix length, gateway].
Node IPv6Node(uint16_t Protocol, uint8_t Origin, bool Full) {
  // The short form is 43 bytes and the full form 60. Origin 0 reads as Static, 1 as
  // StatelessAutoConfigure and 2 as StatefulAutoConfigure. The prefix length 64 is expected in
  // hex, as 0x40.
  Node N = Node(3, 13).Raw(Fe80One).Raw(Db8Five).U16(0).U16(3260).U16(Protocol).U8(Origin);
  if (Full) N.U8(64).Raw(Fe80Ffff);
  return N;
}

// The leading U32 is reserved and does not show in the text. Zeros stand for defaults, so a baud
// rate or data bits of 0 read DEFAULT, and a parity or stop bits of 0 read D. Values past the
// known ones, such as parity 6 and stop bits 4, read x.
Node UartNode(uint64_t Baud, uint8_t DataBits, uint8_t Parity, uint8_t StopBits) {
  return Node(3, 14).U32(0).U64(Baud).U8(DataBits).U8(Parity).U8(StopBits);
}

Node IscsiNode(uint16_t Protocol, uint16_t Login) {
  // The target name has no terminator, so its end comes from the node's length. Login packs the
  // options: 0x080A is 0x0800 for no authentication plus 0x8 and 0x2 for the two CRC32C digests,
  // 0x1000 selects CHAP_UNI, and 0 means no digests with CHAP_BI.
  return Node(3, 19)
      .U16(Protocol)
      .U16(Login)
      .Raw({0x00, 0x01, 0, 0, 0, 0, 0, 0})  // LUN
      .U16(1)                               // target portal group tag
      .Ascii("iqn.2026-01.example:disk", false);
}

// Hard drive: partition number, start, size, signature (16), MBR type, signature type.
Node HardDriveNode(uint32_t Partition, const Bytes &Signature, uint8_t MbrType, uint8_t SignatureType) {
  // Signature must be exactly 16 bytes, or the two type bytes after it land at the wrong offsets.
  // The whole node is then 42 bytes. The text shows the signature type as MBR for 1, GPT for 2 and
  // 0 for none.
  return Node(4, 1).U32(Partition).U64(0x800).U64(0x100000).Raw(Signature).U8(MbrType).U8(SignatureType);
}

// Borrows the GUID encoder of Node by building a throwaway node, then drops its four header bytes
// and keeps the 16 bytes of the GUID.
Bytes GuidBytes(const char *Text) {
  Bytes B = Node(0, 0).Guid(Text).Build();
  return Bytes(B.begin() + 4, B.end());
}

// The type GUID comes after the address range, and it decides the name in the text. A GUID that is
// not one of the four known types reads RamDisk and is itself printed at the end.
Node RamDiskNode(const char *Type, uint16_t Instance) {
  return Node(4, 9).U64(0x10000000).U64(0x1FFFFFFF).Guid(Type).U16(Instance);
}

// Expanded ACPI: HID, UID, CID, then HIDSTR, UIDSTR, CIDSTR.
Node AcpiExNode(uint32_t Hid, uint32_t Uid, uint32_t Cid, const char *HidStr, const char *UidStr, const char *CidStr) {
  // Each string keeps its own terminator, so an empty one still takes a byte and the strings after
  // it can be found. The node holds UIDSTR before CIDSTR, whereas the text prints them the other
  // way round: HSTR,CSTR,USTR.
  return Node(2, 2).U32(Hid).U32(Uid).U32(Cid).Ascii(HidStr, true).Ascii(UidStr, true).Ascii(CidStr, true);
}
// EISA "ABC" in the low 16 bits: A=1 in bits 10-14, B=2 in bits 5-9, C=3 in bits 0-4.
const uint32_t HidAbc1234 = 0x12340000u | (1u << 10) | (2u << 5) | 3u;
// The low half 0x41D0 holds the letters as 16, 14 and 16, which is P, N, P; the high half is
// printed as the four hex digits 0C02. By the same decoding an id of 0 has three letters of value
// 0, one below A, and reads @@@0000.
const uint32_t CidPnp0C02 = 0x0C0241D0u;

// Builds the whole table anew on each call. Both tests that use it loop over the returned vector,
// so a new row is also tried at shortened lengths if its first node is well formed.
std::vector<TextRow> TextRows() {
  // The address field is 32 bytes, or 64 hex digits. Six bytes are given and use 12 digits, which
  // leaves 52 zeros when the interface type is not one that shortens the address to six bytes.
  const std::string Zeros52(52, '0');
  // Static because the row keeps only the c_str() pointer, which must still be valid after this
  // function has returned.
  static std::string MacAll = "MAC(001B213C4D5E" + Zeros52 + ",0x6)";
  const Bytes Mac = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
  // The four signature bytes are read as a little-endian number, so the text shows 0x12345678.
  Bytes MbrSignature = {0x78, 0x56, 0x34, 0x12};
  // An MBR signature fills 4 of the field's 16 bytes; the rest must be present as padding.
  MbrSignature.resize(16, 0);

  // Rows that share a name state both sides of an option. For HID PNP0A03 with UID 5, display-only
  // text is PciRoot(0x5), while the full form is AcpiEx(PNP0A03,@@@0000,0x5,,,), which keeps the
  // id fields. Rows of nodes with missing or extra bytes fix the limits: a longer PCI node ignores
  // its tail, a known node that lacks part of its fixed fields falls back to the generic form with
  // its payload in hex, and a length below 4 ends the text there.
  return {
      // The camera's path, the same under every setting.
      {"CameraPath", PathOf({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)}), Any,
       "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"},
      {"TwoInstances",
       PathOf({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0), EndInstance(), PciRootNode(0), PciNode(0x1F, 2)}), Any,
       "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0),PciRoot(0x0)/Pci(0x1F,0x2)"},
      {"LeadingAndRepeatedInstanceEnds",
       PathOf({EndInstance(), PciNode(1, 0), EndInstance(), EndInstance(), PciNode(2, 0)}), Any,
       ",Pci(0x1,0x0),,Pci(0x2,0x0)"},

      // Hardware.
      {"Pci", PathOf({PciNode(0x1F, 2)}), Any, "Pci(0x1F,0x2)"},
      {"PciLongerNodeIgnoresExtraBytes", PathOf({Node(1, 1).U8(2).U8(0x1F).U16(0xFFFF)}), Any, "Pci(0x1F,0x2)"},
      {"PcCard", PathOf({Node(1, 2).U8(0x0A)}), Any, "PcCard(0xA)"},
      {"MemoryMapped", PathOf({Node(1, 3).U32(0xB).U64(0xFED00000).U64(0xFED003FF)}), Any,
       "MemoryMapped(0xB,0xFED00000,0xFED003FF)"},
      {"VendorHw", PathOf({Node(1, 4).Guid(GUID_A)}), Any, "VenHw(" GUID_A ")"},
      {"VendorHwWithData", PathOf({Node(1, 4).Guid(GUID_A).Raw({0x01, 0xAB, 0xFF})}), Any, "VenHw(" GUID_A ",01ABFF)"},
      {"Controller", PathOf({Node(1, 5).U32(3)}), Any, "Ctrl(0x3)"},
      {"Bmc", PathOf({Node(1, 6).U8(1).U64(0xFED40000)}), Any, "BMC(0x1,0xFED40000)"},

      // ACPI.
      {"AcpiPciRoot", PathOf({PciRootNode(1)}), Any, "PciRoot(0x1)"},
      {"AcpiPcieRoot", PathOf({Node(2, 1).U32(0x0A0841D0).U32(0)}), Any, "PcieRoot(0x0)"},
      {"AcpiFloppy", PathOf({Node(2, 1).U32(0x060441D0).U32(0)}), Any, "Floppy(0x0)"},
      {"AcpiKeyboard", PathOf({Node(2, 1).U32(0x030141D0).U32(0)}), Any, "Keyboard(0x0)"},
      {"AcpiSerial", PathOf({Node(2, 1).U32(0x050141D0).U32(1)}), Any, "Serial(0x1)"},
      {"AcpiParallelPort", PathOf({Node(2, 1).U32(0x040141D0).U32(0)}), Any, "ParallelPort(0x0)"},
      {"AcpiOtherPnp", PathOf({Node(2, 1).U32(0x0C0141D0).U32(2)}), Any, "Acpi(PNP0C01,0x2)"},
      {"AcpiNotPnp", PathOf({Node(2, 1).U32(0x00001234).U32(0x10)}), Any, "Acpi(0x00001234,0x10)"},

      {"AcpiExPciRootByUid", PathOf({AcpiExNode(0x0A0341D0, 5, 0, "", "", "")}), Display, "PciRoot(0x5)"},
      {"AcpiExPciRootByUid", PathOf({AcpiExNode(0x0A0341D0, 5, 0, "", "", "")}), NotDisplay,
       "AcpiEx(PNP0A03,@@@0000,0x5,,,)"},
      {"AcpiExPciRootByUidStr", PathOf({AcpiExNode(0x0A0341D0, 0, 0, "", "PCI0", "")}), Display, "PciRoot(PCI0)"},
      {"AcpiExPciRootByUidStr", PathOf({AcpiExNode(0x0A0341D0, 0, 0, "", "PCI0", "")}), NotDisplay,
       "AcpiExp(PNP0A03,0,PCI0)"},
      {"AcpiExPciRootByCid", PathOf({AcpiExNode(HidAbc1234, 2, 0x0A0341D0, "", "", "")}), Display, "PciRoot(0x2)"},
      {"AcpiExPcieHidBeatsPciCid", PathOf({AcpiExNode(0x0A0841D0, 1, 0x0A0341D0, "", "", "")}), Display,
       "PcieRoot(0x1)"},
      {"AcpiExPcieRootByCid", PathOf({AcpiExNode(HidAbc1234, 0, 0x0A0841D0, "", "R1", "")}), Display, "PcieRoot(R1)"},
      {"AcpiExNumbers", PathOf({AcpiExNode(HidAbc1234, 7, CidPnp0C02, "HSTR", "USTR", "CSTR")}), Display,
       "AcpiEx(ABC1234,PNP0C02,0x7)"},
      {"AcpiExNumbers", PathOf({AcpiExNode(HidAbc1234, 7, CidPnp0C02, "HSTR", "USTR", "CSTR")}), NotDisplay,
       "AcpiEx(ABC1234,PNP0C02,0x7,HSTR,CSTR,USTR)"},
      {"AcpiExStrings", PathOf({AcpiExNode(0, 0, 0, "HSTR", "USTR", "CSTR")}), Display, "AcpiEx(HSTR,CSTR,USTR)"},
      {"AcpiExStrings", PathOf({AcpiExNode(0, 0, 0, "HSTR", "USTR", "CSTR")}), NotDisplay,
       "AcpiEx(@@@0000,@@@0000,0x0,HSTR,CSTR,USTR)"},
      {"AcpiExpWithCid", PathOf({AcpiExNode(HidAbc1234, 0, CidPnp0C02, "", "U1", "")}), Any,
       "AcpiExp(ABC1234,PNP0C02,U1)"},
      {"AcpiExWithoutStrings", PathOf({Node(2, 2).U32(HidAbc1234).U32(3).U32(0)}), NotDisplay,
       "AcpiEx(ABC1234,@@@0000,0x3,,,)"},
      {"AcpiExUnterminatedString", PathOf({Node(2, 2).U32(HidAbc1234).U32(3).U32(0).Ascii("AB", false)}), NotDisplay,
       "AcpiEx(ABC1234,@@@0000,0x3,AB,,)"},

      {"AcpiAdr", PathOf({Node(2, 3).U32(0x80010100)}), Any, "AcpiAdr(0x80010100)"},
      {"AcpiAdrSeveral", PathOf({Node(2, 3).U32(0x80010100).U32(0x80010200).U32(1)}), Any,
       "AcpiAdr(0x80010100,0x80010200,0x1)"},
      {"AcpiAdrPartialTail", PathOf({Node(2, 3).U32(0x80010100).U32(0x80010200).U16(0xFFFF)}), Any,
       "AcpiAdr(0x80010100,0x80010200)"},

      // Messaging.
      {"Atapi", PathOf({Node(3, 1).U8(1).U8(0).U16(2)}), Display, "Ata(0x2)"},
      {"Atapi", PathOf({Node(3, 1).U8(1).U8(0).U16(2)}), NotDisplay, "Ata(Secondary,Master,0x2)"},
      {"AtapiPrimarySlave", PathOf({Node(3, 1).U8(0).U8(1).U16(0)}), NotDisplay, "Ata(Primary,Slave,0x0)"},
      {"Scsi", PathOf({Node(3, 2).U16(1).U16(2)}), Any, "Scsi(0x1,0x2)"},
      {"Fibre", PathOf({Node(3, 3).U32(0).U64(0x20000000ABCDEF01).U64(5)}), Any, "Fibre(0x20000000ABCDEF01,0x5)"},
      {"FibreEx",
       PathOf(
           {Node(3, 21).U32(0).Raw({0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}).Raw({0, 0, 0, 0, 0, 0, 0, 0x1A})}),
       Any, "FibreEx(0x5001020304050607,0x000000000000001A)"},
      {"SasExNoTopology", PathOf({SasExNode(0x0000)}), Any,
       "SasEx(0x500A0B0C0D0E0F10,0x0000000000000001,0x1,NoTopology,0,0,0)"},
      {"SasExSataInternalDirect", PathOf({SasExNode(0x0011)}), Any,
       "SasEx(0x500A0B0C0D0E0F10,0x0000000000000001,0x1,SATA,Internal,Direct,0)"},
      {"SasExSasExternalExpanded", PathOf({SasExNode(0x0362)}), Any,
       "SasEx(0x500A0B0C0D0E0F10,0x0000000000000001,0x1,SAS,External,Expanded,0x4)"},
      {"SasExUnknownKind", PathOf({SasExNode(0x0083)}), Any,
       "SasEx(0x500A0B0C0D0E0F10,0x0000000000000001,0x1,0x83,0,0,0)"},
      {"SasExBit7", PathOf({SasExNode(0x0080)}), Any, "SasEx(0x500A0B0C0D0E0F10,0x0000000000000001,0x1,0x80,0,0,0)"},
      {"Nvme", PathOf({Node(3, 23).U32(1).Raw({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})}), Any,
       "NVMe(0x1,08-07-06-05-04-03-02-01)"},
      {"Ufs", PathOf({Node(3, 25).U8(0).U8(3)}), Any, "UFS(0x0,0x3)"},
      {"Sd", PathOf({Node(3, 26).U8(1)}), Any, "SD(0x1)"},
      {"Emmc", PathOf({Node(3, 29).U8(0)}), Any, "eMMC(0x0)"},
      {"I1394", PathOf({Node(3, 4).U32(0).U64(0x0001020304050607)}), Any, "I1394(0001020304050607)"},
      {"Usb", PathOf({UsbNode(3, 0)}), Any, "USB(0x3,0x0)"},
      {"UsbWwid", PathOf({Node(3, 16).U16(1).U16(0x0BDA).U16(0x58F4).Ucs2(u"SN01", true)}), Any,
       "UsbWwid(0xBDA,0x58F4,0x1,\"SN01\")"},
      {"UsbWwidUnterminatedOddTail", PathOf({Node(3, 16).U16(1).U16(0x0BDA).U16(0x58F4).Ucs2(u"AB", false).U8('Z')}),
       Any, "UsbWwid(0xBDA,0x58F4,0x1,\"AB\")"},
      {"LogicalUnit", PathOf({Node(3, 17).U8(5)}), Any, "Unit(0x5)"},
      {"UsbClassAudio", PathOf({UsbClassNode(1, 1, 0)}), Any, "UsbAudio(0x46D,0x825,0x1,0x0)"},
      {"UsbClassCdcControl", PathOf({UsbClassNode(2, 2, 1)}), Any, "UsbCDCControl(0x46D,0x825,0x2,0x1)"},
      {"UsbClassHid", PathOf({UsbClassNode(3, 1, 2)}), Any, "UsbHID(0x46D,0x825,0x1,0x2)"},
      {"UsbClassImage", PathOf({UsbClassNode(6, 1, 1)}), Any, "UsbImage(0x46D,0x825,0x1,0x1)"},
      {"UsbClassPrinter", PathOf({UsbClassNode(7, 1, 2)}), Any, "UsbPrinter(0x46D,0x825,0x1,0x2)"},
      {"UsbClassMassStorage", PathOf({UsbClassNode(8, 6, 0x50)}), Any, "UsbMassStorage(0x46D,0x825,0x6,0x50)"},
      {"UsbClassHub", PathOf({UsbClassNode(9, 0, 0)}), Any, "UsbHub(0x46D,0x825,0x0,0x0)"},
      {"UsbClassCdcData", PathOf({UsbClassNode(10, 0, 0)}), Any, "UsbCDCData(0x46D,0x825,0x0,0x0)"},
      {"UsbClassSmartCard", PathOf({UsbClassNode(11, 0, 0)}), Any, "UsbSmartCard(0x46D,0x825,0x0,0x0)"},
      {"UsbClassVideo", PathOf({UsbClassNode(14, 1, 0)}), Any, "UsbVideo(0x46D,0x825,0x1,0x0)"},
      {"UsbClassDiagnostic", PathOf({UsbClassNode(220, 1, 1)}), Any, "UsbDiagnostic(0x46D,0x825,0x1,0x1)"},
      {"UsbClassWireless", PathOf({UsbClassNode(224, 1, 1)}), Any, "UsbWireless(0x46D,0x825,0x1,0x1)"},
      {"UsbClassDfu", PathOf({UsbClassNode(254, 1, 2)}), Any, "UsbDeviceFirmwareUpdate(0x46D,0x825,0x2)"},
      {"UsbClassIrda", PathOf({UsbClassNode(254, 2, 0)}), Any, "UsbIrdaBridge(0x46D,0x825,0x0)"},
      {"UsbClassTestMeasurement", PathOf({UsbClassNode(254, 3, 1)}), Any, "UsbTestAndMeasurement(0x46D,0x825,0x1)"},
      {"UsbClassAppSpecificOther", PathOf({UsbClassNode(254, 4, 1)}), Any, "UsbClass(0x46D,0x825,0xFE,0x4,0x1)"},
      {"UsbClassVendor", PathOf({UsbClassNode(0xFF, 1, 2)}), Any, "UsbClass(0x46D,0x825,0xFF,0x1,0x2)"},
      {"Sata", PathOf({Node(3, 18).U16(1).U16(0xFFFF).U16(0)}), Any, "Sata(0x1,0xFFFF,0x0)"},
      {"I2o", PathOf({Node(3, 6).U32(0x10)}), Any, "I2O(0x10)"},
      {"MacEthernet", PathOf({Node(3, 11).Raw(Mac).Zeros(26).U8(1)}), Any, "MAC(001B213C4D5E,0x1)"},
      {"MacOtherIfTypeAll32", PathOf({Node(3, 11).Raw(Mac).Zeros(26).U8(6)}), Any, MacAll.c_str()},
      {"IPv4", PathOf({IPv4Node(17, 1, true)}), Display, "IPv4(10.0.0.1)"},
      {"IPv4", PathOf({IPv4Node(17, 1, true)}), NotDisplay,
       "IPv4(10.0.0.1,UDP,Static,192.168.0.10,192.168.0.1,255.255.255.0)"},
      {"IPv4Short", PathOf({IPv4Node(6, 0, false)}), NotDisplay, "IPv4(10.0.0.1,TCP,DHCP,192.168.0.10)"},
      {"IPv4OtherProtocol", PathOf({IPv4Node(1, 0, false)}), NotDisplay, "IPv4(10.0.0.1,0x1,DHCP,192.168.0.10)"},
      {"IPv6", PathOf({IPv6Node(6, 0, true)}), Display, "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0005)"},
      {"IPv6", PathOf({IPv6Node(6, 0, true)}), NotDisplay,
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0005,TCP,Static,FE80:0000:0000:0000:0000:0000:0000:0001,0x40,"
       "FE80:0000:0000:0000:0000:0000:0000:FFFF)"},
      {"IPv6ShortStateless", PathOf({IPv6Node(17, 1, false)}), NotDisplay,
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0005,UDP,StatelessAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0001)"},
      {"IPv6ShortStateful", PathOf({IPv6Node(17, 2, false)}), NotDisplay,
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0005,UDP,StatefulAutoConfigure,"
       "FE80:0000:0000:0000:0000:0000:0000:0001)"},
      {"Infiniband", PathOf({Node(3, 9).U32(1).Guid(GUID_A).U64(2).U64(3).U64(0x400000000)}), Any,
       "Infiniband(0x1," GUID_A ",0x2,0x3,0x400000000)"},
      {"Uart", PathOf({UartNode(115200, 8, 1, 1)}), Any, "Uart(115200,8,N,1)"},
      {"UartDefaults", PathOf({UartNode(0, 0, 0, 0)}), Any, "Uart(DEFAULT,DEFAULT,D,D)"},
      {"UartEvenOnePointFive", PathOf({UartNode(9600, 7, 2, 2)}), Any, "Uart(9600,7,E,1.5)"},
      {"UartOddTwo", PathOf({UartNode(9600, 7, 3, 3)}), Any, "Uart(9600,7,O,2)"},
      {"UartMark", PathOf({UartNode(9600, 7, 4, 1)}), Any, "Uart(9600,7,M,1)"},
      {"UartSpace", PathOf({UartNode(9600, 7, 5, 1)}), Any, "Uart(9600,7,S,1)"},
      {"UartOutOfRange", PathOf({UartNode(9600, 7, 6, 4)}), Any, "Uart(9600,7,x,x)"},

      {"VendorVt100", PathOf({Node(3, 10).Guid(VT100)}), Shortcuts, "VenVt100()"},
      {"VendorVt100", PathOf({Node(3, 10).Guid(VT100)}), NoShortcuts, "VenMsg(" VT100 ")"},
      {"VendorPcAnsi", PathOf({Node(3, 10).Guid("E0C14753-F9BE-11D2-9A0C-0090273FC14D")}), Shortcuts, "VenPcAnsi()"},
      {"VendorVt100Plus", PathOf({Node(3, 10).Guid("7BAEC70B-57E0-4C76-8E87-2F9E28088343")}), Shortcuts,
       "VenVt100Plus()"},
      {"VendorUtf8", PathOf({Node(3, 10).Guid("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88")}), Shortcuts, "VenUtf8()"},
      {"VendorDebugPort", PathOf({Node(3, 10).Guid("EBA4E8D2-3858-41EC-A281-2647BA9660D0")}), Shortcuts, "DebugPort()"},
      {"VendorDebugPort", PathOf({Node(3, 10).Guid("EBA4E8D2-3858-41EC-A281-2647BA9660D0")}), NoShortcuts,
       "VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)"},
      {"UartFlowNone", PathOf({Node(3, 10).Guid(UART_FLOW).U32(0)}), Shortcuts, "UartFlowCtrl(None)"},
      {"UartFlowHardware", PathOf({Node(3, 10).Guid(UART_FLOW).U32(1)}), Shortcuts, "UartFlowCtrl(Hardware)"},
      {"UartFlowXonXoff", PathOf({Node(3, 10).Guid(UART_FLOW).U32(2)}), Shortcuts, "UartFlowCtrl(XonXoff)"},
      {"UartFlowBothAppendsNothing", PathOf({PciNode(0x1F, 2), Node(3, 10).Guid(UART_FLOW).U32(3)}), Shortcuts,
       "Pci(0x1F,0x2)/"},
      {"UartFlowHardware", PathOf({Node(3, 10).Guid(UART_FLOW).U32(1)}), NoShortcuts, "VenMsg(" UART_FLOW ",01000000)"},
      {"UartFlowTooShortForMap", PathOf({Node(3, 10).Guid(UART_FLOW).U16(1)}), Shortcuts, "VenMsg(" UART_FLOW ",0100)"},
      {"SasNoTopology", PathOf({SasNode(0x0000, 0)}), Shortcuts,
       "SAS(0x5000C50012345678,0x0,0x2,NoTopology,0,0,0,0x0)"},
      {"SasSataInternalDirect", PathOf({SasNode(0x0011, 0)}), Shortcuts,
       "SAS(0x5000C50012345678,0x0,0x2,SATA,Internal,Direct,0,0x0)"},
      {"SasExternalExpanded", PathOf({SasNode(0x0362, 7)}), Shortcuts,
       "SAS(0x5000C50012345678,0x0,0x2,SAS,External,Expanded,0x4,0x7)"},
      {"SasUnknownKind", PathOf({SasNode(0x0083, 0)}), Shortcuts, "SAS(0x5000C50012345678,0x0,0x2,0x83,0,0,0,0x0)"},
      {"SasWithoutShortcuts", PathOf({SasNode(0x0011, 0)}), NoShortcuts,
       "VenMsg(" SAS_GUID ",000000007856341200C50050000000000000000011000200)"},
      {"VendorMsgUnknownGuid", PathOf({Node(3, 10).Guid(GUID_A).Raw({0x01, 0x02})}), Any, "VenMsg(" GUID_A ",0102)"},

      {"IscsiChapBi", PathOf({IscsiNode(0, 0x0000)}), Any,
       "iSCSI(iqn.2026-01.example:disk,0x1,0x0001000000000000,None,None,CHAP_BI,TCP)"},
      {"IscsiDigestsNoAuth", PathOf({IscsiNode(1, 0x080A)}), Any,
       "iSCSI(iqn.2026-01.example:disk,0x1,0x0001000000000000,CRC32C,CRC32C,None,reserved)"},
      {"IscsiChapUni", PathOf({IscsiNode(0, 0x1000)}), Any,
       "iSCSI(iqn.2026-01.example:disk,0x1,0x0001000000000000,None,None,CHAP_UNI,TCP)"},
      {"Vlan", PathOf({Node(3, 20).U16(100)}), Any, "Vlan(100)"},
      {"DnsIPv4", PathOf({Node(3, 31).U8(0).Raw({192, 168, 0, 1}).Zeros(12).Raw({8, 8, 8, 8}).Zeros(12)}), Any,
       "Dns(192.168.0.1,8.8.8.8)"},
      {"DnsIPv6", PathOf({Node(3, 31).U8(1).Raw({0x20, 0x01, 0x48, 0x60}).Zeros(10).Raw({0x88, 0x88})}), Any,
       "Dns(2001:4860:0000:0000:0000:0000:0000:8888)"},
      {"DnsEmpty", PathOf({Node(3, 31).U8(0)}), Any, "Dns()"},
      {"Uri", PathOf({Node(3, 24).Ascii("http://192.168.0.1/boot.efi", false)}), Any,
       "Uri(http://192.168.0.1/boot.efi)"},
      {"UriEmpty", PathOf({Node(3, 24)}), Any, "Uri()"},
      {"Bluetooth", PathOf({Node(3, 27).Raw({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13})}), Any, "Bluetooth(001A7DDA7113)"},
      {"WiFi", PathOf({Node(3, 28).Ascii("HomeNet", false).Zeros(25)}), Any, "Wi-Fi(HomeNet)"},
      {"WiFiFullSsidUnterminated", PathOf({Node(3, 28).Ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", false)}), Any,
       "Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ012345)"},
      {"BluetoothLe", PathOf({Node(3, 30).Raw({0xC0, 0x11, 0x22, 0x33, 0x44, 0x55}).U8(1)}), Any,
       "BluetoothLE(C01122334455,0x01)"},

      // Media.
      {"HardDriveMbr", PathOf({HardDriveNode(1, MbrSignature, 1, 1)}), Any, "HD(1,MBR,0x12345678,0x800,0x100000)"},
      {"HardDriveGpt", PathOf({HardDriveNode(2, GuidBytes("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), 2, 2)}), Any,
       "HD(2,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)"},
      {"HardDriveNoSignature", PathOf({HardDriveNode(3, Bytes(16, 0), 1, 0)}), Any, "HD(3,0,0,0x800,0x100000)"},
      {"CdRom", PathOf({Node(4, 2).U32(1).U64(0x10).U64(0x2000)}), Display, "CDROM(0x1)"},
      {"CdRom", PathOf({Node(4, 2).U32(1).U64(0x10).U64(0x2000)}), NotDisplay, "CDROM(0x1,0x10,0x2000)"},
      {"VendorMedia", PathOf({Node(4, 3).Guid(GUID_A)}), Any, "VenMedia(" GUID_A ")"},
      {"FilePath", PathOf({Node(4, 4).Ucs2(u"\\EFI\\BOOT\\BOOTX64.EFI", true)}), Any, "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"FilePathUnterminated", PathOf({Node(4, 4).Ucs2(u"A.EFI", false)}), Any, "A.EFI"},
      {"MediaProtocol", PathOf({Node(4, 5).Guid(GUID_A)}), Any, "Media(" GUID_A ")"},
      {"FirmwareVolume", PathOf({Node(4, 7).Guid(GUID_A)}), Any, "Fv(" GUID_A ")"},
      {"FirmwareFile", PathOf({Node(4, 6).Guid(GUID_A)}), Any, "FvFile(" GUID_A ")"},
      {"FvThenFile", PathOf({Node(4, 7).Guid(GUID_A), Node(4, 6).Guid(VT100)}), Any,
       "Fv(" GUID_A ")/FvFile(" VT100 ")"},
      {"OffsetRange", PathOf({Node(4, 8).U32(0).U64(0x1000).U64(0x1FFF)}), Any, "Offset(0x1000,0x1FFF)"},
      {"RamDiskVirtualDisk", PathOf({RamDiskNode("77AB535A-45FC-624B-5560-F7B281D1F96E", 0)}), Any,
       "VirtualDisk(0x10000000,0x1FFFFFFF,0)"},
      {"RamDiskVirtualCd", PathOf({RamDiskNode("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB", 1)}), Any,
       "VirtualCD(0x10000000,0x1FFFFFFF,1)"},
      {"RamDiskPersistentDisk", PathOf({RamDiskNode("5CEA02C9-4D07-69D3-269F-4496FBE096F9", 2)}), Any,
       "PersistentVirtualDisk(0x10000000,0x1FFFFFFF,2)"},
      {"RamDiskPersistentCd", PathOf({RamDiskNode("08018188-42CD-BB48-100F-5387D53DED3D", 3)}), Any,
       "PersistentVirtualCD(0x10000000,0x1FFFFFFF,3)"},
      {"RamDiskOtherType", PathOf({RamDiskNode(GUID_A, 1)}), Any, "RamDisk(0x10000000,0x1FFFFFFF,1," GUID_A ")"},

      // BBS.
      {"BbsHardDisk", PathOf({Node(5, 1).U16(2).U16(0x100).Ascii("SATA0: Disk", true)}), Display,
       "BBS(HD,SATA0: Disk)"},
      {"BbsHardDisk", PathOf({Node(5, 1).U16(2).U16(0x100).Ascii("SATA0: Disk", true)}), NotDisplay,
       "BBS(HD,SATA0: Disk,0x100)"},
      {"BbsFloppy", PathOf({Node(5, 1).U16(1).U16(0).Ascii("A", true)}), Display, "BBS(Floppy,A)"},
      {"BbsNetworkUnterminated", PathOf({Node(5, 1).U16(6).U16(0).Ascii("PXE", false)}), Display, "BBS(Network,PXE)"},
      {"BbsOtherType", PathOf({Node(5, 1).U16(0x80).U16(1).Ascii("Net", true)}), NotDisplay, "BBS(0x80,Net,0x1)"},

      // The generic form, for sub-types the table does not list and for known nodes too
      // short for their fixed fields.
      {"GenericAcpi", PathOf({Node(2, 9).Raw({0x01, 0xAB})}), Any, "AcpiPath(9,01AB)"},
      {"GenericHardwareNoData", PathOf({Node(1, 7)}), Any, "HardwarePath(7)"},
      {"GenericMessaging", PathOf({Node(3, 200).Raw({0xFF})}), Any, "Msg(200,FF)"},
      {"GenericMedia", PathOf({Node(4, 10).U8(0)}), Any, "MediaPath(10,00)"},
      {"GenericBbs", PathOf({Node(5, 2)}), Any, "BbsPath(2)"},
      {"GenericOtherType", PathOf({Node(6, 1).Raw({0x0F, 0xF0})}), Any, "Path(6,1,0FF0)"},
      {"GenericOtherEndSubType", PathOf({Node(0x7F, 0x02)}), Any, "Path(127,2)"},
      {"ShortPciIsGeneric", PathOf({Node(1, 1).U8(2)}), Any, "HardwarePath(1,02)"},
      {"ShortUsbIsGeneric", PathOf({Node(3, 5)}), Any, "Msg(5)"},
      {"ShortAcpiIsGeneric", PathOf({Node(2, 1).U32(0x0A0341D0)}), Any, "AcpiPath(1,D041030A)"},
      {"ShortVendorIsGeneric", PathOf({Node(3, 10).Raw({0x65, 0x60, 0xA6, 0xDF})}), Any, "Msg(10,6560A6DF)"},
      {"ShortHardDriveIsGeneric", PathOf({Node(4, 1).U32(1)}), Any, "MediaPath(1,01000000)"},
      {"ShortIPv4IsGeneric", PathOf({Node(3, 12).Raw({1, 2, 3, 4})}), Any, "Msg(12,01020304)"},

      // Malformed lengths end the conversion with the text so far.
      {"ZeroLengthFirstNode", PathOf({Node(1, 1).U8(0).U8(0).Length(0)}), Any, ""},
      {"ShortLengthStops", PathOf({PciNode(0x1F, 2), Node(3, 5).U8(1).U8(1).Length(3), UsbNode(1, 0)}), Any,
       "Pci(0x1F,0x2)"},
      {"EndOnly", PathOf({}), Any, ""},
  };
}

TEST_F(DevicePathTest, TextOfEachNodeKind) {
  for (const TextRow &Row : TextRows()) {
    for (bool DisplayOnly : {false, true}) {
      for (bool AllowShortcuts : {false, true}) {
        // Combinations that a row does not claim are skipped, not expected to differ.
        if (!Applies(Row.When, DisplayOnly, AllowShortcuts)) continue;
        // The actual value is a std::string, so this compares characters and not the pointer held
        // in the row.
        EXPECT_EQ(Row.Expected, Text(Row.Path, DisplayOnly, AllowShortcuts))
            << Row.Name << " DisplayOnly=" << DisplayOnly << " AllowShortcuts=" << AllowShortcuts;
      }
    }
  }
}

// No path gives no text at all, in contrast to a path that holds only the end node.
TEST_F(DevicePathTest, TextOfNullPathIsNull) { EXPECT_EQ(nullptr, PathToText(nullptr, TRUE, TRUE)); }

TEST_F(DevicePathTest, TextOfEndOnlyPathIsAnEmptyPoolString) {
  Bytes Path = PathOf({});
  CHAR16 *T = PathToText(AsPath(Path), FALSE, FALSE);
  // Fatal on purpose, because the next line reads through the pointer.
  ASSERT_NE(nullptr, T);
  EXPECT_EQ(0, T[0]);
  // The empty text is a real pool block that belongs to the caller, who has to free it like any
  // other.
  EXPECT_EQ(1u, Live());
  PoolFree(T);
}

// A node longer than one chunk of the hex writer, so that chunks join without a seam.
TEST_F(DevicePathTest, GenericFormOfLongNodePrintsEveryByte) {
  Bytes Data;
  std::string Hex;
  // Since 7 is odd, the byte values repeat only after 256 steps. Neighbouring stretches therefore
  // differ, and a chunk that is lost, doubled or misplaced changes the expected text.
  for (int i = 0; i < 300; ++i) {
    Data.push_back((uint8_t)(i * 7));
    char Two[3];
    std::snprintf(Two, sizeof(Two), "%02X", (unsigned)(uint8_t)(i * 7));
    Hex += Two;
  }
  EXPECT_EQ("Msg(99," + Hex + ")", Text(PathOf({Node(3, 99).Raw(Data)}), FALSE, FALSE));
}

// Every node fits in a buffer of exactly its own length, so that the sanitizer sees any
// read past a node's end. Each known kind is tried at every length from 4 to its full size.
TEST_F(DevicePathTest, ShortNodesAreReadOnlyWithinTheirLength) {
  for (const TextRow &Row : TextRows()) {
    const Bytes &Path = Row.Path;
    // Fewer than 8 bytes cannot hold a node and the end node behind it, so there is nothing to
    // cut. The row with just an end node is left out here.
    if (Path.size() < 8) continue;
    // The length field of the first node, put together from its low and high byte. Later nodes in
    // the row play no part in this test.
    uint16_t First = (uint16_t)(Path[2] | (Path[3] << 8));
    // Leaves out rows whose first node has a forced length, such as 0. The length limits the copy
    // below, so it must cover the header and leave room for the end node.
    if (First < 4 || First + 4u > Path.size()) continue;
    // Starts with a bare header and ends with the uncut node, so each point at which a field can
    // be missing is tried.
    for (uint16_t Length = 4; Length <= First; ++Length) {
      // The node cut to Length, then an end node, in one exact-size heap block.
      std::unique_ptr<uint8_t[]> Cut(new uint8_t[Length + 4u]);
      std::memcpy(Cut.get(), Path.data(), Length);
      // The header must be patched to the cut length. With the old value it would itself send a
      // reader past the end of the block.
      Cut[2] = (uint8_t)Length;
      Cut[3] = (uint8_t)(Length >> 8);
      const uint8_t End[] = {0x7F, 0xFF, 0x04, 0x00};
      std::memcpy(Cut.get() + Length, End, sizeof(End));
      // The two low bits of Option stand for the two settings: bit 0 is display-only and bit 1 is
      // shortcuts, so 0 to 3 covers all combinations.
      for (int Option = 0; Option < 4; ++Option) {
        CHAR16 *T = PathToText((const EFI_DEVICE_PATH_PROTOCOL *)Cut.get(), Option & 1, (Option >> 1) & 1);
        // Just the presence of a text is checked. What it says depends on the cut, since a node
        // may lose optional fields or turn generic.
        ASSERT_NE(nullptr, T) << Row.Name << " length " << Length;
        PoolFree(T);
      }
    }
  }
}

TEST_F(DevicePathTest, AppendFormattedGrowsByTheRule) {
  const uint64_t Before = Allocations();
  // An all-zero buffer is the valid starting state: no text, nothing used, and the first append
  // allocates.
  PathTextBuffer Buffer = {};
  // Used counts characters without the terminator, while Capacity counts bytes including room for
  // it. That is why the sums below add one and then double.
  ASSERT_NE(nullptr, AppendFormatted(&Buffer, u"abc"));
  // (0 + 3 + 1) * 2 > 0: grows to (0 + 2 * 4) * 2 bytes.
  EXPECT_EQ(3u, Buffer.Used);
  EXPECT_EQ(16u, Buffer.Capacity);
  ASSERT_NE(nullptr, AppendFormatted(&Buffer, u"%s", u"de"));
  // (3 + 2 + 1) * 2 = 12 fits in 16.
  EXPECT_EQ(5u, Buffer.Used);
  EXPECT_EQ(16u, Buffer.Capacity);
  // The cast fixes the width of a variadic argument. A bare 0xFAB would be passed as an int, which
  // is narrower than UINTN on 64-bit targets.
  ASSERT_NE(nullptr, AppendFormatted(&Buffer, u"%x", (UINTN)0xFAB));
  // (5 + 3 + 1) * 2 = 18 > 16: grows to (5 + 2 * 4) * 2 = 26 bytes.
  EXPECT_EQ(8u, Buffer.Used);
  EXPECT_EQ(26u, Buffer.Capacity);
  EXPECT_EQ("abcdeFAB", Narrow(Buffer.Text));
  // The first and third appends allocate; the second fits into the room that is left, which shows
  // that growing ahead saves an allocation.
  EXPECT_EQ(2u, Allocations() - Before);
  PoolFree(Buffer.Text);
}

TEST_F(DevicePathTest, AppendFormattedFailureFreesTheTextAndStops) {
  PathTextBuffer Buffer = {};
  ASSERT_NE(nullptr, AppendFormatted(&Buffer, u"abc"));
  // The buffer now has 16 bytes. The next text needs (3 + 24 + 1) * 2 = 56, so it must grow, and
  // that allocation is the one that fails.
  FailAfter(0);
  EXPECT_EQ(nullptr, AppendFormatted(&Buffer, u"longer than what is left"));
  EXPECT_TRUE(Buffer.Failed);
  // The failed append has already freed the old text, so the caller has nothing left to release
  // and must not free it again.
  EXPECT_EQ(nullptr, Buffer.Text);
  EXPECT_EQ(0u, Live());
  // Memory is available again from here on, so a NULL from the next append can come only from the
  // buffer's failed state.
  StopFailing();
  // A failed buffer stays failed: appending again must not start a new, shorter text.
  EXPECT_EQ(nullptr, AppendFormatted(&Buffer, u"x"));
  EXPECT_EQ(nullptr, Buffer.Text);
}

// Out of memory at any allocation: the whole text or NULL, and nothing leaks.
TEST_F(DevicePathTest, TextUnderAllocationFailureIsWholeOrNull) {
  // The path mixes several kinds of append: both separators, numbers, strings and a file name.
  // This makes the text grow more than once and spreads the failure points over different nodes.
  const Bytes Path =
      PathOf({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0), EndInstance(),
              AcpiExNode(HidAbc1234, 7, CidPnp0C02, "HSTR", "USTR", "CSTR"), Node(4, 4).Ucs2(u"\\EFI\\X.EFI", true)});
  const std::string Whole =
      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0),AcpiEx(ABC1234,PNP0C02,0x7,HSTR,CSTR,USTR)/\\EFI\\X.EFI";
  const uint64_t Before = Allocations();
  ASSERT_EQ(Whole, Text(Path, FALSE, FALSE));
  // The number of allocations is measured on a good run and not written down, so the test keeps
  // covering each one when the growth rule or the path changes.
  const uint64_t Needed = Allocations() - Before;
  // Each round lets one more allocation through, from none up to one less than needed. Allowed ==
  // Needed is left out because that run would succeed.
  for (uint64_t Allowed = 0; Allowed < Needed; ++Allowed) {
    FailAfter(Allowed);
    EXPECT_EQ("<NULL>", Text(Path, FALSE, FALSE)) << Allowed;
    EXPECT_EQ(0u, Live()) << Allowed;
  }
  // A final good run shows that the failed ones left nothing behind that spoils a later
  // conversion.
  StopFailing();
  EXPECT_EQ(Whole, Text(Path, FALSE, FALSE));
}

// ---- Path routines ----

struct ValidityRow {
  const char *Name;
  Bytes Path;
  bool Valid;
  // Size in bytes with the end node included, or 0 for a path that is not valid.
  UINTN Size;
};

TEST_F(DevicePathTest, ValidityAndSize) {
  Bytes LongEnd = PathOf({PciNode(1, 0)});
  // The PCI node takes bytes 0 to 5 and the end node starts at 6, so the low byte of its length is
  // at 6 + 2 = 8.
  LongEnd[8] = 5;  // end node claims 5 bytes
  // Backs the claimed fifth byte with real storage, so the path is refused for its length and not
  // because data is missing.
  LongEnd.push_back(0);
  // Sizes are written as sums of node lengths with the end node last: the camera path is 12 + 6 +
  // 6 + 4 = 28 bytes. An instance end counts 4 like any other node and does not stop the count.
  // File path nodes carry a rule of their own: the text must be terminated, so an empty node is
  // invalid while a lone terminator, 4 + 2 = 6 bytes, is enough. Unknown types pass as long as
  // their length is sound.
  const ValidityRow Rows[] = {
      {"EndOnly", PathOf({}), true, 4},
      {"Camera", PathOf({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)}), true, 12 + 6 + 6 + 4},
      {"TwoInstances", PathOf({PciNode(1, 0), EndInstance(), PciNode(2, 0)}), true, 6 + 4 + 6 + 4},
      {"NodeLengthZero", PathOf({PciNode(1, 0), Node(1, 1).U8(0).U8(0).Length(0)}), false, 0},
      {"NodeLengthThree", PathOf({Node(3, 5).U8(1).U8(1).Length(3)}), false, 0},
      {"EndNodeTooLong", LongEnd, false, 0},
      {"FilePathTerminated", PathOf({Node(4, 4).Ucs2(u"A", true)}), true, 8 + 4},
      {"FilePathUnterminated", PathOf({Node(4, 4).Ucs2(u"AB", false)}), false, 0},
      {"FilePathEmptyNode", PathOf({Node(4, 4)}), false, 0},
      {"FilePathOnlyNul", PathOf({Node(4, 4).U16(0)}), true, 6 + 4},
      {"UnknownNodesAreFine", PathOf({Node(9, 9).Raw({1, 2, 3})}), true, 7 + 4},
  };
  for (const ValidityRow &Row : Rows) {
    EXPECT_EQ(Row.Valid, (bool)PathIsValid(AsPath(Row.Path))) << Row.Name;
    EXPECT_EQ(Row.Size, PathSize(AsPath(Row.Path))) << Row.Name;
  }
  EXPECT_FALSE(PathIsValid(nullptr));
  EXPECT_EQ(0u, PathSize(nullptr));
}

// The result as bytes, freed again; empty for NULL.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  // A NULL result becomes an empty vector, so the comparison in the test fails normally instead of
  // reading through NULL.
  if (!Path) return {};
  // Size comes from the caller and is not checked here; it must not exceed the block that Path
  // points to.
  Bytes B((uint8_t *)Path, (uint8_t *)Path + Size);
  PoolFree(Path);
  return B;
}

TEST_F(DevicePathTest, Append) {
  const Bytes First = PathOf({PciRootNode(0), PciNode(0x14, 0)});
  const Bytes Second = PathOf({UsbNode(3, 0)});
  const Bytes Joined = PathOf({PciRootNode(0), PciNode(0x14, 0), UsbNode(3, 0)});
  // The claimed length of 2 is smaller than the node header, so no reader can step over this node.
  const Bytes Invalid = PathOf({Node(3, 5).Length(2)});

  EFI_DEVICE_PATH_PROTOCOL *P = PathAppend(AsPath(First), AsPath(Second));
  // The size is settled first, and fatally, because Take() then reads that many bytes from the
  // result.
  ASSERT_EQ(Joined.size(), PathSize(P));
  EXPECT_EQ(Joined, Take(P, Joined.size()));

  // Two missing paths give a bare end node and not NULL, which leaves NULL to mean failure.
  P = PathAppend(nullptr, nullptr);
  ASSERT_EQ(4u, PathSize(P));
  EXPECT_EQ(PathOf({}), Take(P, 4));

  P = PathAppend(nullptr, AsPath(Second));
  // The result must be a fresh block even when there is nothing to join. Callers free it, and
  // handing back the input would make them free memory they do not own.
  ASSERT_NE((const void *)Second.data(), (const void *)P);
  EXPECT_EQ(Second, Take(P, Second.size()));

  P = PathAppend(AsPath(First), nullptr);
  EXPECT_EQ(First, Take(P, First.size()));

  EXPECT_EQ(nullptr, PathAppend(AsPath(Invalid), AsPath(Second)));
  EXPECT_EQ(nullptr, PathAppend(AsPath(First), AsPath(Invalid)));
  // A copy of an invalid path would have no end node to stop a reader.
  EXPECT_EQ(nullptr, PathAppend(nullptr, AsPath(Invalid)));
  EXPECT_EQ(nullptr, PathAppend(AsPath(Invalid), nullptr));

  // Appending to a bare end node gives the second path.
  const Bytes EndOnly = PathOf({});
  // The end node of the first path is dropped when joining; otherwise the result would stop before
  // it reached the second path.
  P = PathAppend(AsPath(EndOnly), AsPath(Second));
  EXPECT_EQ(Second, Take(P, Second.size()));
}

TEST_F(DevicePathTest, AppendNode) {
  const Bytes Volume = PathOf({Node(4, 7).Guid(GUID_A)});
  // A lone node without an end node behind it, which is the form PathAppendNode takes. Its extent
  // is known only from its own length field.
  const Bytes FileNode = Node(4, 6).Guid(VT100).Build();
  const Bytes Expected = PathOf({Node(4, 7).Guid(GUID_A), Node(4, 6).Guid(VT100)});

  EFI_DEVICE_PATH_PROTOCOL *P = PathAppendNode(AsPath(Volume), AsPath(FileNode));
  // Two GUID nodes of 4 + 16 bytes each and a single end node: 44 bytes in all.
  ASSERT_EQ(20u + 20u + 4u, PathSize(P));
  EXPECT_EQ(Expected, Take(P, Expected.size()));

  // With no path to extend, the node alone becomes a complete path: 20 bytes plus the end node are
  // 24.
  P = PathAppendNode(nullptr, AsPath(FileNode));
  EXPECT_EQ(PathOf({Node(4, 6).Guid(VT100)}), Take(P, 24));

  // With no node to add, the result is a plain copy of the path.
  P = PathAppendNode(AsPath(Volume), nullptr);
  EXPECT_EQ(Volume, Take(P, Volume.size()));

  P = PathAppendNode(nullptr, nullptr);
  EXPECT_EQ(PathOf({}), Take(P, 4));

  // Holds 6 real bytes but claims 3, so it must be refused before its length is used for copying.
  const Bytes BadNode = Node(3, 5).U8(1).U8(0).Length(3).Build();
  EXPECT_EQ(nullptr, PathAppendNode(AsPath(Volume), AsPath(BadNode)));
}

TEST_F(DevicePathTest, AppendUnderAllocationFailure) {
  const Bytes Volume = PathOf({Node(4, 7).Guid(GUID_A)});
  const Bytes FileNode = Node(4, 6).Guid(VT100).Build();
  // Appending a node must fail with none and with just one allocation allowed. In the second case
  // a block has already been obtained, and the check on Live() shows that it is released on the
  // way out.
  for (uint64_t Allowed = 0; Allowed < 2; ++Allowed) {
    FailAfter(Allowed);
    EXPECT_EQ(nullptr, PathAppendNode(AsPath(Volume), AsPath(FileNode))) << Allowed;
    EXPECT_EQ(0u, Live());
  }
  // The count starts again from this call, so both appends below fail at their first allocation.
  // The second shows that even a bare end node comes from the pool.
  FailAfter(0);
  EXPECT_EQ(nullptr, PathAppend(AsPath(Volume), AsPath(Volume)));
  EXPECT_EQ(nullptr, PathAppend(nullptr, nullptr));
}

TEST_F(DevicePathTest, PathOfHandle) {
  Bytes Path = PathOf({UsbNode(3, 0)});
  EFI_HANDLE WithPath = Sim.InstallProtocol(EfiDevicePathProtocolGuid, Path.data());
  // Just an address to install under another protocol, so that the second handle is real but
  // carries no device path.
  int Other = 0;
  EFI_HANDLE Without = Sim.InstallProtocol(EfiLoadedImageProtocolGuid, &Other);
  // A NULL handle would make the lookups below meaningless, so the test stops here if either is
  // missing.
  ASSERT_NE(nullptr, WithPath);
  ASSERT_NE(nullptr, Without);
  // The same pointer comes back, not a copy. The path still belongs to whoever installed it, and
  // the caller must not free it.
  EXPECT_EQ((void *)Path.data(), (void *)PathOfHandle(WithPath));
  EXPECT_EQ(nullptr, PathOfHandle(Without));
}

}  // namespace
