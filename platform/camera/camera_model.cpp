#include "platform/camera/camera_model.h"

namespace platform {

namespace {

// The table the controller boots with: its firmware can reach the flash before the
// driver loads a table of its own.
const UINT8 kBootOpcodes[14] = {0,    0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8,
                                0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x9F};

// Each row is a register's high byte, its low byte and the value. WriteRegister counts the rows
// matched in order, and any other register write in between breaks the sequence.
const UINT8 kSixWriteRestart[6][3] = {
    {0x20, 0x34, 0x00}, {0x20, 0x30, 0xFF}, {0x20, 0x31, 0x00},
    {0x20, 0x32, 0x00}, {0x20, 0x33, 0x02}, {0x20, 0x34, 0x01},
};

// A chip for an index that the table does not list: it answers nothing.
const SpiFlashChip kSilentChip = {0, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, 1, 0x20};

// The model clears its 64 KiB register file at every Init: one memset (arch/crt_uefi.cpp
// provides it in firmware) instead of an instrumented byte loop on the host.
VOID Fill(VOID *Buffer, UINTN Length, UINT8 Value) { __builtin_memset(Buffer, Value, Length); }

// With length 0 neither pointer is touched, which ControllerFlashCommand relies on when it passes
// NULL data.
VOID Copy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  for (UINTN i = 0; i < Length; ++i) D[i] = S[i];
}

// Bytes 78 56 34 12 (hex) give 0x12345678. The casts keep a top byte of 0x80 or more from being
// shifted into the sign bit of an int.
UINT32 Le32(const UINT8 *B) { return B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24); }

VOID PutLe32(UINT8 *B, UINT32 V) {
  for (int i = 0; i < 4; ++i) B[i] = (UINT8)(V >> (8 * i));
}

// The cast holds only while UsbIo is the first member of CameraUsbInterface.
CameraUsbInterface *FromProtocol(EFI_USB_IO_PROTOCOL *This) { return (CameraUsbInterface *)This; }

// An interface handed out before a restart carries an older generation, so it stays dead even
// after the camera is attached again.
BOOLEAN Live(CameraUsbInterface *I) { return I && I->Model->Attached && I->Generation == I->Model->Generation; }

EFI_STATUS EFIAPI UsbControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                     EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, VOID *Data, UINTN DataLength,
                                     UINT32 *Status) {
  (void)Timeout;
  if (!This) return EFI_INVALID_PARAMETER;
  CameraUsbInterface *I = FromProtocol(This);
  return I->Model->ControlTransfer(I, Request, Direction, Data, DataLength, Status);
}

// The interface descriptors announce no endpoints besides control, so bulk, interrupt and
// isochronous transfers all fail without touching the model.
EFI_STATUS EFIAPI UsbBulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *Status) {
  if (Status) *Status = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI UsbAsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                            EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbSyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *Status) {
  if (Status) *Status = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI UsbIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *Status) {
  if (Status) *Status = EFI_USB_ERR_STALL;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbAsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN,
                                              EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbGetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (!This || !Descriptor) return EFI_INVALID_PARAMETER;
  CameraUsbInterface *I = FromProtocol(This);
  if (!Live(I)) return EFI_DEVICE_ERROR;
  *Descriptor = I->Model->DeviceDescriptor();
  return EFI_SUCCESS;
}

// The total length, 9 + 8 + 9 + 9 = 35, must stay equal to the size of the descriptor set that
// StandardRequest returns.
EFI_STATUS EFIAPI UsbGetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  if (!This || !Descriptor) return EFI_INVALID_PARAMETER;
  if (!Live(FromProtocol(This))) return EFI_DEVICE_ERROR;
  *Descriptor = {9, USB_DESC_TYPE_CONFIG, 9 + 8 + 9 + 9, 2, 1, 0, 0x80, 250};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (!This || !Descriptor) return EFI_INVALID_PARAMETER;
  CameraUsbInterface *I = FromProtocol(This);
  if (!Live(I)) return EFI_DEVICE_ERROR;
  // Video class 0x0E: subclass 1 is video control, 2 video streaming.
  *Descriptor = {9, USB_DESC_TYPE_INTERFACE, I->InterfaceNumber, 0, 0, 0x0E, (UINT8)(I->InterfaceNumber + 1), 0, 0};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbGetEndpointDescriptor(EFI_USB_IO_PROTOCOL *, UINT8, EFI_USB_ENDPOINT_DESCRIPTOR *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI UsbGetStringDescriptor(EFI_USB_IO_PROTOCOL *, UINT16, UINT8, CHAR16 **) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI UsbGetSupportedLanguages(EFI_USB_IO_PROTOCOL *, UINT16 **, UINT16 *) { return EFI_UNSUPPORTED; }

// Reports success for a live interface but changes nothing: registers, flash and generation stay
// as they are.
EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL *This) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Live(FromProtocol(This)) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The entries are positional, so their order must follow the members of EFI_USB_IO_PROTOCOL.
// Attach copies this table into each interface.
const EFI_USB_IO_PROTOCOL kUsbIoTemplate = {
    UsbControlTransfer,      UsbBulkTransfer,         UsbAsyncInterruptTransfer, UsbSyncInterruptTransfer,
    UsbIsochronousTransfer,  UsbAsyncIsochronousTransfer, UsbGetDeviceDescriptor, UsbGetConfigDescriptor,
    UsbGetInterfaceDescriptor, UsbGetEndpointDescriptor, UsbGetStringDescriptor, UsbGetSupportedLanguages,
    UsbPortReset,
};

