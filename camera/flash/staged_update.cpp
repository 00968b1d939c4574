#include "camera/flash/staged_update.h"

#include "common/sha256.h"
#include "camera/crypto/signature.h"
#include "camera/flash/flash_id.h"
#include "camera/flash/flash_region.h"
#include "camera/flash/image_layout.h"
#include "camera/flash/sequence_steps.h"
#include "camera/usb/vendor_requests.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"

namespace camera {

namespace {

using steps::Fill;
using steps::Report;
using steps::RoundUp;
using steps::Wait;

constexpr UINTN WorkingSlack = 0x2000;
constexpr UINTN StagingSlack = 0x3000;
constexpr UINTN SignedBase = 0x3000;  // where a kind-3 image's bank image starts
constexpr UINT32 BankAddressLimit = 0x80000;
constexpr UINTN TrailerSize = 50;
constexpr UINTN MarkedFieldOffset = 0x3134;
constexpr UINTN HeaderRecords = 12;

// Big-endian field of a buffer of Size bytes; bytes past the end read as erased flash.
UINT32 FieldAt(const UINT8 *Buffer, UINTN Size, UINTN Offset) {
  UINT32 Value = 0;
  for (UINTN i = 0; i < 4; ++i) Value = (Value << 8) | (Offset + i < Size ? Buffer[Offset + i] : 0xFF);
  return Value;
}

VOID PutBe32(UINT8 *At, UINT32 Value) {
  At[0] = (UINT8)(Value >> 24);
  At[1] = (UINT8)(Value >> 16);
  At[2] = (UINT8)(Value >> 8);
  At[3] = (UINT8)Value;
}

// Host-order fields of a normalised header copy.
UINT32 HostField(const UINT8 *Header, UINTN Offset) {
  UINT32 Value;
  MemCopy(&Value, Header + Offset, sizeof(Value));
  return Value;
}

VOID PutHostField(UINT8 *Header, UINTN Offset, UINT32 Value) { MemCopy(Header + Offset, &Value, sizeof(Value)); }

UINTN Record(UINTN Index) { return HeaderRecords + Index * BANK_RECORD_SIZE; }

EFI_STATUS WaitHandshakeClear(CameraDeviceContext *Context) {
  return steps::WaitHandshakeClear(Context, HandshakePollMicroseconds, HandshakeTimeoutMicroseconds);
}

// Programs [From, To) at Flash + a from Source + a, page by page. At every sector
// boundary the sector is erased first when EraseSectors says so. A failed page waits
// 100 ms and ends the phase.
struct BankWriter {
  CameraDeviceContext *Context;
  EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress;
  UINTN Length;
  UINT16 Page;
  UINT8 *ReadBack;  // one page

  // What the controller's digest check does not cover (the unsigned tail, the blocks
  // written after it took the bank) counts only once the flash holds it.
  EFI_STATUS WriteVerified(UINT64 From, UINT64 To, UINT32 FlashBase, const UINT8 *Source, BOOLEAN EraseSectors) {
    EFI_STATUS Status = Write(From, To, FlashBase, Source, EraseSectors);
    if (EFI_ERROR(Status)) return Status;
    for (UINT64 a = From; a < To; a += Page) {
      Status = ReadFlashTwice(Context, (UINT32)(FlashBase + a), ReadBack, Page);
      if (EFI_ERROR(Status)) return Status;
      for (UINTN i = 0; i < Page; ++i)
        if (ReadBack[i] != Source[a + i]) return EFI_INVALID_PARAMETER;
    }
    return Status;
  }

