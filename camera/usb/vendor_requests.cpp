#include "camera/usb/vendor_requests.h"

#include "common/globals.h"
#include "common/pool.h"

namespace camera {

namespace {

// USB Video Class requests on an interface.
enum : UINT8 {
  RequestTypeClassIn = 0xA1,
  RequestTypeClassOut = 0x21,
  UvcSetCur = 0x01,
  UvcGetCur = 0x81,
  UvcGetLen = 0x85,
};

constexpr UINT32 TransferTimeoutMilliseconds = 3000;
constexpr UINT8 OpcodeTableEntries = 12;
constexpr UINT8 IdentificationEntry = 13;

// Opcode tables by command-set type: entries 1 to 12, then the program-mode byte.
const UINT8 kOpcodeTables[7][13] = {
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00},
    {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01},
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00},
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00},
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00},
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00},
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x02},
};

const UINT8 kTwoStatusByteFlashes[] = {2, 24, 28, 29, 30, 31, 42, 43, 55, 56};

VOID Wait(UINTN Microseconds) { gBS->Stall(Microseconds); }

EFI_USB_IO_PROTOCOL *gWatchedUsbIo;

BOOLEAN StillInstalled(EFI_USB_IO_PROTOCOL *UsbIo) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EfiUsbIoProtocolGuid, nullptr, &Count, &Handles))) return FALSE;
  BOOLEAN Found = FALSE;
  for (UINTN i = 0; i < Count && !Found; ++i) {
    VOID *Interface = nullptr;
    Found = !EFI_ERROR(gBS->HandleProtocol(Handles[i], &EfiUsbIoProtocolGuid, &Interface)) && Interface == UsbIo;
  }
  PoolFree(Handles);
  return Found;
}

EFI_STATUS Transfer(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 RequestType, UINT8 Request, UINT16 Control, UINT16 Unit,
                    UINT16 Length, EFI_USB_DATA_DIRECTION Direction, VOID *Data, UINTN DataLength) {
  EFI_USB_DEVICE_REQUEST Setup = {RequestType, Request, Control, Unit, Length};
  UINT32 UsbStatus = 0;  // the transfer's own status says all the driver needs
  if (UsbIo != gWatchedUsbIo)
    return UsbIo->UsbControlTransfer(UsbIo, &Setup, Direction, TransferTimeoutMilliseconds, Data, DataLength,
                                     &UsbStatus);
  // The bus driver removes a departed device from its timer at TPL_CALLBACK: at that level
  // the interface cannot go between the check and the call.
  EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Current);
  if (Current < TPL_CALLBACK) gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = StillInstalled(UsbIo) ? UsbIo->UsbControlTransfer(UsbIo, &Setup, Direction,
                                                                         TransferTimeoutMilliseconds, Data,
                                                                         DataLength, &UsbStatus)
                                            : EFI_DEVICE_ERROR;
  if (Current < TPL_CALLBACK) gBS->RestoreTPL(Current);
  return Status;
}

// GET_LEN, then the data request framed with the control's length; the caller's byte
// count is the transfer length, so the data stage never runs past the caller's buffer,
// whatever length the controller gives its control.
EFI_STATUS ControlRequest(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, UINT8 Request, VOID *Buffer,
                          UINTN Count) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  UINT16 Length = 0;
  if (EFI_ERROR(GetControlLength(UsbIo, Unit, Control, &Length))) return EFI_INVALID_PARAMETER;
  Wait(RequestDelayMicroseconds);
  BOOLEAN In = Request == UvcGetCur;
  return Transfer(UsbIo, In ? RequestTypeClassIn : RequestTypeClassOut, Request, Control, Unit, Length,
                  In ? EfiUsbDataIn : EfiUsbDataOut, Buffer, Count);
}

EFI_STATUS SetByte(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, UINT8 Value) {
  return SetControl(UsbIo, Unit, Control, &Value, 1);
}

