/*
 * Simulates firmware volumes and the loading, starting and unloading of images without real
 * executables. A volume keeps files as lists of sections; an image file's PE32 section holds just
 * a token, and the same token is registered with an entry point. LoadImage gets bytes from a
 * volume or from the caller and looks them up in that registry, and StartImage then calls the
 * registered function. Exit leaves a running image by throwing ImageExit, which StartImage
 * catches. Records of loaded images outlive unloading, so their results can still be read.
 */
#include "sim/images.h"

#include <cstring>
#include <sstream>

#include "sim/platform.h"

namespace sim {

namespace {

// The search key of GetNextFile is one UINT64 index; this size is published in the protocol so
// that callers can allocate it.
constexpr UINTN kFvKeySize = sizeof(UINT64);

// Works only while the protocol is the first member of Instance, so that both have the same
// address.
FirmwareVolume *Owner(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return reinterpret_cast<const FirmwareVolume::Instance *>(This)->owner;
}

EFI_STATUS EFIAPI FvGetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *a) {
  if (a == nullptr) return EFI_INVALID_PARAMETER;
  *a = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_LOCK_STATUS | EFI_FV2_WRITE_LOCK_STATUS;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvSetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *name, VOID **buffer,
                             UINTN *size, EFI_FV_FILETYPE *type, EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *auth) {
  return Owner(This)->ReadFile(name, buffer, size, type, attributes, auth);
}
EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *name,
                                EFI_SECTION_TYPE type, UINTN instance, VOID **buffer, UINTN *size, UINT32 *auth) {
  return Owner(This)->ReadSection(name, type, instance, buffer, size, auth);
}
// The volume is the platform's flash image: read-only to drivers.
EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                              EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *key, EFI_FV_FILETYPE *type,
                                EFI_GUID *name, EFI_FV_FILE_ATTRIBUTES *attributes, UINTN *size) {
  return Owner(This)->GetNextFile(key, type, name, attributes, size);
}
EFI_STATUS EFIAPI FvGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FvSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

void AppendNode(std::vector<uint8_t> &path, UINT8 type, UINT8 subType, const void *body, size_t bodySize) {
  // The length includes the 4 header bytes and is stored little-endian: a 16-byte GUID gives 20,
  // written as 14 00.
  size_t len = 4 + bodySize;
  path.push_back(type);
  path.push_back(subType);
  path.push_back(static_cast<uint8_t>(len));
  path.push_back(static_cast<uint8_t>(len >> 8));
  auto b = static_cast<const uint8_t *>(body);
  path.insert(path.end(), b, b + bodySize);
}

void AppendEnd(std::vector<uint8_t> &path) { AppendNode(path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0); }

// Pool copy for the allocate-if-NULL convention of ReadFile and ReadSection; returns
// the status to give back.
EFI_STATUS Deliver(const std::vector<uint8_t> &bytes, VOID **buffer, UINTN *size) {
  // The caller owns this pool buffer and has to free it.
  if (*buffer == nullptr) {
    VOID *p = nullptr;
    if (EFI_ERROR(Platform::Current().memory().AllocatePool(EfiBootServicesData, bytes.size(), &p)))
      return EFI_OUT_OF_RESOURCES;
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    *buffer = p;
    *size = bytes.size();
    return EFI_SUCCESS;
  }
  // Fills the buffer as far as it goes and leaves *size as given: a 4-byte buffer for 10 bytes
  // gets the first 4 and a warning, which EFI_ERROR does not treat as a failure.
  if (*size < bytes.size()) {
    std::memcpy(*buffer, bytes.data(), *size);
    return EFI_WARN_BUFFER_TOO_SMALL;
  }
  if (!bytes.empty()) std::memcpy(*buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return EFI_SUCCESS;
}

}  // namespace

// ---- FirmwareVolume -----------------------------------------------------------------

