/*
 * Takes an update capsule from the platform's update service and applies the images it carries.
 * CameraUpdateHandler registers the driver's strings, bounds the payload, checks a signed head if
 * there is one, and passes the rest to WalkSubImages, which picks a route by type GUID. Camera
 * images go through UpdateCamera and the standard update sequence; companion images go to a
 * separately loaded updater through the Firmware Management Protocol. Both routes keep versions
 * and texts in gCamera.State, which must be filled before the update runs because
 * ReportUpdateProgress reads the texts there. A route that fails after recording STARTED simply
 * never records SUCCEEDED.
 */
#include "camera/core/update_handler.h"

#include "camera/core/bindings.h"
#include "camera/core/guids.h"
#include "camera/core/presence.h"
#include "camera/core/state.h"
#include "camera/core/string_packages.h"
#include "camera/flash/image_layout.h"
#include "camera/flash/standard_update.h"
#include "camera/usb/discovery.h"
#include "common/device_path.h"
#include "common/globals.h"
#include "common/hii_packages.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/strings.h"
#include "uefi/format/capsule.h"
#include "uefi/format/firmware_file.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/platform/crypto_service.h"
#include "uefi/platform/fw_update_service.h"
#include "uefi/platform/signing_key_file.h"
#include "uefi/protocol/firmware_management.h"
#include "uefi/protocol/firmware_volume2.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/pcd.h"

// Set by the build for platforms that take only signed updates (CAMERA_REQUIRE_SIGNED_HEAD).
#ifndef CAMERA_REQUIRE_SIGNED_HEAD
#define CAMERA_REQUIRE_SIGNED_HEAD 0
#endif

namespace camera {

// Decides only what happens to a payload without a signed head: TRUE refuses it, FALSE walks it. A
// head that is recognised is verified under either setting.
const BOOLEAN CameraRequireSignedHead = CAMERA_REQUIRE_SIGNED_HEAD ? TRUE : FALSE;

// Bytes offered to GetImageInfo for its descriptors. An instance that needs more returns an error,
// so FindCompanionFmp passes over it and RefreshCompanionVersion fails.
static constexpr UINTN kImageInfoBufferSize = 4096;

// Prints the two low bytes of Version in hex without padding or separator, so 0x0107 becomes "17"
// and 0x0110 becomes "110"; higher bits are dropped. The result is a pool copy, since the text
// outlives this stack buffer.
CHAR16 *FormatVersionText(UINT32 Version) {
  CHAR16 text[20];  // the 40-byte buffer
  FormatUcs2(text, sizeof(text), u"%X%X", (UINT64)((Version >> 8) & 0xFF), (UINT64)(Version & 0xFF));
  UINTN length = StrLenBounded(text, FORMAT_MAX_CHARACTERS);
  // The extra character carries the terminator into the copy.
  return (CHAR16 *)PoolAllocCopy((length + 1) * sizeof(CHAR16), text);
}

// Has the signature of a firmware management progress callback, so the same function serves
// RunStandardUpdate and SetImage as well as the direct calls in UpdateCamera. Without a service it
// returns EFI_NOT_READY, but it still waits.
EFI_STATUS EFIAPI ReportUpdateProgress(UINTN Completion) {
  CameraUpdateState &state = gCamera.State;
  EFI_STATUS status = EFI_NOT_READY;
  if (state.Service != nullptr && state.Service->ReportProgress != nullptr)
    status = state.Service->ReportProgress(&CameraStringPackageListGuid, 3, 3, 3, 2, state.CurrentVersionText,
                                           state.NewVersionText, (UINT8)Completion, 0);
  // Stall counts microseconds, so each report costs 1 ms whether or not it was delivered.
  gBS->Stall(1000);
  return status;
}

static VOID RecordAttempt(UINT32 Attempted, UINT32 Status, UINT32 Installed) {
  PLATFORM_FW_UPDATE_PROTOCOL *service = gCamera.State.Service;
  if (service != nullptr && service->RecordUpdateAttempt != nullptr)
    service->RecordUpdateAttempt(&CameraFwClassGuid, Attempted, Status, Installed);
}

static EFI_LOADED_IMAGE_PROTOCOL *OwnLoadedImage() {
  EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gCamera.ImageHandle, &EfiLoadedImageProtocolGuid, (VOID **)&image)))
    return nullptr;
  return image;
}