EFI_STATUS SetAddress32(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, UINT32 Address) {
  UINT8 Bytes[4] = {(UINT8)Address, (UINT8)(Address >> 8), (UINT8)(Address >> 16), (UINT8)(Address >> 24)};
  return SetControl(UsbIo, Unit, Control, Bytes, sizeof(Bytes));
}

// Writes a list of pass-through registers, stopping at the first failure.
struct RegisterWrite {
  UINT16 Address;
  UINT8 Value;
};

EFI_STATUS WriteRegisters(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, const RegisterWrite *Writes, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    EFI_STATUS Status = WriteRegister(UsbIo, Unit, Writes[i].Address, Writes[i].Value);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace

VOID WatchUsbIo(EFI_USB_IO_PROTOCOL *UsbIo) { gWatchedUsbIo = UsbIo; }

BOOLEAN FlashTakesTwoStatusBytes(UINT8 FlashIndex) {
  for (UINT8 Index : kTwoStatusByteFlashes)
    if (Index == FlashIndex) return TRUE;
  return FALSE;
}

EFI_STATUS GetControlLength(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, UINT16 *Length) {
  if (!UsbIo || !Length) return EFI_INVALID_PARAMETER;
  UINT8 Answer[2] = {0, 0};
  Wait(RequestDelayMicroseconds);
  EFI_STATUS Status =
      Transfer(UsbIo, RequestTypeClassIn, UvcGetLen, Control, Unit, sizeof(Answer), EfiUsbDataIn, Answer, sizeof(Answer));
  *Length = (UINT16)(Answer[0] | (Answer[1] << 8));
  return Status;
}

EFI_STATUS GetControl(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, VOID *Buffer, UINTN Count) {
  return ControlRequest(UsbIo, Unit, Control, UvcGetCur, Buffer, Count);
}

EFI_STATUS SetControl(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Control, const VOID *Buffer, UINTN Count) {
  // An OUT transfer only reads the buffer.
  return ControlRequest(UsbIo, Unit, Control, UvcSetCur, const_cast<VOID *>(Buffer), Count);
}

EFI_STATUS ReadRegister(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Address, UINT8 *Value) {
  if (!UsbIo || !Value) return EFI_INVALID_PARAMETER;
  UINT8 AddressBytes[2] = {(UINT8)Address, (UINT8)(Address >> 8)};
  EFI_STATUS Status = SetControl(UsbIo, Unit, ControlRegisterAddress, AddressBytes, sizeof(AddressBytes));
  if (Status != EFI_SUCCESS) return Status;
  UINT8 Byte = 0;
  Status = GetControl(UsbIo, Unit, ControlRegisterData, &Byte, 1);
  if (Status == EFI_SUCCESS) *Value = Byte;
  return Status;
}

EFI_STATUS WriteRegister(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Address, UINT8 Value) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  UINT8 AddressBytes[2] = {(UINT8)Address, (UINT8)(Address >> 8)};
  EFI_STATUS Status = SetControl(UsbIo, Unit, ControlRegisterAddress, AddressBytes, sizeof(AddressBytes));
  if (Status != EFI_SUCCESS) return Status;
  return SetByte(UsbIo, Unit, ControlRegisterData, Value);
}

EFI_STATUS ReadMemoryWord(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, UINT8 *Bytes) {
  if (!UsbIo || !Bytes) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = SetAddress32(UsbIo, Unit, ControlMemoryAddress, Address);
  if (Status != EFI_SUCCESS) return Status;
  UINT8 Word[4] = {0, 0, 0, 0};
  Status = GetControl(UsbIo, Unit, ControlMemoryData, Word, sizeof(Word));
  if (Status == EFI_SUCCESS)
    for (int i = 0; i < 4; ++i) Bytes[i] = Word[i];
  return Status;
}

