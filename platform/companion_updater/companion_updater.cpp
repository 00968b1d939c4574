#include "platform/companion_updater/companion_updater.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "uefi/platform/companion_updater.h"

namespace platform {

// Starts zeroed, so a null Fmp.GetImageInfo means that no reset has run yet.
static CompanionUpdaterState gUpdater;

static const CHAR16 kImageIdName[] = u"Companion Controller Firmware";
static const CHAR16 kPackageVersionName[] = u"Companion Updater";
static const CHAR16 kInvalidImageReason[] = u"Not a valid companion image";

// Simulated time the device takes per progress step of a write.
static constexpr UINTN kWriteStepMicroseconds = 20000;

CompanionUpdaterState &CompanionUpdater() { return gUpdater; }

UINT32 CompanionCrc32(const UINT8 *Data, UINTN Length) {
  UINT32 crc = 0xFFFFFFFFu;
  for (UINTN i = 0; i < Length; ++i) {
    crc ^= Data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // With Length 0 the loop is skipped and the result is ~0xFFFFFFFF = 0, so Data may be null then.
  return ~crc;
}

UINT32 CheckCompanionImage(const UINT8 *Image, UINTN Length) {
  // Refusing short input first keeps the header copy in bounds and stops Length - sizeof(header)
  // below from wrapping.
  if (Image == nullptr || Length < sizeof(CompanionImageHeader)) return IMAGE_UPDATABLE_INVALID;
  CompanionImageHeader header;
  MemCopy(&header, Image, sizeof(header));
  for (UINTN i = 0; i < 4; ++i)
    if (header.Magic[i] != kCompanionImageMagic[i]) return IMAGE_UPDATABLE_INVALID | IMAGE_UPDATABLE_INVALID_TYPE;
  // Subtracting from Length avoids the overflow that adding 16 to a huge field could cause. A
  // 20-byte image must state 4. The exact match also bounds the CRC read below.
  if (header.PayloadLength == 0 || Length - sizeof(header) != header.PayloadLength) return IMAGE_UPDATABLE_INVALID;
  if (CompanionCrc32(Image + sizeof(header), header.PayloadLength) != header.PayloadCrc32)
    return IMAGE_UPDATABLE_INVALID;
  return IMAGE_UPDATABLE_VALID;
}

VOID FormatCompanionVersion(UINT32 Version, CHAR16 *Text, UINTN Capacity) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (Text == nullptr || Capacity == 0) return;
  // Drops leading zero digits down to four: 0x20001 keeps five and gives 20001, while 0x105 stops
  // at four and gives 0105.
  UINTN digits = 8;
  while (digits > 4 && ((Version >> ((digits - 1) * 4)) & 0xF) == 0) --digits;
  UINTN n = 0;
  // n + 1 < Capacity keeps room for the terminator, so a small buffer gets the leading digits:
  // 0x1234 with Capacity 3 becomes 12.
  for (UINTN i = digits; i-- > 0 && n + 1 < Capacity;) Text[n++] = (CHAR16)kDigits[(Version >> (i * 4)) & 0xF];
  Text[n] = 0;
}

// Keeps number and text in step. Descriptor.VersionName points at this buffer, so descriptors
// copied out earlier show the new text too.
static VOID SetVersion(UINT32 Version) {
  gUpdater.Descriptor.Version = Version;
  FormatCompanionVersion(Version, gUpdater.VersionName, sizeof(gUpdater.VersionName) / sizeof(CHAR16));
}

// Compares addresses, so a copy of the protocol structure is refused even though its function
// pointers are the same.
static BOOLEAN Ours(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This) { return This == &gUpdater.Fmp; }

static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                                      EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                                      UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                                      CHAR16 **PackageVersionName) {
  gUpdater.GetImageInfoCalls++;
  if (!Ours(This) || ImageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  // Checked before the output pointers, so a size query may pass a null ImageInfo, and before the
  // name allocation, so a query leaves nothing to free.
  if (*ImageInfoSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  if (PackageVersionName != nullptr) {
    // The caller frees the package name.
    *PackageVersionName = (CHAR16 *)PoolAllocCopy(sizeof(kPackageVersionName), kPackageVersionName);
    if (*PackageVersionName == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  // A shallow copy: ImageIdName and VersionName still point at the updater's own storage, which
  // the caller must not free.
  MemCopy(ImageInfo, &gUpdater.Descriptor, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  *DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 0xFFFFFFFFu;  // no package versioning
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, VOID *Image,
                                  UINTN *ImageSize) {
  gUpdater.GetImageCalls++;
  if (!Ours(This) || ImageIndex != 1 || ImageSize == nullptr) return EFI_INVALID_PARAMETER;
  if (gUpdater.Image == nullptr) return EFI_NOT_FOUND;
  // A null Image is a size query, whatever *ImageSize holds.
  if (Image == nullptr || *ImageSize < gUpdater.ImageSize) {
    *ImageSize = gUpdater.ImageSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy(Image, gUpdater.Image, gUpdater.ImageSize);
  *ImageSize = gUpdater.ImageSize;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image,
                                    UINTN ImageSize, UINT32 *ImageUpdatable) {
  gUpdater.CheckImageCalls++;
  if (!Ours(This) || ImageIndex != 1 || ImageUpdatable == nullptr) return EFI_INVALID_PARAMETER;
  // Null with size 0 passes and is judged an invalid image. The status covers the arguments; the
  // verdict on the image is in *ImageUpdatable.
  if (Image == nullptr && ImageSize != 0) return EFI_INVALID_PARAMETER;
  *ImageUpdatable = CheckCompanionImage((const UINT8 *)Image, ImageSize);
  return EFI_SUCCESS;
}

static VOID Report(EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, UINTN Completion) {
  // Values past kMaxProgress are dropped but still counted, so ProgressCount can exceed the
  // array's length.
  if (gUpdater.ProgressCount < CompanionUpdaterState::kMaxProgress)
    gUpdater.ProgressValues[gUpdater.ProgressCount] = Completion;
  gUpdater.ProgressCount++;
  // Progress is informational: a failing callback does not stop the write.
  if (Progress != nullptr) Progress(Completion);
}

static EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image,
                                  UINTN ImageSize, const VOID *VendorCode,
                                  EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason) {
  (void)VendorCode;
  gUpdater.SetImageCalls++;
  // Cleared before the argument checks, so a refused call leaves 0 and not the count of an earlier
  // write.
  gUpdater.ProgressCount = 0;
  if (!Ours(This) || ImageIndex != 1 || Image == nullptr || ImageSize == 0) return EFI_INVALID_PARAMETER;

  const UINT8 *bytes = (const UINT8 *)Image;
  UINT32 version = 0;
  // Version sits at offset 4. It is read before validation so that a rejected image's version is
  // still recorded as the last attempt; input under 16 bytes records 0.
  if (ImageSize >= sizeof(CompanionImageHeader)) MemCopy(&version, bytes + 4, sizeof(version));
  gUpdater.Descriptor.LastAttemptVersion = version;
  if ((CheckCompanionImage(bytes, ImageSize) & IMAGE_UPDATABLE_VALID) == 0) {
    gUpdater.Descriptor.LastAttemptStatus = COMPANION_LAST_ATTEMPT_INVALID_FORMAT;
    if (AbortReason != nullptr) *AbortReason = (CHAR16 *)PoolAllocCopy(sizeof(kInvalidImageReason), kInvalidImageReason);
    return EFI_ABORTED;
  }

  // Allocated while the old image is still held, so running out of memory leaves the device's
  // image and version as they were.
  UINT8 *copy = (UINT8 *)PoolAllocCopy(ImageSize, Image);
  if (copy == nullptr) {
    gUpdater.Descriptor.LastAttemptStatus = COMPANION_LAST_ATTEMPT_INSUFFICIENT_RESOURCES;
    return EFI_OUT_OF_RESOURCES;
  }
  static const UINTN kSteps[] = {25, 50, 75, 100};
  for (UINTN step : kSteps) {
    gBS->Stall(kWriteStepMicroseconds);
    Report(Progress, step);
  }
  // The old image is released after the last progress step, so GetImage called from a progress
  // callback still returns it.
  PoolFree(gUpdater.Image);
  gUpdater.Image = copy;
  gUpdater.ImageSize = ImageSize;
  gUpdater.Descriptor.Size = ImageSize;
  gUpdater.Descriptor.LastAttemptStatus = COMPANION_LAST_ATTEMPT_SUCCESS;
  SetVersion(version);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion,
                                        CHAR16 **PackageVersionName, UINT32 *PackageVersionNameMaxLen,
                                        UINT64 *AttributesSupported, UINT64 *AttributesSetting) {
  if (!Ours(This) || PackageVersion == nullptr || PackageVersionName == nullptr) return EFI_INVALID_PARAMETER;
  *PackageVersionName = (CHAR16 *)PoolAllocCopy(sizeof(kPackageVersionName), kPackageVersionName);
  if (*PackageVersionName == nullptr) return EFI_OUT_OF_RESOURCES;
  *PackageVersion = 0xFFFFFFFFu;
  if (PackageVersionNameMaxLen != nullptr) *PackageVersionNameMaxLen = 0;  // the name cannot be set
  if (AttributesSupported != nullptr) *AttributesSupported = 0;
  if (AttributesSetting != nullptr) *AttributesSetting = 0;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, const VOID *, UINTN, const VOID *, UINT32,
                                        const CHAR16 *) {
  return EFI_UNSUPPORTED;
}

VOID ResetCompanionUpdater(UINT32 InitialVersion) {
  gUpdater = CompanionUpdaterState{};
  gUpdater.Fmp.GetImageInfo = GetImageInfo;
  gUpdater.Fmp.GetImage = GetImage;
  gUpdater.Fmp.SetImage = SetImage;
  gUpdater.Fmp.CheckImage = CheckImage;
  gUpdater.Fmp.GetPackageInfo = GetPackageInfo;
  gUpdater.Fmp.SetPackageInfo = SetPackageInfo;

  EFI_FIRMWARE_IMAGE_DESCRIPTOR &d = gUpdater.Descriptor;
  d.ImageIndex = 1;
  d.ImageTypeId = CompanionImageTypeGuid;
  d.ImageId = 1;
  d.ImageIdName = (CHAR16 *)kImageIdName;
  d.VersionName = gUpdater.VersionName;
  d.AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
  d.AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
  SetVersion(InitialVersion);
}

}  // namespace platform

extern "C" EFI_STATUS EFIAPI CompanionUpdaterEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using platform::gUpdater;
  if (SystemTable == nullptr || ImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (gUpdater.Handle != nullptr) return EFI_ALREADY_STARTED;
  BindSystemTable(SystemTable);
  // A reset made before the entry ran keeps its version; otherwise the device starts at version 0.
  if (gUpdater.Fmp.GetImageInfo == nullptr) platform::ResetCompanionUpdater(0);
  EFI_HANDLE handle = ImageHandle;
  EFI_STATUS status =
      gBS->InstallProtocolInterface(&handle, &EfiFirmwareManagementProtocolGuid, EFI_NATIVE_INTERFACE, &gUpdater.Fmp);
  // Stored on success alone, so a failed install can be tried again without getting
  // EFI_ALREADY_STARTED.
  if (!EFI_ERROR(status)) gUpdater.Handle = handle;
  return status;
}