// Reads the raw section of the key file from the firmware volume this driver was loaded from,
// found through the driver's own loaded image. On success the caller owns the buffer and must free
// it to the pool.
static EFI_STATUS ReadSigningKeyData(VOID **Data, UINTN *Size) {
  EFI_LOADED_IMAGE_PROTOCOL *image = OwnLoadedImage();
  if (image == nullptr || image->DeviceHandle == nullptr) return EFI_NOT_FOUND;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(image->DeviceHandle, &EfiFirmwareVolume2ProtocolGuid, (VOID **)&fv)) ||
      fv == nullptr)
    return EFI_NOT_FOUND;
  // ReadSection allocates the buffer itself only when it is handed a null pointer, so *Data has to
  // be cleared first.
  UINT32 authentication = 0;
  *Data = nullptr;
  *Size = 0;
  return fv->ReadSection(fv, &SigningKeyFileGuid, EFI_SECTION_RAW, 0, Data, Size, &authentication);
}

// Parses the encoded public key and returns its modulus in a pool buffer that the caller frees.
// The outputs are written only on success; on failure the buffer is released here.
static EFI_STATUS ExtractKeyModulus(const UINT8 *KeyData, UINTN KeyLength, UINT8 **Modulus, UINTN *ModulusSize) {
  PLATFORM_CRYPTO_PROTOCOL *crypto = gCamera.Crypto;
  if (crypto == nullptr || crypto->CreateRsaContext == nullptr) return EFI_OUT_OF_RESOURCES;
  VOID *context = crypto->CreateRsaContext();
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS status = EFI_SUCCESS;
  UINTN size = 0;
  UINT8 *buffer = nullptr;
  if (crypto->LoadRsaPublicKey == nullptr || !crypto->LoadRsaPublicKey(KeyData, KeyLength, &context)) {
    status = EFI_INVALID_PARAMETER;
  } else if (crypto->GetRsaKeyComponent == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    // Called without a buffer, this only asks for the size. Its return value is not used: a size
    // still at 0 is what marks the failure.
    crypto->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, nullptr, &size);
    if (size == 0) {
      status = EFI_INVALID_PARAMETER;
    } else if ((buffer = (UINT8 *)PoolAllocZero(size)) == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else if (!crypto->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, buffer, &size)) {
      status = EFI_INVALID_PARAMETER;
    }
  }
  // Success and failure both pass through here, so the context is released once, before the status
  // is looked at.
  if (crypto->FreeRsaContext != nullptr && context != nullptr) crypto->FreeRsaContext(context);
  if (EFI_ERROR(status)) {
    if (buffer != nullptr) PoolFree(buffer);
    return status;
  }
  *Modulus = buffer;
  *ModulusSize = size;
  return EFI_SUCCESS;
}

// Checks the signature at the start of Payload against everything that follows it, including
// whatever part of the head lies after the signature. Any status other than EFI_SUCCESS means the
// payload must not be walked.
EFI_STATUS VerifySignedHead(const UINT8 *Payload, UINTN Length) {
  if (Length < SIGNED_HEAD_SIGNATURE_SIZE) return EFI_SECURITY_VIOLATION;
  VOID *keyData = nullptr;
  UINTN keySize = 0;
  EFI_STATUS status = ReadSigningKeyData(&keyData, &keySize);
  if (EFI_ERROR(status)) return status;

  UINT8 *modulus = nullptr;
  UINTN modulusSize = 0;
  status = ExtractKeyModulus((const UINT8 *)keyData, keySize, &modulus, &modulusSize);
  // Freed before the status check so that a failed extraction does not leak the key file's data.
  PoolFree(keyData);
  if (EFI_ERROR(status)) return status;

  // Reverses the modulus in place, because VerifyImageSignature is given it in the opposite byte
  // order to the one GetRsaKeyComponent returns. With an odd size the middle byte stays where it
  // is.
  for (UINTN i = 0; i < modulusSize / 2; ++i) {
    UINT8 t = modulus[i];
    modulus[i] = modulus[modulusSize - 1 - i];
    modulus[modulusSize - 1 - i] = t;
  }

  PLATFORM_CRYPTO_PROTOCOL *crypto = gCamera.Crypto;
  if (crypto == nullptr || crypto->VerifyImageSignature == nullptr) {
    PoolFree(modulus);
    return EFI_UNSUPPORTED;
  }
  const VOID *data[1] = {Payload + SIGNED_HEAD_SIGNATURE_SIZE};
  UINTN lengths[1] = {Length - SIGNED_HEAD_SIGNATURE_SIZE};
  status = crypto->VerifyImageSignature(data, lengths, 1, modulus, modulusSize, Payload, SIGNED_HEAD_SIGNATURE_SIZE,
                                        PLATFORM_CRYPTO_SIGNATURE_TYPE_RSA2048_SHA256);
  PoolFree(modulus);
  return status;
}

