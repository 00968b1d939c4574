// Writing a camera sub-image into the controller's SPI flash: identification of the flash
// and the controller kind, the preparation each kind needs, and the plain, two-bank or
// staged route.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/firmware_management.h"
#include "camera/usb/discovery.h"

namespace camera {

inline constexpr UINTN StandardEndMicroseconds = 1000000;  // before and after the optional restart
inline constexpr UINTN ModeSwitchMicroseconds = 1000000;
inline constexpr UINTN TwoBankPollMicroseconds = 20000;
// A controller that keeps the two-bank handshake set this long has stopped (EFI_TIMEOUT).
inline constexpr UINTN TwoBankHandshakeTimeoutMicroseconds = 5000000;
inline constexpr UINT32 ConfigurationSector = 7;
inline constexpr UINTN DefaultConfigurationSize = 204;

// The block written into an empty configuration sector: vendor 0x1BCF, product 0x0B15,
// release 0x0110, bank 1 at 0x8000 and bank 2 at 0x24800.
extern const UINT8 DefaultConfigurationBlock[DefaultConfigurationSize];

// Body is the caller's; the sequence may patch bytes in it (the kind's patch byte, the
// per-unit data sector). RestartFlag 1 restarts the controller at the end of a plain or
// two-bank update; a staged kind is restarted after a failed preparation whatever the
// flag. EFI_SUCCESS only once the flash holds the image: the plain routes read page 0
// back (EFI_INVALID_PARAMETER when it differs), and refuse before any erase a page size
// that does not tile a sector (EFI_DEVICE_ERROR) or an image beyond the chip
// (EFI_BAD_BUFFER_SIZE).
EFI_STATUS RunStandardUpdate(CameraDeviceContext *Context, UINT8 *Body, UINTN Length,
                             EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINT8 RestartFlag);

// The bank route of kind-'n' controllers with two banks: EFI_INVALID_PARAMETER for an
// image that may not go onto this flash (or a two-part image whose bank offset is not
// inside it, or a bank that lies beyond what an erase request can name or over the
// configuration sector), and for a bank or configuration that does not read back as
// written; EFI_LOAD_ERROR when the selected bank is not enabled.
EFI_STATUS UpdateTwoBankImage(CameraDeviceContext *Context, UINT8 *Image, UINTN Length,
                              EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);

// The byte written at the kind's patch offset for a flash command-set type; FALSE when
// the kind has no patch row.
BOOLEAN KindPatch(CHAR8 Kind, UINT8 CommandSetType, UINTN *Offset, UINT8 *Value);

}  // namespace camera