// PciRoot(0x0)/Pci(0x14,0x0)/USB(Port,Interface)/End as node bytes.
VOID BuildDevicePath(UINT8 *P, UINT8 Port, UINT8 Interface) {
  // The third byte of each node is its length: 12 + 6 + 6 + 4 gives the 28 bytes of the array.
  const UINT8 Path[28] = {
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // ACPI PNP0A03, UID 0
      0x01, 0x01, 6,  0, 0x00, 0x14,                          // PCI function 0, device 0x14
      0x03, 0x05, 6,  0, Port, Interface,                     // USB parent port, interface
      0x7F, 0xFF, 4,  0,
  };
  Copy(P, Path, sizeof(Path));
}

}  // namespace

// Whatever is not set below stays zero, which means no hooks, no bus callbacks, no clock and no
// delays.
VOID DefaultCameraConfig(CameraModelConfig *C) {
  Fill(C, sizeof(*C), 0);
  C->Identity = {0x1BCF, 0x2B8A, 0x0100};
  C->Kind = 'n';
  C->Unit3 = CamUnitRegisters;
  C->Unit4 = CamUnitAbsent;
  C->PageSize = 256;
  C->Port = 3;
  C->FlashIndex = 1;
}

VOID CameraModel::Init(const CameraModelConfig &NewConfig) {
  Config = NewConfig;
  // These lengths later decide how many bytes of ControlValue are filled on a transfer, so they
  // are capped once here.
  if (Config.PageSize > CameraMaxPage) Config.PageSize = CameraMaxPage;
  for (UINT16 &Length : Config.ControlLengths)
    if (Length > CameraMaxPage) Length = CameraMaxPage;
  Faults = {};
  Faults.FailTransferStatus = EFI_DEVICE_ERROR;
  // Zero would be a real selector number, so the cleared struct is not enough: -1 is what switches
  // these two faults off.
  Faults.FailSelector = -1;
  Faults.ShortSelector = -1;
  Identity = Config.Identity;
  const SpiFlashChip *Chip = FindSpiFlashChip(Config.FlashIndex);
  Flash.Init(Chip ? *Chip : kSilentChip, Config.FlashStorage, Config.FlashSize, Config.FlashProtected);
  Fill(Registers, sizeof(Registers), 0);
  Fill(Memory, sizeof(Memory), 0);
  Fill(Digest, sizeof(Digest), 0);
  // Must follow the clearing of Registers, which would wipe the identification values again.
  ApplyKind(Config.Kind);
  TransferCount = RestartCount = SpiTransactions = PagePrograms = PageReads = 0;
  RestartPending = FALSE;
  // Set directly, without telling the bus of a detach. The Attach at the end then makes this
  // generation 1.
  Attached = FALSE;
  Generation = 0;
  ResetVolatileState();
  Attach();
}

