// Update-image intake on the simulated laptop: the signed head, the sub-image walk and
// its routes, with the real crypto service, companion updater and camera model.
#include "camera/core/update_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "camera/core/guids.h"
#include "camera/core/state.h"
#include "camera/core/testing/capsule_builder.h"
#include "camera/core/testing/intake_fixture.h"
#include "common/globals.h"
#include "common/pool.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/pcd/pcd_service.h"
#include "sim/board/laptop.h"
#include "uefi/platform/companion_updater.h"

namespace camera {
namespace {

using sim::board::Laptop;
using testing::CapsuleBuilder;
using testing::SubImage;

using testing::CompanionImage;
// The same key that SetUp hands to PrepareUpdateIntake, so a head signed with it passes the check;
// the refusal cases need a key other than this one.
const sim::RsaKey &SigningKey() { return testing::TestSigningKey(); }

// A type that neither the camera route nor the companion route claims, used to make the walk step
// over a sub-image by its size alone.
const EFI_GUID kOtherType = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// The intake laptop with the scan trigger installed too.
class Intake : public testing::IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    if (HasFatalFailure()) return;
    hii = laptop.platform().Get<sim::HiiDatabase>();
    laptop.InstallScanTrigger();
    ASSERT_EQ(laptop.service().RegistrationCount, 1u);
  }

  const platform::FwUpdateService &service() { return laptop.service(); }

  sim::HiiDatabase *hii = nullptr;
};

// One companion update leaves two attempt records: the first, written before the install, has
// status 1 and the old version 0x0100; the second has status 0 and the new version 0x0207.
TEST_F(Intake, UnsignedCompanionImageIsInstalledWithBothRecords) {
  ASSERT_EQ(Deliver(CapsuleBuilder().Companion(CompanionImage(0x0207), 0x0207).Build()), EFI_SUCCESS);
  const platform::CompanionUpdaterState &companion = platform::CompanionUpdater();
  EXPECT_EQ(companion.Descriptor.Version, 0x0207u);
  EXPECT_EQ(companion.SetImageCalls, 1u);
  // Must be fatal, since the lines below index both records.
  ASSERT_EQ(service().AttemptCount, 2u);
  EXPECT_EQ(service().Attempts[0].AttemptedVersion, 0x0207u);
  EXPECT_EQ(service().Attempts[0].Status, 1u);
  EXPECT_EQ(service().Attempts[0].InstalledVersion, 0x0100u);
  EXPECT_EQ(service().Attempts[1].Status, 0u);
  EXPECT_EQ(service().Attempts[1].InstalledVersion, 0x0207u);
  // SetImage's progress went to the service with the device name and both version texts.
  ASSERT_GT(service().ProgressCount, 0u);
  // The fatal check above keeps this index from wrapping when no progress was reported.
  const platform::FwProgressReport &last = service().Progress[service().ProgressCount - 1];
  EXPECT_EQ(last.NameStringId, 2);
  // High byte then low byte, each in hex without padding: 0x0100 gives "1" and "0", 0x0207 gives
  // "2" and "7".
  EXPECT_EQ(std::u16string(last.CurrentVersionText), u"10");
  EXPECT_EQ(std::u16string(last.NewVersionText), u"27");
  EXPECT_TRUE(GuidEquals(last.PackageListGuid, CameraStringPackageListGuid));
  EXPECT_EQ(crypto->VerifyCalls().size(), 0u);  // no head, no check
}

// Counterpart of the refusal cases: with a matching key the head costs one verification and the
// companion route then runs just as it does for an unsigned payload.
TEST_F(Intake, GoodSignatureIsCheckedAndTheImageHandled) {
  ASSERT_EQ(Deliver(CapsuleBuilder().SignWith(SigningKey()).Companion(CompanionImage(0x0300), 0x0300).Build()),
            EFI_SUCCESS);
  EXPECT_EQ(crypto->VerifyCalls().size(), 1u);
  EXPECT_EQ(platform::CompanionUpdater().Descriptor.Version, 0x0300u);
  EXPECT_EQ(service().AttemptCount, 2u);
  // Counts crypto contexts still open; zero shows that the check released what it allocated on the
  // success path too.
  EXPECT_EQ(crypto->LiveContexts(), 0u);
}

