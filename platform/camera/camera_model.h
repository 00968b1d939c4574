// The USB camera controller, as far as its vendor extension unit, registers, SPI
// pass-through and flash reach the outside: a plain state machine that tests can inspect
// and break. It hands out one EFI_USB_IO_PROTOCOL per interface (video control and video
// streaming) and leaves putting them on handles to a bus (the simulated USB bus on the
// host, a platform driver inside firmware).
//
// The model owns no memory beyond itself: the flash storage is the caller's. It has no
// constructors; zero it (value-initialise, or allocate zeroed) and call Init.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/usb_io.h"
#include "platform/camera/spi_flash.h"
#include "platform/camera/time_source.h"

namespace platform {

struct CameraModel;

// Request codes of the USB Video Class as the device decodes them.
enum : UINT8 {
  UvcSetCur = 0x01,
  UvcGetCur = 0x81,
  UvcGetLen = 0x85,
};

// Extension-unit control selectors.
enum : UINT8 {
  CamSelRegisterAddress = 0x02,
  CamSelRegisterData = 0x03,
  CamSelOpcodeEntry = 0x07,
  CamSelOpcode = 0x08,
  CamSelEraseProgramArm = 0x09,
  CamSelEraseSector = 0x0D,
  CamSelFlashAddress = 0x0E,
  CamSelFlashData = 0x0F,
  CamSelProgramMode = 0x10,
  CamSelFlashId = 0x17,
  CamSelMemoryAddress = 0x1A,
  CamSelMemoryData = 0x1B,
  CamSelDigest = 0x1F,
};

// Registers with behaviour of their own.
enum : UINT16 {
  CamRegFamily = 0x209E,
  CamRegFamilyVariant = 0x209F,
  CamRegFamilyFlags = 0x20A1,
  CamRegSubKind = 0x20D0,
  CamRegModeCommand = 0x20D8,
  CamRegIdentification = 0x20FF,
  CamRegSpiData = 0x2C24,
  CamRegSpiControl = 0x2C25,
  CamRegSpiReadLow = 0x2C26,
  CamRegSpiReadHigh = 0x2C27,
  CamRegSpiMode = 0x2C2A,
  CamRegSpiSecondLow = 0x2C2B,
  CamRegSpiSecondHigh = 0x2C2C,
};

enum : UINT8 {
  CamModeRestart = 0xA5,
  CamSpiPrepare = 0x10,
  CamSpiStart = 0x01,
  CamSpiBusy = 0x80,
};

// What a unit number of interface 0 is.
enum : UINT8 {
  CamUnitAbsent = 0,      // requests stall
  CamUnitRegisters = 1,   // the register-access extension unit
  CamUnitWrongData = 2,   // answers selector 2 with length 2 but selector 3 with length 2
};

struct CameraIdentity {
  UINT16 VendorId;
  UINT16 ProductId;
  UINT16 BcdDevice;
};

// One interface of the device as a protocol instance. UsbIo comes first so that the
// protocol pointer leads back to the instance.
struct CameraUsbInterface {
  EFI_USB_IO_PROTOCOL UsbIo;
  CameraModel *Model;
  UINT32 Generation;  // attachment this instance belongs to; stale instances fail every call
  UINT8 InterfaceNumber;
  UINT8 DevicePath[28];  // PciRoot(0x0)/Pci(0x14,0x0)/USB(port,interface)/End
};

// Where the device reports arrivals and departures. Attach is called with both
// interfaces of the new attachment, Detach with those of the old one.
struct CameraBusHooks {
  VOID (*Attach)(VOID *Context, CameraModel *Model, CameraUsbInterface *Interfaces, UINTN Count);
  VOID (*Detach)(VOID *Context, CameraModel *Model, CameraUsbInterface *Interfaces, UINTN Count);
  VOID *Context;
};

// Points where a later model can add behaviour (bank handshakes, a digest check, the
// firmware it boots from flash). A hook that returns TRUE has handled the access.
struct CameraModelExtension {
  BOOLEAN (*RegisterWrite)(VOID *Context, CameraModel *Model, UINT16 Register, UINT8 Value);
  BOOLEAN (*RegisterRead)(VOID *Context, CameraModel *Model, UINT16 Register, UINT8 *Value);
  // SET_CUR/GET_CUR of a selector; Length is the control's length.
  BOOLEAN (*Control)(VOID *Context, CameraModel *Model, UINT8 Request, UINT8 Selector, UINT8 *Data,
                     UINT16 Length);
  // At every boot after a restart: the identity the firmware now in flash presents.
  // FALSE keeps the configured identity rules.
  BOOLEAN (*BootIdentity)(VOID *Context, const CameraModel *Model, CameraIdentity *Identity);
  VOID *Context;
};

struct CameraModelConfig {
  CameraIdentity Identity;
  // Identity presented after a restart; VendorId 0 keeps the current one. The update-mode
  // identities are 0x1BCF/0x0B12 (kind 'n') and 0x1BCF/0x0B19 (kinds 'p', 'q').
  CameraIdentity RestartIdentity;
  char Kind;  // 'd', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'p', 'q'
  UINT8 Unit3;  // CamUnit* for unit 3 and unit 4 of interface 0
  UINT8 Unit4;
  UINT16 PageSize;  // length of selector 0x0F, at most CameraMaxPage
  UINT8 Port;       // parent port number in the device path
  UINT8 FlashIndex;  // chip from the identification table
  BOOLEAN FlashProtected;
  UINT8 *FlashStorage;
  UINT32 FlashSize;
  UINT64 SpiBusyMicroseconds;     // how long bit 7 of 0x2C25 stays set after a start
  UINT64 RestartDelayMicroseconds;  // off the bus after a restart command
  UINT64 TransferMicroseconds;    // cost of every control transfer
  // Controllers differ from the usual table: a non-zero entry is the length this one
  // gives the selector (not selector 0x0F, whose length is PageSize; at most CameraMaxPage).
  UINT16 ControlLengths[32];
  // Bit n: SET_CUR of selector n stalls (a controller with a fixed opcode table refuses
  // selector 0x07 or 0x08).
  UINT32 RefusedSetSelectors;
  TimeSource Clock;
  CameraBusHooks Bus;
  CameraModelExtension Extension;
};

// Transfer-level faults. Numbers count transfers from 1 as TransferCount does.
struct CameraFaults {
  UINT32 FailTransferNumber;  // 0 = none
  BOOLEAN DropOffBusOnFail;    // that transfer also takes the device off the bus
  EFI_STATUS FailTransferStatus;  // what that transfer returns; an error is not performed,
                                  // a warning is performed and then reported
  INT16 FailSelector;          // -1 = none: every extension-unit request of this selector fails
  UINT8 FailSelectorRequest;   // 0 = any request, else only this UVC request code
  UINT32 FailSelectorCount;    // 0 = for ever, else only the next this many
  INT16 ShortSelector;         // -1 = none: IN data of this selector comes back short
  UINT16 ShortBytes;           // bytes actually sent then
  BOOLEAN StuckBusy;           // the pass-through never finishes
  // Page-level faults of the flash, counted over page programs (SET_CUR 0x0F) and page
  // reads (GET_CUR 0x0F) from 1 as PagePrograms and PageReads count them (0 = none).
  UINT32 ProgramFaultNumber;
  UINT8 ProgramFault;          // CamProgram*
  UINT16 StuckBitByte;         // CamProgramStuckBit: that byte of the page, plus one; 0 = the first one programmed
  UINT32 ReadFlipNumber;       // that page read comes back with one bit flipped
  UINT16 ReadFlipByte;         // which byte of the page, plus one; 0 = the byte a third into it
};

// What goes wrong with the page program of ProgramFaultNumber.
enum : UINT8 {
  CamProgramHalfThenGone = 1,       // power lost half way: half the page, then off the bus; the transfer succeeded
  CamProgramHalfThenGoneError = 2,  // the same, the transfer reporting an error
  CamProgramStuckBit = 3,           // one bit that should be cleared stays set
  CamProgramHalf = 4,               // half the page programmed, the device stays and the transfer succeeds
};

inline constexpr UINT16 CameraMaxPage = 4096;
inline constexpr UINT8 CameraSpiBufferSize = 16;
inline constexpr UINT32 CameraMemoryWords = 4;

struct CameraModel {
  CameraModelConfig Config;
  CameraFaults Faults;