// Sets the registers that tell the kinds apart. Some differ in a single one: 'p' and 'q' only in
// the flags, 'i' and 'l' only in the sub-kind.
VOID CameraModel::ApplyKind(char Kind) {
  UINT8 Family = 0, Variant = 0, Flags = 0, Id = 0, Sub = 0;
  switch (Kind) {
    case 'p': Family = 0x3E; Flags = 0x80; Variant = 0x01; break;
    case 'q': Family = 0x3E; Flags = 0x00; Variant = 0x01; break;
    case 'f': Id = 0x60; break;
    case 'g': Id = 0x90; break;
    case 'h': Id = 0x80; break;
    case 'i': Id = 0xA0; break;
    case 'l': Id = 0xA0; Sub = 0x10; break;
    case 'j': Id = 0xB0; break;
    case 'k': Id = 0xC0; break;
    case 'm': Id = 0xD0; break;
    case 'n': Id = 0x34; break;
    default: Id = 0x33; break;  // odd value without a nibble of its own: not identified
  }
  Registers[CamRegFamily] = Family;
  Registers[CamRegFamilyVariant] = Variant;
  Registers[CamRegFamilyFlags] = Flags;
  Registers[CamRegIdentification] = Id;
  Registers[CamRegSubKind] = Sub;
}

// Without a clock, time stands still at 0, so a non-zero SPI busy time or restart delay needs a
// clock or it never ends.
UINT64 CameraModel::Now() const {
  return Config.Clock.NowMicroseconds ? Config.Clock.NowMicroseconds(Config.Clock.Context) : 0;
}

EFI_USB_DEVICE_DESCRIPTOR CameraModel::DeviceDescriptor() const {
  EFI_USB_DEVICE_DESCRIPTOR D = {18, USB_DESC_TYPE_DEVICE, 0x0200, 0xEF, 0x02, 0x01, 64, Identity.VendorId,
                                 Identity.ProductId, Identity.BcdDevice, 1, 2, 3, 1};
  return D;
}

// Address 0 marks a free entry. Entries fill from the front, so a known address is found and
// overwritten before the first free one is reached. When the table is full, a new address is not
// stored.
VOID CameraModel::SetMemoryWord(UINT32 Address, const UINT8 Bytes[4]) {
  for (UINT32 i = 0; i < CameraMemoryWords; ++i) {
    if (Memory[i].Address == Address || Memory[i].Address == 0) {
      Memory[i].Address = Address;
      Copy(Memory[i].Bytes, Bytes, 4);
      return;
    }
  }
}

// Clears what a restart loses. The register file outside the ranges below, the digest and the
// memory words survive, so the identification set by ApplyKind is still there afterwards.
VOID CameraModel::ResetVolatileState() {
  RegisterAddress = 0;
  OpcodeEntry = 0;
  Copy(Opcodes, kBootOpcodes, sizeof(Opcodes));
  ProgramMode = 0;
  EraseProgramArm = 0;
  FlashAddress = 0;
  MemoryAddress = 0;
  SpiOutLength = SpiInLength = SpiInNext = 0;
  SpiOverflow = FALSE;
  SpiBusyUntil = 0;
  RestartSequence = 0;
  // Clears each register number between the two ends, so this relies on the SPI registers forming
  // one continuous block.
  for (UINT16 R = CamRegSpiData; R <= CamRegSpiSecondHigh; ++R) Registers[R] = 0;
  Registers[CamRegModeCommand] = 0;
  // A write enable sent before the restart must not let a later erase or program through.
  Flash.Status1 &= (UINT8)~SpiStatusWriteEnable;
}

VOID CameraModel::Attach() {
  // Raised before the interfaces are filled in, so that they carry the new number and those from
  // earlier attachments fail the Live check.
  ++Generation;
  for (UINT8 i = 0; i < 2; ++i) {
    CameraUsbInterface *I = Interface(i);
    I->UsbIo = kUsbIoTemplate;
    I->Model = this;
    I->Generation = Generation;
    I->InterfaceNumber = i;
    BuildDevicePath(I->DevicePath, Config.Port, i);
  }
  // Set before the callback, so that the bus may already send transfers from within it.
  Attached = TRUE;
  // Successive generations use alternate pairs: generation 1 passes Slots[1], generation 2
  // Slots[0]. Detach works out the index again, so Generation must not change while attached.
  if (Config.Bus.Attach) Config.Bus.Attach(Config.Bus.Context, this, Slots[Generation & 1], 2);
}

VOID CameraModel::Detach() {
  // Keeps the bus from being told twice, for example when the camera drops off after a restart has
  // already detached it.
  if (!Attached) return;
  Attached = FALSE;
  if (Config.Bus.Detach) Config.Bus.Detach(Config.Bus.Context, this, Slots[Generation & 1], 2);
}

// Also cancels a restart under way; otherwise Poll would bring the camera back. After this,
// Reattach does.
VOID CameraModel::DropOffBus() {
  RestartPending = FALSE;
  Detach();
}

