// What the camera controller's own firmware does with the flash the driver writes: the
// configuration sector and two banks of kind 'n', the bank header and handshake of the
// staged kinds 'p' and 'q' (the controller takes a bank when the driver lowers register
// 0x6000, and only then names it active), the mode switch of kind 'n', and, after every
// restart, booting whatever the flash now holds, so the identity it presents shows
// whether an update took. Plugs into the model through its extension hooks.
//
// Like the model, it has no constructors: zero it and call Install.
#pragma once

#include "platform/camera/camera_model.h"

namespace platform {

enum : UINT16 {
  CamRegHandshake = 0x6000,
  CamRegStagedSelect = 0x6001,
  CamRegBankMode = 0x20D9,  // kind 'n': bit 7 = two banks; kinds 'p'/'q': running version, low byte
  CamRegModeCommandAlt = 0x20DA,
  CamRegModeSwitchFast = 0x20DC,
  CamRegModeSwitchFlags = 0x20DD,
};

enum : UINT8 {
  CamModePrepare = 0x5A,
  CamModeStaged = 0x78,
};

// Decides whether a bank whose signed length is Length matches the digest handed over
// through selector 0x1F (the controller's signature check).
typedef BOOLEAN (*CameraBankCheck)(VOID *Context, const UINT8 Digest[32], const UINT8 *Bank, UINT32 Length);

struct CameraFirmwareConfig {
  UINT64 HandshakeMicroseconds;  // how long taking a bank keeps 0x6000 non-zero
  BOOLEAN HandshakeStuck;        // 0x6000 never returns to 0 once raised
  CameraBankCheck CheckBank;     // NULL: every bank is taken
  VOID *CheckContext;
  // Power loss: the flash keeps the first CutAfterFlashOperations erases and programs,
  // then the controller is gone from the bus (0 = never).
  UINT32 CutAfterFlashOperations;
  // Sees every register write (Selector 0x03, Address = register), sector erase (0x0D),
  // page program (SET_CUR 0x0F) and page read (GET_CUR 0x0F) before it happens.
  VOID (*Observe)(VOID *Context, UINT8 Request, UINT8 Selector, UINT32 Address, UINT8 Value);
  VOID *ObserveContext;
};

struct CameraFirmware {
  CameraFirmwareConfig Config;
  CameraModel *Model;

  // Handshake state.
  BOOLEAN Raised;        // driver wrote 1
  BOOLEAN Taking;        // driver wrote 0 after programming; controller busy
  UINT64 TakenAt;
  BOOLEAN FirstProgramSeen;
  UINT32 FirstProgramAddress;  // first page programmed while raised: the bank being written
  BOOLEAN ModeSwitchPending;
  BOOLEAN Switching;

  // For tests.
  UINT32 FlashOperations;  // erases and programs requested
  UINT32 BanksTaken;
  UINT32 BanksRefused;
  UINT32 HandshakeBusyReads;  // reads of 0x6000 that answered non-zero
  UINT32 SpiControlReads;     // reads of the pass-through control register (idle polls)
  UINT32 ModeSwitches;  // re-enumerations; the model counts them among its restarts
  BOOLEAN PowerCut;

  // Hooks itself into Model (whose Init has run) and keeps Config.
  VOID Install(CameraModel *Model, const CameraFirmwareConfig &Config);

  // The identity the firmware in flash presents, as at a boot; FALSE when the flash
  // holds nothing this kind boots (then the model's configured rules apply).
  BOOLEAN BootIdentity(CameraIdentity *Identity) const;
  // Active bank of a staged flash, 0xFF when none.
  UINT8 ActiveBank() const;
  // The bank a boot starts: the active one, else the previously active one; 0xFF when
  // neither is named.
  UINT8 BootBank() const;

  BOOLEAN OnRegisterWrite(UINT16 Register, UINT8 Value);
  BOOLEAN OnRegisterRead(UINT16 Register, UINT8 *Value);
  BOOLEAN OnControl(UINT8 Request, UINT8 Selector, UINT8 *Data, UINT16 Length);

 private:
  VOID TakeBank();
  BOOLEAN TrailerHolds() const;
  UINT8 FlashByte(UINT32 Address) const;
  BOOLEAN Programmed(UINT32 Start, UINT32 End) const;
  UINT32 FlashBe32(UINT32 Address) const;
  UINT16 FlashLe16(UINT32 Address) const;
  BOOLEAN Staged() const { return Model->Config.Kind == 'p' || Model->Config.Kind == 'q'; }
};

// Identities of the controller's boot loader when the flash holds no bootable firmware.
inline constexpr CameraIdentity CameraLoaderIdentityTwoBank = {0x1BCF, 0x0B12, 0};
inline constexpr CameraIdentity CameraLoaderIdentityStaged = {0x1BCF, 0x0B19, 0};

}  // namespace platform
