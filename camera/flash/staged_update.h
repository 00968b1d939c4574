// The signed staged update of controllers of kinds 'p' and 'q': the new firmware goes into
// the bank after the active one, bracketed by the handshake register, with the digest of
// the image's signature handed to the controller, which decides whether to take the bank.
// A flash without a bank header gets the whole image programmed as a plain image instead.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/firmware_management.h"
#include "camera/usb/discovery.h"

namespace camera {

inline constexpr UINTN SignatureAreaSize = 160;
// Waits of the bank phases.
inline constexpr UINTN HandshakePollMicroseconds = 10000;
inline constexpr UINTN BankEraseRetryMicroseconds = 300000;
inline constexpr UINTN BankProgramFailureMicroseconds = 100000;
inline constexpr UINTN StagedEndMicroseconds = 1000000;
// The controller normally clears the handshake within a few polls; one that keeps it set
// for this long has stopped (EFI_TIMEOUT).
inline constexpr UINTN HandshakeTimeoutMicroseconds = 5000000;

// Image is the camera image without its signature area and stays the caller's;
// Signature holds SignatureLength bytes (0 sends a zero digest).
EFI_STATUS RunStagedUpdate(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, const UINT8 *Signature,
                           UINT32 SignatureLength, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);

// EFI_OUT_OF_RESOURCES only when the flash carries no bank header (the caller's cue to
// program the image plainly). Refusals before anything is written: EFI_ACCESS_DENIED (the
// target bank may not be written), EFI_SECURITY_VIOLATION (older than the active bank),
// EFI_VOLUME_CORRUPTED (a header whose bank count or active index cannot be right, or a
// next bank off a sector boundary, over the header, beyond the chip or over the running
// bank), EFI_DEVICE_ERROR (a page size that does not tile a sector),
// EFI_BAD_BUFFER_SIZE (image fields that point past the image), EFI_ABORTED (no memory).
// EFI_TIMEOUT when the controller never clears the handshake; EFI_COMPROMISED_DATA when
// afterwards the header does not name the written bank active (the controller refused it).
EFI_STATUS UpdateSignedBank(CameraDeviceContext *Context, const UINT8 *Image, UINTN Length, const UINT8 *Signature,
                            UINT32 SignatureLength, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);

}  // namespace camera
