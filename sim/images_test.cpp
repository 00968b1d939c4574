/*
 * Exercises the simulated firmware volume and the image loader through the boot services and
 * protocol calls a driver would use. The fixture puts one driver and one key file in the
 * platform's volume, and each test loads, starts or reads them and checks statuses, handles and
 * outstanding memory. Entry points are plain functions that report what they saw through the
 * global gSeen, since StartImage hands back only a status. An image has to be loaded before it can
 * be started, and buffers that the volume allocates are returned with FreePool.
 */
#include "sim/images.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/device_path.h"
#include "sim/platform.h"

namespace {

using sim::DevicePath;
using sim::Platform;

// The four GUIDs differ only in their first field, so a lookup that skipped that field would
// confuse them.
constexpr EFI_GUID kDriverFile = {0xd0d0d0d0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kKeyFile = {0xcafe0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kAppFile = {0xa99a0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kMissing = {0xdead0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// What the driver saw when it ran.
struct Seen {
  int calls = 0;
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE *st = nullptr;
  // Starts as a status the tests do not expect from a read, so a driver that stopped before
  // ReadSection is not mistaken for one whose read succeeded.
  EFI_STATUS readStatus = EFI_NOT_STARTED;
  std::vector<uint8_t> key;
} gSeen;

// A driver that finds its own volume through its loaded image, as drivers do, and
// reads a raw section into a buffer the volume allocates.
EFI_STATUS EFIAPI ReadingDriver(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  ++gSeen.calls;
  gSeen.image = image;
  gSeen.st = st;
  EFI_LOADED_IMAGE_PROTOCOL *li = nullptr;
  if (st->BootServices->HandleProtocol(image, &EfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&li)))
    return EFI_NOT_FOUND;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
  // An image loaded from a bare buffer has no volume on its DeviceHandle, so this lookup fails and
  // the driver returns EFI_NOT_FOUND, which StartImage passes on to the test.
  if (st->BootServices->HandleProtocol(li->DeviceHandle, &EfiFirmwareVolume2ProtocolGuid,
                                       reinterpret_cast<VOID **>(&fv)))
    return EFI_NOT_FOUND;
  // A null buffer asks the volume to allocate one. The driver then owns it and must free it, or
  // the outstanding count in the tests would not be zero.
  VOID *buf = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  gSeen.readStatus = fv->ReadSection(fv, &kKeyFile, EFI_SECTION_RAW, 0, &buf, &size, &auth);
  if (gSeen.readStatus == EFI_SUCCESS) {
    gSeen.key.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
    st->BootServices->FreePool(buf);
  }
  // Success is returned even when the read failed, so tests have to look at gSeen.readStatus as
  // well as at the status of StartImage.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FailingDriver(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_DEVICE_ERROR; }

// Exit leaves by throwing an ImageExit that StartImage catches, so the caller sees EFI_ABORTED and
// not the value of the return statement.
EFI_STATUS EFIAPI ExitingApp(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  st->BootServices->Exit(image, EFI_ABORTED, 0, nullptr);
  return EFI_SUCCESS;  // never reached
}

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gSeen is global and outlives each fixture; without the reset, call counts and the key would
    // carry over from one test to the next.
    gSeen = Seen{};
    // The driver goes in before the key file, and GetNextFileWalksTheVolume relies on that order.
    platform.fv().AddImage(kDriverFile, "ReadingDriver", ReadingDriver);
    platform.fv().AddRawSectionFile(kKeyFile, {'K', 'E', 'Y', '!', '!'});
  }
  EFI_STATUS Load(const EFI_GUID &file, EFI_HANDLE *image) {
    // The path bytes live only until Load returns, yet tests read li->FilePath afterwards, so the
    // image has to keep its own copy.
    auto path = platform.fv().FilePath(file);
    return bs->LoadImage(TRUE, platform.CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                         nullptr, 0, image);
  }

  // Must stay the first member: bs and fv are initialised from it, and members are constructed in
  // the order of declaration.
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = platform.fv().Protocol();
};

TEST_F(ImagesTest, LoadFromFirmwareFilePathAndStartCallsTheEntryPoint) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(kDriverFile, &image), EFI_SUCCESS);
  // Loading alone must not run the entry point.
  EXPECT_EQ(gSeen.calls, 0);
  auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(platform.protocols().InterfaceOn(image, EfiLoadedImageProtocolGuid));
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->ParentHandle, platform.CoreImageHandle());
  EXPECT_EQ(li->DeviceHandle, platform.fv().Handle());
  EXPECT_EQ(li->SystemTable, platform.SystemTable());
  // FilePath holds just the firmware-file node, because DeviceHandle already stands for the volume
  // part of the full path.
  EXPECT_EQ(DevicePath(li->FilePath), DevicePath().FvFile(kDriverFile));
  EXPECT_EQ(li->ImageCodeType, EfiBootServicesCode);