// Publishes the address of the sub-image being handled, as a 64-bit PCD value. Without a PCD
// database the update goes on and nothing is published.
static VOID SetCurrentSubImagePcd(const VOID *SubImage) {
  PCD_PROTOCOL *pcd = GetPcdProtocol();
  if (pcd != nullptr && pcd->Set64 != nullptr) pcd->Set64(CURRENT_SUB_IMAGE_PCD_TOKEN, (UINT64)(UINTN)SubImage);
}

static VOID ReplaceText(CHAR16 **Slot, UINT32 Version) {
  // Earlier texts stay allocated: the service may still show them.
  *Slot = FormatVersionText(Version);
}

// Updates the camera that the image names by vendor and product ID. An image that does not parse
// changes nothing, and one with no matching device or boot loader leaves no attempt record.
static VOID UpdateCamera(UINT8 *Body, UINTN Length) {
  CameraUpdateState &state = gCamera.State;
  CameraDeviceContext context;
  ImageInfo info;
  MemZero(&context, sizeof(context));
  MemZero(&info, sizeof(info));
  if (EFI_ERROR(ParseCameraImage(Body, Length, &info))) return;
  state.NewVersion = info.FirmwareVersion;
  ReplaceText(&state.NewVersionText, state.NewVersion);
  // An update cut short can leave the controller in its boot loader, under an update-mode
  // identity; the next image completes the update there. A loader runs no firmware: its
  // version counts as 0 and it is always written.
  BOOLEAN inLoader = FALSE;
  // The context is cleared before each further search so that nothing from a failed one carries
  // over into the next.
  if (EFI_ERROR(FindCameraById(&context, info.VendorId, info.ProductId))) {
    MemZero(&context, sizeof(context));
    if (EFI_ERROR(FindCameraById(&context, UpdateModeVendorId, UpdateModeProductIdTwoBank))) {
      MemZero(&context, sizeof(context));
      if (EFI_ERROR(FindCameraById(&context, UpdateModeVendorId, UpdateModeProductIdStaged))) return;
    }
    inLoader = TRUE;
  }
  state.CurrentVersion = inLoader ? 0 : context.DeviceDescriptor.BcdDevice;
  ReplaceText(&state.CurrentVersionText, state.CurrentVersion);
  RecordAttempt(state.NewVersion, FW_UPDATE_ATTEMPT_STARTED, state.CurrentVersion);

  // Only an equal version skips the write: a camera at 0x0105 given 0x0105 just reports progress,
  // while 0x0107 or 0x0104 goes to RunStandardUpdate.
  if (!inLoader && state.CurrentVersion == state.NewVersion) {
    // Nothing to write; the service still sees the update run to completion.
    for (UINTN percent = 5; percent <= 100; percent += 5) {
      // Twenty reports, 5 to 100, each followed by 5 ms on top of the report's own 1 ms, make this
      // take at least 120 ms.
      ReportUpdateProgress(percent);
      gBS->Stall(5000);
    }
  } else if (EFI_ERROR(RunStandardUpdate(&context, Body, Length, ReportUpdateProgress, 0))) {
    return;
  }
  // The sequences succeed only once the flash holds the image (read back, or the bank
  // taken): the camera runs this version from its next start, and the next boot must
  // register it, not the release the first scan saw.
  WriteCameraRecord(state.NewVersion);
  RecordAttempt(state.NewVersion, FW_UPDATE_ATTEMPT_SUCCEEDED, state.NewVersion);
  SignalUpdateDone();
}

