#include "platform/companion_updater/companion_updater.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/companion_updater/testing/companion_fv.h"
#include "platform/companion_updater/testing/companion_image.h"
#include "sim/boot.h"
#include "sim/platform.h"
#include "uefi/platform/companion_updater.h"

namespace platform {
namespace {

using testing::CompanionPayload;
using testing::MakeCompanionImage;

// Global because the progress callback receives a completion value and no context pointer.
std::vector<UINTN> gProgress;
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  gProgress.push_back(Completion);
  return EFI_SUCCESS;
}
// Records like RecordProgress but fails, to show that SetImage carries on after a callback error.
EFI_STATUS EFIAPI RefuseProgress(UINTN Completion) {
  gProgress.push_back(Completion);
  return EFI_ABORTED;
}

// Building a string from a null pointer is undefined, so null becomes a visible text and a missing
// string shows up as a failed comparison.
std::u16string Text(const CHAR16 *s) { return s != nullptr ? std::u16string(s) : u"(null)"; }

class CompanionUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gProgress.clear();
    testing::AddCompanionUpdater(p_.fv(), 0x0100);
    ASSERT_EQ(p_.LoadDriver(CompanionUpdaterFileGuid, &image_), EFI_SUCCESS);
    auto handles = p_.protocols().HandlesWith(EfiFirmwareManagementProtocolGuid);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0], image_);  // the protocol lives on the updater's image handle
    fmp_ = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(
        p_.protocols().InterfaceOn(handles[0], EfiFirmwareManagementProtocolGuid));
    ASSERT_NE(fmp_, nullptr);
  }

  // GetImageInfo as a caller does it: size query, then the call; the package name freed.
  EFI_FIRMWARE_IMAGE_DESCRIPTOR Info() {
    // Size 0 with a null buffer is the query form: the updater answers with the needed size before
    // it looks at the other pointers.
    UINTN size = 0;
    UINT32 descriptorVersion = 0, packageVersion = 0;
    UINT8 count = 0;
    UINTN descriptorSize = 0;
    CHAR16 *packageName = nullptr;
    EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, nullptr, &descriptorVersion, &count, &descriptorSize, &packageVersion,
                                 &packageName),
              EFI_BUFFER_TOO_SMALL);
    // The failed query allocates no package name, so there is one name to free below, from the
    // second call.
    EXPECT_EQ(size, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(buffer.data()),
                                 &descriptorVersion, &count, &descriptorSize, &packageVersion, &packageName),
              EFI_SUCCESS);
    EXPECT_EQ(descriptorVersion, 4u);
    EXPECT_EQ(count, 1u);
    // The descriptor takes 120 bytes with 64-bit pointers and UINTN. Callers step through
    // descriptors by this value, so a layout change has to show up here.
    EXPECT_EQ(descriptorSize, 120u);
    EXPECT_EQ(packageVersion, 0xFFFFFFFFu);
    EXPECT_EQ(Text(packageName), u"Companion Updater");
    // Without this, the pool checks in the tests that call Info() would count the name as a leak.
    EXPECT_EQ(p_.BootServices()->FreePool(packageName), EFI_SUCCESS);
    EFI_FIRMWARE_IMAGE_DESCRIPTOR d;
    // Copying the bytes out gives a properly aligned object that outlives the buffer. Its string
    // pointers stay usable because they refer to the updater's static storage.
    std::memcpy(&d, buffer.data(), sizeof(d));
    return d;
  }

  // Sends the image to index 1 with no vendor code. When abort is given and the image is refused,
  // the caller owns the reason text and has to free it.
  EFI_STATUS Set(const std::vector<uint8_t> &image, CHAR16 **abort = nullptr,
                 EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS progress = RecordProgress) {
    return fmp_->SetImage(fmp_, 1, image.data(), image.size(), nullptr, progress, abort);
  }

  sim::Platform p_;
  EFI_HANDLE image_ = nullptr;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *fmp_ = nullptr;
};

