// Identification of the flash chip behind the controller, and the erase-then-program
// write of a flash region that both update sequences use.
#pragma once

#include "uefi/uefi.h"
#include "camera/usb/discovery.h"
#include "uefi/protocol/firmware_management.h"

namespace camera {

// Tries the identification opcodes 0x9F, 0x90, 0xAB in turn; FlashIndex is 0 when none of
// the replies is a known chip (not a failure).
EFI_STATUS IdentifyFlash(CameraDeviceContext *Context, UINT8 *FlashIndex);

// Loads the chip's opcode table, erases every 4 KiB sector of [Start, End) and programs
// Buffer[Start..End) page by page. Buffer is indexed by flash address.
// EFI_DEVICE_ERROR, nothing erased, when the page size is unusable (see FlashPageSize).
EFI_STATUS WriteFlashRegion(CameraDeviceContext *Context, const UINT8 *Buffer, UINT8 FlashIndex, UINT32 Start,
                            UINT32 End);

// WriteFlashRegion, then [Start, End) read back page by page into ReadBack (one page,
// at most a sector) and compared; a region that does not read back as written is written
// once more. EFI_INVALID_PARAMETER when it still differs.
EFI_STATUS WriteVerifiedRegion(CameraDeviceContext *Context, const UINT8 *Buffer, UINT8 FlashIndex, UINT32 Start,
                               UINT32 End, UINT8 *ReadBack);

// The plain write of an image from flash address 0: every sector it covers erased, then
// HeaderPage (when given, built for LoadedPage) at address 0, pages 1..n, all of them read
// back into ReadBack (Length rounded up to a sector) and compared, and page 0 of the image
// only once everything else verified: an update cut short anywhere leaves no page 0 the
// controller would boot. EFI_DEVICE_ERROR when the page size is not LoadedPage, the
// buffers' size; EFI_INVALID_PARAMETER on a difference. Scratch: one page.
EFI_STATUS ProgramImagePageZeroLast(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, UINT16 LoadedPage,
                                    const UINT8 *HeaderPage, UINT8 *ReadBack, UINT8 *Scratch,
                                    EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);

// Reads a sector until two reads in a row agree, at most four reads: a bit flipped on one
// read must not decide a route that erases, nor be written back. Scratch: one sector.
// EFI_DEVICE_ERROR when no two reads agree.
EFI_STATUS ReadConfirmedSector(CameraDeviceContext *Context, UINT8 Sector, UINT8 *Destination, UINT8 *Scratch);

// The page size the controller answers for its flash-data control. Sizes that are zero,
// above a sector or do not divide a sector would make page loops endless or run past
// sector-sized buffers: EFI_DEVICE_ERROR for them.
EFI_STATUS FlashPageSize(CameraDeviceContext *Context, UINT16 *Page);

BOOLEAN UsablePageSize(UINT16 Page);

// Whether [Start, Start + Length) lies on the chip: inside its size where the
// identification tells it, and within the sectors a 16-bit erase request can name.
BOOLEAN FitsFlash(UINT64 Start, UINT64 Length, UINT8 FlashIndex);

// Programs one page (one more try on failure) and reads it back into ReadBack (Page
// bytes): EFI_INVALID_PARAMETER when the flash does not hold what was programmed.
EFI_STATUS ProgramVerifiedPage(CameraDeviceContext *Context, UINT32 Address, const UINT8 *Source, UINT16 Page,
                               UINT8 *ReadBack);

// The update sequences give a failed erase, page program or page read one more try.
EFI_STATUS EraseSectorTwice(CameraDeviceContext *Context, UINT32 Sector);
EFI_STATUS ProgramFlashTwice(CameraDeviceContext *Context, UINT32 Address, const UINT8 *Source, UINT16 Page);
EFI_STATUS ReadFlashTwice(CameraDeviceContext *Context, UINT32 Address, UINT8 *Destination, UINT16 Page);

}  // namespace camera