  EFI_STATUS Write(UINT64 From, UINT64 To, UINT32 FlashBase, const UINT8 *Source, BOOLEAN EraseSectors) {
    EFI_STATUS Status = EFI_SUCCESS;
    for (UINT64 a = From; a < To; a += Page) {
      Report(Progress, (UINTN)(a * 90 / Length + 5));
      if (EraseSectors && a % FlashSectorSize == 0)
        EraseSector(Context->UsbIo, Context->RegisterUnit, (UINT16)((FlashBase + a) / FlashSectorSize));
      Status = ProgramFlash(Context->UsbIo, Context->RegisterUnit, (UINT32)(FlashBase + a), Source + a, Page);
      if (EFI_ERROR(Status)) {
        Wait(BankProgramFailureMicroseconds);
        return Status;
      }
    }
    return Status;
  }
};

EFI_STATUS SignedBank(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, const UINT8 *Signature,
                      UINT32 SignatureLength, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                      UINT8 *Work, UINTN WorkSize, BOOLEAN *NoBankHeader) {
  EFI_USB_IO_PROTOCOL *UsbIo = Context->UsbIo;
  const UINT16 Unit = Context->RegisterUnit;
  UINT8 *Sector = Work + WorkSize;           // flash sector 0 as read
  UINT8 *SectorCopy = Sector + FlashSectorSize;  // sector 0 as rewritten
  UINT8 *PageBuffer = SectorCopy + FlashSectorSize;

  UINT8 Digest[SIGNED_DIGEST_SIZE];
  EFI_STATUS Status = RecoverSignedDigest(Signature, SignatureLength, Digest);
  if (EFI_ERROR(Status)) return Status;
  // Whether the flash has a bank header decides the erasing fall-back, and the header read
  // here is written back: a read confirmed by a second one.
  Status = ReadConfirmedSector(Context, 0, Sector, SectorCopy);
  if (EFI_ERROR(Status)) return Status;
  UINT8 ImageKind = 0;
  Status = GetImageKind(Image, &ImageKind, Length);
  if (EFI_ERROR(Status)) return Status;
  UINT8 FlashKind = 0;
  if (EFI_ERROR(GetImageKind(Sector, &FlashKind, FlashSectorSize))) FlashKind = 0;
  if (FlashKind == 0) {
    *NoBankHeader = TRUE;
    return EFI_OUT_OF_RESOURCES;
  }

  // A header that counts no banks or names an active bank it does not hold leaves no
  // next bank to choose.
  const UINT8 BankCount = Sector[6];
  const UINT8 Active = Sector[7];
  if (BankCount == 0 || BankCount > BANK_HEADER_MAX_RECORDS) return EFI_VOLUME_CORRUPTED;
  if (Active != BANK_NO_ACTIVE && Active >= BankCount) return EFI_VOLUME_CORRUPTED;

  const UINTN Sectors = (Length + FlashSectorSize - 1) / FlashSectorSize;
  UINT8 FlashIndex = 0;
  Status = IdentifyFlash(Context, &FlashIndex);
  if (EFI_ERROR(Status)) return Status;
  UINT16 LoadedPage = 0;
  Status = LoadFlashCommandSet(UsbIo, Unit, FlashCommandSetType(FlashIndex), &LoadedPage);
  if (EFI_ERROR(Status)) return Status;
  if (!UsablePageSize(LoadedPage)) return EFI_DEVICE_ERROR;  // before the header is rewritten

  MemCopy(Work, Image, Length);

  UINT8 OldHeader[BANK_HEADER_SIZE];
  UINT8 NewHeader[BANK_HEADER_SIZE];
  MemCopy(OldHeader, Sector, BANK_HEADER_SIZE);
  MemCopy(NewHeader, Sector, BANK_HEADER_SIZE);
  NormalizeBankHeader(OldHeader);
  NormalizeBankHeader(NewHeader);

  const UINT8 Next = (UINT8)((Active + 1) % BankCount);
  NewHeader[9] = Work[9];
  NewHeader[10] = Work[10];
  NewHeader[11] = Work[11];

  const UINTN Base = ImageKind == 3 ? SignedBase : 0;
  if (Length <= Base) return EFI_BAD_BUFFER_SIZE;
  const UINT32 ImageVersion = FieldAt(Work, WorkSize, Base + 0x130);
  if ((HostField(OldHeader, Record(Next) + 8) & 0xFF) == 0) return EFI_ACCESS_DENIED;
  if (Active != BANK_NO_ACTIVE && HostField(OldHeader, Record(Active)) > ImageVersion) return EFI_SECURITY_VIOLATION;

  // The lengths the bank phases work with, checked against the working copy before
  // anything is written.
  const UINT32 SignedLength = FieldAt(Work, WorkSize, Base + 0x12C);
  const UINT64 E = SignedLength != 0 ? SignedLength : (Length - Base) / 1024 * 1024 + 1024;
  UINT64 L = FieldAt(Work, WorkSize, Base + 0x128) & 0xFFFFF;
  if (ImageKind == 1) L -= 0x3000;  // may wrap: then only the full and marked phases would use it
  const UINT32 MarkField = FieldAt(Work, WorkSize, MarkedFieldOffset);
  const BOOLEAN Marked = (MarkField & 0xFFF000FF) == 0x00800000;
  const UINT32 VersionedAt = MarkField & 0xFFFFF;
  const BOOLEAN FullMode = Work[0x0B] == 1;
  if (Base + RoundUp(E, FlashSectorSize) > WorkSize) return EFI_BAD_BUFFER_SIZE;
  if (FullMode && (L > 0xFFFFF || L + FlashSectorSize > WorkSize)) return EFI_BAD_BUFFER_SIZE;
  if (!FullMode && Marked && SignedLength != 0 &&
      (L > 0xFFFFF || Base + RoundUp(L + FlashSectorSize, FlashSectorSize) > WorkSize))
    return EFI_BAD_BUFFER_SIZE;

  // Every sector the bank phases program from the bank address on, and what the erase
  // has to cover for them.
  UINT64 ProgramEnd = E;
  if (!FullMode && SignedLength != 0) {
    const UINT64 TailEnd = Marked ? L + FlashSectorSize : Length - Base;
    if (TailEnd > ProgramEnd) ProgramEnd = TailEnd;
  }
  const UINT64 Span = RoundUp(ProgramEnd, FlashSectorSize);

  // The bank addresses come from the flash: a corrupt record must not have the new bank
  // written over the header, past the chip (where addresses wrap) or into the bank the
  // controller runs.
  const UINT32 BankAddress = HostField(NewHeader, Record(Next) + 4);
  if (BankAddress % FlashSectorSize != 0 || BankAddress < FlashSectorSize || !FitsFlash(BankAddress, Span, FlashIndex))
    return EFI_VOLUME_CORRUPTED;
  if (Active != BANK_NO_ACTIVE) {
    const UINT32 ActiveAddress = HostField(OldHeader, Record(Active) + 4);
    const UINT64 Gap = BankAddress > ActiveAddress ? BankAddress - ActiveAddress : ActiveAddress - BankAddress;
    if (Gap < Span) return EFI_VOLUME_CORRUPTED;  // banks of the new one's size would overlap
  }
  PutHostField(NewHeader, Record(Next), ImageVersion);
  if (Active != BANK_NO_ACTIVE) NewHeader[8] = Active;
  NewHeader[7] = BANK_NO_ACTIVE;  // no bank is active while the new one is written

  Status = UnprotectFlashIfNeeded(UsbIo, Unit, 'p', FlashIndex);
  if (EFI_ERROR(Status)) return Status;
  NormalizeBankHeader(NewHeader);
  MemCopy(SectorCopy, Sector, FlashSectorSize);
  MemCopy(SectorCopy, NewHeader, BANK_HEADER_SIZE);
  Status = WriteVerifiedRegion(Context, SectorCopy, FlashIndex, 0, FlashSectorSize, PageBuffer);
  if (EFI_ERROR(Status)) return Status;

  // Erase the new bank: the usual count, but never fewer sectors than are then
  // programmed (programming over unerased cells only clears bits).
  const UINT64 UsualCount = (FullMode ? E : L) / FlashSectorSize + 1;
  const UINT64 EraseCount = UsualCount < Sectors ? UsualCount : Sectors;
  const UINT64 Needed = Span / FlashSectorSize;
  UINTN Counter = 5;
  for (UINT64 i = 0; i < EraseCount || i < Needed; ++i) {
    UINT64 SectorAddress = (UINT64)BankAddress + i * FlashSectorSize;
    if (SectorAddress >= BankAddressLimit) continue;
    Status = EraseSector(UsbIo, Unit, (UINT16)(SectorAddress / FlashSectorSize));
    Report(Progress, Counter++ / (Sectors / 5 + 1));
    for (UINTN Repeat = 0; EFI_ERROR(Status) && Repeat < 3; ++Repeat) {
      Wait(BankEraseRetryMicroseconds);
      Status = EraseSector(UsbIo, Unit, (UINT16)(SectorAddress / FlashSectorSize));
    }
    if (EFI_ERROR(Status)) return Status;
  }

  UINT16 Page = 0;
  Status = FlashPageSize(Context, &Page);
  if (EFI_ERROR(Status)) return Status;
  Status = SetControl(UsbIo, Unit, ControlDigest, Digest, sizeof(Digest));
  if (EFI_ERROR(Status)) return Status;
  Status = WaitHandshakeClear(Context);
  if (EFI_ERROR(Status)) return Status;
  Status = WriteRegister(UsbIo, Unit, RegisterHandshake, 1);
  if (EFI_ERROR(Status)) return Status;

  BankWriter Writer = {Context, Progress, Length, Page, PageBuffer};
  Status = Writer.Write(0, E, BankAddress, Work + Base, FALSE);
  if (EFI_ERROR(Status)) return Status;
  // The bank's unsigned tail goes in while the handshake is still raised and is read back
  // before it is lowered: the controller takes the bank then and checks only its signed
  // part, and a bank it runs must be whole. A tail that does not read back leaves the
  // handshake raised; the restart that ends the update forgets it, the bank not taken.
  if (!FullMode && SignedLength != 0) {
    Status = Writer.WriteVerified(E, Marked ? L + FlashSectorSize : Length - Base, BankAddress, Work + Base, FALSE);
    if (EFI_ERROR(Status)) return Status;
  }

  Status = WriteRegister(UsbIo, Unit, RegisterHandshake, 0);
  if (EFI_ERROR(Status)) return Status;
  Status = WaitHandshakeClear(Context);
  if (EFI_ERROR(Status)) return Status;
  // The controller names the bank active only when it took it (its own digest check);
  // otherwise it goes on running its loader, and nothing was updated.
  for (UINT32 Offset = 0; Offset < 8; Offset += Page) {
    Status = ReadFlash(UsbIo, Unit, Offset, PageBuffer + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  if (PageBuffer[7] != Next) return EFI_COMPROMISED_DATA;

  if (FullMode) {
    Status = Writer.WriteVerified(L, L + FlashSectorSize, 0, Work, TRUE);
    if (EFI_ERROR(Status) || !Marked) return Status;
  } else if (SignedLength == 0 || !Marked) {
    return Status;
  }

  // The versioned block is rewritten only when the flash holds none or an older one.
  const UINT32 ImageWord = FieldAt(Work, WorkSize, VersionedAt);
  Status = ReadFlash(UsbIo, Unit, VersionedAt, PageBuffer, Page);
  if (EFI_ERROR(Status)) return Status;  // an unread block must not decide a write
  const UINT32 FlashWord = FieldAt(PageBuffer, Page, 0);
  if (FlashWord == 0xFFFFFFFF || ImageWord > FlashWord) return Writer.WriteVerified(VersionedAt, Length, 0, Work, TRUE);
  return Status;
}

}  // namespace

EFI_STATUS UpdateSignedBank(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, const UINT8 *Signature,
                            UINT32 SignatureLength, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  UINT8 *Work = nullptr;
  // Working copy (page reads past the image end stay inside it), then two sector
  // buffers and one page.
  const UINTN WorkSize = RoundUp(Length + WorkingSlack, FlashSectorSize);
  if (Context && Context->UsbIo && Image && Length != 0) {
    Work = (UINT8 *)PoolAlloc(WorkSize + 3 * FlashSectorSize);
    if (!Work) {
      Status = EFI_ABORTED;  // not EFI_OUT_OF_RESOURCES: that would start the plain fall-back
    } else {
      Fill(Work, WorkSize + 3 * FlashSectorSize, 0xFF);
      BOOLEAN NoBankHeader = FALSE;
      Status = SignedBank(Context, Image, Length, Signature, SignatureLength, Progress, Work, WorkSize, &NoBankHeader);
      // Only a flash without a bank header may start the plain fall-back; memory that ran
      // out on the way (here or in a request) must not.
      if (Status == EFI_OUT_OF_RESOURCES && !NoBankHeader) Status = EFI_ABORTED;
    }
  }
  Report(Progress, 100);
  Wait(StagedEndMicroseconds);
  if (Work) PoolFree(Work);
  return Status;
}

namespace {

const UINT8 kTrailerFixed[18] = {'P', 'R', 'E', 'F', 'I', 'X', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};

// The plain programming of the fall-back: the trailer for images without one, then the
// image written from address 0 with page 0 last.
EFI_STATUS ProgramPlain(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, UINT8 *Staging,
                        UINTN StagingSize, UINT8 **ReadBack, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  UINT8 Kind = 0;
  EFI_STATUS Status = GetImageKind(Image, &Kind, Length);
  if (EFI_ERROR(Status)) return Status;
  if (Kind == 3) Staging[7] = 0;
  if ((Kind == 0 || Kind == 1)) {
    UINT32 TrailerField = FieldAt(Staging, StagingSize, 0x124);
    if (TrailerField == 0 || TrailerField == 0xFFFFFFFF) {
      UINT32 Signed = FieldAt(Staging, StagingSize, 0x12C);
      UINT32 Limit = FieldAt(Staging, StagingSize, 0x120);
      UINT64 Covered = (Signed != 0 && Signed <= Limit) ? Signed : Length;
      if (Covered > Length) return EFI_BAD_BUFFER_SIZE;  // the digest would cover bytes the image lacks
      PutBe32(Staging + 0x12C, (UINT32)Covered);
      PutBe32(Staging + 0x124, (UINT32)((Length + 6) | 0x800000));
      PutBe32(Staging + 0x120, (UINT32)((Covered / 4096 + 1) * 4096));
      MemCopy(Staging + Length, kTrailerFixed, sizeof(kTrailerFixed));
      Sha256Digest(Staging + Length + sizeof(kTrailerFixed), Staging, Covered);
      Length += TrailerSize;
    }
  }

  UINT8 FlashIndex = 0;
  Status = IdentifyFlash(Context, &FlashIndex);
  if (EFI_ERROR(Status)) return Status;
  UINT16 LoadedPage = 0;
  Status = LoadFlashCommandSet(Context->UsbIo, Context->RegisterUnit, FlashCommandSetType(FlashIndex), &LoadedPage);
  if (EFI_ERROR(Status)) return Status;
  Status = UnprotectFlashIfNeeded(Context->UsbIo, Context->RegisterUnit, 'p', FlashIndex);
  if (EFI_ERROR(Status)) return Status;

  // Whatever can refuse the image does so before the first erase.
  if (!UsablePageSize(LoadedPage)) return EFI_DEVICE_ERROR;
  if (!FitsFlash(0, Length, FlashIndex)) return EFI_BAD_BUFFER_SIZE;
  // Read-back buffer and one scratch sector (the tail page).
  const UINTN ReadBackSize = RoundUp(Length, FlashSectorSize);
  *ReadBack = (UINT8 *)PoolAlloc(ReadBackSize + FlashSectorSize);
  if (!*ReadBack) return EFI_OUT_OF_RESOURCES;
  return ProgramImagePageZeroLast(Context, Staging, Length, LoadedPage, nullptr, *ReadBack, *ReadBack + ReadBackSize,
                                  Progress);
}

}  // namespace

EFI_STATUS RunStagedUpdate(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, const UINT8 *Signature,
                           UINT32 SignatureLength, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  UINT8 *Staging = nullptr;
  UINT8 *ReadBack = nullptr;
  if (Context && Context->UsbIo && Image && Length != 0) {
    // The trailer and the last partial page stay inside the staging copy.
    const UINTN StagingSize = RoundUp(Length + StagingSlack, FlashSectorSize);
    Staging = (UINT8 *)PoolAlloc(StagingSize);
    if (!Staging) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Fill(Staging, StagingSize, 0xFF);
      MemCopy(Staging, Image, Length);
      Status = UpdateSignedBank(Context, Image, Length, Signature, SignatureLength, Progress);
      if (Status == EFI_OUT_OF_RESOURCES)
        Status = ProgramPlain(Context, Image, Length, Staging, StagingSize, &ReadBack, Progress);
    }
  }
  Report(Progress, 100);
  // A device error usually means the controller has gone; one still on the bus is
  // restarted all the same, so it does not stay in its update mode.
  if (Context && (Status != EFI_DEVICE_ERROR || steps::OnBus(Context))) RestartController(Context, 'p');
  Wait(StagedEndMicroseconds);
  if (Staging) PoolFree(Staging);
  if (ReadBack) PoolFree(ReadBack);
  return Status;
}

}  // namespace camera
