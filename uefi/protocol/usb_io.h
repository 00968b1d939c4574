// EFI_USB_IO_PROTOCOL, the standard USB descriptors it hands out, and the request
// encodings that go with them.
#pragma once

#include "uefi/uefi.h"

// Defines the binary interface through which a driver talks to a USB device by way of the
// firmware. A caller finds the protocol by this GUID, then calls through the table of function
// pointers, handing the protocol pointer back as This. Control transfers take an 8-byte setup
// packet whose fields are built from the request macros, and the descriptor getters fill in the
// packed structs. Synchronous transfers report bus errors in a Status mask beside their
// EFI_STATUS. The USB and UEFI specifications fix these layouts, so the static_asserts stop the
// build if a field moves.
inline constexpr EFI_GUID EfiUsbIoProtocolGuid = {
    0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};

// Direction of a control transfer's data stage (an enumeration, 32 bits on the wire).
typedef UINT32 EFI_USB_DATA_DIRECTION;
// Must agree with the direction bit in RequestType: EfiUsbDataIn goes with USB_REQ_TYPE_DIR_IN,
// and a request with no data stage uses EfiUsbNoData.
#define EfiUsbDataIn ((EFI_USB_DATA_DIRECTION)0)
#define EfiUsbDataOut ((EFI_USB_DATA_DIRECTION)1)
#define EfiUsbNoData ((EFI_USB_DATA_DIRECTION)2)

// Transfer result bits reported through the Status output of the transfer functions.
#define EFI_USB_NOERROR 0x0000u
// Each error has its own bit, so test with a mask: a Status of 0x0042 reports both a stall and a
// timeout.
#define EFI_USB_ERR_NOTEXECUTE 0x0001u
#define EFI_USB_ERR_STALL 0x0002u
#define EFI_USB_ERR_BUFFER 0x0004u
#define EFI_USB_ERR_BABBLE 0x0008u
#define EFI_USB_ERR_NAK 0x0010u
#define EFI_USB_ERR_CRC 0x0020u
#define EFI_USB_ERR_TIMEOUT 0x0040u
#define EFI_USB_ERR_BITSTUFF 0x0080u
#define EFI_USB_ERR_SYSTEM 0x0100u

#pragma pack(push, 1)

// The setup packet of a control transfer.
struct EFI_USB_DEVICE_REQUEST {
  // Direction, type and target are ORed into one byte: a class request that reads from an
  // interface is 0x80 | 0x20 | 0x01 = 0xA1.
  UINT8 RequestType;
  UINT8 Request;
  // For USB_REQ_GET_DESCRIPTOR the high byte is the descriptor type and the low byte its index, so
  // the device descriptor is 0x0100 and string 2 is 0x0302.
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Value) == 2);
static_assert(offsetof(EFI_USB_DEVICE_REQUEST, Length) == 6);

struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // The three Str fields are string indexes to pass as StringID, not text; 0 means there is no
  // such string.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdProduct) == 10);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, BcdDevice) == 12);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, NumConfigurations) == 17);

struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Counts this descriptor plus those that follow it in the configuration: one interface with two
  // endpoints gives 9 + 9 + 2 * 7 = 32. This struct covers just the first 9 of those bytes.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
// Without the packing, alignment of the UINT16 member would round this size up to 10, and the
// endpoint descriptor's from 7 to 8.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is set for IN and the low four bits hold the endpoint number, so 0x81 is IN endpoint 1.
  // The transfer functions take this whole byte as DeviceEndpoint.
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

#pragma pack(pop)

// bmRequestType fields.
#define USB_REQ_TYPE_DIR_IN 0x80u
#define USB_REQ_TYPE_STANDARD 0x00u
#define USB_REQ_TYPE_CLASS 0x20u
#define USB_REQ_TYPE_VENDOR 0x40u
#define USB_TARGET_DEVICE 0x00u
#define USB_TARGET_INTERFACE 0x01u
#define USB_TARGET_ENDPOINT 0x02u

// Standard requests and descriptor types.
#define USB_REQ_GET_STATUS 0x00u
#define USB_REQ_GET_DESCRIPTOR 0x06u
#define USB_REQ_SET_CONFIGURATION 0x09u
#define USB_DESC_TYPE_DEVICE 0x01u
#define USB_DESC_TYPE_CONFIG 0x02u
#define USB_DESC_TYPE_STRING 0x03u
#define USB_DESC_TYPE_INTERFACE 0x04u
#define USB_DESC_TYPE_ENDPOINT 0x05u

struct EFI_USB_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context,
                                                             UINT32 Status);

struct EFI_USB_IO_PROTOCOL {
  EFI_STATUS(EFIAPI *UsbControlTransfer)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                         EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data,
                                         UINTN DataLength, UINT32 *Status);
  // DataLength is the buffer size going in and the number of bytes moved coming out, so a short
  // transfer shows up as a smaller count.
  EFI_STATUS(EFIAPI *UsbBulkTransfer)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                      UINTN *DataLength, UINTN Timeout, UINT32 *Status);
  // TRUE in IsNewTransfer starts polling that goes on after the call returns; FALSE for the same
  // endpoint cancels it. Context has to stay valid until then.
  EFI_STATUS(EFIAPI *UsbAsyncInterruptTransfer)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                BOOLEAN IsNewTransfer, UINTN PollingInterval, UINTN DataLength,
                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
  EFI_STATUS(EFIAPI *UsbSyncInterruptTransfer)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                               UINTN *DataLength, UINTN Timeout, UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbIsochronousTransfer)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                             UINTN DataLength, UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbAsyncIsochronousTransfer)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                  UINTN DataLength,
                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                  VOID *Context);
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
  EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)(EFI_USB_IO_PROTOCOL *This,
                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL *This,
                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
  EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
  // The firmware allocates the string and the caller releases it with FreePool.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                             CHAR16 **String);
  // TableSize is in bytes, so 4 means two language IDs. The table stays the property of the USB
  // bus driver; do not free it.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                               UINT16 *TableSize);
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbControlTransfer) == 0x00);
// Six pointers come before this one: 6 * 8 = 0x30. These offsets hold for 64-bit pointers only.
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 0x30);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbPortReset) == 0x60);
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 0x68);
