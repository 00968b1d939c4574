// The in-memory volume answers every read as the simulator's volume does for the same
// files, and the byte layout of stored sections is the PI one, written out by hand.
#include "platform/firmware_volume/firmware_volume.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/globals.h"
#include "sim/images.h"
#include "sim/platform.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kVolume = {0x1a2b3c4d, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kKey = {0x976e2e39, 0x983b, 0x46f0, {0x8b, 0xff, 0xb3, 0xbd, 0xed, 0x5f, 0xaf, 0xf5}};
constexpr EFI_GUID kDriver = {0x39ec181a, 0x11bf, 0x6f06, {0x85, 0x5b, 0x62, 0xcd, 0x65, 0x32, 0x56, 0x9c}};
constexpr EFI_GUID kRaw = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kMissing = {0xdeadbeef, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Sets up the same three files, one freeform, one driver and one raw, in the volume under test and
// in the simulator's volume. The tests then put the same request to both and compare the answers.
class FirmwareVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads allocate from pool and the tests free through gBS, so the simulated system table has
    // to be bound before either happens.
    BindSystemTable(platform_.SystemTable());
    FvInit(&ours_, kVolume);
    // Odd sizes, so that the alignment padding between sections shows.
    ASSERT_TRUE(FvAddRawSectionFile(&ours_, kKey, key_.data(), key_.size()));
    ASSERT_TRUE(FvAddImageFile(&ours_, kDriver, EFI_FV_FILETYPE_DRIVER, image_.data(), image_.size(), uiName_));
    FvServedFile raw{};
    raw.Name = kRaw;
    raw.Type = EFI_FV_FILETYPE_RAW;
    raw.Raw = rawBytes_.data();
    raw.RawSize = rawBytes_.size();
    ASSERT_TRUE(FvAddFile(&ours_, raw));

    reference_.AddRawSectionFile(kKey, key_);
    Bytes ui;
    // Writes the name low byte first and stops only after pushing the terminator, to match
    // FvAddImageFile, which counts it in the section size.
    for (const CHAR16 *c = uiName_;; ++c) {
      ui.push_back(uint8_t(*c));
      ui.push_back(uint8_t(*c >> 8));
      if (*c == 0) break;
    }
    reference_.AddFile(sim::FvFile{kDriver, EFI_FV_FILETYPE_DRIVER,
                                   {sim::Section{EFI_SECTION_PE32, image_}, sim::Section{EFI_SECTION_USER_INTERFACE, ui}},
                                   {}});
    reference_.AddFile(sim::FvFile{kRaw, EFI_FV_FILETYPE_RAW, {}, rawBytes_});
  }

  // What one read returned, with data holding just the delivered bytes. ReadSectionOf leaves type
  // at 0, since a section read reports no file type.
  struct Read {
    EFI_STATUS status;
    Bytes data;
    UINTN size;
    EFI_FV_FILETYPE type = 0;
  };

  // Both conventions: the volume allocates (capacity < 0), or a caller buffer.
  static Read ReadSectionOf(EFI_FIRMWARE_VOLUME2_PROTOCOL *fv, const EFI_GUID &name, EFI_SECTION_TYPE type,
                            UINTN instance, int capacity) {
    Read r{};
    // Starts at a value the volume does not return, so the later check for 0 proves that the call
    // wrote it.
    UINT32 auth = 99;
    Bytes buffer(capacity > 0 ? capacity : 0);
    VOID *p = capacity >= 0 ? buffer.data() : nullptr;
    // data() of an empty vector may be null, which would ask the volume to allocate. Any other
    // address will do, as nothing is written to a buffer of size 0.
    if (capacity == 0) p = &buffer;  // a non-NULL buffer of zero bytes
    r.size = capacity >= 0 ? UINTN(capacity) : 0;
    r.status = fv->ReadSection(fv, &name, type, instance, &p, &r.size, &auth);
    if (r.status == EFI_SUCCESS || r.status == EFI_WARN_BUFFER_TOO_SMALL) {
      // After the short-buffer warning the count comes from the capacity, not from the returned
      // size: the 271-byte key read with capacity 10 gives 10 bytes.
      size_t n = r.status == EFI_SUCCESS ? r.size : size_t(capacity);
      r.data.assign(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + n);
      EXPECT_EQ(auth, 0u);
      // Only a buffer that the volume allocated goes back to the pool; otherwise p points at local
      // storage.
      if (capacity < 0) PoolFreeThrough(p);
    }
    return r;
  }

  static Read ReadFileOf(EFI_FIRMWARE_VOLUME2_PROTOCOL *fv, const EFI_GUID &name, bool sizeOnly) {
    Read r{};
    UINT32 auth = 99;
    EFI_FV_FILE_ATTRIBUTES attributes = 0;
    VOID *p = nullptr;
    // The two null forms differ: sizeOnly passes no Buffer at all, while a full read passes the
    // address of a null pointer and gets an allocation.
    r.status = fv->ReadFile(fv, &name, sizeOnly ? nullptr : &p, &r.size, &r.type, &attributes, &auth);
    if (r.status == EFI_SUCCESS && !sizeOnly) {
      r.data.assign(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + r.size);
      PoolFreeThrough(p);
    }
    return r;
  }

  static void PoolFreeThrough(VOID *p) { gBS->FreePool(p); }

  // Must be declared before reference_, which is constructed from it, because members are
  // initialised in declaration order.
  sim::Platform platform_;
  sim::FirmwareVolume reference_{platform_, kVolume};
  // Its file table points into key_, image_, rawBytes_ and uiName_, so these must not be resized
  // or reassigned while reads are made.
  MemoryFirmwareVolume ours_;
  Bytes key_ = Bytes(271, 0x5A);
  Bytes image_ = {'M', 'Z', 1, 2, 3};
  Bytes rawBytes_ = {9, 8, 7};
  const CHAR16 *uiName_ = u"Updater";
};

