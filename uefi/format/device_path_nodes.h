// Device path node layouts and the GUIDs that give vendor and RAM-disk nodes their meaning.
// Nodes sit at any byte offset inside a path, so code reads fields by offset, byte by
// byte; the structures fix the offsets and the fixed-part sizes.
#pragma once

#include "uefi/base.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/firmware_volume2.h"  // the firmware volume and file nodes

// Sub-types beyond those of uefi/protocol/device_path.h.
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

// Sub-type numbers start again for each node type: 0x03 is a memory-mapped hardware node, an ACPI
// address node or a media vendor node, so test the type first.
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03

#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C
#define MSG_EMMC_DP 0x1D
#define MSG_BLUETOOTH_LE_DP 0x1E
#define MSG_DNS_DP 0x1F

#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
// The list jumps from 0x05 to 0x08; the firmware volume and file nodes come from
// firmware_volume2.h.
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

#define BBS_BBS_DP 0x01

// The compressed EISA id "PNP" in the low 16 bits of an ACPI HID or CID.
#define ACPI_PNP_EISA_ID 0x41D0u

// SignatureType tells how to read Signature in HARDDRIVE_DEVICE_PATH: an MBR disk uses the first
// four bytes, a GUID signature all 16.
#define HARDDRIVE_SIGNATURE_MBR 0x01
#define HARDDRIVE_SIGNATURE_GUID 0x02

#pragma pack(push, 1)

// Byte packing applies from here to the pack(pop). The header takes 4 bytes, so Function is at 4
// and Device at 5; without packing, wider fields further down would move to aligned offsets.
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};

// Hardware, messaging and media vendor nodes; vendor data follows the GUID.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // Sits at offset 5, right after a one-byte field, so it is assembled from bytes rather than
  // loaded as an aligned UINT64.
  UINT64 BaseAddress;
};

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // For a PNP id the low half is ACPI_PNP_EISA_ID and the high half the product number: PNP0A03 is
  // 0x0A0341D0.
  UINT32 HID;
  UINT32 UID;
};

// Followed by three NUL-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  // The strings start right after this field, at offset 16. An empty string still takes its NUL,
  // so a complete node has at least 19 bytes.
  UINT32 CID;
};

// Further 32-bit ADR values may follow.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The node length decides the count: a 12-byte node holds (12 - 4) / 4 = 2 values.
  UINT32 ADR;
};

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};

struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // WWN and Lun keep the offsets of the plain Fibre Channel node, 8 and 16, but are arrays, to be
  // taken in byte order rather than as little-endian numbers.
  UINT8 WWN[8];
  UINT8 Lun[8];
};

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A 64-bit number despite its name, not a 16-byte EFI_GUID.
  UINT64 Guid;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fixed at 32 bytes whatever the address length, so IfType stays at offset 36; an Ethernet
  // address uses the first six.
  UINT8 MacAddress[32];
  UINT8 IfType;
};

// The last two fields arrived in a later revision; older nodes end before GatewayIpAddress.
struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[4];
  UINT8 RemoteIpAddress[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  UINT8 GatewayIpAddress[4];
  UINT8 SubnetMask[4];
};
// 4 + 4 + 4 + 2 + 2 + 2 + 1 = 19. A node may end here, so check its length before reading the
// gateway at 19 or the mask at 23.
#define IPv4_DEVICE_PATH_BASE_SIZE 19u

// Older nodes end before PrefixLength.
struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[16];
  UINT8 RemoteIpAddress[16];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  UINT8 GatewayIpAddress[16];
};
// 4 + 16 + 16 + 2 + 2 + 2 + 1 = 43. Demanding all 60 bytes would reject older nodes, and reading
// PrefixLength without a length check would run into the next node.
#define IPv6_DEVICE_PATH_BASE_SIZE 43u

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Follows the reserved word at offset 8; the three one-byte fields after it end the node at 19
  // with no padding.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// Followed by the serial number, UCS-2, not necessarily NUL-terminated.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  // The serial number starts at offset 10 with two bytes a character, so a 26-byte node holds (26
  // - 10) / 2 = 8. Take the count from the length, since there may be no NUL.
  UINT16 ProductId;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // The value 0xFFFF marks a device attached directly, with no port multiplier between.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};

// Followed by the target name, ASCII.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT8 Lun[8];
  // The target name starts at offset 18, right after this field, and its size follows from the
  // node length.
  UINT16 TargetPortalGroupTag;
};
// These are bits of LoginOption: 0x100A asks for both digests with one-way CHAP. A clear digest
// bit means that digest is not used.
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C 0x0002u
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C 0x0008u
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NONE 0x0800u
#define ISCSI_LOGIN_OPTION_CHAP_UNI 0x1000u

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT8 NamespaceUuid[8];  // IEEE EUI-64
};

// Followed by the URI, ASCII, (length - 4) bytes, not NUL-terminated.
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};

// SD and eMMC nodes share this shape.
struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BDAddr[6];
};

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A name of the full 32 bytes leaves no room for a NUL, so bound any text read by the array
  // size.
  UINT8 SSId[32];
};

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
  UINT8 Type;
};

// Followed by 16-byte server addresses (IPv4 ones use the first 4 bytes).
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;
};
// The server count is (length - 5) / 16, so a 37-byte node lists two. An IPv4 address still takes
// a full slot.
#define DNS_SERVER_ADDRESS_SIZE 16u

// Messaging vendor node with the UART flow-control GUID.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // The first 20 bytes match VENDOR_DEVICE_PATH, so the GUID must equal EfiUartDevicePathGuid and
  // the length must reach 24 before this field is read.
  UINT32 FlowControlMap;
};