// One way for a signed head to fail. Make builds the image when the case runs, so a case can alter
// the finished bytes or sign with a key local to the test.
struct RefusedHead {
  const char *Name;
  std::function<std::vector<uint8_t>()> Make;
};

// A refused image still returns EFI_SUCCESS, so the status proves nothing; the untouched service
// counters and the updater's state are what show the refusal.
TEST_F(Intake, RefusedSignatureTouchesNothingAndReportsNothing) {
  std::optional<sim::RsaKey> otherKey = sim::RsaKey::Generate(2048);
  ASSERT_TRUE(otherKey.has_value());
  const RefusedHead cases[] = {
      {"tampered_body",
       [] {
         auto image = CapsuleBuilder().SignWith(SigningKey()).Companion(CompanionImage(0x0300), 0x0300).Build();
         // Flips one bit in the last byte of the companion body, after signing. The head itself is
         // intact, so this case fails only if the check covers the payload to its very end.
         image.back() ^= 1;
         return image;
       }},
      {"other_key", [&] { return CapsuleBuilder().SignWith(*otherKey).Companion(CompanionImage(0x0300), 0x0300).Build(); }},
      {"zero_signature",
       [] { return CapsuleBuilder().HeadWithSignature({}).Companion(CompanionImage(0x0300), 0x0300).Build(); }},
  };
  for (const RefusedHead &c : cases) {
    SCOPED_TRACE(c.Name);
    size_t progress = service().ProgressCount;
    EXPECT_EQ(Deliver(c.Make()), EFI_SUCCESS);
    EXPECT_EQ(service().AttemptCount, 0u);
    EXPECT_EQ(service().ProgressCount, progress);
    EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 0u);
    // A null handle shows the order of work: the signature is checked before the companion updater
    // is loaded, not merely before SetImage.
    EXPECT_EQ(platform::CompanionUpdater().Handle, nullptr);  // not even loaded
  }
  EXPECT_EQ(crypto->LiveContexts(), 0u);
}

// An image equal to the running version is not programmed, yet the service sees a complete update:
// a start record, progress up to 100 percent and a success record.
TEST_F(Intake, CameraImageOfTheRunningVersionReportsTwentyStepsAndWritesNothing) {
  std::vector<uint8_t> flashBefore = laptop.usb().CameraFlash();
  // The simulated clock counts microseconds here: 20 reports at 1 ms plus 5 ms each come to at
  // least 20 * 6000 = 120000.
  uint64_t before = laptop.platform().clock().Now();
  ASSERT_EQ(Deliver(CapsuleBuilder().Camera(CameraVidPidImage(0x0105)).Build()), EFI_SUCCESS);
  ASSERT_EQ(service().ProgressCount, 20u);
  for (size_t i = 0; i < 20; ++i) {
    const platform::FwProgressReport &p = service().Progress[i];
    // Steps of five: i = 0 gives 5 and i = 19 gives 100.
    EXPECT_EQ(p.Percent, 5 * (i + 1));
    EXPECT_TRUE(GuidEquals(p.PackageListGuid, CameraStringPackageListGuid));
    EXPECT_EQ(p.Arg1, 3u);
    EXPECT_EQ(p.Arg2, 3u);
    EXPECT_EQ(p.Arg3, 3u);
    EXPECT_EQ(p.NameStringId, 2);
    // Stays 0 in all twenty reports, the one at 100 percent included.
    EXPECT_EQ(p.Last, 0);
  }
  EXPECT_EQ(std::u16string(service().Progress[0].CurrentVersionText), u"15");
  EXPECT_EQ(std::u16string(service().Progress[0].NewVersionText), u"15");
  ASSERT_EQ(service().AttemptCount, 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(GuidEquals(service().Attempts[i].ClassGuid, CameraFwClassGuid));
    EXPECT_EQ(service().Attempts[i].AttemptedVersion, 0x0105u);
    EXPECT_EQ(service().Attempts[i].InstalledVersion, 0x0105u);
  }
  EXPECT_EQ(service().Attempts[0].Status, 1u);
  EXPECT_EQ(service().Attempts[1].Status, 0u);
  EXPECT_EQ(laptop.usb().CameraFlash(), flashBefore);
  // Comparing the contents alone would miss an erase followed by writing the same bytes back; the
  // operation counts catch that.
  EXPECT_EQ(camera->Flash.EraseCount + camera->Flash.ProgramCount, 0u);
  // Each report waits 1 ms and is followed by a 5 ms pause.
  EXPECT_GE(laptop.platform().clock().Now() - before, 20u * 6000u);
}