// Loads and starts the companion updater from the same firmware volume as this driver. The stored
// handle marks it as loaded, and a call while it is set returns EFI_INVALID_PARAMETER, so callers
// test the handle first.
EFI_STATUS LoadCompanionUpdater() {
  CameraUpdateState &state = gCamera.State;
  if (state.CompanionImageHandle != nullptr) return EFI_INVALID_PARAMETER;
  EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(gCamera.ImageHandle, &EfiLoadedImageProtocolGuid, (VOID **)&image);
  if (EFI_ERROR(status)) return status;

  // A firmware file path node: a 4-byte header and a 16-byte GUID. The length field {20, 0} is
  // little-endian, and the assertion below guards against padding that would make it untrue.
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Name;
  } fileNode = {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, CompanionUpdaterFileGuid};
  static_assert(sizeof(fileNode) == 20);
  EFI_DEVICE_PATH_PROTOCOL *volumePath = image != nullptr ? PathOfHandle(image->DeviceHandle) : nullptr;
  EFI_DEVICE_PATH_PROTOCOL *filePath = PathAppendNode(volumePath, &fileNode.Header);

  EFI_HANDLE companion = nullptr;
  // No source buffer is passed, so the firmware finds the file by following the path.
  status = gBS->LoadImage(TRUE, gCamera.ImageHandle, filePath, nullptr, 0, &companion);
  if (!EFI_ERROR(status)) status = gBS->StartImage(companion, nullptr, nullptr);
  if (filePath != nullptr) PoolFree(filePath);
  state.CompanionImageHandle = companion;
  return status;
}

// Searches the firmware management instances for the one whose first descriptor has the
// companion's type GUID, and keeps it in the state so that later sub-images skip the search.
static BOOLEAN FindCompanionFmp() {
  UINT8 *info = (UINT8 *)PoolAlloc(kImageInfoBufferSize);
  if (info == nullptr) return FALSE;
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EfiFirmwareManagementProtocolGuid, nullptr, &count, &handles))) {
    PoolFree(info);
    return FALSE;
  }
  for (UINTN i = 0; i < count && gCamera.State.CompanionFmp == nullptr; ++i) {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *fmp = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &EfiFirmwareManagementProtocolGuid, (VOID **)&fmp)) ||
        fmp == nullptr)
      continue;
    // Cleared on each turn so that a call which succeeds without writing a descriptor cannot match
    // on the previous instance's GUID.
    MemZero(info, kImageInfoBufferSize);
    UINTN size = kImageInfoBufferSize;
    UINT32 descriptorVersion = 0, packageVersion = 0;
    UINT8 descriptorCount = 0;
    UINTN descriptorSize = 0;
    CHAR16 *packageName = nullptr;
    if (EFI_ERROR(fmp->GetImageInfo(fmp, &size, (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)info, &descriptorVersion,
                                    &descriptorCount, &descriptorSize, &packageVersion, &packageName)))
      continue;
    // GetImageInfo allocates the package name and leaves it to the caller to free.
    if (packageName != nullptr) PoolFree(packageName);
    if (GuidEquals(((EFI_FIRMWARE_IMAGE_DESCRIPTOR *)info)->ImageTypeId, CompanionImageTypeGuid))
      gCamera.State.CompanionFmp = fmp;
  }
  if (handles != nullptr) PoolFree(handles);
  PoolFree(info);
  return gCamera.State.CompanionFmp != nullptr;
}