TEST_F(CompanionUpdaterTest, DescriptorBeforeAnyUpdate) {
  EFI_FIRMWARE_IMAGE_DESCRIPTOR d = Info();
  EXPECT_EQ(d.ImageIndex, 1u);
  EXPECT_TRUE(GuidEquals(d.ImageTypeId, CompanionImageTypeGuid));
  EXPECT_EQ(d.Version, 0x0100u);
  EXPECT_EQ(Text(d.VersionName), u"0100");
  EXPECT_EQ(Text(d.ImageIdName), u"Companion Controller Firmware");
  EXPECT_EQ(d.Size, 0u);
  EXPECT_EQ(d.AttributesSupported & IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, IMAGE_ATTRIBUTE_IMAGE_UPDATABLE);
  EXPECT_EQ(p_.memory().OutstandingCount(), 0u) << p_.memory().LeakReport();
}

TEST_F(CompanionUpdaterTest, ImageInfoSizeNegotiationAndArguments) {
  // One byte below the 120 that the descriptor needs, the largest size that must still be refused.
  UINTN size = 119;
  UINT32 dv = 0, pv = 0;
  UINT8 count = 0;
  UINTN ds = 0;
  // The 0xEE filling makes a stray write visible, both on failure and past the end of the
  // descriptor.
  std::vector<uint8_t> buffer(4096, 0xEE);
  auto *info = reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(buffer.data());
  EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, info, &dv, &count, &ds, &pv, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 120u);
  EXPECT_EQ(buffer[0], 0xEE);  // nothing written on failure
  EXPECT_EQ(fmp_->GetImageInfo(fmp_, nullptr, info, &dv, &count, &ds, &pv, nullptr), EFI_INVALID_PARAMETER);
  size = 4096;
  // Once the size is large enough the call is no longer a query, so a null ImageInfo becomes an
  // argument error.
  EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, nullptr, &dv, &count, &ds, &pv, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, info, nullptr, &count, &ds, &pv, nullptr), EFI_INVALID_PARAMETER);
  // The copy has the same function pointers at another address, and the updater recognises its
  // protocol by address.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL other = *fmp_;
  EXPECT_EQ(fmp_->GetImageInfo(&other, &size, info, &dv, &count, &ds, &pv, nullptr), EFI_INVALID_PARAMETER);
  // A big buffer is fine (the driver hands 4096 bytes); the size becomes what was written.
  EXPECT_EQ(fmp_->GetImageInfo(fmp_, &size, info, &dv, &count, &ds, &pv, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 120u);
  // Byte 120 is the first one after the descriptor, so it must still hold the filling although the
  // buffer was offered as 4096 bytes.
  EXPECT_EQ(buffer[120], 0xEE);
}

TEST_F(CompanionUpdaterTest, SecondEntryIsRefused) {
  // SetUp has already run the entry point, so the stored handle makes this direct call stop before
  // it installs anything.
  EXPECT_EQ(CompanionUpdaterEntry(image_, p_.SystemTable()), EFI_ALREADY_STARTED);
  EXPECT_EQ(p_.protocols().HandlesWith(EfiFirmwareManagementProtocolGuid).size(), 1u);
}

// One image and the verdict expected for it. make is a function, so the bytes are built when the
// test runs and not during static initialization.
struct CheckCase {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
  UINT32 expected;
};

std::vector<uint8_t> Good() { return MakeCompanionImage(0x0200, CompanionPayload(300)); }

// Starts from a valid image and applies one change, so a refusal can be put down to that change.
std::vector<uint8_t> Changed(std::function<void(std::vector<uint8_t> &)> change) {
  std::vector<uint8_t> image = Good();
  change(image);
  return image;
}

