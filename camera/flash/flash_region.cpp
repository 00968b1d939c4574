#include "camera/flash/flash_region.h"

#include "camera/flash/flash_id.h"
#include "camera/flash/sequence_steps.h"
#include "camera/usb/vendor_requests.h"

namespace camera {

EFI_STATUS IdentifyFlash(CameraDeviceContext *Context, UINT8 *FlashIndex) {
  if (!Context || !Context->UsbIo || !FlashIndex) return EFI_INVALID_PARAMETER;
  *FlashIndex = FLASH_INDEX_UNKNOWN;
  const UINT8 Opcodes[3] = {FLASH_ID_OPCODE_JEDEC, FLASH_ID_OPCODE_MANUFACTURER, FLASH_ID_OPCODE_SIGNATURE};
  EFI_STATUS Status = EFI_SUCCESS;
  // A failed read ends the search at once, while an unknown reply only moves on to the next
  // opcode.
  for (UINT8 Opcode : Opcodes) {
    UINT8 Id[3] = {0, 0, 0};
    Status = ReadFlashId(Context->UsbIo, Context->RegisterUnit, Opcode, Id);
    if (EFI_ERROR(Status)) return Status;
    *FlashIndex = MatchFlashId(Id, Opcode);
    if (*FlashIndex != FLASH_INDEX_UNKNOWN) break;
  }
  return Status;
}

EFI_STATUS FlashPageSize(CameraDeviceContext *Context, UINT16 *Page) {
  *Page = 0;
  EFI_STATUS Status = GetControlLength(Context->UsbIo, Context->RegisterUnit, ControlFlashPage, Page);
  // The size is checked before Status, so a failed request that leaves Page at 0 is reported as
  // EFI_DEVICE_ERROR.
  if (!UsablePageSize(*Page)) return EFI_DEVICE_ERROR;
  return Status;
}

// The zero test comes first because it guards the modulo. With 4096-byte sectors, 256 passes and
// 3000 does not.
BOOLEAN UsablePageSize(UINT16 Page) { return Page != 0 && Page <= FlashSectorSize && FlashSectorSize % Page == 0; }

BOOLEAN FitsFlash(UINT64 Start, UINT64 Length, UINT8 FlashIndex) {
  const UINT64 End = Start + Length;
  // Sector numbers run from 0 to 0xFFFF. With 4 KiB sectors an End of 0x10000000 needs exactly
  // 0x10000 sectors and passes; one byte more rounds up to another sector and is refused.
  if ((End + FlashSectorSize - 1) / FlashSectorSize > 0x10000) return FALSE;
  const UINT32 Capacity = FlashCapacity(FlashIndex);
  // A capacity of 0 means that the size is unknown, so only the sector limit above applies.
  return Capacity == 0 || End <= Capacity;
}

EFI_STATUS ProgramVerifiedPage(CameraDeviceContext *Context, UINT32 Address, const UINT8 *Source, UINT16 Page,
                               UINT8 *ReadBack) {
  EFI_STATUS Status = ProgramFlashTwice(Context, Address, Source, Page);
  if (EFI_ERROR(Status)) return Status;
  Status = ReadFlashTwice(Context, Address, ReadBack, Page);
  if (EFI_ERROR(Status)) return Status;
  // A mismatch is returned without another try; the retries cover only requests that fail.
  for (UINTN i = 0; i < Page; ++i)
    if (ReadBack[i] != Source[i]) return EFI_INVALID_PARAMETER;
  return Status;
}

EFI_STATUS WriteFlashRegion(CameraDeviceContext *Context, const UINT8 *Buffer, UINT8 FlashIndex, UINT32 Start,
                            UINT32 End) {
  if (!Context || !Context->UsbIo || !Buffer) return EFI_INVALID_PARAMETER;
  EFI_USB_IO_PROTOCOL *UsbIo = Context->UsbIo;
  const UINT16 Unit = Context->RegisterUnit;
  // The command set and page size are settled before the first erase, so a failure in either
  // leaves the flash contents untouched.
  EFI_STATUS Status = LoadFlashCommandSet(UsbIo, Unit, FlashCommandSetType(FlashIndex));
  if (EFI_ERROR(Status)) return Status;
  UINT16 Page = 0;
  Status = FlashPageSize(Context, &Page);
  if (EFI_ERROR(Status)) return Status;
  // The 64-bit address cannot wrap when End is near 4 GiB; a 32-bit one would return to 0 and
  // never finish.
  for (UINT64 Address = Start; Address < End; Address += FlashSectorSize) {
    Status = EraseSector(UsbIo, Unit, (UINT16)(Address / FlashSectorSize));
    if (EFI_ERROR(Status)) return Status;
  }
  // Programming starts only after the whole region is erased, since it cannot turn cleared flash
  // bits back to 1. An error here leaves the region partly written.
  for (UINT64 Address = Start; Address < End; Address += Page) {
    Status = ProgramFlash(UsbIo, Unit, (UINT32)Address, Buffer + Address, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  return Status;
}

namespace {

BOOLEAN RegionReadsBack(CameraDeviceContext *Context, const UINT8 *Buffer, UINT32 Start, UINT32 End, UINT16 Page,
                        UINT8 *ReadBack, EFI_STATUS *Status) {
  for (UINT64 Address = Start; Address < End; Address += Page) {
    *Status = ReadFlashTwice(Context, (UINT32)Address, ReadBack, Page);
    if (EFI_ERROR(*Status)) return FALSE;
    for (UINTN i = 0; i < Page; ++i)
      if (ReadBack[i] != Buffer[Address + i]) return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS WriteVerifiedRegion(CameraDeviceContext *Context, const UINT8 *Buffer, UINT8 FlashIndex, UINT32 Start,
                               UINT32 End, UINT8 *ReadBack) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  for (UINTN Attempt = 0; Attempt < 2; ++Attempt) {
    Status = WriteFlashRegion(Context, Buffer, FlashIndex, Start, End);
    if (EFI_ERROR(Status)) return Status;
    UINT16 Page = 0;
    Status = FlashPageSize(Context, &Page);
    if (EFI_ERROR(Status)) return Status;
    if (RegionReadsBack(Context, Buffer, Start, End, Page, ReadBack, &Status)) return Status;
    if (EFI_ERROR(Status)) return Status;
    Status = EFI_INVALID_PARAMETER;
  }
  return Status;
}

EFI_STATUS ProgramImagePageZeroLast(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, UINT16 LoadedPage,
                                    const UINT8 *HeaderPage, UINT8 *ReadBack, UINT8 *Scratch,
                                    EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress) {
  const UINTN Sectors = (Length + FlashSectorSize - 1) / FlashSectorSize;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Sector = 0; Sector < Sectors; ++Sector) {
    Status = EraseSectorTwice(Context, (UINT32)Sector);
    if (EFI_ERROR(Status)) return Status;
  }
  UINT16 Page = 0;
  Status = FlashPageSize(Context, &Page);
  if (EFI_ERROR(Status)) return Status;
  if (Page != LoadedPage) return EFI_DEVICE_ERROR;  // the buffers were sized for the first answer
  if (HeaderPage) {
    Status = ProgramFlashTwice(Context, 0, HeaderPage, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  for (UINTN Offset = Page; Offset < Length; Offset += Page) {
    steps::Report(Progress, (UINT32)(Offset * 100) / Length);
    Status = ProgramFlashTwice(Context, (UINT32)Offset, steps::ImagePage(Image, Length, Offset, Page, Scratch), Page);
    if (EFI_ERROR(Status)) return Status;
  }
  for (UINTN Offset = Page; Offset < Length; Offset += Page) {
    Status = ReadFlashTwice(Context, (UINT32)Offset, ReadBack + Offset, Page);
    if (EFI_ERROR(Status)) return Status;
  }
  BOOLEAN Same = TRUE;
  for (UINTN i = Page; i < Length; ++i) Same = Same && ReadBack[i] == Image[i];
  steps::Report(Progress, 98);
  if (!Same) return EFI_INVALID_PARAMETER;
  // Page 0 is what the controller boots from: it counts only once read back.
  Status = ProgramVerifiedPage(Context, 0, steps::ImagePage(Image, Length, 0, Page, Scratch), Page, ReadBack);
  if (EFI_ERROR(Status)) return Status;
  steps::Report(Progress, 99);
  return Status;
}

EFI_STATUS ReadConfirmedSector(CameraDeviceContext *Context, UINT8 Sector, UINT8 *Destination, UINT8 *Scratch) {
  if (!Context || !Context->UsbIo || !Destination || !Scratch) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = ReadFlashSector(Context->UsbIo, Context->RegisterUnit, Sector, Destination);
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Read = 1; Read < 4; ++Read) {
    UINT8 *Last = (Read % 2) ? Destination : Scratch;
    UINT8 *Next = (Read % 2) ? Scratch : Destination;
    Status = ReadFlashSector(Context->UsbIo, Context->RegisterUnit, Sector, Next);
    if (EFI_ERROR(Status)) return Status;
    BOOLEAN Same = TRUE;
    for (UINTN i = 0; i < FlashSectorSize && Same; ++i) Same = Last[i] == Next[i];
    if (Same) {
      if (Next != Destination)
        for (UINTN i = 0; i < FlashSectorSize; ++i) Destination[i] = Next[i];
      return Status;
    }
  }
  return EFI_DEVICE_ERROR;
}

// The status of the second attempt replaces that of the first. The sector number is cut to 16
// bits, so callers must stay within the range that FitsFlash accepts.
EFI_STATUS EraseSectorTwice(CameraDeviceContext *Context, UINT32 Sector) {
  EFI_STATUS Status = EraseSector(Context->UsbIo, Context->RegisterUnit, (UINT16)Sector);
  if (EFI_ERROR(Status)) Status = EraseSector(Context->UsbIo, Context->RegisterUnit, (UINT16)Sector);
  return Status;
}

EFI_STATUS ProgramFlashTwice(CameraDeviceContext *Context, UINT32 Address, const UINT8 *Source, UINT16 Page) {
  EFI_STATUS Status = ProgramFlash(Context->UsbIo, Context->RegisterUnit, Address, Source, Page);
  if (EFI_ERROR(Status)) Status = ProgramFlash(Context->UsbIo, Context->RegisterUnit, Address, Source, Page);
  return Status;
}

EFI_STATUS ReadFlashTwice(CameraDeviceContext *Context, UINT32 Address, UINT8 *Destination, UINT16 Page) {
  EFI_STATUS Status = ReadFlash(Context->UsbIo, Context->RegisterUnit, Address, Destination, Page);
  if (EFI_ERROR(Status)) Status = ReadFlash(Context->UsbIo, Context->RegisterUnit, Address, Destination, Page);
  return Status;
}

}  // namespace camera
