// Extension-unit requests to the camera controller: register and memory access, the SPI
// flash behind it (through the controller and through its SPI pass-through), and the
// identification of the controller kind. Every operation takes the controller's USB I/O
// interface and the wIndex of its register-access unit.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/usb_io.h"

namespace camera {

// wValue of each extension-unit control (selector in the high byte).
enum : UINT16 {
  ControlRegisterAddress = 0x0200,
  ControlRegisterData = 0x0300,
  ControlOpcodeEntry = 0x0700,
  ControlOpcode = 0x0800,
  ControlEraseProgramArm = 0x0900,
  ControlEraseSector = 0x0D00,
  ControlFlashAddress = 0x0E00,
  ControlFlashPage = 0x0F00,
  ControlProgramMode = 0x1000,
  ControlFlashId = 0x1700,
  ControlMemoryAddress = 0x1A00,
  ControlMemoryData = 0x1B00,
  ControlDigest = 0x1F00,
};

// Controller registers used by the driver.
enum : UINT16 {
  RegisterModeSwitchDone = 0x041D,
  RegisterFamily = 0x209E,
  RegisterFamilyVariant = 0x209F,
  RegisterFamilyFlags = 0x20A1,
  RegisterSubKind = 0x20D0,
  RegisterModeCommand = 0x20D8,
  RegisterBankMode = 0x20D9,
  RegisterModeCommandAlt = 0x20DA,
  RegisterModeSwitchFast = 0x20DC,
  RegisterModeSwitchFlags = 0x20DD,
  RegisterIdentification = 0x20FF,
  RegisterSpiData = 0x2C24,
  RegisterSpiControl = 0x2C25,
  RegisterSpiReadLow = 0x2C26,
  RegisterSpiReadHigh = 0x2C27,
  RegisterSpiMode = 0x2C2A,
  RegisterSpiSecondLow = 0x2C2B,
  RegisterSpiSecondHigh = 0x2C2C,
  RegisterHandshake = 0x6000,
  RegisterStagedSelect = 0x6001,
};

// Every transfer waits this long first: the controller needs it between requests.
inline constexpr UINTN RequestDelayMicroseconds = 10000;
inline constexpr UINTN SpiPollDelayMicroseconds = 20000;
// WaitSpiIdle gives up after this many reads of a busy pass-through (about 2 s of
// polling waits, 6 s with the requests' own waits).
inline constexpr UINTN SpiIdleMaxPolls = 100;
inline constexpr UINT32 FlashSectorSize = 4096;

// The interface a search last put into a camera context (NULL: none). When the device
// leaves the bus (a restart, a pulled cable) the platform's USB bus driver uninstalls its
// USB I/O and frees it, so a transfer through this interface first makes sure it is still
// installed and fails with EFI_DEVICE_ERROR, without calling it, once it is not.
VOID WatchUsbIo(EFI_USB_IO_PROTOCOL *UsbIo);

EFI_STATUS GetControlLength(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, UINT16 *Length);
EFI_STATUS GetControl(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, VOID *Buffer, UINTN Count);
EFI_STATUS SetControl(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, const VOID *Buffer, UINTN Count);

EFI_STATUS ReadRegister(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Address, UINT8 *Value);
EFI_STATUS WriteRegister(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Address, UINT8 Value);
EFI_STATUS ReadMemoryWord(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, UINT8 *Bytes);

// The caller presets Kind to 'd'.
EFI_STATUS DetectControllerKind(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, CHAR8 *Kind);

EFI_STATUS LoadFlashCommandSet(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Type);
// The same, keeping the page size that the final length query answered (0 when none), so
// that a sequence can check it before it erases anything.
EFI_STATUS LoadFlashCommandSet(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Type, UINT16 *PageSize);
EFI_STATUS ReadFlashId(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Opcode, UINT8 *Id);
EFI_STATUS ReadFlashIdDirect(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 *Id);
EFI_STATUS EraseSector(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Sector);
EFI_STATUS ProgramFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, const UINT8 *Source, UINTN Count);
EFI_STATUS ReadFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, UINT8 *Destination, UINTN Count);
EFI_STATUS ReadFlashSector(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Sector, UINT8 *Destination);
EFI_STATUS UnprotectFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 FlashIndex);
EFI_STATUS UnprotectFlashIfNeeded(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, CHAR8 Kind, UINT8 FlashIndex);
EFI_STATUS WaitSpiIdle(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit);

// The flash indices whose write-status command takes two bytes.
BOOLEAN FlashTakesTwoStatusBytes(UINT8 FlashIndex);

}  // namespace camera