// Comes back with the identity it had. Unlike BootAfterRestart, it does not consult the
// BootIdentity hook or RestartIdentity.
VOID CameraModel::Reattach() {
  if (Attached) return;
  RestartPending = FALSE;
  ResetVolatileState();
  Attach();
}

// At time 1000 with a delay of 500, Poll may attach again from 1500 on. The register write that
// led here still completes normally, and transfers after it fail on the old interface.
VOID CameraModel::BeginRestart() {
  ++RestartCount;
  RestartPending = TRUE;
  ReattachAt = Now() + Config.RestartDelayMicroseconds;
  Detach();
}

VOID CameraModel::BootAfterRestart() {
  RestartPending = FALSE;
  ResetVolatileState();
  // The hook works on a copy, so Identity changes only if it returns TRUE. Next comes
  // RestartIdentity when its vendor is non-zero, else the old identity stays. Attach runs last, so
  // the bus sees the final value.
  CameraIdentity Booted = Identity;
  if (Config.Extension.BootIdentity && Config.Extension.BootIdentity(Config.Extension.Context, this, &Booted)) {
    Identity = Booted;
  } else if (Config.RestartIdentity.VendorId != 0) {
    Identity = Config.RestartIdentity;
  }
  Attach();
}

// Nothing runs in the background: the restart is completed by whoever calls this, including each
// ControlTransfer that passes its first argument check.
VOID CameraModel::Poll() {
  if (RestartPending && !Attached && Now() >= ReattachAt) BootAfterRestart();
}

BOOLEAN CameraModel::SpiBusy() const { return Faults.StuckBusy || Now() < SpiBusyUntil; }

VOID CameraModel::SpiExecute() {
  ++SpiTransactions;
  UINTN ReadCount = Registers[CamRegSpiReadLow] | ((UINTN)Registers[CamRegSpiReadHigh] << 8);
  // The limit must be applied before the cast below, which would turn a count of 256 into 0.
  if (ReadCount > CameraSpiBufferSize) ReadCount = CameraSpiBufferSize;
  SpiInLength = (UINT8)ReadCount;
  SpiInNext = 0;
  // If the queue overflowed or the lengths do not fit, no command reaches the flash and the host
  // reads 0xFF. The transaction is still counted and still takes its busy time.
  Fill(SpiIn, sizeof(SpiIn), 0xFF);
  if (!SpiOverflow) {
    if (Registers[CamRegSpiMode] == 1) {
      // Two commands: the last "second length" bytes form the second one, which gets the read-back.
      UINTN Second = Registers[CamRegSpiSecondLow] | ((UINTN)Registers[CamRegSpiSecondHigh] << 8);
      if (Second <= SpiOutLength) {
        // With 5 bytes queued and a second length of 4, the first command is 1 byte, such as a
        // write enable, and the second a 4-byte sector erase.
        UINTN First = SpiOutLength - Second;
        Flash.Transact(SpiOut, First, nullptr, 0);
        Flash.Transact(SpiOut + First, Second, SpiIn, ReadCount);
      }
    } else {
      Flash.Transact(SpiOut, SpiOutLength, SpiIn, ReadCount);
    }
  }
  // Emptied here too, so the next command starts clean even when the host does not send
  // CamSpiPrepare first.
  SpiOutLength = 0;
  SpiOverflow = FALSE;
  SpiBusyUntil = Now() + Config.SpiBusyMicroseconds;
}