// A register read that does not succeed yields no value, so the kind cannot be told:
// every such read leaves the controller unidentified.
EFI_STATUS DetectControllerKind(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, CHAR8 *Kind) {
  if (!UsbIo || !Kind) return EFI_INVALID_PARAMETER;
  UINT8 Family = 0;
  EFI_STATUS Status = ReadRegister(UsbIo, Unit, RegisterFamily, &Family);
  if (Status != EFI_SUCCESS) {
    *Kind = 'd';
    return Status;
  }
  if (Family == 0x3E) {
    UINT8 Flags = 0, Variant = 0;
    Status = ReadRegister(UsbIo, Unit, RegisterFamilyFlags, &Flags);
    if (Status == EFI_SUCCESS) Status = ReadRegister(UsbIo, Unit, RegisterFamilyVariant, &Variant);
    if (Status != EFI_SUCCESS) {
      *Kind = 'd';
      return Status;
    }
    *Kind = ((Flags & 0x80) == 0 || Variant == 0) ? 'q' : 'p';
    return Status;
  }
  UINT8 Id = 0;
  Status = ReadRegister(UsbIo, Unit, RegisterIdentification, &Id);
  if (Status != EFI_SUCCESS) {
    *Kind = 'd';
    return Status;
  }
  switch (Id >> 4) {
    case 0x6: *Kind = 'f'; break;
    case 0x9: *Kind = 'g'; break;
    case 0x8: *Kind = 'h'; break;
    case 0xA: {
      UINT8 Sub = 0;
      Status = ReadRegister(UsbIo, Unit, RegisterSubKind, &Sub);
      *Kind = Status != EFI_SUCCESS ? 'd' : (Sub == 0x10 ? 'l' : 'i');
      return Status;
    }
    case 0xB: *Kind = 'j'; break;
    case 0xC:
    case 0xE: *Kind = 'k'; break;
    case 0xD: *Kind = 'm'; break;
    default:
      if (Id == 0x0E || Id == 0x0F || (Id & 1) == 0) *Kind = 'n';
      break;  // an odd value leaves the preset letter
  }
  return Status;
}

// Every table write is attempted and none decides the result: controllers that keep a
// fixed table refuse some of them. The length query at the end is the result.
EFI_STATUS LoadFlashCommandSet(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Type) {
  return LoadFlashCommandSet(UsbIo, Unit, Type, nullptr);
}

EFI_STATUS LoadFlashCommandSet(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Type, UINT16 *PageSizeOut) {
  if (PageSizeOut) *PageSizeOut = 0;
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  const UINT8 *Table = kOpcodeTables[Type < 7 ? Type : 0];
  for (UINT8 Entry = 1; Entry <= OpcodeTableEntries; ++Entry) {
    SetByte(UsbIo, Unit, ControlOpcodeEntry, Entry);
    SetByte(UsbIo, Unit, ControlOpcode, Table[Entry - 1]);
  }
  SetByte(UsbIo, Unit, ControlProgramMode, Table[12]);
  UINT16 PageSize = 0;
  EFI_STATUS Status = GetControlLength(UsbIo, Unit, ControlFlashPage, &PageSize);
  if (PageSizeOut) *PageSizeOut = PageSize;
  return Status;
}

EFI_STATUS ReadFlashId(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Opcode, UINT8 *Id) {
  if (!UsbIo || !Id) return EFI_INVALID_PARAMETER;
  UINT8 Family = 0;
  EFI_STATUS Status = ReadRegister(UsbIo, Unit, RegisterFamily, &Family);
  if (Status != EFI_SUCCESS) return Status;
  if (Family == 0x3E) return ReadFlashIdDirect(UsbIo, Unit, Id);

  UINT8 Value = 0;
  Status = ReadRegister(UsbIo, Unit, RegisterIdentification, &Value);
  if (Status != EFI_SUCCESS) return Status;
  const UINT8 Nibble = Value >> 4;
  EFI_STATUS EntryStatus = SetByte(UsbIo, Unit, ControlOpcodeEntry, IdentificationEntry);
  if ((!EFI_ERROR(EntryStatus) && Nibble == 0xB) || Nibble == 0xC || Nibble == 0xD) {
    // The controller asks the flash with the opcode in entry 13. One that refuses these
    // writes asks with the opcode it holds; the answer is matched by the caller.
    SetByte(UsbIo, Unit, ControlOpcodeEntry, IdentificationEntry);
    SetByte(UsbIo, Unit, ControlOpcode, Opcode);
    UINT8 Answer[3] = {0, 0, 0};
    Status = GetControl(UsbIo, Unit, ControlFlashId, Answer, sizeof(Answer));
    if (!EFI_ERROR(Status))
      for (int i = 0; i < 3; ++i) Id[i] = Answer[i];
    return Status;
  }
  if (Nibble == 0xB) return EFI_UNSUPPORTED;
  if (Value == 0x0E || Value == 0x0F) return ReadFlashIdDirect(UsbIo, Unit, Id);
  if ((Value & 1) != 0 || Nibble == 0xA) return EFI_NOT_READY;
  return ReadFlashIdDirect(UsbIo, Unit, Id);
}