// The edits follow the header layout: byte 0 is in the magic, byte 11 is the top byte of the
// payload length, byte 12 is the lowest CRC byte and byte 100 lies in the payload. Cutting to 15
// bytes leaves the header one byte short. Of the refused images, wrong_magic alone expects the
// extra type bit.
const CheckCase kCheckCases[] = {
    {"valid", Good, IMAGE_UPDATABLE_VALID},
    {"one_byte_payload", [] { return MakeCompanionImage(1, {0x42}); }, IMAGE_UPDATABLE_VALID},
    {"empty", [] { return std::vector<uint8_t>{}; }, IMAGE_UPDATABLE_INVALID},
    {"header_cut", [] { return Changed([](auto &i) { i.resize(15); }); }, IMAGE_UPDATABLE_INVALID},
    {"no_payload", [] { return MakeCompanionImage(1, {}); }, IMAGE_UPDATABLE_INVALID},
    {"wrong_magic", [] { return Changed([](auto &i) { i[0] = 'X'; }); },
     IMAGE_UPDATABLE_INVALID | IMAGE_UPDATABLE_INVALID_TYPE},
    {"one_byte_more", [] { return Changed([](auto &i) { i.push_back(0); }); }, IMAGE_UPDATABLE_INVALID},
    {"one_byte_less", [] { return Changed([](auto &i) { i.pop_back(); }); }, IMAGE_UPDATABLE_INVALID},
    {"length_field_huge", [] { return Changed([](auto &i) { i[11] = 0xFF; }); }, IMAGE_UPDATABLE_INVALID},
    {"payload_byte_flipped", [] { return Changed([](auto &i) { i[100] ^= 0x01; }); }, IMAGE_UPDATABLE_INVALID},
    {"crc_byte_flipped", [] { return Changed([](auto &i) { i[12] ^= 0x80; }); }, IMAGE_UPDATABLE_INVALID},
};

class CheckImageTest : public CompanionUpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckImageTest, Result) {
  std::vector<uint8_t> image = GetParam().make();
  // A value that matches none of the expected results, so the comparison fails if CheckImage
  // leaves it unwritten.
  UINT32 updatable = 0xDEAD;
  // The empty case passes null with size 0, which CheckImage accepts as a question and answers
  // with an invalid verdict.
  ASSERT_EQ(fmp_->CheckImage(fmp_, 1, image.empty() ? nullptr : image.data(), image.size(), &updatable), EFI_SUCCESS);
  EXPECT_EQ(updatable, GetParam().expected);
  // A refused image also goes through SetImage, so that checking and writing are held to the same
  // rules.
  if (GetParam().expected != IMAGE_UPDATABLE_VALID) {
    CHAR16 *reason = nullptr;
    // SetImage treats size 0 as a bad argument, before the image check, and so gives no reason
    // text. The other bad images reach the check and abort with one.
    EXPECT_EQ(image.empty() ? EFI_INVALID_PARAMETER : EFI_ABORTED, Set(image, &reason));
    if (!image.empty()) {
      EXPECT_EQ(Text(reason), u"Not a valid companion image");
      EXPECT_EQ(p_.BootServices()->FreePool(reason), EFI_SUCCESS);
    }
    EXPECT_EQ(Info().Version, 0x0100u);  // the device keeps what it had
    // Validation comes before the first write step, so a refused image reports no progress.
    EXPECT_TRUE(gProgress.empty());
    EXPECT_EQ(p_.memory().OutstandingCount(), 0u) << p_.memory().LeakReport();
  }
}

// The case name becomes part of the test name, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Images, CheckImageTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(CompanionUpdaterTest, CheckImageArguments) {
  std::vector<uint8_t> image = Good();
  UINT32 updatable = 0;
  // The device has a single image with index 1, so both neighbours, 2 and 0, are refused.
  EXPECT_EQ(fmp_->CheckImage(fmp_, 2, image.data(), image.size(), &updatable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fmp_->CheckImage(fmp_, 0, image.data(), image.size(), &updatable), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fmp_->CheckImage(fmp_, 1, image.data(), image.size(), nullptr), EFI_INVALID_PARAMETER);
  // Null is accepted with size 0 alone; here the size claims 16 readable bytes.
  EXPECT_EQ(fmp_->CheckImage(fmp_, 1, nullptr, 16, &updatable), EFI_INVALID_PARAMETER);
}