TEST_F(Intake, CameraImageForAnotherDeviceIsSkippedWithoutARecord) {
  ASSERT_EQ(Deliver(CapsuleBuilder().Camera(testing::IntakeCameraImage(0x0BDA, 0x1234, 0x0200)).Build()), EFI_SUCCESS);
  EXPECT_EQ(service().AttemptCount, 0u);
  EXPECT_EQ(service().ProgressCount, 0u);
}

// The walk must advance over the unknown type by its stated size to reach the companion image;
// stopping there would leave two records instead of four.
TEST_F(Intake, UnknownSubImageBetweenTwoKnownOnesIsSkipped) {
  SubImage other;
  other.TypeGuid = kOtherType;
  other.Body = std::vector<uint8_t>(100, 0xEE);
  ASSERT_EQ(Deliver(CapsuleBuilder()
                        .Camera(CameraVidPidImage(0x0105))
                        .Add(other)
                        .Companion(CompanionImage(0x0301), 0x0301)
                        .Build()),
            EFI_SUCCESS);
  ASSERT_EQ(service().AttemptCount, 4u);  // camera: started, done; companion: started, done
  EXPECT_EQ(service().Attempts[3].InstalledVersion, 0x0301u);
}

// The driver keeps the loaded updater and the instance it found in its state, within one walk and
// across deliveries. The count goes 1 search + 2 refreshes = 3, then one more refresh for the
// later delivery = 4.
TEST_F(Intake, TwoCompanionSubImagesLoadTheUpdaterOnceAndSearchOnce) {
  ASSERT_EQ(Deliver(CapsuleBuilder()
                        .Companion(CompanionImage(0x0301), 0x0301)
                        .Companion(CompanionImage(0x0302), 0x0302)
                        .Build()),
            EFI_SUCCESS);
  // A reference to the live state, so the check after the second delivery sees the new count.
  const platform::CompanionUpdaterState &companion = platform::CompanionUpdater();
  EXPECT_EQ(companion.SetImageCalls, 2u);
  EXPECT_EQ(companion.Descriptor.Version, 0x0302u);
  // One search plus one version refresh per sub-image.
  EXPECT_EQ(companion.GetImageInfoCalls, 3u);
  // A second load of the updater would show up as a second handle carrying the protocol.
  EXPECT_EQ(laptop.platform().protocols().HandlesWith(EfiFirmwareManagementProtocolGuid).size(), 1u);
  // A later image reuses the updater and the instance.
  ASSERT_EQ(Deliver(CapsuleBuilder().Companion(CompanionImage(0x0303), 0x0303).Build()), EFI_SUCCESS);
  EXPECT_EQ(companion.GetImageInfoCalls, 4u);
}

// The image is checked before the start record is written, so a broken one leaves no record at
// all, not even one marked as started. The delivery still returns EFI_SUCCESS.
TEST_F(Intake, InvalidCompanionImageEndsItsRouteAfterTheCheck) {
  std::vector<uint8_t> broken = CompanionImage(0x0400);
  broken[20] ^= 0xFF;  // CRC no longer matches
  ASSERT_EQ(Deliver(CapsuleBuilder().Companion(broken, 0x0400).Build()), EFI_SUCCESS);
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 0u);
  EXPECT_EQ(service().AttemptCount, 0u);
}