// Capacity -1 lets the volume allocate. The 400-byte buffer is larger than the 271-byte key, so
// the returned size must shrink to 271; the 10-byte one forces truncation. The other cases cover
// later sections, absent types or instances, and files that cannot answer.
TEST_F(FirmwareVolumeTest, ReadsMatchTheSimulatorsVolume) {
  struct Case {
    const char *what;
    EFI_GUID name;
    EFI_SECTION_TYPE type;
    UINTN instance;
    int capacity;
  } cases[] = {
      {"key raw section", kKey, EFI_SECTION_RAW, 0, -1},
      {"key raw section, caller buffer", kKey, EFI_SECTION_RAW, 0, 400},
      {"key raw section, short buffer", kKey, EFI_SECTION_RAW, 0, 10},
      {"key second raw section", kKey, EFI_SECTION_RAW, 1, -1},
      {"key PE32", kKey, EFI_SECTION_PE32, 0, -1},
      {"driver PE32", kDriver, EFI_SECTION_PE32, 0, -1},
      {"driver UI", kDriver, EFI_SECTION_USER_INTERFACE, 0, -1},
      {"driver all sections", kDriver, EFI_SECTION_ALL, 0, -1},
      {"raw file has no sections", kRaw, EFI_SECTION_RAW, 0, -1},
      {"missing file", kMissing, EFI_SECTION_RAW, 0, -1},
  };
  for (auto &c : cases) {
    Read a = ReadSectionOf(&ours_.Protocol, c.name, c.type, c.instance, c.capacity);
    Read b = ReadSectionOf(reference_.Protocol(), c.name, c.type, c.instance, c.capacity);
    EXPECT_EQ(a.status, b.status) << c.what;
    EXPECT_EQ(a.data, b.data) << c.what;
    // The size is compared only on success; for warnings and errors the status and data are what
    // must agree.
    if (a.status == EFI_SUCCESS) {
      EXPECT_EQ(a.size, b.size) << c.what;
    }
  }
  // For the missing file both results keep their initial zeros, so the comparison also shows that
  // neither volume reports a type or size for it.
  for (const EFI_GUID &name : {kKey, kDriver, kRaw, kMissing}) {
    for (bool sizeOnly : {true, false}) {
      Read a = ReadFileOf(&ours_.Protocol, name, sizeOnly);
      Read b = ReadFileOf(reference_.Protocol(), name, sizeOnly);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.type, b.type);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.data, b.data);
    }
  }
}

