#include "camera/flash/standard_update.h"

#include "camera/flash/flash_id.h"
#include "camera/flash/flash_region.h"
#include "camera/flash/image_layout.h"
#include "camera/flash/sequence_steps.h"
#include "camera/flash/staged_update.h"
#include "camera/usb/vendor_requests.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"

namespace camera {

const UINT8 DefaultConfigurationBlock[DefaultConfigurationSize] = {
    0x43, 0x59, 0x01, 0xA5, 0x09, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x2F, 0x03, 0x01,  // 000
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 010
    0x12, 0x01, 0x01, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xCF, 0x1B, 0x15, 0x0B, 0x10, 0x01, 0x01, 0x02,  // 020
    0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 030
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 040
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 050
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // 060
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 070
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  // 080
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 090
    0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // 0A0
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0B0
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                          // 0C0
};

namespace {

using steps::Fill;
using steps::ImagePage;
using steps::Report;
using steps::RoundUp;
using steps::Wait;

constexpr UINTN SignedHeaderCopy = BANK_HEADER_SIZE;
constexpr UINTN LoaderSize = 0x3000;
constexpr UINT32 ConfigurationAddress = ConfigurationSector * 4096;
constexpr UINT16 PerUnitMarkerOffset = 0xC00;
constexpr UINTN PerUnitDataSize = 0x900;
constexpr UINT32 ProMarkerAddress = 0x806000;

BOOLEAN TextAt(const UINT8 *Image, UINTN Length, UINTN Offset, const char *Text) {
  UINTN Count = 0;
  while (Text[Count]) ++Count;
  if (Offset > Length || Count > Length - Offset) return FALSE;
  for (UINTN i = 0; i < Count; ++i)
    if (Image[Offset + i] != (UINT8)Text[i]) return FALSE;
  return TRUE;
}

UINT32 Be32(const UINT8 *At) {
  return ((UINT32)At[0] << 24) | ((UINT32)At[1] << 16) | ((UINT32)At[2] << 8) | At[3];
}

UINT16 Le16(const UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }

EFI_STATUS TwoBankRoute(CameraDeviceContext *Context, UINT8 *Image, UINTN Length, UINT8 FlashIndex,
                        EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);

struct Registers {
  UINT8 Identification, BankMode, ModeSwitchFast, ModeSwitchFlags;
};

// The mode switch of kind 'n': tells the controller to get ready, and finds it again when
// it re-enumerates.
EFI_STATUS ModeSwitch(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, Registers *R) {
  EFI_USB_IO_PROTOCOL *UsbIo = Context->UsbIo;
  const UINT16 Unit = Context->RegisterUnit;
  ReadRegister(UsbIo, Unit, RegisterIdentification, &R->Identification);
  ReadRegister(UsbIo, Unit, RegisterBankMode, &R->BankMode);
  ReadRegister(UsbIo, Unit, RegisterModeSwitchFast, &R->ModeSwitchFast);
  ReadRegister(UsbIo, Unit, RegisterModeSwitchFlags, &R->ModeSwitchFlags);
  EFI_STATUS Running = EFI_SUCCESS;
  if (!(R->BankMode & 0x80)) {
    if (TextAt(Image, Length, 0x100, "DZ") || TextAt(Image, Length, 0x7100, "DZ")) return EFI_INVALID_PARAMETER;
    WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
  } else if (TextAt(Image, Length, 0x100, "CY") && TextAt(Image, Length, 0x8100, "DZ") &&
             TextAt(Image, Length, 0x6000, "PRO")) {
    UINT8 Word[4] = {0, 0, 0, 0};
    Running = ReadMemoryWord(UsbIo, Unit, ProMarkerAddress, Word);
    if (Word[3] == 'P' && Word[2] == 'R' && Word[1] == 'O') {
      UINT8 ImageVersion = Image[0x6003];  // "PRO" at 0x6000 put it inside the image
      if (ImageVersion > R->BankMode) {
        WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
      } else if (ImageVersion == R->BankMode) {
        Running = WriteRegister(UsbIo, Unit, RegisterModeCommandAlt, 0x78);
      }
    } else {
      WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
    }
  } else {
    WriteRegister(UsbIo, Unit, RegisterModeCommandAlt, 0x78);
  }
  if ((R->ModeSwitchFlags & 3) != 3 && R->ModeSwitchFast == 1) {
    Wait(ModeSwitchMicroseconds);
    if (EFI_ERROR(Running)) return Running;
  } else {
    EFI_STATUS Status = RediscoverCamera(Context, UpdateModeProductIdTwoBank, ModeSwitchMicroseconds);
    if (EFI_ERROR(Status)) return Status;
  }
  WriteRegister(Context->UsbIo, Context->RegisterUnit, RegisterModeSwitchDone, 1);
  return EFI_SUCCESS;
}

// The staged preparation of kinds 'p' and 'q': a newer bank header or, on a flash without
// one, the loader goes into flash first; then the staged sequence takes over.
EFI_STATUS StagedPreparation(CameraDeviceContext *Context, UINT8 *Image, UINTN Length, CHAR8 Kind,
                             UINT8 FlashIndex, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                             BOOLEAN *HandedOver, BOOLEAN *ModeSent) {
  EFI_USB_IO_PROTOCOL *UsbIo = Context->UsbIo;
  const UINT16 Unit = Context->RegisterUnit;
  *HandedOver = FALSE;
  *ModeSent = FALSE;
  if (Length <= SignatureAreaSize) return EFI_BAD_BUFFER_SIZE;
  const UINTN DataLength = Length - SignatureAreaSize;
  UINT8 ImageKind = 0;
  EFI_STATUS Status = GetImageKind(Image, &ImageKind, Length);
  if (EFI_ERROR(Status)) return Status;
  UINT8 Signature[SignatureAreaSize];
  MemCopy(Signature, Image + DataLength, SignatureAreaSize);

  // One allocation: sector 0, then the loader buffer.
  UINT8 *Buffer = (UINT8 *)PoolAlloc(FlashSectorSize + LoaderSize);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINT8 *Sector = Buffer;
  UINT8 *Loader = Buffer + FlashSectorSize;
  UINT32 StagedSignatureLength = SignatureAreaSize;
  // Sector 0 decides between the loader write and the bank-header rewrite and is written
  // back: a read confirmed by a second one.
  Status = ReadConfirmedSector(Context, 0, Sector, Loader);
  UINT8 FlashKind = 0;
  if (!EFI_ERROR(Status) && EFI_ERROR(GetImageKind(Sector, &FlashKind, FlashSectorSize))) FlashKind = 0;

  BOOLEAN Restart = FALSE;
  if (EFI_ERROR(Status)) {
    // ends here
  } else if (FlashKind == 0) {
    if (ImageKind == 1) {
      Status = EFI_UNSUPPORTED;
    } else {
      *ModeSent = TRUE;
      if (Kind == 'q') WriteRegister(UsbIo, Unit, RegisterStagedSelect, 1);
      if (ImageKind == 0 || ImageKind == 2) {
        WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
        StagedSignatureLength = 0;
        *HandedOver = TRUE;
      } else {
        // The loader: the image's first 12 KiB with no bank active and bank 0's
        // controller bytes cleared.
        UINT8 Header[SignedHeaderCopy];
        MemCopy(Header, Image, sizeof(Header));
        Status = NormalizeBankHeader(Header);
        if (!EFI_ERROR(Status)) {
          *ModeSent = TRUE;
          WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
          Status = UnprotectFlashIfNeeded(UsbIo, Unit, 'p', FlashIndex);
        }
        if (!EFI_ERROR(Status)) {
          Header[7] = BANK_NO_ACTIVE;
          Header[8] = BANK_NO_ACTIVE;
          Fill(Header + 12 + 12, 32, 0xFF);
          Fill(Loader, LoaderSize, 0xFF);
          MemCopy(Loader, Image, DataLength < LoaderSize ? DataLength : LoaderSize);
          NormalizeBankHeader(Header);
          MemCopy(Loader, Header, sizeof(Header));
          Status = WriteVerifiedRegion(Context, Loader, FlashIndex, 0, LoaderSize, Sector);
          Restart = !EFI_ERROR(Status);
        }
      }
    }
  } else if (ImageKind == 0) {
    Status = EFI_UNSUPPORTED;
  } else {
    UINT8 FlashHeader[SignedHeaderCopy];
    UINT8 ImageHeader[SignedHeaderCopy];
    MemCopy(FlashHeader, Sector, sizeof(FlashHeader));
    MemCopy(ImageHeader, Image, sizeof(ImageHeader));
    Status = NormalizeBankHeader(FlashHeader);
    if (!EFI_ERROR(Status)) Status = NormalizeBankHeader(ImageHeader);
    UINT32 FlashVersion, ImageVersion, Bank0;
    MemCopy(&FlashVersion, FlashHeader + 2, 4);
    MemCopy(&ImageVersion, ImageHeader + 2, 4);
    MemCopy(&Bank0, ImageHeader + 12 + 4, 4);
    if (!EFI_ERROR(Status) && ImageVersion > FlashVersion) {
      // The header sector takes the image's bytes up to where its bank 0 begins, at most
      // the sector (images whose loader runs to 0x2FFF put bank 0 higher) and never past
      // the image.
      UINT32 CopyEnd = Bank0 < FlashSectorSize ? Bank0 : FlashSectorSize;
      if (CopyEnd > DataLength) CopyEnd = (UINT32)DataLength;
      *ModeSent = TRUE;
      if (Kind == 'q') WriteRegister(UsbIo, Unit, RegisterStagedSelect, 1);
      Status = WriteRegister(UsbIo, Unit, RegisterModeCommand, 0x5A);
      if (!EFI_ERROR(Status)) Status = UnprotectFlashIfNeeded(UsbIo, Unit, 'p', FlashIndex);
      if (!EFI_ERROR(Status)) {
        if (CopyEnd > SignedHeaderCopy)
          MemCopy(Sector + SignedHeaderCopy, Image + SignedHeaderCopy, CopyEnd - SignedHeaderCopy);
        MemCopy(Sector + 2, Image + 2, 4);
        Status = WriteVerifiedRegion(Context, Sector, FlashIndex, 0, FlashSectorSize, Loader);
        Restart = !EFI_ERROR(Status);
      }
    }
    *HandedOver = !EFI_ERROR(Status) && !Restart;
  }
  PoolFree(Buffer);

  if (Restart) {
    WriteRegister(UsbIo, Unit, RegisterModeCommand, 0xA5);
    Status = RediscoverCamera(Context, UpdateModeProductIdStaged, 0);
    if (EFI_ERROR(Status)) return Status;
    *HandedOver = TRUE;
  }
  if (!*HandedOver) return Status;
  if (StagedSignatureLength != 0) {
    if (Kind == 'q') WriteRegister(Context->UsbIo, Context->RegisterUnit, RegisterStagedSelect, 1);
    WriteRegister(Context->UsbIo, Context->RegisterUnit, RegisterModeCommand, 0x78);
  }
  return RunStagedUpdate(Context, Image, DataLength, Signature, StagedSignatureLength, Progress);
}

// The plain route: the image written from address 0 with page 0 last, after the header
// page was invalidated for the kinds that have one.
EFI_STATUS PlainRoute(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, CHAR8 Kind, UINT8 FlashIndex,
                      UINT16 LoadedPage, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINT8 **ReadBack) {
  // Whatever can refuse the update does so before the first erase: an erased page 0
  // leaves a camera that no longer boots.
  if (!UsablePageSize(LoadedPage)) return EFI_DEVICE_ERROR;
  if (!FitsFlash(0, Length, FlashIndex)) return EFI_BAD_BUFFER_SIZE;
  // Read-back buffer and one scratch sector (invalidation page, then the tail page).
  const UINTN ReadBackSize = RoundUp(Length, FlashSectorSize);
  *ReadBack = (UINT8 *)PoolAlloc(ReadBackSize + FlashSectorSize);
  if (!*ReadBack) return EFI_OUT_OF_RESOURCES;
  UINT8 *Scratch = *ReadBack + ReadBackSize;

  if (Kind != 'n') {
    UINT8 Arm = 1;
    SetControl(Context->UsbIo, Context->RegisterUnit, ControlEraseProgramArm, &Arm, 1);
  }
  // The invalidation page, for the page size the write then finds again.
  const UINT8 *HeaderPage = nullptr;
  if (Kind == 'j' || Kind == 'k' || Kind == 'm' || Kind == 'n') {
    Fill(Scratch, FlashSectorSize, 0x00);
    Fill(Scratch, LoadedPage, 0xFF);
    if (Kind == 'n') {
      Scratch[0x100] = 0xC3;
      Scratch[0x101] = 0xD9;
    } else {
      Scratch[0] = 0xF9;
      Scratch[1] = 0xFF;
    }
    HeaderPage = Scratch;
  }
  return ProgramImagePageZeroLast(Context, Image, Length, LoadedPage, HeaderPage, *ReadBack, Scratch, Progress);
}

}  // namespace

BOOLEAN KindPatch(CHAR8 Kind, UINT8 CommandSetType, UINTN *Offset, UINT8 *Value) {
  static const UINT8 kJkm[7] = {0x04, 0x01, 0x02, 0x09, 0x0A, 0x08, 0x05};
  static const UINT8 kH[7] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x03, 0x07};
  // Type 10 is loaded with the type-0 opcode table, so it takes the type-0 byte too.
  UINT8 Type = CommandSetType < 7 ? CommandSetType : 0;
  if (Kind == 'j' || Kind == 'k' || Kind == 'm') {
    *Offset = 2;
    *Value = kJkm[Type];
    return TRUE;
  }
  if (Kind == 'h') {
    *Offset = 0x501F;
    *Value = kH[Type];
    return TRUE;
  }
  return FALSE;
}