EFI_STATUS ReadFlashIdDirect(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 *Id) {
  if (!UsbIo || !Id) return EFI_INVALID_PARAMETER;
  const UINT8 Opcodes[3] = {0x9F, 0x90, 0xAB};
  for (UINT8 Opcode : Opcodes) {
    const RegisterWrite Command[] = {
        {RegisterSpiControl, 0x10}, {RegisterSpiData, Opcode}, {RegisterSpiReadLow, 3},
        {RegisterSpiReadHigh, 0},   {RegisterSpiMode, 0},      {RegisterSpiControl, 0x01},
    };
    EFI_STATUS Status = WriteRegisters(UsbIo, Unit, Command, sizeof(Command) / sizeof(Command[0]));
    if (EFI_ERROR(Status)) return Status;
    // A pass-through that has not finished answers all ones, which moves on to the next
    // opcode like a flash that does not know this one.
    WaitSpiIdle(UsbIo, Unit);
    for (int i = 0; i < 3; ++i) {
      Status = ReadRegister(UsbIo, Unit, RegisterSpiData, &Id[i]);
      if (EFI_ERROR(Status)) return Status;
    }
    BOOLEAN Zeros = Id[0] == 0x00 && Id[1] == 0x00 && Id[2] == 0x00;
    BOOLEAN Ones = Id[0] == 0xFF && Id[1] == 0xFF && Id[2] == 0xFF;
    if (!Zeros && !Ones) return Status;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EraseSector(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT16 Sector) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  return SetAddress32(UsbIo, Unit, ControlEraseSector, (UINT32)Sector * FlashSectorSize);
}

EFI_STATUS ProgramFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, const UINT8 *Source, UINTN Count) {
  if (!UsbIo || !Source) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = SetAddress32(UsbIo, Unit, ControlFlashAddress, Address);
  if (EFI_ERROR(Status)) return Status;
  Status = SetControl(UsbIo, Unit, ControlFlashPage, Source, Count);
  if (EFI_ERROR(Status)) Status = SetControl(UsbIo, Unit, ControlFlashPage, Source, Count);
  return Status;
}

EFI_STATUS ReadFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT32 Address, UINT8 *Destination, UINTN Count) {
  if (!UsbIo || !Destination) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = SetAddress32(UsbIo, Unit, ControlFlashAddress, Address);
  if (EFI_ERROR(Status)) return Status;
  // The page lands in a scratch buffer first, so a failed read leaves the caller's intact.
  UINT8 *Scratch = (UINT8 *)PoolAlloc(Count ? Count : 1);
  if (!Scratch) return EFI_OUT_OF_RESOURCES;
  // A controller whose page is shorter than Count fills only part of it.
  for (UINTN i = 0; i < Count; ++i) Scratch[i] = 0;
  Status = GetControl(UsbIo, Unit, ControlFlashPage, Scratch, Count);
  if (!EFI_ERROR(Status))
    for (UINTN i = 0; i < Count; ++i) Destination[i] = Scratch[i];
  PoolFree(Scratch);
  return Status;
}