  // Present state.
  CameraIdentity Identity;
  BOOLEAN Attached;
  UINT32 Generation;  // counts attachments
  UINT64 ReattachAt;  // virtual time of the return to the bus; valid while RestartPending
  BOOLEAN RestartPending;
  CameraUsbInterface Slots[2][2];  // [attachment parity][interface]

  UINT8 Registers[0x10000];
  UINT16 RegisterAddress;
  UINT8 OpcodeEntry;
  UINT8 Opcodes[14];  // entries 1..13
  UINT8 ProgramMode;
  UINT8 EraseProgramArm;
  UINT32 FlashAddress;
  UINT32 MemoryAddress;
  UINT8 Digest[32];
  struct {
    UINT32 Address;
    UINT8 Bytes[4];
  } Memory[CameraMemoryWords];

  // SPI pass-through.
  UINT8 SpiOut[CameraSpiBufferSize];
  UINT8 SpiOutLength;
  BOOLEAN SpiOverflow;
  UINT8 SpiIn[CameraSpiBufferSize];
  UINT8 SpiInLength;
  UINT8 SpiInNext;
  UINT64 SpiBusyUntil;
  UINT8 RestartSequence;  // progress through the six-write restart sequence

  SpiFlash Flash;

  // Counters for tests.
  UINT32 TransferCount;
  UINT32 RestartCount;
  UINT32 SpiTransactions;
  UINT32 PagePrograms;
  UINT32 PageReads;