EFI_STATUS RunStandardUpdate(CameraDeviceContext *Context, UINT8 *Body, UINTN Length,
                             EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINT8 RestartFlag) {
  CHAR8 Kind = 'd';
  UINT8 FlashIndex = 0;
  UINT8 *ReadBack = nullptr;
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  Registers R = {0, 0, 0, 0};
  UINT16 LoadedPage = 0;
  BOOLEAN ModeSent = FALSE;

  if (!Context || !Context->UsbIo || !Body || Length == 0) goto End;
  Status = IdentifyFlash(Context, &FlashIndex);
  if (EFI_ERROR(Status)) goto End;
  Status = DetectControllerKind(Context->UsbIo, Context->RegisterUnit, &Kind);
  if (EFI_ERROR(Status)) goto End;
  if (Kind == 'p' || Kind == 'q') {
    BOOLEAN HandedOver = FALSE;
    Status = StagedPreparation(Context, Body, Length, Kind, FlashIndex, Progress, &HandedOver, &ModeSent);
    if (HandedOver) return Status;  // the staged sequence has its own ending
    goto End;
  }
  if (Kind == 'n') {
    Status = ModeSwitch(Context, Body, Length, &R);
    if (EFI_ERROR(Status)) goto End;
  }
  Status = LoadFlashCommandSet(Context->UsbIo, Context->RegisterUnit, FlashCommandSetType(FlashIndex), &LoadedPage);
  if (EFI_ERROR(Status)) goto End;
  if (Kind != 'n') {
    UINTN Offset = 0;
    UINT8 Value = 0;
    if (!KindPatch(Kind, FlashCommandSetType(FlashIndex), &Offset, &Value)) {
      Status = EFI_INVALID_PARAMETER;
      goto End;
    }
    if (Offset >= Length) {
      Status = EFI_BAD_BUFFER_SIZE;  // the image ends before its patch byte
      goto End;
    }
    Body[Offset] = Value;
  }
  Status = UnprotectFlashIfNeeded(Context->UsbIo, Context->RegisterUnit, Kind, FlashIndex);
  if (EFI_ERROR(Status)) goto End;
  if (Kind == 'n' && (R.BankMode & 0x80)) {
    Status = TwoBankRoute(Context, Body, Length, FlashIndex, Progress);
    goto End;
  }
  Status = PlainRoute(Context, Body, Length, Kind, FlashIndex, LoadedPage, Progress, &ReadBack);

End:
  Report(Progress, 100);
  Wait(StandardEndMicroseconds);
  // A staged kind whose preparation failed after it was told to get ready for an update
  // is restarted whatever the flag, so it does not stay in that mode. A device error
  // usually means the controller has gone; one still on the bus is restarted too.
  {
    const BOOLEAN Staged = ModeSent && EFI_ERROR(Status);
    if ((RestartFlag == 1 || Staged) && (Status != EFI_DEVICE_ERROR || steps::OnBus(Context)))
      RestartController(Context, Kind);
  }
  Wait(StandardEndMicroseconds);
  if (ReadBack) PoolFree(ReadBack);
  return Status;
}