// Messaging vendor node with the SAS GUID.
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // Fills offsets 20 to 23, which puts SasAddress at 24.
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are counted in disk blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

// Followed by the path name, UCS-2, NUL-terminated in a well-formed node.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddr;
  UINT64 EndingAddr;
  // Compare with the RAM disk types at the end of this header; the field sits at offset 20, after
  // two 8-byte addresses.
  EFI_GUID TypeGuid;
  UINT16 Instance;
};

// Followed by the description string, ASCII.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};

#pragma pack(pop)

// The checks from here on hold the compiler to the packed layout. A size covers the fixed part
// alone, so trailing strings or addresses come on top, and older IPv4 and IPv6 nodes are shorter
// than their structures.
static_assert(sizeof(PCI_DEVICE_PATH) == 6 && offsetof(PCI_DEVICE_PATH, Device) == 5);
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24 && offsetof(MEMMAP_DEVICE_PATH, EndingAddress) == 16);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);
static_assert(sizeof(BMC_DEVICE_PATH) == 13 && offsetof(BMC_DEVICE_PATH, BaseAddress) == 5);
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16 && offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12);
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8 && offsetof(ATAPI_DEVICE_PATH, Lun) == 6);
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24 && offsetof(FIBRECHANNEL_DEVICE_PATH, WWN) == 8);
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24 && offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun) == 16);
static_assert(sizeof(F1394_DEVICE_PATH) == 16 && offsetof(F1394_DEVICE_PATH, Guid) == 8);
static_assert(sizeof(USB_DEVICE_PATH) == 6);
static_assert(sizeof(I2O_DEVICE_PATH) == 8);
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48 && offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24 &&
              offsetof(INFINIBAND_DEVICE_PATH, DeviceId) == 40);
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37 && offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36);
// Ties the base-size macro to the real field offset, so changing one without the other stops the
// build.
static_assert(sizeof(IPv4_DEVICE_PATH) == 27 && offsetof(IPv4_DEVICE_PATH, Protocol) == 16 &&
              offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == IPv4_DEVICE_PATH_BASE_SIZE &&
              offsetof(IPv4_DEVICE_PATH, SubnetMask) == 23);
static_assert(sizeof(IPv6_DEVICE_PATH) == 60 && offsetof(IPv6_DEVICE_PATH, Protocol) == 40 &&
              offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44 &&
              offsetof(IPv6_DEVICE_PATH, PrefixLength) == IPv6_DEVICE_PATH_BASE_SIZE);
static_assert(sizeof(UART_DEVICE_PATH) == 19 && offsetof(UART_DEVICE_PATH, BaudRate) == 8 &&
              offsetof(UART_DEVICE_PATH, StopBits) == 18);
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11 && offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol) == 10);
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);
static_assert(sizeof(SATA_DEVICE_PATH) == 10);
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18 && offsetof(ISCSI_DEVICE_PATH, TargetPortalGroupTag) == 16);
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);
static_assert(sizeof(SASEX_DEVICE_PATH) == 24 && offsetof(SASEX_DEVICE_PATH, DeviceTopology) == 20);
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(sizeof(URI_DEVICE_PATH) == 4);
static_assert(sizeof(UFS_DEVICE_PATH) == 6);
static_assert(sizeof(SD_DEVICE_PATH) == 5);
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);
static_assert(sizeof(DNS_DEVICE_PATH) == 5);
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);
static_assert(sizeof(SAS_DEVICE_PATH) == 44 && offsetof(SAS_DEVICE_PATH, SasAddress) == 24 &&
              offsetof(SAS_DEVICE_PATH, DeviceTopology) == 40);
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42; without packing the structure would be padded to 48.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42 && offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24 &&
              offsetof(HARDDRIVE_DEVICE_PATH, SignatureType) == 41);
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
// 4 + 8 + 8 + 16 + 2 = 38, with the two 64-bit addresses at offsets 4 and 12.
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38 && offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20 &&
              offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36);
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);

// Messaging vendor GUIDs with a text form of their own.
inline constexpr EFI_GUID EfiPcAnsiGuid = {
    0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EfiVt100Guid = {
    0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EfiVt100PlusGuid = {
    0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID EfiVtUtf8Guid = {
    0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};
// Selects UART_FLOW_CONTROL_DEVICE_PATH, which adds a 32-bit map after the GUID; the terminal
// GUIDs above need no data beyond the 20-byte vendor node.
inline constexpr EFI_GUID EfiUartDevicePathGuid = {
    0x37499a9d, 0x542f, 0x4c89, {0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4}};
// Selects SAS_DEVICE_PATH, so the node must be 44 bytes long before the fields past the GUID are
// read.
inline constexpr EFI_GUID EfiSasDevicePathGuid = {
    0xd487ddb4, 0x008b, 0x11d9, {0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d}};
// A protocol GUID that also serves as the vendor GUID of a debug port's messaging node.
inline constexpr EFI_GUID EfiDebugPortProtocolGuid = {
    0xeba4e8d2, 0x3858, 0x41ec, {0xa2, 0x81, 0x26, 0x47, 0xba, 0x96, 0x60, 0xd0}};

// RAM disk types.
inline constexpr EFI_GUID EfiVirtualDiskGuid = {
    0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}};
inline constexpr EFI_GUID EfiVirtualCdGuid = {
    0x3d5abd30, 0x4175, 0x87ce, {0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb}};
// The persistent types have GUIDs of their own, so code that accepts any RAM disk must compare
// against all four.
inline constexpr EFI_GUID EfiPersistentVirtualDiskGuid = {
    0x5cea02c9, 0x4d07, 0x69d3, {0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9}};
inline constexpr EFI_GUID EfiPersistentVirtualCdGuid = {
    0x08018188, 0x42cd, 0xbb48, {0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d}};
