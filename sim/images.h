// Firmware volumes holding files by GUID, and the image loader. On the host a "PE32"
// section holds a small token that names a registered entry-point function; LoadImage
// finds the function by the section's bytes, so both a firmware-file device path and a
// source buffer read out of a volume load the same image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"
#include "uefi/format/firmware_file.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/firmware_volume2.h"
#include "uefi/protocol/loaded_image.h"

namespace sim {

class Platform;

inline constexpr EFI_GUID EfiLoadedImageDevicePathProtocolGuid = {
    0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};

enum class ImageKind { Driver, Application };

struct Section {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> data;  // without the section header
};

struct FvFile {
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  std::vector<Section> sections;  // unused for EFI_FV_FILETYPE_RAW
  std::vector<uint8_t> raw;       // contents of an EFI_FV_FILETYPE_RAW file
};

class FirmwareVolume {
 public:
  FirmwareVolume(Platform &p, const EFI_GUID &name);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  const EFI_GUID &Name() const { return name_; }
  EFI_HANDLE Handle() const { return handle_; }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &proto_.fv; }
  // FV node + end: the device path of the volume's handle.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path_.data()); }
  // Volume path + firmware-file node + end, as firmware builds it to load a file.
  std::vector<uint8_t> FilePath(const EFI_GUID &file) const;

  // Adding a file with a name already present replaces it.
  void AddFile(FvFile file);
  // A freeform file with one raw section (key material, tables).
  void AddRawSectionFile(const EFI_GUID &name, std::vector<uint8_t> data);
  // A driver or application file: PE32 section (the registered token), a user-interface
  // section with the name. Registers the entry point with the loader.
  void AddImage(const EFI_GUID &name, const std::string &uiName, EFI_IMAGE_ENTRY_POINT entry,
                ImageKind kind = ImageKind::Driver);
  bool RemoveFile(const EFI_GUID &name);
  const FvFile *FindFile(const EFI_GUID &name) const;
  const std::vector<FvFile> &Files() const { return files_; }

  // Sections of a file as they are stored: common header, data, 4-byte alignment.
  static std::vector<uint8_t> EncodeSections(const std::vector<Section> &sections);

  // Protocol member implementations.
  EFI_STATUS ReadFile(const EFI_GUID *name, VOID **buffer, UINTN *size, EFI_FV_FILETYPE *type,
                      EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *auth);
  EFI_STATUS ReadSection(const EFI_GUID *name, EFI_SECTION_TYPE type, UINTN instance, VOID **buffer, UINTN *size,
                         UINT32 *auth);
  EFI_STATUS GetNextFile(VOID *key, EFI_FV_FILETYPE *type, EFI_GUID *name, EFI_FV_FILE_ATTRIBUTES *attributes,
                         UINTN *size);

  struct Instance {
    EFI_FIRMWARE_VOLUME2_PROTOCOL fv;
    FirmwareVolume *owner;
  };

 private:
  Platform &platform_;
  EFI_GUID name_;
  Instance proto_;
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<FvFile> files_;
};

struct LoadedImageInfo {
  EFI_HANDLE handle;
  std::string name;
  EFI_GUID file;           // zero GUID when loaded from a buffer that no file holds
  ImageKind kind;
  bool started = false;
  bool unloaded = false;
  EFI_STATUS exitStatus = EFI_SUCCESS;
};

// Thrown by Exit and caught by the StartImage that started the image.
struct ImageExit {
  EFI_HANDLE image;
  EFI_STATUS status;
  UINTN dataSize;
  CHAR16 *data;
};

class Images {
 public:
  explicit Images(Platform &p) : platform_(p) {}
  ~Images();

  // The token bytes of a registered image; any bytes may be registered instead.
  static std::vector<uint8_t> Token(const EFI_GUID &file, const std::string &name);
  void Register(std::vector<uint8_t> bytes, const std::string &name, EFI_IMAGE_ENTRY_POINT entry, ImageKind kind,
                const EFI_GUID &file);

  EFI_STATUS LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                       UINTN sourceSize, EFI_HANDLE *image);
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN *exitDataSize, CHAR16 **exitData);
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN dataSize, CHAR16 *data);
  EFI_STATUS UnloadImage(EFI_HANDLE image);

  // The firmware core's own image: parent of what the platform loads.
  EFI_HANDLE CreateCoreImage();
  const LoadedImageInfo *Info(EFI_HANDLE image) const;
  const std::vector<std::unique_ptr<LoadedImageInfo>> &Loaded() const { return infos_; }
  EFI_HANDLE Running() const { return running_.empty() ? nullptr : running_.back(); }

 private:
  struct Registered {
    std::vector<uint8_t> bytes;
    std::string name;
    EFI_IMAGE_ENTRY_POINT entry;
    ImageKind kind;
    EFI_GUID file;
  };
  struct Image {
    LoadedImageInfo *info;
    EFI_LOADED_IMAGE_PROTOCOL loaded;
    std::vector<uint8_t> filePath;
    std::vector<uint8_t> fullPath;
    std::vector<uint8_t> base;
    EFI_IMAGE_ENTRY_POINT entry;
  };
  Image *Find(EFI_HANDLE h);
  void Unload(Image *img);

  Platform &platform_;
  std::vector<Registered> registry_;
  std::vector<std::unique_ptr<Image>> images_;
  std::vector<std::unique_ptr<LoadedImageInfo>> infos_;
  std::vector<EFI_HANDLE> running_;
};

}  // namespace sim