// The walk publishes the address of the current sub-image before it looks at the type, hence two
// sets for two sub-images although only one is handled.
TEST_F(Intake, CurrentSubImagePcdPointsAtEachSubImage) {
  // A skipped sub-image is pointed at too; the companion one follows its 32 + 100 bytes.
  SubImage other;
  other.TypeGuid = kOtherType;
  other.Body = std::vector<uint8_t>(100, 0xEE);
  ASSERT_EQ(Deliver(CapsuleBuilder().Add(other).Companion(CompanionImage(0x0301), 0x0301).Build()), EFI_SUCCESS);
  const platform::PcdToken *token = platform::FindPcdToken(nullptr, CURRENT_SUB_IMAGE_PCD_TOKEN);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->SetCount, 2u);
  // The token keeps the address of the last sub-image's header, not its body, and is not cleared
  // when the walk ends: capsule header, then 32 + 100 = 132 bytes of the skipped one.
  EXPECT_EQ(token->Value, (UINT64)(uintptr_t)(delivered.data() + testing::kCapsuleHeaderSize + 32 + 100));
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 1u);
}

// Boot services have no call that reads the task priority level, but RaiseTPL returns the previous
// one. Raising to the highest level is allowed from any level, and the restore puts things back at
// once.
EFI_TPL CurrentLevel() {
  EFI_TPL level = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(level);
  return level;
}

// Observer called for a progress report; Context must point to a vector that lives as long as the
// observer is installed.
VOID RecordProgressLevel(const platform::FwProgressReport &, VOID *Context) {
  static_cast<std::vector<EFI_TPL> *>(Context)->push_back(CurrentLevel());
}

TEST_F(Intake, WalkRunsAtApplicationLevelAndRestoresTheCallersLevel) {
  std::vector<EFI_TPL> levels;
  laptop.service().Observer = RecordProgressLevel;
  laptop.service().ObserverContext = &levels;
  // Raises the level first, to act as a caller running at TPL_CALLBACK. The handler is then called
  // directly, so nothing between this line and the handler changes the level.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  std::vector<uint8_t> image = CapsuleBuilder().Companion(CompanionImage(0x0301), 0x0301).Build();
  EXPECT_EQ(CameraUpdateHandler(image.data()), EFI_SUCCESS);
  EXPECT_EQ(CurrentLevel(), TPL_CALLBACK);
  gBS->RestoreTPL(old);
  // The service belongs to the fixture and outlives the local vector, so the observer is removed
  // before its context goes out of scope.
  laptop.service().Observer = nullptr;
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 1u);
  // SetImage reported its progress from inside the walk, at the lowered level.
  ASSERT_FALSE(levels.empty());
  for (EFI_TPL level : levels) EXPECT_EQ(level, TPL_APPLICATION);
}

// A capsule with one inconsistent size field, paired with the number of SetImage calls expected
// from the sub-images that came before it.
struct MalformedCase {
  const char *Name;
  std::function<std::vector<uint8_t>()> Make;
  size_t CompanionUpdates;  // sub-images handled before the walk stopped
};

// Sizes taken at face value would loop forever or read past the payload; the walk stops
// at the first sub-image that does not fit and keeps what it handled.
TEST_F(Intake, MalformedSizesEndTheWalkWhereTheyStand) {
  auto good = [] { return CapsuleBuilder().Companion(CompanionImage(0x0301), 0x0301); };
  // The body is a valid companion image with a valid type, so only the two size fields are wrong.
  // Were the walk to accept it, SetImage would run once more than the case expects.
  auto sub = [](std::optional<uint32_t> header, std::optional<uint32_t> size) {
    SubImage s;
    s.TypeGuid = CompanionImageTypeGuid;
    s.Body = CompanionImage(0x0309);
    s.Version = 0x0309;
    s.HeaderSize = header;
    s.ImageSize = size;
    return s;
  };
  // Several cases would wrap an unsigned subtraction: a capsule of 27 bytes with a 28-byte header,
  // or a sub-image of 40 bytes with a 64-byte header. An image size of 0 would never advance the
  // walk, a header size of 16 is below the 32 bytes of SubImageHeader, and 0x10000 runs beyond the
  // payload.
  const MalformedCase cases[] = {
      {"capsule_size_below_header", [&] { return good().CapsuleImageSize(20).Build(); }, 0},
      {"capsule_header_size_past_capsule", [&] { return good().HeaderSize(28).CapsuleImageSize(27).Build(); }, 0},
      {"zero_image_size_after_good", [&] { return good().Add(sub(32, 0)).Build(); }, 1},
      {"image_size_below_header", [&] { return good().Add(sub(64, 40)).Build(); }, 1},
      {"header_size_below_header_shape", [&] { return good().Add(sub(16, 96)).Build(); }, 1},
      {"runs_past_the_payload", [&] { return good().Add(sub(32, 0x10000)).Build(); }, 1},
      {"truncated_header_at_the_end", [&] { return good().Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).Build(); }, 1},
      {"first_sub_image_zero_size", [&] { return CapsuleBuilder().Add(sub(32, 0)).Build(); }, 0},
  };
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one laptop. Resetting the updater starts the call count afresh, and the two
    // cached pointers must be cleared with it, or the driver would go on using the instance from
    // the previous case.
    platform::ResetCompanionUpdater(0x0100);
    gCamera.State.CompanionImageHandle = nullptr;
    gCamera.State.CompanionFmp = nullptr;
    EXPECT_EQ(Deliver(c.Make()), EFI_SUCCESS);
    EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, c.CompanionUpdates);
  }
}

