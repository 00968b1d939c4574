#include "platform/camera/camera_firmware.h"

namespace platform {

namespace {

CameraFirmware *Self(VOID *Context) { return (CameraFirmware *)Context; }

BOOLEAN RegisterWriteThunk(VOID *Context, CameraModel *, UINT16 Register, UINT8 Value) {
  return Self(Context)->OnRegisterWrite(Register, Value);
}

BOOLEAN RegisterReadThunk(VOID *Context, CameraModel *, UINT16 Register, UINT8 *Value) {
  return Self(Context)->OnRegisterRead(Register, Value);
}

BOOLEAN ControlThunk(VOID *Context, CameraModel *, UINT8 Request, UINT8 Selector, UINT8 *Data, UINT16 Length) {
  return Self(Context)->OnControl(Request, Selector, Data, Length);
}

BOOLEAN BootIdentityThunk(VOID *Context, const CameraModel *Model, CameraIdentity *Identity) {
  CameraFirmware *F = Self(Context);
  // A restart forgets a handshake under way.
  F->Raised = FALSE;
  F->Taking = FALSE;
  // Tested before the flash is looked at, and cleared at once: a mode switch shows the loader for
  // one boot, and the next restart reads the flash again.
  if (F->ModeSwitchPending) {
    // Back from a mode switch: the loader answers, the firmware version is unchanged.
    F->ModeSwitchPending = FALSE;
    *Identity = CameraLoaderIdentityTwoBank;
    // Model->Identity still holds the value from before the restart, since the model stores the
    // new one only after this hook returns.
    Identity->BcdDevice = Model->Identity.BcdDevice;
    return TRUE;
  }
  return F->BootIdentity(Identity);
}

constexpr UINT32 kHeaderRecords = 12;
// Record i starts at 12 + 44 * i and holds its bank's address at offset 4, so the address for
// record 1 is read from 60.
constexpr UINT32 kRecordSize = 44;
constexpr UINT32 kConfigSector = 0x7000;
// What the controller reads to start: a bank's first page up to its signed fields, and
// a plain image's first two sectors up to its identity.
constexpr UINT32 kBootArea = 0x140;
constexpr UINT32 kPlainBootArea = 0x2090;

}  // namespace

VOID CameraFirmware::Install(CameraModel *NewModel, const CameraFirmwareConfig &NewConfig) {
  Config = NewConfig;
  Model = NewModel;
  // CameraModel::Init replaces the whole Config, so hooks set before it would be lost.
  Model->Config.Extension = {RegisterWriteThunk, RegisterReadThunk, ControlThunk, BootIdentityThunk, this};
}

// Addresses beyond the flash read as erased, so callers may pass an address taken from flash
// contents without a range check.
UINT8 CameraFirmware::FlashByte(UINT32 Address) const {
  return Address < Model->Flash.Size ? Model->Flash.Storage[Address] : 0xFF;
}

UINT32 CameraFirmware::FlashBe32(UINT32 Address) const {
  return ((UINT32)FlashByte(Address) << 24) | ((UINT32)FlashByte(Address + 1) << 16) |
         ((UINT32)FlashByte(Address + 2) << 8) | FlashByte(Address + 3);
}

UINT16 CameraFirmware::FlashLe16(UINT32 Address) const {
  return (UINT16)(FlashByte(Address) | (FlashByte(Address + 1) << 8));
}

// The controller runs its firmware only when the code it starts from is all there: a
// 16-byte block still erased (a page cut short by a power loss, or never programmed)
// leaves nothing it can run.
BOOLEAN CameraFirmware::Programmed(UINT32 Start, UINT32 End) const {
  // Only whole blocks count: 0 to 0x140 is 20 blocks, and one byte other than 0xFF is enough to
  // call a block programmed.
  for (UINT32 Block = Start; Block + 16 <= End; Block += 16) {
    BOOLEAN Erased = TRUE;
    for (UINT32 i = 0; i < 16 && Erased; ++i) Erased = FlashByte(Block + i) == 0xFF;
    if (Erased) return FALSE;
  }
  return TRUE;
}

UINT8 CameraFirmware::ActiveBank() const {
  if (FlashByte(0) != 0x95 || FlashByte(1) != 0x28) return 0xFF;
  UINT8 Active = FlashByte(7);
  UINT8 Count = FlashByte(6);
  // Byte 7 must name a record that byte 6 counts: count 1 with active 1 gives 0xFF, and so does an
  // erased byte 7.
  return (Active < Count && Active < 2) ? Active : 0xFF;
}

UINT8 CameraFirmware::BootBank() const {
  UINT8 Active = ActiveBank();
  if (Active != 0xFF) return Active;
  // No bank active: an update is under way (or was cut short). The bank that ran before
  // it, which the header keeps in byte 8, runs on; the loader clears both bytes.
  if (FlashByte(0) != 0x95 || FlashByte(1) != 0x28 || FlashByte(7) != 0xFF) return 0xFF;
  UINT8 Previous = FlashByte(8);
  return (Previous < FlashByte(6) && Previous < 2) ? Previous : 0xFF;
}

BOOLEAN CameraFirmware::BootIdentity(CameraIdentity *Identity) const {
  const char Kind = Model->Config.Kind;
  if (Staged()) {
    UINT32 Start = 0xFFFFFFFF;
    UINT8 Bank = BootBank();
    if (Bank != 0xFF) {
      Start = FlashBe32(kHeaderRecords + Bank * kRecordSize + 4);
    } else if (FlashByte(0x100) == 0x95 && FlashByte(0x101) == 0x27) {
      Start = 0;  // a plain signed image
    }
    if (Start != 0xFFFFFFFF) {
      CameraIdentity Found = {FlashLe16(Start + 0x88), FlashLe16(Start + 0x8A), FlashLe16(Start + 0x8C)};
      if (Found.VendorId != 0 && Found.VendorId != 0xFFFF && Programmed(Start, Start + kBootArea) &&
          (Start != 0 || TrailerHolds())) {
        *Identity = Found;
        return TRUE;
      }
    }
    *Identity = CameraLoaderIdentityStaged;
    return TRUE;
  }
  if (Kind == 'n' && (Model->Registers[CamRegBankMode] & 0x80)) {
    // The configuration names the bank to run; that bank's first page must be there.
    const UINT8 Selected = FlashByte(kConfigSector + 0x41) == 2 ? 2 : 1;
    const UINT32 Bank = FlashBe32(kConfigSector + (Selected == 2 ? 0xA4 : 0x64));
    const BOOLEAN BankMarked = (FlashByte(Bank + 0x100) == 'D' && FlashByte(Bank + 0x101) == 'Z') ||
                               (FlashByte(Bank + 0x100) == 'C' && FlashByte(Bank + 0x101) == 'Y');
    if (FlashByte(kConfigSector) == 'C' && FlashByte(kConfigSector + 1) == 'Y' && BankMarked &&
        Programmed(Bank, Bank + kBootArea)) {
      *Identity = {FlashLe16(kConfigSector + 0x28), FlashLe16(kConfigSector + 0x2A), FlashLe16(kConfigSector + 0x2C)};
      return TRUE;
    }
    *Identity = CameraLoaderIdentityTwoBank;
    return TRUE;
  }
  // One image from address 0: it boots only with its first page in place.
  BOOLEAN Marked = (FlashByte(0x100) == 'C' && FlashByte(0x101) == 'Y') ||
                   (FlashByte(0x100) == 'D' && FlashByte(0x101) == 'Z');
  BOOLEAN Identified = FlashByte(0x2000) == 'V' && FlashByte(0x2001) == 'E' && FlashByte(0x2002) == 'K' &&
                       FlashByte(0x2003) == 'O';
  if (Marked && Identified && Programmed(0, kPlainBootArea)) {
    *Identity = {FlashLe16(0x2088), FlashLe16(0x208A), FlashLe16(0x208C)};
    return TRUE;
  }
  if (Kind == 'n') {
    *Identity = CameraLoaderIdentityTwoBank;
    return TRUE;
  }
  return FALSE;
}

// A plain signed image that names a trailer (field 0x124 with bit 23: its offset + 6)
// runs only when the trailer's digest is that of the image's signed length (field 0x12C),
// the same check the controller makes of a bank.
BOOLEAN CameraFirmware::TrailerHolds() const {
  const UINT32 Field = FlashBe32(0x124);
  if (Field == 0xFFFFFFFF || !(Field & 0x00800000) || !Config.CheckBank) return TRUE;
  const UINT32 Trailer = (Field & 0x7FFFFF) - 6;
  const UINT32 Signed = FlashBe32(0x12C);
  if ((Field & 0x7FFFFF) < 6 || Signed == 0 || Signed > Trailer || Trailer + 50 > Model->Flash.Size) return FALSE;
  const char Marker[] = "PREFIX";
  for (UINT32 i = 0; i < 6; ++i)
    if (FlashByte(Trailer + i) != (UINT8)Marker[i]) return FALSE;
  return Config.CheckBank(Config.CheckContext, Model->Flash.Storage + Trailer + 18, Model->Flash.Storage, Signed);
}

// Finds the bank by where the driver began to write. If the first page went to 0x40000 and record
// 1 holds 0x40000, byte 7 becomes 1. A refusal leaves byte 7 alone, so the bank named before stays
// active.
VOID CameraFirmware::TakeBank() {
  if (!Staged() || !FirstProgramSeen) return;
  if (FlashByte(0) != 0x95 || FlashByte(1) != 0x28) {
    ++BanksRefused;
    return;
  }
  UINT8 Count = FlashByte(6);
  for (UINT8 i = 0; i < Count && i < 2; ++i) {
    UINT32 Start = FlashBe32(kHeaderRecords + i * kRecordSize + 4);
    if (Start != FirstProgramAddress) continue;
    UINT32 Length = FlashBe32(Start + 0x12C);
    if (Config.CheckBank) {
      // Start is checked against the size before the subtraction, which would otherwise wrap.
      // Comparing Length with the space left also avoids an overflow in Start + Length.
      if (Length == 0 || Start >= Model->Flash.Size || Length > Model->Flash.Size - Start ||
          !Config.CheckBank(Config.CheckContext, Model->Digest, Model->Flash.Storage + Start, Length)) {
        ++BanksRefused;
        return;
      }
    }
    // Stored directly, so it needs no erase and does not count towards CutAfterFlashOperations.
    Model->Flash.Storage[7] = i;  // the controller's own write of its header
    ++BanksTaken;
    return;
  }
  ++BanksRefused;
}

BOOLEAN CameraFirmware::OnRegisterWrite(UINT16 Register, UINT8 Value) {
  // The WriteRegister call further down comes back into this hook. Returning FALSE lets the model
  // act on the restart, and the write is not reported to Observe.
  if (Switching) return FALSE;  // the controller's own restart command
  if (Config.Observe) Config.Observe(Config.ObserveContext, UvcSetCur, CamSelRegisterData, Register, Value);
  // Raising starts a fresh handshake and forgets the earlier first page. Lowering counts only
  // after a raise, and it merely sets the time from which a read may finish the job.
  if (Register == CamRegHandshake) {
    if (Value != 0) {
      Raised = TRUE;
      Taking = FALSE;
      FirstProgramSeen = FALSE;
    } else if (Raised) {
      Raised = FALSE;
      Taking = TRUE;
      TakenAt = Model->Now() + Config.HandshakeMicroseconds;
    }
    return TRUE;
  }
  if (Model->Config.Kind == 'n' && ((Register == CamRegModeCommand && Value == CamModePrepare) ||
                                    (Register == CamRegModeCommandAlt && Value == CamModeStaged))) {
    Model->Registers[Register] = Value;
    // Flags 1 with the fast register at 1 only stores the command. Flags 3, or any other fast
    // value, forces a restart.
    BOOLEAN Fast = (Model->Registers[CamRegModeSwitchFlags] & 3) != 3 && Model->Registers[CamRegModeSwitchFast] == 1;
    if (!Fast) {
      // The controller re-enumerates into its update mode, as after a restart.
      ++ModeSwitches;
      ModeSwitchPending = TRUE;
      Switching = TRUE;
      Model->WriteRegister(CamRegModeCommand, CamModeRestart);
      Switching = FALSE;
    }
    return TRUE;
  }
  return FALSE;
}

BOOLEAN CameraFirmware::OnRegisterRead(UINT16 Register, UINT8 *Value) {
  if (Register == CamRegSpiControl) ++SpiControlReads;
  if (Register == CamRegHandshake) {
    *Value = 0;
    // The bank is taken inside the first read at or after TakenAt, and that same read already
    // answers 0. Without a read nothing is taken.
    if (Taking) {
      if (!Config.HandshakeStuck && Model->Now() >= TakenAt) {
        TakeBank();
        Taking = FALSE;
      } else {
        *Value = 1;
      }
    } else if (Raised) {
      *Value = 1;
    }
    if (*Value) ++HandshakeBusyReads;
    return TRUE;
  }
  // A running version of 0x0123 reads as 0x23.
  if (Register == CamRegBankMode && Staged()) {
    *Value = (UINT8)Model->Identity.BcdDevice;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN CameraFirmware::OnControl(UINT8 Request, UINT8 Selector, UINT8 *Data, UINT16) {
  if (Selector != CamSelEraseSector && Selector != CamSelFlashData) return FALSE;
  if (Config.Observe) {
    UINT32 Address = Selector == CamSelEraseSector
                         ? (UINT32)(Data[0] | (Data[1] << 8) | (Data[2] << 16) | ((UINT32)Data[3] << 24))
                         : Model->FlashAddress;
    Config.Observe(Config.ObserveContext, Request, Selector, Address, 0);
  }
  if (Request != UvcSetCur) return FALSE;
  // With a limit of 3, three operations reach the flash and the fourth drops the camera. That
  // fourth transfer still reports success; later ones fail because the model is detached.
  if (Config.CutAfterFlashOperations != 0 && FlashOperations >= Config.CutAfterFlashOperations) {
    PowerCut = TRUE;
    Model->DropOffBus();
    return TRUE;  // never reaches the flash
  }
  ++FlashOperations;
  // Only the first page counts, because its address is what TakeBank compares with the start of
  // each bank.
  if (Selector == CamSelFlashData && Raised && !FirstProgramSeen) {
    FirstProgramSeen = TRUE;
    FirstProgramAddress = Model->FlashAddress;
  }
  return FALSE;
}

}  // namespace platform