  ASSERT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.image, image);
  EXPECT_EQ(gSeen.st, platform.SystemTable());
  EXPECT_EQ(gSeen.readStatus, EFI_SUCCESS);
  EXPECT_EQ(gSeen.key, (std::vector<uint8_t>{'K', 'E', 'Y', '!', '!'}));
  // Zero here means that the driver freed its section buffer and that loading and starting left no
  // pool or page block behind.
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER) << "started twice";
}

TEST_F(ImagesTest, ReadSectionWithACallerBufferNegotiatesTheSize) {
  uint8_t buf[8] = {};
  VOID *p = buf;
  // The buffer really has 8 bytes but only 3 are declared. Of the 5 key bytes, K, E and Y are
  // copied and buf[3] must keep its zero, which the comparison of 4 bytes below proves.
  UINTN size = 3;
  UINT32 auth = 1;
  EXPECT_EQ(fv->ReadSection(fv, &kKeyFile, EFI_SECTION_RAW, 0, &p, &size, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(buf, buf + 4), std::string("KEY\0", 4)) << "truncated to the buffer";
  // The size is both input and output, so the full capacity is set again before the retry; on
  // success it becomes the true length, 5.
  size = sizeof(buf);
  EXPECT_EQ(fv->ReadSection(fv, &kKeyFile, EFI_SECTION_RAW, 0, &p, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(auth, 0u);

  struct Row {
    const char *what;
    const EFI_GUID *file;
    EFI_SECTION_TYPE type;
    // Instances count from zero among sections of the same type, so instance 1 asks for a second
    // raw section, which the key file does not have.
    UINTN instance;
    EFI_STATUS status;
  } rows[] = {
      {"missing file", &kMissing, EFI_SECTION_RAW, 0, EFI_NOT_FOUND},
      {"missing section type", &kKeyFile, EFI_SECTION_PE32, 0, EFI_NOT_FOUND},
      {"missing instance", &kKeyFile, EFI_SECTION_RAW, 1, EFI_NOT_FOUND},
      {"image section", &kDriverFile, EFI_SECTION_PE32, 0, EFI_SUCCESS},
  };
  for (auto &r : rows) {
    // Reset for each row so that the volume allocates, and so that a failed read leaves nothing to
    // free.
    VOID *out = nullptr;
    UINTN n = 0;
    EXPECT_EQ(fv->ReadSection(fv, r.file, r.type, r.instance, &out, &n, &auth), r.status) << r.what;
    if (out) bs->FreePool(out);
  }
  EXPECT_EQ(fv->ReadSection(fv, &kKeyFile, EFI_SECTION_RAW, 0, nullptr, &size, &auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u);
}

TEST_F(ImagesTest, ReadFileReturnsTheSectionsAsStored) {
  // The first section takes 4 + 5 = 9 bytes and is padded to 12, where the second begins with 4 +
  // 1 = 5 bytes. The total is 17, as the last section gets no padding.
  platform.fv().AddFile({kAppFile, EFI_FV_FILETYPE_FREEFORM,
                         {{EFI_SECTION_RAW, {'A', 'B', 'C', 'D', 'E'}}, {EFI_SECTION_RAW, {'Z'}}}, {}});
  // 4-byte header (24-bit size with the header, type 0x19), data, padding to 4.
  const std::vector<uint8_t> expected = {0x09, 0x00, 0x00, 0x19, 'A', 'B', 'C', 'D', 'E', 0, 0, 0,
                                         0x05, 0x00, 0x00, 0x19, 'Z'};
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attrs = 0;
  UINT32 auth = 0;
  // A null buffer argument only asks for the size and attributes; no data is returned. This
  // differs from the call below, where a pointer to a null buffer makes the volume allocate.
  ASSERT_EQ(fv->ReadFile(fv, &kAppFile, nullptr, &size, &type, &attrs, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  VOID *buf = nullptr;
  ASSERT_EQ(fv->ReadFile(fv, &kAppFile, &buf, &size, &type, &attrs, &auth), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size), expected);
  bs->FreePool(buf);
  VOID *second = nullptr;
  size = 0;
  // Reading by section strips the header and padding, so the second section is the single byte Z.
  ASSERT_EQ(fv->ReadSection(fv, &kAppFile, EFI_SECTION_RAW, 1, &second, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
  bs->FreePool(second);
}

TEST_F(ImagesTest, GetNextFileWalksTheVolume) {
  // The zeroed key starts the walk, and GetNextFile keeps its position there between calls.
  UINT64 key = 0;
  std::vector<std::pair<EFI_GUID, EFI_FV_FILETYPE>> files;
  // The bound ends the loop even if the walk never reports its end; a runaway walk would then fail
  // the count of 2 below.
  for (int guard = 0; guard < 10; ++guard) {
    // The type is a filter on input and the found type on output, so it is set back each round.
    // Otherwise the second call would look only for drivers and miss the key file.
    EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
    EFI_GUID name;
    EFI_FV_FILE_ATTRIBUTES attrs;
    UINTN size;
    if (fv->GetNextFile(fv, &key, &type, &name, &attrs, &size) != EFI_SUCCESS) break;
    files.push_back({name, type});
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(GuidEquals(files[0].first, kDriverFile));
  EXPECT_EQ(files[0].second, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(files[1].second, EFI_FV_FILETYPE_FREEFORM);
}

TEST_F(ImagesTest, LoadFromASourceBufferReadOutOfTheVolume) {
  VOID *pe = nullptr;
  UINTN size = 0;
  UINT32 auth;
  ASSERT_EQ(fv->ReadSection(fv, &kDriverFile, EFI_SECTION_PE32, 0, &pe, &size, &auth), EFI_SUCCESS);
  EFI_HANDLE image = nullptr;
  // With the file's path beside the buffer the image knows its volume...
  auto path = platform.fv().FilePath(kDriverFile);
  EXPECT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                          pe, size, &image),
            EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gSeen.key.size(), 5u);
  // ...without it the same image runs but has no device to read from.
  EXPECT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, pe, size, &image), EFI_SUCCESS);
  // The status comes from the driver itself, not from the loader: the call count of 2 shows that
  // the entry point ran again.
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(gSeen.calls, 2);
  // Images are found by their exact bytes, so changing one byte is enough to make the lookup fail.
  static_cast<uint8_t *>(pe)[0] ^= 0xFF;  // not a registered image any more
  EXPECT_EQ(bs->LoadImage(FALSE, platform.CoreImageHandle(), nullptr, pe, size, &image), EFI_LOAD_ERROR);
  bs->FreePool(pe);
}

TEST_F(ImagesTest, LoadImageErrors) {
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(Load(kMissing, &image), EFI_NOT_FOUND);
  EXPECT_EQ(Load(kKeyFile, &image), EFI_LOAD_ERROR) << "a file without an image section";
  // The file name is right but the path leads through a PCI root instead of the volume, so the
  // name alone must not be enough.
  DevicePath elsewhere = DevicePath().PciRoot().FvFile(kDriverFile);
  EXPECT_EQ(bs->LoadImage(TRUE, platform.CoreImageHandle(), elsewhere.get(), nullptr, 0, &image), EFI_NOT_FOUND);
  auto path = platform.fv().FilePath(kDriverFile);
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  EXPECT_EQ(bs->LoadImage(TRUE, platform.fv().Handle(), dp, nullptr, 0, &image), EFI_INVALID_PARAMETER)
      << "parent is not an image";
  // With neither a path nor a source buffer there is nothing to load from.
  EXPECT_EQ(bs->LoadImage(TRUE, platform.CoreImageHandle(), nullptr, nullptr, 0, &image), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LoadImage(TRUE, platform.CoreImageHandle(), dp, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ImagesTest, FailedDriverAndFinishedApplicationAreUnloaded) {
  constexpr EFI_GUID failing = {0xfa11, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  platform.fv().AddImage(failing, "FailingDriver", FailingDriver);
  platform.fv().AddImage(kAppFile, "ExitingApp", ExitingApp, sim::ImageKind::Application);
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(platform.LoadDriver(failing, &image), EFI_DEVICE_ERROR);
  // LoadDriver still fills in the handle when the driver fails, and the handle is dead by then
  // because the image was unloaded.
  EXPECT_FALSE(platform.protocols().IsHandle(image));
  // Exit from inside the entry point ends StartImage with the exit status.
  EXPECT_EQ(platform.LoadDriver(kAppFile, &image), EFI_ABORTED);
  EXPECT_FALSE(platform.protocols().IsHandle(image));
  // The info record outlives the image, so the exit status can be read after the handle has gone.
  EXPECT_EQ(platform.images().Info(image)->exitStatus, EFI_ABORTED);

  // A driver that succeeded stays loaded.
  EXPECT_EQ(platform.LoadDriver(kDriverFile, &image), EFI_SUCCESS);
  EXPECT_TRUE(platform.protocols().Has(image, EfiLoadedImageProtocolGuid));
  EXPECT_EQ(bs->UnloadImage(image), EFI_UNSUPPORTED) << "no unload function";
}

}  // namespace