namespace {

enum : CHAR8 { ClassU = 'U', ClassV = 'V', ClassW = 'W' };

BOOLEAN AllowedPair(CHAR8 Flash, CHAR8 Image) {
  return (Flash == ClassU && (Image == ClassU || Image == ClassV)) || (Flash == ClassV && Image == ClassW) ||
         (Flash == ClassW && Image == ClassW);
}

// The device identity in the (possibly moved) image, as the configuration presents it.
VOID TakeDescriptorIdentity(const UINT8 *Image, UINTN Length, UINT8 *Configuration) {
  const UINTN StopAt = (Length > 0xFA && Image[0xFA] == 1) ? 1 : 2;
  UINTN Hits = 0;
  const UINT8 *Last = nullptr;
  for (UINTN At = 0; At <= 0xFFFF && At + 14 <= Length && Hits < StopAt; ++At) {
    const UINT8 *D = Image + At;
    if (D[0] == 0x12 && D[1] == 0x01 && (D[2] == 0x00 || D[2] == 0x01) && D[3] == 0x02 && D[4] == 0xEF &&
        D[5] == 0x02 && D[6] == 0x01 && D[7] == 0x40) {
      Last = D;
      ++Hits;
    }
  }
  if (!Last || Le16(Last + 8) == 0 || Le16(Last + 10) == 0 || Le16(Last + 12) == 0) return;
  MemCopy(Configuration + 0x28, Last + 8, 6);
}

// The configuration occupies the first 0xCC bytes of its sector: with pages smaller than
// that, one page would leave the bank records erased and the next update without a bank.
EFI_STATUS ProgramConfiguration(CameraDeviceContext *Context, const UINT8 *Configuration, UINT16 Page) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Offset = 0; Offset < DefaultConfigurationSize; Offset += Page) {
    Status = ProgramFlash(Context->UsbIo, Context->RegisterUnit, (UINT32)(ConfigurationAddress + Offset),
                          Configuration + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  return Status;
}

EFI_STATUS WaitTwoBankHandshake(CameraDeviceContext *Context) {
  return steps::WaitHandshakeClear(Context, TwoBankPollMicroseconds, TwoBankHandshakeTimeoutMicroseconds);
}

// Programs the configuration and reads it back: a configuration that did not take
// leaves a camera that boots its loader and refuses later updates.
EFI_STATUS ProgramVerifiedConfiguration(CameraDeviceContext *Context, const UINT8 *Configuration, UINT16 Page,
                                        UINT8 *ReadBack) {
  EFI_STATUS Status = ProgramConfiguration(Context, Configuration, Page);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Offset = 0; Offset < DefaultConfigurationSize; Offset += Page) {
    Status = ReadFlashTwice(Context, (UINT32)(ConfigurationAddress + Offset), ReadBack + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  for (UINTN i = 0; i < RoundUp(DefaultConfigurationSize, Page); ++i)
    if (ReadBack[i] != Configuration[i]) return EFI_INVALID_PARAMETER;
  return Status;
}

EFI_STATUS TwoBank(CameraDeviceContext *Context, UINT8 *Image, UINTN Length, UINT8 FlashIndex,
                   EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINT8 *Configuration, UINT8 *Scratch,
                   UINT8 **ReadBack) {
  EFI_USB_IO_PROTOCOL *UsbIo = Context->UsbIo;
  const UINT16 Unit = Context->RegisterUnit;
  UINT16 Page = 0;
  EFI_STATUS Status = FlashPageSize(Context, &Page);
  if (EFI_ERROR(Status)) return Status;
  Status = ReadFlashSector(UsbIo, Unit, ConfigurationSector, Configuration);
  if (EFI_ERROR(Status)) return Status;
  UINT8 BankMode = 0;
  Status = ReadRegister(UsbIo, Unit, RegisterBankMode, &BankMode);
  if (EFI_ERROR(Status)) return Status;

  CHAR8 FlashClass;
  if ((BankMode & 0x80) && Configuration[0] == 0xFF && Configuration[1] == 0xFF) {
    MemCopy(Configuration, DefaultConfigurationBlock, DefaultConfigurationSize);
    FlashClass = ClassV;
  } else if (!(BankMode & 0x80) || !TextAt(Configuration, FlashSectorSize, 0, "CY")) {
    FlashClass = ClassU;
  } else {
    FlashClass = Configuration[0x41] == 0 ? ClassV : ClassW;
  }

  const BOOLEAN CyAt7000 = TextAt(Image, Length, 0x100, "CY") && TextAt(Image, Length, 0x7000, "CY");
  const BOOLEAN TwoPart = CyAt7000 && Length >= 0x8000 && TextAt(Image, Length, 0x8100, "DZ");
  CHAR8 ImageClass = 0;
  if (TextAt(Image, Length, 0x100, "DZ") || TwoPart) {
    ImageClass = ClassW;
  } else if (CyAt7000) {
    ImageClass = ClassV;
  } else if (TextAt(Image, Length, 0x100, "CY")) {
    ImageClass = ClassU;
  }
  if (!AllowedPair(FlashClass, ImageClass)) return EFI_INVALID_PARAMETER;

  // Per-unit data: the controller's own sector replaces the image's placeholder.
  UINT8 ModeNow = 0;
  ReadRegister(UsbIo, Unit, RegisterBankMode, &ModeNow);
  UINT8 *Unit3 = Scratch;
  Fill(Unit3, FlashSectorSize, 0xFF);
  EFI_STATUS UnitRead = EFI_NOT_FOUND;
  if (ModeNow & 0x80) {
    UnitRead = ReadFlashSector(UsbIo, Unit, ConfigurationSector, Unit3);
    if (Unit3[0x41] != 0x00 && Unit3[0x41] != 0xFF) {
      UINT64 Sector = ((UINT64)Be32(Unit3 + 0x64) + 0x3000) / FlashSectorSize;
      // A sector number the request cannot carry would read another sector's data.
      UnitRead = Sector <= 0xFF ? ReadFlashSector(UsbIo, Unit, (UINT8)Sector, Unit3) : EFI_NOT_FOUND;
    } else {
      UnitRead = EFI_NOT_FOUND;
    }
  } else {
    UnitRead = ReadFlashSector(UsbIo, Unit, 3, Unit3);
  }
  if (UnitRead == EFI_SUCCESS && TextAt(Unit3, FlashSectorSize, PerUnitMarkerOffset, "0dx") &&
      (ImageClass == ClassW || ImageClass == ClassU)) {
    const UINTN Placeholder = TwoPart ? 0xB000 : 0x3000;
    if (TextAt(Image, Length, Placeholder + PerUnitMarkerOffset, "xd0")) {
      MemCopy(Image + Placeholder, Unit3, PerUnitDataSize);
      Image[Placeholder + PerUnitMarkerOffset] = '0';
      Image[Placeholder + PerUnitMarkerOffset + 1] = 'd';
      Image[Placeholder + PerUnitMarkerOffset + 2] = 'x';
    }
  }

  UINT8 Bank = Configuration[0x41];
  if (Bank == 0x00 || Bank == 0xFF) Bank = 1;
  if (!((Bank == 1 && Configuration[0x6B] == 1) || (Bank == 2 && Configuration[0xAB] == 1))) return EFI_LOAD_ERROR;
  // The image goes where bank 1's record says, whichever bank is selected; bank 1 is then
  // what the rewritten configuration selects, so it must be enabled too. (Selecting bank
  // 2, which still holds the old image, would leave the camera running that.)
  if (ImageClass == ClassW && Configuration[0x6B] != 1) return EFI_LOAD_ERROR;
  const UINT8 WrittenBank = 1;
  const UINT32 o = Be32(Configuration + 0x64);
  if (TwoPart) {
    if (o >= Length) return EFI_INVALID_PARAMETER;  // the upper part would start past the image
    Image += o;
    Length -= o;
  }
  // Every sector the bank image covers, from the bank's first sector on (one more when
  // the offset from the flash is not on a sector boundary).
  const UINTN Sectors = (o % FlashSectorSize + Length + FlashSectorSize - 1) / FlashSectorSize;
  // The bank offset comes from the flash: a bank beyond the chip or beyond what a 16-bit
  // erase request can name would have other sectors erased than the ones programmed, and
  // one over the configuration sector would erase the configuration with it.
  const UINT64 FirstSector = o / FlashSectorSize * FlashSectorSize;
  if (!FitsFlash(FirstSector, (UINT64)Sectors * FlashSectorSize, FlashIndex)) return EFI_INVALID_PARAMETER;
  if (FirstSector < ConfigurationAddress + FlashSectorSize &&
      FirstSector + (UINT64)Sectors * FlashSectorSize > ConfigurationAddress)
    return EFI_INVALID_PARAMETER;
  // The read-back buffer is there before anything is erased.
  *ReadBack = (UINT8 *)PoolAlloc(Length + FlashSectorSize);
  if (!*ReadBack) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < Sectors; ++i) {
    Status = EraseSectorTwice(Context, (UINT32)(o / FlashSectorSize + i));
    if (EFI_ERROR(Status)) return Status;
  }
  if (ImageClass == ClassW) {
    Status = EraseSector(UsbIo, Unit, ConfigurationSector);
    if (EFI_ERROR(Status)) return Status;
    Status = WriteRegister(UsbIo, Unit, RegisterHandshake, 1);
    if (EFI_ERROR(Status)) return Status;
  }
  UINT32 Sum = 0;
  for (UINTN Offset = 0; Offset < Length; Offset += Page, Sum += (UINT32)Page * 100) {
    Report(Progress, Sum / Length);
    Status = ProgramFlashTwice(Context, (UINT32)(o + Offset), ImagePage(Image, Length, Offset, Page, Scratch), Page);
    if (EFI_ERROR(Status)) return Status;
  }
  if (ImageClass == ClassW) {
    Status = WriteRegister(UsbIo, Unit, RegisterHandshake, 0);
    if (EFI_ERROR(Status)) return Status;
    Status = WaitTwoBankHandshake(Context);
    if (EFI_ERROR(Status)) return Status;
  }

  for (UINTN Offset = 0; Offset < Length; Offset += Page) {
    Status = ReadFlashTwice(Context, (UINT32)(o + Offset), *ReadBack + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  BOOLEAN Same = TRUE;
  for (UINTN i = 0; i < Length; ++i) Same = Same && (*ReadBack)[i] == Image[i];
  // A bank that does not read back is not given a configuration: with one (the default
  // block's) the controller would run the broken bank under an identity no update looks
  // for. Without one (an image of class 'W' had it erased) it runs its loader, where the
  // next update finds it.
  if (!Same) return EFI_INVALID_PARAMETER;
  Report(Progress, 98);
  if (FlashClass == ClassU) return Status;

  // The controller's own bytes of both bank records survive the rewrite.
  Fill(Scratch, FlashSectorSize, 0xFF);
  for (UINTN Offset = 0; Offset < 0xCC; Offset += Page) {
    Status = ReadFlash(UsbIo, Unit, (UINT32)(ConfigurationAddress + Offset), Scratch + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  MemCopy(Configuration + 0x6C, Scratch + 0x6C, 32);
  MemCopy(Configuration + 0xAC, Scratch + 0xAC, 32);
  Status = EraseSector(UsbIo, Unit, ConfigurationSector);
  if (EFI_ERROR(Status)) return Status;
  if (ImageClass == ClassW) {
    Configuration[0x41] = WrittenBank;
    TakeDescriptorIdentity(Image, Length, Configuration);
  }
  Status = ProgramVerifiedConfiguration(Context, Configuration, Page, *ReadBack);
  if (Status == EFI_INVALID_PARAMETER) {
    // A cell that did not program: the same configuration once more on a fresh erase (the
    // default block would give the camera another identity). Still wrong: none at all,
    // so the controller runs its loader rather than a wrong identity.
    Status = EraseSector(UsbIo, Unit, ConfigurationSector);
    if (!EFI_ERROR(Status)) Status = ProgramVerifiedConfiguration(Context, Configuration, Page, *ReadBack);
    if (Status == EFI_INVALID_PARAMETER) EraseSector(UsbIo, Unit, ConfigurationSector);
  }
  return Status;
}

EFI_STATUS TwoBankRoute(CameraDeviceContext *Context, UINT8 *Image, UINTN Length, UINT8 FlashIndex,
                        EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  if (!Context || !Context->UsbIo || !Image || Length == 0) return EFI_INVALID_PARAMETER;
  // Configuration sector, then one scratch sector (per-unit data, tail page, default block).
  UINT8 *Buffers = (UINT8 *)PoolAlloc(2 * FlashSectorSize);
  if (!Buffers) return EFI_OUT_OF_RESOURCES;
  UINT8 *ReadBack = nullptr;
  EFI_STATUS Status =
      TwoBank(Context, Image, Length, FlashIndex, Progress, Buffers, Buffers + FlashSectorSize, &ReadBack);
  if (ReadBack) PoolFree(ReadBack);
  PoolFree(Buffers);
  return Status;
}

}  // namespace

EFI_STATUS UpdateTwoBankImage(CameraDeviceContext *Context, UINT8 *Image, UINTN Length,
                              EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  return TwoBankRoute(Context, Image, Length, FLASH_INDEX_UNKNOWN, Progress);
}

}  // namespace camera