TEST_F(CompanionUpdaterTest, SetImageKeepsTheImageAndReportsProgress) {
  std::vector<uint8_t> first = MakeCompanionImage(0x0200, CompanionPayload(300, 1));
  uint64_t before = p_.clock().Now();
  ASSERT_EQ(Set(first), EFI_SUCCESS);
  EXPECT_EQ(gProgress, (std::vector<UINTN>{25, 50, 75, 100}));
  // The clock advances through Stall, 4 x 20000 = 80000 microseconds. The exact match also shows
  // that checking and copying cost no simulated time.
  EXPECT_EQ(p_.clock().Now() - before, 80000u);  // four 20 ms write steps of the device
  EFI_FIRMWARE_IMAGE_DESCRIPTOR d = Info();
  EXPECT_EQ(d.Version, 0x0200u);
  EXPECT_EQ(Text(d.VersionName), u"0200");
  EXPECT_EQ(d.Size, first.size());
  EXPECT_EQ(d.LastAttemptVersion, 0x0200u);
  EXPECT_EQ(d.LastAttemptStatus, COMPANION_LAST_ATTEMPT_SUCCESS);

  UINTN size = 0;
  EXPECT_EQ(fmp_->GetImage(fmp_, 1, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, first.size());
  std::vector<uint8_t> back(size);
  // One byte too small. The failed call writes the needed size back, and the next line sets it
  // again so the following step does not depend on that.
  size = back.size() - 1;
  EXPECT_EQ(fmp_->GetImage(fmp_, 1, back.data(), &size), EFI_BUFFER_TOO_SMALL);
  size = back.size();
  ASSERT_EQ(fmp_->GetImage(fmp_, 1, back.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(back, first);
  EXPECT_EQ(fmp_->GetImage(fmp_, 2, back.data(), &size), EFI_INVALID_PARAMETER);

  // A second image replaces the first; the device holds one pool copy.
  gProgress.clear();
  // This version needs five digits, so the text grows past the four-digit minimum.
  std::vector<uint8_t> second = MakeCompanionImage(0x00020001, CompanionPayload(40, 2));
  ASSERT_EQ(Set(second, nullptr, RefuseProgress), EFI_SUCCESS);  // progress only informs
  EXPECT_EQ(gProgress.size(), 4u);
  EXPECT_EQ(Info().Version, 0x00020001u);
  EXPECT_EQ(Text(Info().VersionName), u"20001");
  // The one allocation left is the copy of the second image. A count of 2 would mean that the
  // first copy was not freed on replacement.
  EXPECT_EQ(p_.memory().OutstandingCount(), 1u) << p_.memory().LeakReport();
  EXPECT_EQ(p_.memory().Outstanding()[0].size, second.size());

  // Without a progress function the write still happens.
  std::vector<uint8_t> third = MakeCompanionImage(0x0300, CompanionPayload(10, 3));
  EXPECT_EQ(Set(third, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info().Version, 0x0300u);
  // The updater records a step before it looks at the callback, so the count is 4 with no
  // callback, and it restarts with each SetImage call.
  EXPECT_EQ(CompanionUpdater().ProgressCount, 4u);
}

TEST_F(CompanionUpdaterTest, SetImageArgumentsAndNoMemory) {
  std::vector<uint8_t> image = Good();
  EXPECT_EQ(fmp_->SetImage(fmp_, 2, image.data(), image.size(), nullptr, RecordProgress, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fmp_->SetImage(fmp_, 1, nullptr, image.size(), nullptr, RecordProgress, nullptr), EFI_INVALID_PARAMETER);
  UINTN size = 0;
  // With no image kept, EFI_NOT_FOUND takes precedence over the size answer that a null buffer
  // would otherwise get.
  EXPECT_EQ(fmp_->GetImage(fmp_, 1, nullptr, &size), EFI_NOT_FOUND);  // nothing kept yet

  // The next allocation fails, which in SetImage is the copy of a valid image. Info() afterwards
  // allocates its package name normally.
  p_.memory().FailNthAllocation(1);
  EXPECT_EQ(Set(image), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(gProgress.empty());
  EFI_FIRMWARE_IMAGE_DESCRIPTOR d = Info();
  // The failed attempt shows in the status, while the version stays at that of the image the
  // device had.
  EXPECT_EQ(d.Version, 0x0100u);
  EXPECT_EQ(d.LastAttemptStatus, COMPANION_LAST_ATTEMPT_INSUFFICIENT_RESOURCES);
}

TEST_F(CompanionUpdaterTest, PackageInfo) {
  // The outputs start non-zero so that the zeros expected below must have been written by the
  // call.
  UINT32 version = 0, maxLen = 9;
  CHAR16 *name = nullptr;
  UINT64 supported = 1, setting = 1;
  ASSERT_EQ(fmp_->GetPackageInfo(fmp_, &version, &name, &maxLen, &supported, &setting), EFI_SUCCESS);
  EXPECT_EQ(version, 0xFFFFFFFFu);
  EXPECT_EQ(maxLen, 0u);
  EXPECT_EQ(Text(name), u"Companion Updater");
  p_.BootServices()->FreePool(name);
  EXPECT_EQ(fmp_->SetPackageInfo(fmp_, nullptr, 0, nullptr, 1, nullptr), EFI_UNSUPPORTED);
}

TEST(CompanionVersionText, Forms) {
  struct {
    // The values cover zero, padding to four digits, exactly four, five, and the full eight
    // digits.
    UINT32 version;
    std::u16string text;
  } cases[] = {{0, u"0000"}, {0x105, u"0105"}, {0x1234, u"1234"}, {0x20001, u"20001"}, {0xFFFFFFFF, u"FFFFFFFF"}};
  for (const auto &c : cases) {
    CHAR16 text[12];
    FormatCompanionVersion(c.version, text, 12);
    EXPECT_EQ(std::u16string(text), c.text) << c.version;
  }
  // Filled with no terminator, so the end of the string has to come from the function: two digits
  // and the closing zero fit in three places.
  CHAR16 small[3] = {u'x', u'x', u'x'};
  FormatCompanionVersion(0x1234, small, 3);
  EXPECT_EQ(std::u16string(small), u"12");
}

TEST(CompanionCrc, StandardCheckValue) {
  const UINT8 text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xCBF43926 is the published CRC-32 check value for the text 123456789, so a wrong polynomial,
  // bit order or final inversion would fail here.
  EXPECT_EQ(CompanionCrc32(text, sizeof(text)), 0xCBF43926u);
  EXPECT_EQ(CompanionCrc32(nullptr, 0), 0u);
}

// As the camera driver loads it: LoadImage from a firmware-file device path, StartImage,
// then the instance found among all firmware-management handles.
TEST(CompanionLoading, FromAFirmwareFilePath) {
  sim::Platform p;
  testing::AddCompanionUpdater(p.fv(), 0x0033);
  std::vector<uint8_t> path = p.fv().FilePath(CompanionUpdaterFileGuid);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(p.BootServices()->LoadImage(TRUE, p.CoreImageHandle(), (EFI_DEVICE_PATH_PROTOCOL *)path.data(), nullptr,
                                        0, &image),
            EFI_SUCCESS);
  EXPECT_TRUE(p.protocols().HandlesWith(EfiFirmwareManagementProtocolGuid).empty());  // not before it runs
  ASSERT_EQ(p.BootServices()->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(p.BootServices()->LocateHandleBuffer(ByProtocol, &EfiFirmwareManagementProtocolGuid, nullptr, &count,
                                                 &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], image);
  p.BootServices()->FreePool(handles);
  EXPECT_EQ(CompanionUpdater().Descriptor.Version, 0x0033u);
}

TEST(CompanionAcrossBoots, VersionStaysAndTheCopyIsGone) {
  sim::Boot boot;
  testing::AddCompanionUpdater(boot, 0x0100);
  boot.Run({sim::LoadDriver(CompanionUpdaterFileGuid)});
  ASSERT_EQ(boot.Report().StatusOf(CompanionUpdaterFileGuid), EFI_SUCCESS);
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *fmp = &CompanionUpdater().Fmp;
  std::vector<uint8_t> image = MakeCompanionImage(0x0207, CompanionPayload(64));
  ASSERT_EQ(fmp->SetImage(fmp, 1, image.data(), image.size(), nullptr, nullptr, nullptr), EFI_SUCCESS);

  boot.Run({sim::LoadDriver(CompanionUpdaterFileGuid)});
  ASSERT_EQ(boot.Report().StatusOf(CompanionUpdaterFileGuid), EFI_SUCCESS);  // a new boot, a new install
  EXPECT_EQ(CompanionUpdater().Descriptor.Version, 0x0207u);
  UINTN size = 0;
  EXPECT_EQ(fmp->GetImage(fmp, 1, nullptr, &size), EFI_NOT_FOUND);
  EXPECT_EQ(boot.platform().memory().OutstandingCount(), 0u);
}

}  // namespace
}  // namespace platform