FirmwareVolume::FirmwareVolume(Platform &p, const EFI_GUID &name) : platform_(p), name_(name) {
  proto_.fv = {FvGetAttributes, FvSetAttributes, FvReadFile, FvReadSection, FvWriteFile, FvGetNextFile,
               static_cast<UINT32>(kFvKeySize), nullptr, FvGetInfo, FvSetInfo};
  // Lets the static protocol functions find this object again.
  proto_.owner = this;
  // The path must be complete before it is installed below, because the database gets a pointer to
  // its bytes and more appending could move them.
  AppendNode(path_, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, &name_, sizeof(name_));
  AppendEnd(path_);
  platform_.protocols().Install(&handle_, &EfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &proto_.fv);
  platform_.protocols().Install(&handle_, &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path_.data());
}

FirmwareVolume::~FirmwareVolume() = default;

std::vector<uint8_t> FirmwareVolume::FilePath(const EFI_GUID &file) const {
  // Drops the 4-byte end node so that the file node can follow the volume node: 20 + 20 + 4 = 44
  // bytes in all.
  std::vector<uint8_t> p(path_.begin(), path_.end() - 4);
  AppendNode(p, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &file, sizeof(file));
  AppendEnd(p);
  return p;
}

// A file with the same name is replaced in its old position, so indexes held as GetNextFile keys
// stay valid.
void FirmwareVolume::AddFile(FvFile file) {
  for (auto &f : files_) {
    if (GuidEquals(f.name, file.name)) {
      f = std::move(file);
      return;
    }
  }
  files_.push_back(std::move(file));
}

void FirmwareVolume::AddRawSectionFile(const EFI_GUID &name, std::vector<uint8_t> data) {
  // The data becomes a RAW section inside a freeform file, so ReadSection can find it; a file of
  // type RAW would have no sections.
  AddFile(FvFile{name, EFI_FV_FILETYPE_FREEFORM, {Section{EFI_SECTION_RAW, std::move(data)}}, {}});
}

void FirmwareVolume::AddImage(const EFI_GUID &name, const std::string &uiName, EFI_IMAGE_ENTRY_POINT entry,
                              ImageKind kind) {
  std::vector<uint8_t> token = Images::Token(name, uiName);
  // The token is copied into the registry before it is moved into the PE32 section. Both must hold
  // identical bytes, as LoadImage matches on them.
  platform_.images().Register(token, uiName, entry, kind, name);
  std::vector<uint8_t> ui;
  // Widens each byte to a little-endian UTF-16 unit, which suits ASCII names, then adds a two-byte
  // terminator: "Ab" becomes 41 00 62 00 00 00.
  for (char c : uiName) {
    ui.push_back(static_cast<uint8_t>(c));
    ui.push_back(0);
  }
  ui.push_back(0);
  ui.push_back(0);
  AddFile(FvFile{name, kind == ImageKind::Driver ? EFI_FV_FILETYPE_DRIVER : EFI_FV_FILETYPE_APPLICATION,
                 {Section{EFI_SECTION_PE32, std::move(token)}, Section{EFI_SECTION_USER_INTERFACE, std::move(ui)}},
                 {}});
}

// Later files move down one index, so a GetNextFile walk already past the removed file would skip
// one. The image registration is not withdrawn, so the same bytes still load from a buffer.
bool FirmwareVolume::RemoveFile(const EFI_GUID &name) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (GuidEquals(it->name, name)) {
      files_.erase(it);
      return true;
    }
  }
  return false;
}

// The pointer leads into files_ and is good only until a file is added or removed.
const FvFile *FirmwareVolume::FindFile(const EFI_GUID &name) const {
  for (auto &f : files_)
    if (GuidEquals(f.name, name)) return &f;
  return nullptr;
}