// Asks the updater which version is installed now and stores number and text as the current
// version. On failure both keep their earlier values.
static BOOLEAN RefreshCompanionVersion(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Fmp) {
  UINT8 *info = (UINT8 *)PoolAllocZero(kImageInfoBufferSize);
  if (info == nullptr) return FALSE;
  UINTN size = kImageInfoBufferSize;
  UINT32 descriptorVersion = 0, packageVersion = 0;
  UINT8 descriptorCount = 0;
  UINTN descriptorSize = 0;
  CHAR16 *packageName = nullptr;
  EFI_STATUS status = Fmp->GetImageInfo(Fmp, &size, (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)info, &descriptorVersion,
                                        &descriptorCount, &descriptorSize, &packageVersion, &packageName);
  if (!EFI_ERROR(status)) {
    gCamera.State.CurrentVersion = ((EFI_FIRMWARE_IMAGE_DESCRIPTOR *)info)->Version;
    ReplaceText(&gCamera.State.CurrentVersionText, gCamera.State.CurrentVersion);
  }
  if (packageName != nullptr) PoolFree(packageName);
  PoolFree(info);
  return !EFI_ERROR(status);
}

// Expects NewVersion and its text to be set already, as WalkSubImages does. The image is checked
// before anything is recorded, so a rejected one leaves no attempt.
EFI_STATUS UpdateThroughFmp(const UINT8 *Body, UINTN Length) {
  CameraUpdateState &state = gCamera.State;
  if (state.CompanionFmp == nullptr && !FindCompanionFmp()) return EFI_NOT_FOUND;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *fmp = (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *)state.CompanionFmp;

  UINT32 updatable = 0;
  EFI_STATUS status = fmp->CheckImage(fmp, 1, Body, Length, &updatable);
  if (EFI_ERROR(status)) return status;
  // A call that succeeds can still reject the image: the verdict is in the updatable bits, not in
  // the status.
  if (status == EFI_SUCCESS && (updatable & IMAGE_UPDATABLE_INVALID)) return EFI_ABORTED;

  // Has to come before the STARTED record, which reports the installed version this call fetches.
  if (!RefreshCompanionVersion(fmp)) return EFI_DEVICE_ERROR;
  RecordAttempt(state.NewVersion, FW_UPDATE_ATTEMPT_STARTED, state.CurrentVersion);
  if (Body == nullptr || Length == 0) return EFI_INVALID_PARAMETER;

  CHAR16 *abortReason = nullptr;
  status = fmp->SetImage(fmp, 1, Body, Length, nullptr, ReportUpdateProgress, &abortReason);
  gBS->Stall(100000);
  if (abortReason != nullptr) PoolFree(abortReason);
  if (EFI_ERROR(status)) return status;
  RecordAttempt(state.NewVersion, FW_UPDATE_ATTEMPT_SUCCEEDED, state.NewVersion);
  SignalUpdateDone();
  return EFI_SUCCESS;
}

// A sub-image must hold its whole header, a body that starts within it, and end within
// the run; anything else ends the walk where it stands.
static BOOLEAN SubImageFits(const SubImageHeader *Header, UINTN Remaining) {
  return Remaining >= sizeof(SubImageHeader) && Header->HeaderSize >= sizeof(SubImageHeader) &&
         Header->ImageSize >= Header->HeaderSize && Header->ImageSize <= Remaining;
}

// Handles the sub-images in order. One of unknown type, or one whose update fails, is stepped over
// by its ImageSize and the walk continues; only a sub-image that does not fit ends it.
VOID WalkSubImages(UINT8 *Start, UINTN Total) {
  CameraUpdateState &state = gCamera.State;
  // LoadImage and StartImage may only be called below TPL_CALLBACK, so the walk runs at
  // application level. Every exit from the loop is a break or its end, so the earlier level is
  // always restored.
  EFI_TPL previous = SetTpl(TPL_APPLICATION);
  UINTN sum = 0;
  do {
    UINT8 *position = Start + sum;
    UINTN remaining = Total - sum;
    if (remaining < sizeof(SubImageHeader)) break;
    // Sub-images sit at any byte offset: read the header through an aligned copy.
    SubImageHeader header;
    MemCopy(&header, position, sizeof(header));
    if (!SubImageFits(&header, remaining)) break;
    SetCurrentSubImagePcd(position);
    UINT8 *body = position + header.HeaderSize;
    // Cannot wrap, since SubImageFits requires ImageSize to be at least HeaderSize. Equal sizes
    // give an empty body.
    UINTN bodyLength = header.ImageSize - header.HeaderSize;
    if (GuidEquals(header.TypeGuid, CameraImageTypeGuid)) {
      UpdateCamera(body, bodyLength);
    } else if (GuidEquals(header.TypeGuid, CompanionImageTypeGuid)) {
      // The updater is loaded on the first companion sub-image and reused afterwards. If loading
      // fails, this sub-image is skipped.
      if (state.CompanionImageHandle != nullptr || !EFI_ERROR(LoadCompanionUpdater())) {
        state.NewVersion = header.Version;
        ReplaceText(&state.NewVersionText, state.NewVersion);
        UpdateThroughFmp(body, bodyLength);
      }
    }
    // SubImageFits keeps ImageSize between the header's size and the remaining bytes, so each turn
    // moves forward and sum never passes Total.
    sum += header.ImageSize;
  } while (sum < Total);
  SetTpl(previous);
}