TEST_F(FirmwareVolumeTest, StoredSectionsHaveThePiLayout) {
  Read r = ReadFileOf(&ours_.Protocol, kDriver, false);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // PE32: size 4 + 5 = 9, type 0x10, data; 3 bytes of padding to offset 12; UI: size
  // 4 + 16 = 20, type 0x15, "Updater\0" in UCS-2.
  Bytes expected = {9, 0, 0, 0x10, 'M', 'Z', 1, 2, 3, 0, 0, 0, 20, 0, 0, 0x15};
  // Each ASCII character becomes two bytes, the second being the zero high byte; the terminator is
  // added after the loop.
  for (char c : std::string("Updater")) expected.insert(expected.end(), {uint8_t(c), 0});
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(r.data, expected);
}

TEST_F(FirmwareVolumeTest, WalkAndRefusalsMatch) {
  for (EFI_FV_FILETYPE filter : {EFI_FV_FILETYPE_ALL, EFI_FV_FILETYPE_DRIVER, EFI_FV_FILETYPE_FREEFORM,
                                 EFI_FV_FILETYPE_APPLICATION}) {
    std::vector<std::pair<EFI_STATUS, EFI_GUID>> walks[2];
    EFI_FIRMWARE_VOLUME2_PROTOCOL *fvs[2] = {&ours_.Protocol, reference_.Protocol()};
    for (int v = 0; v < 2; ++v) {
      uint8_t key[8] = {};
      // Three files and the final refusal take four calls, so the limit of five is not reached in
      // a correct walk, yet it stops a volume that never ends.
      for (int step = 0; step < 5; ++step) {
        // Set again for each step, because the call replaces the filter with the type it found.
        EFI_FV_FILETYPE type = filter;
        EFI_GUID name{};
        EFI_FV_FILE_ATTRIBUTES attributes = 0;
        UINTN size = 0;
        EFI_STATUS s = fvs[v]->GetNextFile(fvs[v], key, &type, &name, &attributes, &size);
        // The refusal is recorded too, with its name still zero, so both walks must end at the
        // same step with the same status.
        walks[v].emplace_back(s, name);
        if (s != EFI_SUCCESS) break;
      }
    }
    ASSERT_EQ(walks[0].size(), walks[1].size()) << int(filter);
    for (size_t i = 0; i < walks[0].size(); ++i) {
      EXPECT_EQ(walks[0][i].first, walks[1][i].first);
      EXPECT_TRUE(GuidEquals(walks[0][i].second, walks[1][i].second));
    }
  }
  EXPECT_EQ(ours_.Protocol.WriteFile(&ours_.Protocol, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  EFI_FV_ATTRIBUTES a = 0, b = 0;
  EXPECT_EQ(ours_.Protocol.GetVolumeAttributes(&ours_.Protocol, &a), EFI_SUCCESS);
  reference_.Protocol()->GetVolumeAttributes(reference_.Protocol(), &b);
  EXPECT_EQ(a, b);
}

TEST_F(FirmwareVolumeTest, FilePathAndTableLimits) {
  EFI_DEVICE_PATH_PROTOCOL *path = FvFileDevicePath(&ours_, kDriver);
  ASSERT_NE(path, nullptr);
  Bytes expected = reference_.FilePath(kDriver);
  // 44 bytes is the whole path: volume node, file node and end node.
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(path), reinterpret_cast<uint8_t *>(path) + 44), expected);
  gBS->FreePool(path);

  // A replaced file keeps its place; a full table refuses more.
  ASSERT_TRUE(FvAddRawSectionFile(&ours_, kKey, rawBytes_.data(), rawBytes_.size()));
  // Still three, so the new contents took over the key's entry instead of adding a fourth.
  EXPECT_EQ(ours_.FileCount, 3u);
  Read r = ReadSectionOf(&ours_.Protocol, kKey, EFI_SECTION_RAW, 0, -1);
  EXPECT_EQ(r.data, rawBytes_);
  // Five fillers, with i from 0 to 4, bring the count from 3 to 8. Their names differ in the first
  // field, and 0x100 matches none of them, so the last call is refused for lack of room and is not
  // taken as a replacement. Null data is fine with size 0.
  for (uint32_t i = 0; ours_.FileCount < MemoryFirmwareVolume::kMaxFiles; ++i)
    ASSERT_TRUE(FvAddRawSectionFile(&ours_, EFI_GUID{i, 9, 9, {}}, nullptr, 0));
  EXPECT_FALSE(FvAddRawSectionFile(&ours_, EFI_GUID{0x100, 9, 9, {}}, nullptr, 0));
}

}  // namespace
}  // namespace platform