  UINT8 Scratch[CameraMaxPage + 8];
  UINT8 ControlValue[CameraMaxPage];

  // Sets everything from the configuration and attaches the device to the bus.
  VOID Init(const CameraModelConfig &Config);

  // Lets virtual time act: finishes a pending return to the bus when its time has come.
  // The bus calls it whenever time has moved.
  VOID Poll();

  // Leaves the bus for good (until Reattach).
  VOID DropOffBus();
  VOID Reattach();

  UINT64 Now() const;
  CameraUsbInterface *Interface(UINT8 InterfaceNumber) { return &Slots[Generation & 1][InterfaceNumber & 1]; }
  EFI_USB_DEVICE_DESCRIPTOR DeviceDescriptor() const;
  VOID SetMemoryWord(UINT32 Address, const UINT8 Bytes[4]);

  // Register access as the extension unit performs it (with all side effects).
  VOID WriteRegister(UINT16 Register, UINT8 Value);
  UINT8 ReadRegister(UINT16 Register);

  // The device side of UsbControlTransfer.
  EFI_STATUS ControlTransfer(CameraUsbInterface *Interface, const EFI_USB_DEVICE_REQUEST *Request,
                             EFI_USB_DATA_DIRECTION Direction, VOID *Data, UINTN DataLength, UINT32 *UsbStatus);

  // Identification registers that make the kind detection find Kind.
  VOID ApplyKind(char Kind);

 private:
  VOID Attach();
  VOID Detach();
  VOID BeginRestart();
  VOID BootAfterRestart();
  VOID ResetVolatileState();
  VOID SpiExecute();
  BOOLEAN SpiBusy() const;
  INT32 ControlLength(UINT8 UnitKind, UINT8 Selector) const;
  EFI_STATUS ExtensionUnitRequest(const EFI_USB_DEVICE_REQUEST *Request, UINT8 *Data, UINTN DataLength,
                                  UINT32 *UsbStatus);
  EFI_STATUS StandardRequest(const EFI_USB_DEVICE_REQUEST *Request, UINT8 *Data, UINTN DataLength,
                             UINT32 *UsbStatus);
  VOID ControllerFlashCommand(UINT8 Opcode, UINT32 Address, const UINT8 *Data, UINTN DataLength, UINT8 *In,
                              UINTN InLength);
  EFI_STATUS CheckFaults(const EFI_USB_DEVICE_REQUEST *Request, BOOLEAN *Perform);
};

// Fills a configuration with the defaults used unless a test says otherwise: a kind-'n'
// camera 0x1BCF/0x2B8A release 0x0100 on port 3, register unit 3, 256-byte pages,
// flash index 1, unprotected, no delays.
VOID DefaultCameraConfig(CameraModelConfig *Config);

}  // namespace platform