// The sector is read in pages of the controller's size; a size that does not tile the
// sector exactly would leave part of it unread or read past the caller's buffer.
EFI_STATUS ReadFlashSector(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 Sector, UINT8 *Destination) {
  if (!UsbIo || !Destination) return EFI_INVALID_PARAMETER;
  UINT16 Page = 0;
  EFI_STATUS Status = GetControlLength(UsbIo, Unit, ControlFlashPage, &Page);
  if (Page == 0 || FlashSectorSize % Page != 0) return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
  Status = EFI_SUCCESS;
  for (UINT32 Offset = 0; Offset < FlashSectorSize; Offset += Page) {
    Status = ReadFlash(UsbIo, Unit, (UINT32)Sector * FlashSectorSize + Offset, Destination + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  return Status;
}

EFI_STATUS UnprotectFlash(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, UINT8 FlashIndex) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  const RegisterWrite WriteEnable[] = {
      {RegisterSpiControl, 0x10}, {RegisterSpiData, 0x06}, {RegisterSpiReadLow, 0},
      {RegisterSpiReadHigh, 0},   {RegisterSpiMode, 0},    {RegisterSpiControl, 0x01},
  };
  EFI_STATUS Status = WriteRegisters(UsbIo, Unit, WriteEnable, sizeof(WriteEnable) / sizeof(WriteEnable[0]));
  if (EFI_ERROR(Status)) return Status;
  Status = WaitSpiIdle(UsbIo, Unit);
  if (EFI_ERROR(Status)) return Status;

  // Write status (all protection bits clear), then read status, as one transaction.
  RegisterWrite WriteStatus[12];
  UINTN Count = 0;
  WriteStatus[Count++] = {RegisterSpiControl, 0x10};
  WriteStatus[Count++] = {RegisterSpiData, 0x01};
  WriteStatus[Count++] = {RegisterSpiData, 0x00};
  if (FlashTakesTwoStatusBytes(FlashIndex)) WriteStatus[Count++] = {RegisterSpiData, 0x00};
  WriteStatus[Count++] = {RegisterSpiData, 0x05};
  WriteStatus[Count++] = {RegisterSpiReadLow, 1};
  WriteStatus[Count++] = {RegisterSpiReadHigh, 0};
  WriteStatus[Count++] = {RegisterSpiSecondLow, 1};
  WriteStatus[Count++] = {RegisterSpiSecondHigh, 0};
  WriteStatus[Count++] = {RegisterSpiMode, 1};
  WriteStatus[Count++] = {RegisterSpiControl, 0x01};
  Status = WriteRegisters(UsbIo, Unit, WriteStatus, Count);
  if (EFI_ERROR(Status)) return Status;
  return WaitSpiIdle(UsbIo, Unit);
}

EFI_STATUS UnprotectFlashIfNeeded(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit, CHAR8 Kind, UINT8 FlashIndex) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  if (Kind == 'n' || Kind == 'p' || Kind == 'q') return UnprotectFlash(UsbIo, Unit, FlashIndex);
  return EFI_SUCCESS;
}

// Polls the pass-through until it has finished, within a bound: a controller that never
// clears the busy bit must not keep the driver here for ever. A read that does not
// succeed gives no busy bit to look at and ends the wait with its status.
EFI_STATUS WaitSpiIdle(EFI_USB_IO_PROTOCOL *UsbIo, UINT16 Unit) {
  if (!UsbIo) return EFI_INVALID_PARAMETER;
  for (UINTN Poll = 0; Poll < SpiIdleMaxPolls; ++Poll) {
    UINT8 Control = 0;
    EFI_STATUS Status = ReadRegister(UsbIo, Unit, RegisterSpiControl, &Control);
    if (Status != EFI_SUCCESS) return Status;
    Wait(SpiPollDelayMicroseconds);
    if ((Control & 0x80) == 0) return Status;
  }
  return EFI_TIMEOUT;
}

}  // namespace camera