// Sub-images are packed without padding, so the UINT32 fields of the second header lie at odd
// addresses. The installed version shows that they were read correctly.
TEST_F(Intake, SubImageAtAnOddOffsetIsRead) {
  SubImage odd;
  odd.TypeGuid = kOtherType;
  odd.Body = std::vector<uint8_t>(5, 0xEE);  // 37 bytes: the next header starts unaligned
  ASSERT_EQ(Deliver(CapsuleBuilder().Add(odd).Companion(CompanionImage(0x0305), 0x0305).Build()), EFI_SUCCESS);
  EXPECT_EQ(platform::CompanionUpdater().Descriptor.Version, 0x0305u);
}

// What a delivery may leave behind: the version texts (never freed, the service may
// still show them) and the companion device's copy of its installed image.
bool MayOutliveDelivery(const sim::Allocation &A) {
  const UINT8 *bytes = (const UINT8 *)A.address;
  // The size test comes first so that the comparison stays inside the allocation.
  if (A.size >= 4 && std::memcmp(bytes, "CMPN", 4) == 0) return true;
  const CHAR16 *text = (const CHAR16 *)A.address;
  size_t chars = A.size / sizeof(CHAR16);
  // The longest version text is "FFFF" plus its terminator, five characters. The lower bound also
  // keeps the index of the last character from going below zero.
  if (chars < 2 || chars > 5 || text[chars - 1] != 0) return false;
  for (size_t i = 0; i + 1 < chars; ++i)
    if (!((text[i] >= u'0' && text[i] <= u'9') || (text[i] >= u'A' && text[i] <= u'F'))) return false;
  return true;
}

// Every pool allocation of a signed delivery with both routes fails in turn: the handler
// neither faults nor leaks, and a refusal for want of string packages does nothing else.
TEST_F(Intake, AllocationThatFailsAnywhereLeavesNoFaultAndNoLeak) {
  const std::vector<uint8_t> image = CapsuleBuilder()
                                         .SignWith(SigningKey())
                                         .Camera(CameraVidPidImage(0x0105))
                                         .Companion(CompanionImage(0x0301), 0x0301)
                                         .Build();
  sim::Memory &memory = laptop.platform().memory();
  platform::FwUpdateService &s = laptop.service();
  bool failedOne = true;
  for (uint64_t n = 1; failedOne && n < 200; ++n) {
    SCOPED_TRACE(n);
    uint64_t newest = 0;
    // Remembers the highest sequence number before the delivery, so that the leak check looks only
    // at blocks allocated during it.
    for (const sim::Allocation &a : memory.Outstanding()) newest = std::max(newest, a.sequence);
    s.AttemptCount = 0;
    s.ProgressCount = 0;
    uint64_t failedBefore = memory.FailedAllocations();
    memory.FailNthAllocation(n);
    EFI_STATUS status = Deliver(image);
    // Disarms a failure that was not reached; otherwise it would strike a later allocation outside
    // the delivery.
    memory.ClearFailures();
    failedOne = memory.FailedAllocations() != failedBefore;
    // Most failures inside the walk are not passed on as an error; only missing string packages
    // give EFI_NOT_READY.
    EXPECT_TRUE(status == EFI_SUCCESS || status == EFI_NOT_READY) << std::hex << status;
    if (status == EFI_NOT_READY) {
      EXPECT_EQ(s.AttemptCount, 0u);
      EXPECT_EQ(s.ProgressCount, 0u);
    }
    for (const sim::Allocation &a : memory.Outstanding())
      if (a.sequence > newest) EXPECT_TRUE(MayOutliveDelivery(a)) << "left " << a.size << " bytes";
    EXPECT_EQ(laptop.platform().Faults().size(), 0u);
  }
  EXPECT_FALSE(failedOne);  // the sweep reached a delivery that needed no more allocations
  EXPECT_EQ(crypto->LiveContexts(), 0u);
}