VOID CameraModel::WriteRegister(UINT16 Register, UINT8 Value) {
  // A write the hook accepts ends here: it is not stored and neither advances nor breaks the
  // restart sequence.
  if (Config.Extension.RegisterWrite &&
      Config.Extension.RegisterWrite(Config.Extension.Context, this, Register, Value))
    return;

  // Progress through the six-write restart sequence (kinds without the 0xA5 command).
  const UINT8 *Step = kSixWriteRestart[RestartSequence];
  if (((UINT16)(Step[0] << 8 | Step[1])) == Register && Step[2] == Value) {
    ++RestartSequence;
  } else {
    // A wrong write may itself be the first step, so writing 0x00 to 0x2034 twice leaves the count
    // at 1 and the sequence can still complete.
    RestartSequence = (Register == 0x2034 && Value == 0x00) ? 1 : 0;
  }

  switch (Register) {
    case CamRegSpiControl:
      Registers[Register] = Value;
      if (Value == CamSpiPrepare) {
        SpiOutLength = 0;
        SpiOverflow = FALSE;
      } else if (Value == CamSpiStart) {
        SpiExecute();
      }
      break;
    case CamRegSpiData:
      Registers[Register] = Value;
      // A byte that does not fit marks the whole command as bad, so SpiExecute skips it instead of
      // sending a shortened one.
      if (SpiOutLength < CameraSpiBufferSize) {
        SpiOut[SpiOutLength++] = Value;
      } else {
        SpiOverflow = TRUE;
      }
      break;
    case CamRegModeCommand:
      Registers[Register] = Value;
      // Other kinds only store the value; they restart through the six-write sequence instead.
      if (Value == CamModeRestart && (Config.Kind == 'n' || Config.Kind == 'p' || Config.Kind == 'q'))
        BeginRestart();
      break;
    default:
      Registers[Register] = Value;
      break;
  }

  // The reset keeps the index into kSixWriteRestart at 5 or below. It applies to all kinds, even
  // those for which the full sequence does nothing.
  if (RestartSequence == 6) {
    RestartSequence = 0;
    if (!(Config.Kind == 'n' || Config.Kind == 'p' || Config.Kind == 'q')) BeginRestart();
  }
}

UINT8 CameraModel::ReadRegister(UINT16 Register) {
  UINT8 Value = 0;
  if (Config.Extension.RegisterRead &&
      Config.Extension.RegisterRead(Config.Extension.Context, this, Register, &Value))
    return Value;
  switch (Register) {
    case CamRegSpiControl:
      // The stored top bit is masked off, and the busy flag is worked out anew on each read.
      return (UINT8)((Registers[Register] & 0x7F) | (SpiBusy() ? CamSpiBusy : 0));
    case CamRegSpiData:
      // Nothing valid until the transaction has finished.
      if (SpiBusy()) return 0xFF;
      // Each read takes the next byte, so reading this register changes state. Past the requested
      // count it gives 0xFF.
      return SpiInNext < SpiInLength ? SpiIn[SpiInNext++] : 0xFF;
    default:
      return Registers[Register];
  }
}

// Sends opcode, three address bytes with the highest first, then data: address 0x012345 goes out
// as 01 23 45. A higher address byte is dropped.
VOID CameraModel::ControllerFlashCommand(UINT8 Opcode, UINT32 Address, const UINT8 *Data, UINTN DataLength, UINT8 *In,
                                         UINTN InLength) {
  UINT8 *Out = Scratch;
  Out[0] = Opcode;
  Out[1] = (UINT8)(Address >> 16);
  Out[2] = (UINT8)(Address >> 8);
  Out[3] = (UINT8)Address;
  UINTN OutLength = 4;
  // Fast read expects one dummy byte between the address and the answer.
  if (Opcode == SpiOpFastRead) Out[OutLength++] = 0;
  if (DataLength > CameraMaxPage) DataLength = CameraMaxPage;
  Copy(Out + OutLength, Data, DataLength);
  Flash.Transact(Out, OutLength + DataLength, In, InLength);
}

// A negative result means the unit has no such control, and the request stalls. The wrong-data
// kind reports 2 bytes for the register data instead of 1, which lets a host tell it apart by
// GET_LEN.
INT32 CameraModel::ControlLength(UINT8 UnitKind, UINT8 Selector) const {
  if (UnitKind == CamUnitWrongData) {
    if (Selector == CamSelRegisterAddress || Selector == CamSelRegisterData) return 2;
    return -1;
  }
  if (UnitKind != CamUnitRegisters) return -1;
  // A non-zero override wins over the table below and can add a selector it does not list. Flash
  // data is left out because PageSize sets its length.
  if (Selector < 32 && Selector != CamSelFlashData && Config.ControlLengths[Selector] != 0)
    return Config.ControlLengths[Selector];
  switch (Selector) {
    case CamSelRegisterAddress: return 2;
    case CamSelRegisterData:
    case CamSelOpcodeEntry:
    case CamSelOpcode:
    case CamSelEraseProgramArm:
    case CamSelProgramMode: return 1;
    case CamSelEraseSector:
    case CamSelFlashAddress:
    case CamSelMemoryAddress:
    case CamSelMemoryData: return 4;
    case CamSelFlashData: return Config.PageSize;
    case CamSelFlashId: return 3;
    case CamSelDigest: return 32;
    default: return -1;
  }
}