// Lays sections out as one stream, with padding before a section rather than after it. A section
// of 5 data bytes takes 9, the next starts at 12, and the last one gets no padding. The size
// fields leave the padding out.
std::vector<uint8_t> FirmwareVolume::EncodeSections(const std::vector<Section> &sections) {
  std::vector<uint8_t> out;
  for (auto &s : sections) {
    while (out.size() % EFI_SECTION_ALIGNMENT) out.push_back(0);
    size_t total = sizeof(EFI_COMMON_SECTION_HEADER) + s.data.size();
    // A normal header has 24 bits for the size, and 0xFFFFFF in it announces the extended form, so
    // that exact value needs the long header too. With 0xFFFFFB data bytes the short total would
    // be 0xFFFFFF; the 8-byte header makes it 0x1000003.
    if (total >= 0xFFFFFF) {
      total = sizeof(EFI_COMMON_SECTION_HEADER2) + s.data.size();
      uint8_t h[8] = {0xFF, 0xFF, 0xFF, s.type, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                      static_cast<uint8_t>(total >> 16), static_cast<uint8_t>(total >> 24)};
      out.insert(out.end(), h, h + 8);
    } else {
      uint8_t h[4] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16),
                      s.type};
      out.insert(out.end(), h, h + 4);
    }
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