// A head is recognised by what follows it: a camera or companion type GUID right after
// SIGNED_HEAD_SIZE bytes. The GUID is copied out because the payload may be unaligned.
static BOOLEAN HasSignedHead(const UINT8 *Payload, UINTN Length) {
  if (Length < SIGNED_HEAD_SIZE + sizeof(EFI_GUID)) return FALSE;
  EFI_GUID type;
  MemCopy(&type, Payload + SIGNED_HEAD_SIZE, sizeof(type));
  return GuidEquals(type, CameraImageTypeGuid) || GuidEquals(type, CompanionImageTypeGuid);
}

// Entry point for the update service. A null UpdateImage only registers the string packages. Once
// those are in place the result is EFI_SUCCESS even for a malformed or refused capsule, so the
// outcome of an update shows in the attempt records, not in this status.
EFI_STATUS EFIAPI CameraUpdateHandler(VOID *UpdateImage) {
  CameraUpdateState &state = gCamera.State;
  // The database refuses a second list with the same GUID from the same driver, so the
  // list of an earlier call goes first: each call then has its packages, however many
  // times the service calls.
  if (state.StringPackageHandle != nullptr && gCamera.HiiDatabase != nullptr)
    gCamera.HiiDatabase->RemovePackageList(gCamera.HiiDatabase, state.StringPackageHandle);
  state.StringPackageHandle =
      AddStringPackages(gCamera.HiiDatabase, &CameraStringPackageListGuid, nullptr, CameraStringPackages, nullptr);
  if (state.StringPackageHandle == nullptr) return EFI_NOT_READY;
  if (UpdateImage == nullptr) return EFI_SUCCESS;

  EFI_CAPSULE_HEADER header;
  MemCopy(&header, UpdateImage, sizeof(header));
  const EFI_CAPSULE_HEADER *capsule = &header;
  // CapsuleImageSize bounds everything: a header that claims more than the capsule
  // holds leaves nothing to walk.
  if (capsule->CapsuleImageSize < sizeof(EFI_CAPSULE_HEADER) || capsule->HeaderSize < sizeof(EFI_CAPSULE_HEADER) ||
      capsule->HeaderSize > capsule->CapsuleImageSize)
    return EFI_SUCCESS;
  UINT8 *payload = (UINT8 *)UpdateImage + capsule->HeaderSize;
  // The checks above keep this from wrapping. A capsule claiming 20 bytes with a 28-byte header
  // has already returned, and one of exactly 28 gives a length of 0.
  UINTN length = capsule->CapsuleImageSize - capsule->HeaderSize;
  if (length == 0) return EFI_SUCCESS;

  // The comparison is with EFI_SUCCESS rather than through EFI_ERROR, so a warning status refuses
  // the capsule too.
  if (HasSignedHead(payload, length)) {
    if (VerifySignedHead(payload, length) != EFI_SUCCESS) return EFI_SUCCESS;
    WalkSubImages(payload + SIGNED_HEAD_SIZE, length - SIGNED_HEAD_SIZE);
  } else if (!CameraRequireSignedHead) {
    WalkSubImages(payload, length);
  }
  // Without the head where the platform requires it: refused as a failed signature is,
  // before any device is touched or anything is reported.
  return EFI_SUCCESS;
}

}  // namespace camera