// The service names the device by string 2 of the driver's list, in the user's language.
TEST_F(Intake, StringPackagesNameTheDeviceInFifteenLanguages) {
  // A null image is enough here: the string packages are added before the image is looked at, and
  // the handler then returns EFI_SUCCESS with the handle set.
  ASSERT_EQ(CameraUpdateHandler(nullptr), EFI_SUCCESS);
  EFI_HII_HANDLE list = gCamera.State.StringPackageHandle;
  ASSERT_NE(list, nullptr);
  std::vector<uint8_t> exported = hii->Export(list);
  ASSERT_GE(exported.size(), sizeof(EFI_GUID));
  EFI_GUID listGuid;
  // An exported package list starts with its GUID. It is copied out because a byte vector gives no
  // promise of GUID alignment.
  std::memcpy(&listGuid, exported.data(), sizeof listGuid);
  EXPECT_TRUE(GuidEquals(listGuid, CameraStringPackageListGuid));
  const struct {
    const char *Language;
    const char16_t *Name, *Device, *Third;
  } rows[] = {
      {"en-US", u"English", u"Camera Controller Firmware", u""},
      {"da-DA", u"Dansk", u"Firmware til kameracontroller", u""},
      {"de-DE", u"Deutsch", u"Firmware für den Kamera-Controller", u""},
      {"es-ES", u"Español", u"Firmware del controlador de la cámara", u""},
      {"fi-FI", u"Suomi", u"Kameran ohjaimen laiteohjelmisto", u""},
      {"fr-FR", u"Français", u"Microprogramme du contrôleur de la caméra", u""},
      {"it-IT", u"Italiano", u"Firmware del controller della fotocamera", u""},
      {"ja-JA", u"にほんご", u"カメラ コントローラー ファームウェア", u" "},
      {"nl-BE", u"Nederlands", u"Controllerfirmware camera", u""},
      {"no-NO", u"Norsk", u"Kamerakontroll-fastvare", u""},
      {"pt-PT", u"Português", u"Firmware do controlador da câmara", u""},
      {"sv-SV", u"Svenska", u"Inbyggd programvara för kamerastyrenhet", u""},
      {"zh-CN", u"简体中文", u"摄像头控制器固件", u""},
      {"zh-TW", u"繁体中文", u"相機控制器韌體", u""},
      {"ru-RU", u"Русский", u"Микропрограмма контроллера камеры", u""},
  };
  EFI_HII_STRING_PROTOCOL *strings = hii->StringProtocol();
  auto get = [&](const char *language, EFI_STRING_ID id) {
    CHAR16 text[64] = {};
    UINTN size = sizeof text;
    // A fatal assertion cannot be used in a lambda that returns a value. On failure the zeroed
    // buffer yields an empty string, and the comparison in the loop reports the mismatch as well.
    EXPECT_EQ(strings->GetString(strings, language, list, id, text, &size, nullptr), EFI_SUCCESS)
        << language << " " << id;
    return std::u16string(text);
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.Language);
    EXPECT_EQ(get(r.Language, 1), r.Name);
    EXPECT_EQ(get(r.Language, 2), r.Device);
    EXPECT_EQ(get(r.Language, 3), r.Third);
  }
  CHAR8 languages[256] = {};
  UINTN size = sizeof languages;
  ASSERT_EQ(strings->GetLanguages(strings, list, languages, &size), EFI_SUCCESS);
  // The languages come as one list separated by semicolons, so fourteen separators mean fifteen
  // entries.
  EXPECT_EQ(std::count(languages, languages + std::strlen(languages), ';'), 14);  // fifteen, no more
}