EFI_STATUS FirmwareVolume::ReadFile(const EFI_GUID *name, VOID **buffer, UINTN *size, EFI_FV_FILETYPE *type,
                                    EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *auth) {
  if (name == nullptr || size == nullptr || type == nullptr || attributes == nullptr || auth == nullptr)
    return EFI_INVALID_PARAMETER;
  const FvFile *f = FindFile(*name);
  if (f == nullptr) return EFI_NOT_FOUND;
  // A raw file is returned as its plain bytes, without section headers.
  std::vector<uint8_t> bytes = f->type == EFI_FV_FILETYPE_RAW ? f->raw : EncodeSections(f->sections);
  *type = f->type;
  *attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  *auth = 0;
  // A null buffer asks for size and type alone, whereas a pointer to a null pointer makes Deliver
  // allocate.
  if (buffer == nullptr) {
    *size = bytes.size();
    return EFI_SUCCESS;
  }
  return Deliver(bytes, buffer, size);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID *name, EFI_SECTION_TYPE type, UINTN instance, VOID **buffer,
                                       UINTN *size, UINT32 *auth) {
  if (name == nullptr || buffer == nullptr || size == nullptr || auth == nullptr) return EFI_INVALID_PARAMETER;
  const FvFile *f = FindFile(*name);
  if (f == nullptr) return EFI_NOT_FOUND;
  if (f->type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;  // a raw file has no sections
  *auth = 0;
  // The whole section stream is wanted here, so instance plays no part.
  if (type == EFI_SECTION_ALL) return Deliver(EncodeSections(f->sections), buffer, size);
  UINTN seen = 0;
  for (auto &s : f->sections) {
    if (s.type != type) continue;
    // Instances count from 0 among sections of the same type: instance 1 skips the first match and
    // returns the second.
    if (seen++ == instance) return Deliver(s.data, buffer, size);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FirmwareVolume::GetNextFile(VOID *key, EFI_FV_FILETYPE *type, EFI_GUID *name,
                                       EFI_FV_FILE_ATTRIBUTES *attributes, UINTN *size) {
  if (key == nullptr || type == nullptr || name == nullptr || attributes == nullptr || size == nullptr)
    return EFI_INVALID_PARAMETER;
  // The key is the index of the next file to look at; a zeroed key starts the walk.
  UINT64 next;
  // Copied because the caller's key buffer need not be aligned for a UINT64.
  std::memcpy(&next, key, sizeof(next));
  for (UINT64 i = next; i < files_.size(); ++i) {
    const FvFile &f = files_[i];
    // *type is both filter and result. After a hit it holds the found type, so a caller walking
    // through all files must set it to EFI_FV_FILETYPE_ALL again before the next call.
    if (*type != EFI_FV_FILETYPE_ALL && f.type != *type) continue;
    *type = f.type;
    *name = f.name;
    *attributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
    *size = f.type == EFI_FV_FILETYPE_RAW ? f.raw.size() : EncodeSections(f.sections).size();
    // The key moves past the file just returned: a hit at index 2 stores 3. When nothing is found
    // it stays unchanged.
    UINT64 k = i + 1;
    std::memcpy(key, &k, sizeof(k));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// ---- Images -------------------------------------------------------------------------

Images::~Images() = default;

std::vector<uint8_t> Images::Token(const EFI_GUID &file, const std::string &name) {
  std::vector<uint8_t> t = {'S', 'I', 'M', 'P', 'E', '3', '2', 0};
  auto g = reinterpret_cast<const uint8_t *>(&file);
  t.insert(t.end(), g, g + sizeof(file));
  t.insert(t.end(), name.begin(), name.end());
  return t;
}

void Images::Register(std::vector<uint8_t> bytes, const std::string &name, EFI_IMAGE_ENTRY_POINT entry,
                      ImageKind kind, const EFI_GUID &file) {
  for (auto &r : registry_) {
    // The bytes are the lookup key, so registering them again replaces the entry and keeps it
    // unique. Images already loaded hold their own copy of the entry point.
    if (r.bytes == bytes) {
      r = Registered{std::move(bytes), name, entry, kind, file};
      return;
    }
  }
  registry_.push_back(Registered{std::move(bytes), name, entry, kind, file});
}

// An unloaded image counts as unknown here, which makes its handle invalid for starting, exiting,
// unloading or acting as a parent.
Images::Image *Images::Find(EFI_HANDLE h) {
  for (auto &i : images_)
    if (i->info->handle == h && !i->info->unloaded) return i.get();
  return nullptr;
}

// Unlike Find, this also returns images already unloaded, so their exit status can still be read.
const LoadedImageInfo *Images::Info(EFI_HANDLE image) const {
  for (auto &i : infos_)
    if (i->handle == image) return i.get();
  return nullptr;
}

EFI_HANDLE Images::CreateCoreImage() {
  auto img = std::make_unique<Image>();
  infos_.push_back(std::make_unique<LoadedImageInfo>(LoadedImageInfo{nullptr, "core", {}, ImageKind::Driver}));
  img->info = infos_.back().get();
  // Being marked as started and having no entry point, the core image cannot be started; it serves
  // as a parent, which LoadImage demands.
  img->info->started = true;
  img->loaded = EFI_LOADED_IMAGE_PROTOCOL{EFI_LOADED_IMAGE_PROTOCOL_REVISION, nullptr, platform_.SystemTable(),
                                          nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                          EfiBootServicesCode, EfiBootServicesData, nullptr};
  EFI_HANDLE h = nullptr;
  platform_.protocols().Install(&h, &EfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &img->loaded);
  img->info->handle = h;
  images_.push_back(std::move(img));
  return h;
}

// Works in three steps: settle the location from the path, obtain the bytes, and match them in the
// registry. When the caller passes both a path and a source, the source supplies the bytes and the
// path merely describes where they came from. The boot policy argument is ignored.
EFI_STATUS Images::LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *source,
                             UINTN sourceSize, EFI_HANDLE *image) {
  if (image == nullptr || Find(parent) == nullptr) return EFI_INVALID_PARAMETER;
  if (source == nullptr && path == nullptr) return EFI_NOT_FOUND;
  // Size 0 marks a path that cannot be walked; it is refused before anything below reads its
  // nodes.
  if (path != nullptr && DevicePathSize(path) == 0) return EFI_INVALID_PARAMETER;

  std::vector<uint8_t> bytes;
  EFI_HANDLE device = nullptr;
  std::vector<uint8_t> filePath;
  EFI_GUID fileName{};
  if (path != nullptr) {
    // The device part names a volume; what remains must be one firmware-file node.
    EFI_DEVICE_PATH_PROTOCOL *rest = path;
    // On success rest has advanced past the volume's nodes and device holds the volume's handle.
    if (platform_.protocols().LocateDevicePath(&EfiFirmwareVolume2ProtocolGuid, &rest, &device) == EFI_SUCCESS) {
      size_t restSize = DevicePathSize(rest);
      filePath.assign(reinterpret_cast<uint8_t *>(rest), reinterpret_cast<uint8_t *>(rest) + restSize);
      if (source == nullptr) {
        // One file node is 4 header bytes plus a 16-byte GUID, 20 in all, and the end node adds 4,
        // giving 24.
        if (restSize != 24 || rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
            DevicePathNodeLength(rest) != 20)
          return EFI_NOT_FOUND;
        std::memcpy(&fileName, reinterpret_cast<uint8_t *>(rest) + 4, sizeof(fileName));
        auto *fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
            platform_.protocols().InterfaceOn(device, EfiFirmwareVolume2ProtocolGuid));
        // Read directly, not through ReadSection: the firmware's own reads stay out of the
        // pool accounting that tests read.
        auto owner = reinterpret_cast<FirmwareVolume::Instance *>(fv)->owner;
        const FvFile *f = owner->FindFile(fileName);
        if (f == nullptr) return EFI_NOT_FOUND;
        const Section *pe = nullptr;
        // The first executable section wins, whether PE32 or TE.
        for (auto &s : f->sections)
          if (s.type == EFI_SECTION_PE32 || s.type == EFI_SECTION_TE) {
            pe = &s;
            break;
          }
        if (pe == nullptr) return EFI_LOAD_ERROR;
        bytes = pe->data;
      }
    } else if (source == nullptr) {
      return EFI_NOT_FOUND;
    } else {
      // No volume matches but the bytes are at hand, so the full path is kept as the file path and
      // device stays null.
      size_t n = DevicePathSize(path);
      filePath.assign(reinterpret_cast<uint8_t *>(path), reinterpret_cast<uint8_t *>(path) + n);
    }
  }
  if (source != nullptr) {
    if (sourceSize == 0) return EFI_LOAD_ERROR;
    auto s = static_cast<const uint8_t *>(source);
    // Copied, so the image does not depend on the caller's buffer after the load.
    bytes.assign(s, s + sourceSize);
  }
  const Registered *reg = nullptr;
  for (auto &r : registry_)
    if (r.bytes == bytes) reg = &r;
  // Bytes that nobody registered have no function to run, so they are refused like a bad
  // executable.
  if (reg == nullptr) return EFI_LOAD_ERROR;

  auto img = std::make_unique<Image>();
  // The info record is held apart from the image and by pointer, so img->info stays valid when
  // infos_ grows.
  infos_.push_back(std::make_unique<LoadedImageInfo>(LoadedImageInfo{nullptr, reg->name, reg->file, reg->kind}));
  img->info = infos_.back().get();
  img->entry = reg->entry;
  // These copies must be in place before loaded is filled, because it stores pointers into them.
  img->base = bytes;
  img->filePath = filePath;
  if (path) {
    size_t n = DevicePathSize(path);
    img->fullPath.assign(reinterpret_cast<uint8_t *>(path), reinterpret_cast<uint8_t *>(path) + n);
  }
  // Applications report loader memory types, drivers boot services types.
  bool app = reg->kind == ImageKind::Application;
  img->loaded = EFI_LOADED_IMAGE_PROTOCOL{
      EFI_LOADED_IMAGE_PROTOCOL_REVISION,
      parent,
      platform_.SystemTable(),
      device,
      img->filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(img->filePath.data()),
      nullptr,
      0,
      nullptr,
      img->base.data(),
      img->base.size(),
      app ? EfiLoaderCode : EfiBootServicesCode,
      app ? EfiLoaderData : EfiBootServicesData,
      nullptr};
  EFI_HANDLE h = nullptr;
  platform_.protocols().Install(&h, &EfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &img->loaded);
  // Installed even without a path, with a null interface, as happens for an image loaded from a
  // buffer alone.
  platform_.protocols().Install(&h, &EfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                img->fullPath.empty() ? nullptr : img->fullPath.data());
  img->info->handle = h;
  // Moving the unique_ptr leaves the Image where it is on the heap, so the interface pointers
  // installed above stay valid.
  images_.push_back(std::move(img));
  *image = h;
  return EFI_SUCCESS;
}

void Images::Unload(Image *img) {
  EFI_HANDLE h = img->info->handle;
  // The Image object itself stays in images_; this flag is what hides it from Find.
  img->info->unloaded = true;
  // The interface is looked up first because it may be null, and Uninstall is given the same
  // pointer that was installed.
  platform_.protocols().Uninstall(h, &EfiLoadedImageDevicePathProtocolGuid,
                                  platform_.protocols().InterfaceOn(h, EfiLoadedImageDevicePathProtocolGuid));
  platform_.protocols().Uninstall(h, &EfiLoadedImageProtocolGuid, &img->loaded);
}

EFI_STATUS Images::StartImage(EFI_HANDLE image, UINTN *exitDataSize, CHAR16 **exitData) {
  Image *img = Find(image);
  // An image runs at most once; a second start is refused even while the first is still running or
  // after a driver has stayed resident.
  if (img == nullptr || img->info->started || img->entry == nullptr) return EFI_INVALID_PARAMETER;
  img->info->started = true;
  // Cleared up front, so an image that simply returns leaves no exit data behind.
  if (exitDataSize) *exitDataSize = 0;
  if (exitData) *exitData = nullptr;
  // Images can start other images, so this is a stack with the innermost on top. Each way out of
  // this function pops it again, since Exit relies on the top entry.
  running_.push_back(image);
  EFI_STATUS status;
  try {
    status = img->entry(image, platform_.SystemTable());
  } catch (const ImageExit &e) {
    // An exit aimed at another image is passed on, after taking this one off the stack.
    if (e.image != image) {
      running_.pop_back();
      throw;
    }
    status = e.status;
    // With both output pointers given, the caller takes over the exit data; otherwise it could not
    // be reached any more and is freed below.
    if (exitDataSize && exitData && e.data) {
      *exitDataSize = e.dataSize;
      *exitData = e.data;
    } else if (e.data) {
      platform_.memory().FreePool(e.data);
    }
  } catch (...) {
    // Any other exception passes through with the stack restored, but the image remains loaded and
    // marked as started.
    running_.pop_back();
    throw;
  }
  running_.pop_back();
  // Stored in the info record, where it can be read even after the unload that may follow.
  img->info->exitStatus = status;
  // An application is gone once it returns; a driver only when its entry point failed.
  if (img->info->kind == ImageKind::Application || EFI_ERROR(status)) Unload(img);
  return status;
}

EFI_STATUS Images::Exit(EFI_HANDLE image, EFI_STATUS status, UINTN dataSize, CHAR16 *data) {
  Image *img = Find(image);
  if (img == nullptr) return EFI_INVALID_PARAMETER;
  // An image that has not been started has no frame to leave, so it is just unloaded, and the exit
  // data is not looked at.
  if (!img->info->started) {
    Unload(img);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit. One waiting for a nested image, or a driver whose
  // entry point has returned, is refused.
  if (Running() != image) return EFI_INVALID_PARAMETER;
  // Does not return to the image: the stack unwinds to its StartImage, running destructors on the
  // way. A noexcept function in between would end the program.
  throw ImageExit{image, status, dataSize, data};
}

EFI_STATUS Images::UnloadImage(EFI_HANDLE image) {
  Image *img = Find(image);
  // The core image is the root parent and stays loaded.
  if (img == nullptr || img->info->handle == platform_.CoreImageHandle()) return EFI_INVALID_PARAMETER;
  if (img->info->started) {
    // A started image has to agree. The field is null after loading, so the driver must have set
    // its own handler in the loaded image protocol.
    if (img->loaded.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS s = img->loaded.Unload(image);
    // When the handler refuses, the image stays loaded and its protocols stay installed.
    if (EFI_ERROR(s)) return s;
  }
  Unload(img);
  return EFI_SUCCESS;
}

}  // namespace sim