// Perform and the returned status are separate, so a fault can also let the request take effect
// and only change what the caller is told.
EFI_STATUS CameraModel::CheckFaults(const EFI_USB_DEVICE_REQUEST *Request, BOOLEAN *Perform) {
  *Perform = TRUE;
  // TransferCount has already been raised for this transfer, so 1 means the first one.
  if (Faults.FailTransferNumber != 0 && TransferCount == Faults.FailTransferNumber) {
    if (Faults.DropOffBusOnFail) {
      DropOffBus();
      *Perform = FALSE;
      return EFI_DEVICE_ERROR;
    }
    // An error status stops the request. Any other status lets it run and is returned if the
    // request itself succeeds.
    if (EFI_ERROR(Faults.FailTransferStatus)) *Perform = FALSE;
    return Faults.FailTransferStatus;
  }
  BOOLEAN ClassRequest = (Request->RequestType & 0x60) == USB_REQ_TYPE_CLASS;
  if (ClassRequest && Faults.FailSelector >= 0 && (Request->Value >> 8) == (UINT16)Faults.FailSelector &&
      (Faults.FailSelectorRequest == 0 || Faults.FailSelectorRequest == Request->Request)) {
    // A count of 2 fails two matching requests and then disarms the fault; a count of 0 keeps it
    // failing.
    if (Faults.FailSelectorCount != 0) {
      if (--Faults.FailSelectorCount == 0) Faults.FailSelector = -1;
    }
    *Perform = FALSE;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CameraModel::ControlTransfer(CameraUsbInterface *I, const EFI_USB_DEVICE_REQUEST *Request,
                                        EFI_USB_DATA_DIRECTION Direction, VOID *Data, UINTN DataLength,
                                        UINT32 *UsbStatus) {
  UINT32 Ignored;
  if (!UsbStatus) UsbStatus = &Ignored;
  *UsbStatus = EFI_USB_NOERROR;
  if (!Request || Direction > EfiUsbNoData) return EFI_INVALID_PARAMETER;
  // Comes before the Live check, so a due restart completes now. The old interface that triggered
  // it still fails, because the generation has moved on.
  Poll();
  if (!Live(I)) {
    *UsbStatus = EFI_USB_ERR_TIMEOUT;
    return EFI_DEVICE_ERROR;
  }
  // The host side rejects an inconsistent request before anything reaches the wire.
  BOOLEAN In = (Request->RequestType & USB_REQ_TYPE_DIR_IN) != 0;
  // The setup packet's wLength and the host's buffer are separate: the data stage moves
  // at most the smaller of the two.
  if ((DataLength != 0 && !Data) ||
      (DataLength != 0 && Direction != (In ? EfiUsbDataIn : EfiUsbDataOut)) ||
      (DataLength == 0 && Direction != EfiUsbNoData && Direction != (In ? EfiUsbDataIn : EfiUsbDataOut)))
    return EFI_INVALID_PARAMETER;

  if (Config.Clock.Advance && Config.TransferMicroseconds) Config.Clock.Advance(Config.Clock.Context, Config.TransferMicroseconds);
  // Requests refused above use no time and get no number, so FailTransferNumber counts only those
  // that reach a live device.
  ++TransferCount;
  BOOLEAN Perform;
  EFI_STATUS Fault = CheckFaults(Request, &Perform);
  if (!Perform) {
    *UsbStatus = EFI_USB_ERR_TIMEOUT;
    return Fault;
  }
  EFI_STATUS Status;
  if ((Request->RequestType & 0x60) == USB_REQ_TYPE_STANDARD) {
    Status = StandardRequest(Request, (UINT8 *)Data, DataLength, UsbStatus);
  } else if ((Request->RequestType & 0x7F) == (USB_REQ_TYPE_CLASS | USB_TARGET_INTERFACE)) {
    Status = ExtensionUnitRequest(Request, (UINT8 *)Data, DataLength, UsbStatus);
  } else {
    *UsbStatus = EFI_USB_ERR_STALL;
    Status = EFI_DEVICE_ERROR;
  }
  // The request's own error outranks the injected status.
  return EFI_ERROR(Status) ? Status : Fault;
}

EFI_STATUS CameraModel::StandardRequest(const EFI_USB_DEVICE_REQUEST *Request, UINT8 *Data, UINTN DataLength,
                                        UINT32 *UsbStatus) {
  if (Request->RequestType == 0x80 && Request->Request == USB_REQ_GET_DESCRIPTOR) {
    UINT8 Buffer[35];
    UINTN Size = 0;
    if ((Request->Value >> 8) == USB_DESC_TYPE_DEVICE && (Request->Value & 0xFF) == 0) {
      EFI_USB_DEVICE_DESCRIPTOR D = DeviceDescriptor();
      Copy(Buffer, &D, sizeof(D));
      Size = sizeof(D);
    } else if ((Request->Value >> 8) == USB_DESC_TYPE_CONFIG && (Request->Value & 0xFF) == 0) {
      const UINT8 Config[35] = {
          9, 2, 35, 0, 2, 1, 0, 0x80, 250,   // configuration
          8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0,   // interface association: video
          9, 4, 0, 0, 0, 0x0E, 0x01, 0, 0,   // video control
          9, 4, 1, 0, 0, 0x0E, 0x02, 0, 0,   // video streaming
      };
      Copy(Buffer, Config, sizeof(Config));
      Size = sizeof(Config);
    } else {
      *UsbStatus = EFI_USB_ERR_STALL;
      return EFI_DEVICE_ERROR;
    }
    // A descriptor shorter than asked is a normal short answer.
    Copy(Data, Buffer, DataLength < Size ? DataLength : Size);
    return EFI_SUCCESS;
  }
  // Accepted without any effect, whatever configuration value is asked for.
  if (Request->RequestType == 0x00 && Request->Request == USB_REQ_SET_CONFIGURATION) return EFI_SUCCESS;
  *UsbStatus = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS CameraModel::ExtensionUnitRequest(const EFI_USB_DEVICE_REQUEST *Request, UINT8 *Data, UINTN DataLength,
                                             UINT32 *UsbStatus) {
  const UINT8 Unit = (UINT8)(Request->Index >> 8);
  const UINT8 Interface = (UINT8)Request->Index;
  const UINT8 Selector = (UINT8)(Request->Value >> 8);
  UINT8 Kind = CamUnitAbsent;
  if (Interface == 0 && Unit == 3) Kind = Config.Unit3;
  if (Interface == 0 && Unit == 4) Kind = Config.Unit4;
  const INT32 Length = ControlLength(Kind, Selector);
  const BOOLEAN In = (Request->RequestType & USB_REQ_TYPE_DIR_IN) != 0;
  BOOLEAN Valid = Length >= 0 && (Request->Value & 0xFF) == 0;
  // The device checks the control's length in the setup packet; the data stage it gets
  // or gives is bounded by the host's buffer.
  if (Request->Request == UvcGetLen) {
    Valid = Valid && In && DataLength == 2 && Request->Length == 2;
  } else if (Request->Request == UvcGetCur) {
    Valid = Valid && In && (INT32)Request->Length == Length && Kind == CamUnitRegisters;
  } else if (Request->Request == UvcSetCur) {
    Valid = Valid && !In && (INT32)Request->Length == Length && Kind == CamUnitRegisters && Selector != CamSelFlashId &&
            Selector != CamSelMemoryData && !(Selector < 32 && (Config.RefusedSetSelectors >> Selector) & 1);
  } else {
    Valid = FALSE;
  }
  if (!Valid) {
    *UsbStatus = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }

  // The control's value as the controller sees it: what the host sent, the rest zero.
  const UINTN Stage = DataLength < (UINTN)Length ? DataLength : (UINTN)Length;
  UINT8 *Host = Data;
  Data = ControlValue;
  Fill(Data, (UINTN)Length, 0);
  if (!In) Copy(Data, Host, Stage);

  if (Request->Request == UvcGetLen) {
    Host[0] = (UINT8)Length;
    Host[1] = (UINT8)(Length >> 8);
  } else if (Config.Extension.Control &&
             Config.Extension.Control(Config.Extension.Context, this, Request->Request, Selector, Data,
                                      (UINT16)Length)) {
    // handled by the extension
  } else if (Request->Request == UvcSetCur) {
    switch (Selector) {
      case CamSelRegisterAddress: RegisterAddress = (UINT16)(Data[0] | (Data[1] << 8)); break;
      case CamSelRegisterData: WriteRegister(RegisterAddress, Data[0]); break;
      case CamSelOpcodeEntry: OpcodeEntry = Data[0]; break;
      case CamSelOpcode:
        if (OpcodeEntry >= 1 && OpcodeEntry <= 13) Opcodes[OpcodeEntry] = Data[0];
        break;
      case CamSelEraseProgramArm: EraseProgramArm = Data[0]; break;
      case CamSelEraseSector:
        ControllerFlashCommand(Opcodes[4], 0, nullptr, 0, nullptr, 0);  // write enable
        ControllerFlashCommand(Opcodes[6], Le32(Data) & ~0xFFFu, nullptr, 0, nullptr, 0);
        break;
      case CamSelFlashAddress: FlashAddress = Le32(Data); break;
      case CamSelFlashData: {
        UINTN Count = (UINTN)Length;
        const UINT8 Fault = ++PagePrograms == Faults.ProgramFaultNumber ? Faults.ProgramFault : 0;
        if (Fault == CamProgramHalfThenGone || Fault == CamProgramHalfThenGoneError || Fault == CamProgramHalf)
          Count /= 2;
        if (Fault == CamProgramStuckBit) {
          for (UINTN i = Faults.StuckBitByte != 0 ? (UINTN)Faults.StuckBitByte - 1 : 0; i < Count; ++i) {
            if (Data[i] == 0xFF) continue;
            Data[i] |= (UINT8)(~Data[i] & (Data[i] + 1));  // its lowest cleared bit stays set
            break;
          }
        }
        ControllerFlashCommand(Opcodes[4], 0, nullptr, 0, nullptr, 0);
        ControllerFlashCommand(Opcodes[9], FlashAddress, Data, Count, nullptr, 0);
        if (Fault == CamProgramHalfThenGone || Fault == CamProgramHalfThenGoneError) {
          DropOffBus();
          return Fault == CamProgramHalfThenGone ? EFI_SUCCESS : EFI_DEVICE_ERROR;
        }
        break;
      }
      case CamSelProgramMode: ProgramMode = Data[0]; break;
      case CamSelMemoryAddress: MemoryAddress = Le32(Data); break;
      case CamSelDigest: Copy(Digest, Data, sizeof(Digest)); break;
    }
  } else {
    switch (Selector) {
      case CamSelRegisterAddress:
        Data[0] = (UINT8)RegisterAddress;
        Data[1] = (UINT8)(RegisterAddress >> 8);
        break;
      case CamSelRegisterData: Data[0] = ReadRegister(RegisterAddress); break;
      case CamSelOpcodeEntry: Data[0] = OpcodeEntry; break;
      case CamSelOpcode: Data[0] = (OpcodeEntry >= 1 && OpcodeEntry <= 13) ? Opcodes[OpcodeEntry] : 0; break;
      case CamSelEraseProgramArm: Data[0] = EraseProgramArm; break;
      case CamSelEraseSector: PutLe32(Data, 0); break;
      case CamSelFlashAddress: PutLe32(Data, FlashAddress); break;
      case CamSelFlashData:
        ControllerFlashCommand(Opcodes[1], FlashAddress, nullptr, 0, Data, (UINTN)Length);
        if (++PageReads == Faults.ReadFlipNumber) {
          const UINTN Byte = Faults.ReadFlipByte != 0 ? (UINTN)Faults.ReadFlipByte - 1 : (UINTN)Length / 3;
          if (Byte < (UINTN)Length) Data[Byte] ^= 0x10;
        }
        break;
      case CamSelProgramMode: Data[0] = ProgramMode; break;
      case CamSelFlashId: {
        UINT8 Opcode = Opcodes[13];
        Flash.Transact(&Opcode, 1, Data, 3);
        break;
      }
      case CamSelMemoryAddress: PutLe32(Data, MemoryAddress); break;
      case CamSelMemoryData:
        PutLe32(Data, 0);
        for (UINT32 i = 0; i < CameraMemoryWords; ++i)
          if (Memory[i].Address == MemoryAddress && MemoryAddress != 0) Copy(Data, Memory[i].Bytes, 4);
        break;
      case CamSelDigest: Copy(Data, Digest, sizeof(Digest)); break;
    }
  }

  if (In && Request->Request != UvcGetLen) Copy(Host, Data, Stage);
  Data = Host;
  if (In && Faults.ShortSelector == (INT16)Selector) {
    // Only part of the answer arrives (the rest of the buffer stays zero) and the host
    // controller reports the underrun: the protocol has no other way to tell the caller.
    UINTN Keep = Faults.ShortBytes < DataLength ? Faults.ShortBytes : DataLength;
    for (UINTN i = Keep; i < DataLength; ++i) Data[i] = 0;
    *UsbStatus = EFI_USB_ERR_BUFFER;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace platform