// Built without the fixture because the string database must be absent. The missing packages stop
// the handler before the walk, and this is the one refusal that the caller can see in the status.
TEST(IntakeWithoutHii, NoStringPackagesMeansNotReadyAndNothingDone) {
  Laptop laptop;
  laptop.SetCameraEnabled(true);
  laptop.SetCameraRecord(0x0105);
  laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  laptop.AddCompanionUpdater(0x0100);
  ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
  laptop.InstallUpdateService();
  std::vector<uint8_t> image = CapsuleBuilder().Companion(CompanionImage(0x0301), 0x0301).Build();
  EXPECT_EQ(platform::DeliverUpdateImage(&CameraFwClassGuid, image.data()), EFI_NOT_READY);
  EXPECT_EQ(laptop.service().AttemptCount, 0u);
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 0u);
}

// The key is in the volume and the head is properly signed, so only the absent crypto service
// stands in the way. The check must count as failed, not as skipped.
TEST(IntakeWithoutCrypto, SignedImageIsRefusedWhenTheServiceIsAbsent) {
  Laptop laptop;
  laptop.InstallHiiDatabase();
  laptop.AddSigningKey(SigningKey());
  laptop.AddCompanionUpdater(0x0100);
  laptop.SetCameraEnabled(true);
  laptop.SetCameraRecord(0x0105);
  laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
  laptop.InstallUpdateService();
  std::vector<uint8_t> image =
      CapsuleBuilder().SignWith(SigningKey()).Companion(CompanionImage(0x0301), 0x0301).Build();
  EXPECT_EQ(platform::DeliverUpdateImage(&CameraFwClassGuid, image.data()), EFI_SUCCESS);
  EXPECT_EQ(laptop.service().AttemptCount, 0u);
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 0u);
}

// Here the crypto service is present but the key is not: the refusal comes before any verification
// call, and no context is left open.
TEST(IntakeWithoutKey, SignedImageIsRefusedWhenTheKeyFileIsMissing) {
  Laptop laptop;
  laptop.InstallHiiDatabase();
  sim::CryptoService &crypto = laptop.InstallCryptoService();
  laptop.AddCompanionUpdater(0x0100);
  laptop.SetCameraEnabled(true);
  laptop.SetCameraRecord(0x0105);
  laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
  laptop.InstallUpdateService();
  std::vector<uint8_t> image =
      CapsuleBuilder().SignWith(SigningKey()).Companion(CompanionImage(0x0301), 0x0301).Build();
  EXPECT_EQ(platform::DeliverUpdateImage(&CameraFwClassGuid, image.data()), EFI_SUCCESS);
  EXPECT_EQ(crypto.VerifyCalls().size(), 0u);
  EXPECT_EQ(laptop.service().AttemptCount, 0u);
  EXPECT_EQ(platform::CompanionUpdater().SetImageCalls, 0u);
  EXPECT_EQ(crypto.LiveContexts(), 0u);
}

// Only the low 16 bits count, so 0x12345678 gives "56" and "78". Without padding the text is not
// unique: 0x0111 and 0x1101 both read "111", so it serves for display, not for comparing versions.
TEST(FormatVersionText, HighThenLowByteWithoutLeadingZeros) {
  Laptop laptop;
  ASSERT_EQ(laptop.LoadDriver(), EFI_SUCCESS);
  const struct {
    UINT32 Version;
    const char16_t *Text;
  } cases[] = {{0x0105, u"15"}, {0x1234, u"1234"}, {0x1A0B, u"1AB"}, {0, u"00"}, {0xFFFF, u"FFFF"}, {0x12345678, u"5678"}};
  for (const auto &c : cases) {
    CHAR16 *text = FormatVersionText(c.Version);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), c.Text) << std::hex << c.Version;
    // Each text is a separate pool allocation that belongs to the caller.
    PoolFree(text);
  }
}

}  // namespace
}  // namespace camera

