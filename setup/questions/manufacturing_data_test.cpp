// The manufacturing-data and tag questions of "Main" as a person reaches them: through
// the form browser, the pop-up service's text editor and the SMM peer, saved by the
// browser and read back from the variables across a reboot.
#include "setup/questions/manufacturing_data.h"

#include <gtest/gtest.h>

#include <string>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "setup/hii/message_strings.h"
#include "setup/questions/handlers.h"
#include "setup/questions/testing/handler_boot.h"
#include "uefi/platform/setup_popup.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::HandlerBoot;

constexpr EFI_QUESTION_ID kFeatureByte = 0x1008, kBuildId = 0x1009, kSerialNumber = 0x100A, kSkuNumber = 0x100B,
                          kBoardCt = 0x100D, kAssetTag = 0x2000, kOwnershipTag = 0x2005;
// Byte offsets, not characters, and they must match the field tables of the handlers. The SKU
// field follows 33 characters of two bytes (66), and the ownership tag follows 81 (162).
constexpr size_t kSkuOffset = 66, kBoardCtOffset = 262, kOwnershipOffset = 162;

// Appends whole units and then cuts to n characters, so n need not be a multiple of the unit. The
// unit must not be empty, or the loop would not end for n above 0.
std::u16string Repeat(const std::u16string &unit, size_t n) {
  std::u16string out;
  while (out.size() < n) out += unit;
  out.resize(n);
  return out;
}

// Each test gets a fresh fixture and so boots its own platform. Stores are preset as variables
// before the form set is opened, edited through the browser and read back as variables after Save.
class ManufacturingDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hb.Start();
    ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
    hb.OpenMiscQuestions();  // the system IDs are grayed out until the platform opens them
  }
  // The user opens "Main", goes to the question and chooses it; the editor gets Entry.
  sim::FormSession &Choose(EFI_QUESTION_ID q, const std::u16string *entry) {
    // The entry is scripted before the question is selected, because the dialog runs inside that
    // selection. A null pointer scripts nothing and stands for Escape, while a pointer to an empty
    // string is a confirmed entry of length zero.
    if (entry) platform::ScriptDialogEntry(entry->c_str());
    sim::FormSession &s = hb.Open(testing::kMain);
    hb.GoToQuestion(s, q).Select(q);
    EXPECT_EQ(s.Status(), EFI_SUCCESS) << "question " << q;
    return s;
  }
  const platform::DialogRecord &LastDialog() {
    EXPECT_GT(hb.popup().DialogCount, 0u);
    return hb.popup().Dialogs[hb.popup().DialogCount - 1];
  }
  static std::u16string Prefix() {
    // Loads the same string ID the editor uses for its prefix, in the language set at the time of
    // the call. The text is copied out before its pool buffer is freed.
    CHAR16 *p = GetMessageString(750);
    std::u16string out = p ? p : u"";
    gBS->FreePool(p);
    return out;
  }
  // A missing variable reads as zeros of the given size. Tests that care whether the variable
  // exists ask hb.Variable directly.
  Bytes Store(const std::u16string &name, const EFI_GUID &guid, size_t size) {
    auto v = hb.Variable(name, guid);
    return v ? *v : Bytes(size, 0);
  }
  HandlerBoot hb;
};

TEST_F(ManufacturingDataTest, TheEditorShowsTitleCurrentSettingAndHintAndTheEntryIsSaved) {
  Bytes tags(324, 0);
  HandlerBoot::PutText(tags, 0, u"ASSET-1");
  HandlerBoot::PutText(tags, kOwnershipOffset, u"OWNER-2");
  hb.Preset(u"ZV_TAGS", SetupVariableGuid, tags);
  std::u16string entry = u"NEW-ASSET";
  Choose(kAssetTag, &entry).Save();

  const platform::DialogRecord &d = LastDialog();
  // Title, empty line, current setting, empty line and hint. Prefix, blank and value take 16 + 1 +
  // 7 = 24 characters, well under the 90 of one line, so the value is not cut into pieces.
  ASSERT_EQ(d.LineCount, 5u);
  EXPECT_EQ(HandlerBoot::Line(d, 0), u"Asset Tracking Number");
  EXPECT_EQ(HandlerBoot::Line(d, 1), u"");
  EXPECT_EQ(HandlerBoot::Line(d, 2), u"Current Setting: ASSET-1");
  EXPECT_EQ(HandlerBoot::Line(d, 3), u"");
  EXPECT_EQ(HandlerBoot::Line(d, 4), u"Press the space key followed by the enter key to clear current setting");
  EXPECT_EQ(d.LineKinds[4], POPUP_LINE_HINT);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.LineKinds[i], POPUP_LINE_TEXT);
  EXPECT_EQ(d.MaxLength, 80u);
  EXPECT_TRUE(d.TextEmpty);

  Bytes saved = Store(u"ZV_TAGS", SetupVariableGuid, 324);
  EXPECT_EQ(HandlerBoot::FieldText(saved, 0, 81), u"NEW-ASSET");
  // Both tags live in one 324-byte store that is given back as a whole, so the neighbour must come
  // through an edit of the other tag unchanged.
  EXPECT_EQ(HandlerBoot::FieldText(saved, kOwnershipOffset, 81), u"OWNER-2");
}

// Both tags are filled to their 80 characters, so a clear that starts too early or stops too soon
// leaves a visible trace in the bytes.
TEST_F(ManufacturingDataTest, ASingleBlankClearsTheOwnershipTagOnly) {
  Bytes tags(324, 0);
  HandlerBoot::PutText(tags, 0, Repeat(u"A", 80));
  HandlerBoot::PutText(tags, kOwnershipOffset, Repeat(u"O", 80));
  hb.Preset(u"ZV_TAGS", SetupVariableGuid, tags);
  std::u16string blank = u" ";
  Choose(kOwnershipTag, &blank).Save();
  Bytes saved = Store(u"ZV_TAGS", SetupVariableGuid, 324);
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + kOwnershipOffset, tags.begin())) << "bytes 0 to 161 kept";
  // The field is 81 characters of two bytes, 162 in all. The count covers the whole field, as the
  // editor zeroes its full capacity and not just the first character.
  EXPECT_EQ(std::count(saved.begin() + kOwnershipOffset, saved.end(), 0), 162) << "bytes 162 to 323 cleared";
}

TEST_F(ManufacturingDataTest, SixtyCharactersIntoSerialNumberKeepThirtyTwo) {
  Bytes mud(430, 0);
  HandlerBoot::PutText(mud, kSkuOffset, u"SKU-KEPT");
  hb.Preset(u"ZV_MUD", ManufacturingVariableGuid, mud);
  const std::u16string sixty = Repeat(u"0123456789", 60);
  // A field that stops taking keys at its length, and a dialog that hands all 60 over.
  for (BOOLEAN honour : {TRUE, FALSE}) {
    SCOPED_TRACE(honour ? "dialog stops at the maximum" : "dialog hands over all 60");
    hb.popup().HonourMaxLength = honour;
    Choose(kSerialNumber, &sixty).Save();
    // The field's 33 characters include the terminator, so the dialog is offered 32. In the second
    // round the dialog ignores this limit, and the cut is left to EditText.
    EXPECT_EQ(LastDialog().MaxLength, 32u);
    Bytes saved = Store(u"ZV_MUD", ManufacturingVariableGuid, 430);
    EXPECT_EQ(HandlerBoot::FieldText(saved, 0, 33), sixty.substr(0, 32));
    // Bytes 64 and 65 are the 33rd character. Were it overwritten, the serial number would run on
    // into the SKU field, which starts at byte 66.
    EXPECT_EQ(saved[64] | saved[65], 0) << "the terminator stays";
    EXPECT_EQ(HandlerBoot::FieldText(saved, kSkuOffset, 49), u"SKU-KEPT");
    hb.cp().browser().Session()->Exit();
    // Start over from a short serial for the second round.
    hb.Preset(u"ZV_MUD", ManufacturingVariableGuid, mud);
  }
}

TEST_F(ManufacturingDataTest, ACurrentValueRunningPastItsFieldIsShownCutAndAnEmptyEntryKeepsIt) {
  Bytes mud(430, 0);
  // 40 characters from offset 0: no terminator inside the 33-character field.
  HandlerBoot::PutText(mud, 0, Repeat(u"SN", 40));
  hb.Preset(u"ZV_MUD", ManufacturingVariableGuid, mud);
  std::u16string empty;
  sim::FormSession &s = Choose(kSerialNumber, &empty);
  // The length scan stops at the capacity of 33 and is then lowered to 32. The rest of the text,
  // which already lies in the SKU field's bytes, is not shown.
  EXPECT_EQ(HandlerBoot::Line(LastDialog(), 2), u"Current Setting: " + Repeat(u"SN", 32));
  s.Save();
  // The handler gives the browser copy back even after an empty entry, but with the same bytes, so
  // Save finds nothing to route for this store.
  EXPECT_TRUE(std::find(s.Routed().begin(), s.Routed().end(), u"ZV_MUD") == s.Routed().end()) << "nothing changed";
  EXPECT_EQ(*hb.Variable(u"ZV_MUD", ManufacturingVariableGuid), mud);
}

TEST_F(ManufacturingDataTest, ALongFeatureByteIsShownInEqualPiecesAndEscapeSendsNothing) {
  Bytes fc(500, 0);
  // With the prefix these 200 characters exceed one line of 90. They need (200 + 89) / 90 = 3
  // pieces; 200 / 3 is 66 with 2 left over, so the first two pieces get 67 characters and the last
  // gets 66.
  std::u16string text = Repeat(u"F", 67) + Repeat(u"G", 67) + Repeat(u"H", 66);
  HandlerBoot::PutText(fc, 0, text);
  hb.Preset(u"FactoryConfig", ManufacturingVariableGuid, fc);
  UINTN messages = platform::SmmPeerInstance().Stats.Messages;
  Choose(kFeatureByte, nullptr);  // no entry scripted: the user presses Escape
  const platform::DialogRecord &d = LastDialog();
  ASSERT_EQ(d.LineCount, 8u);
  EXPECT_EQ(HandlerBoot::Line(d, 0), u"Feature Byte");
  EXPECT_EQ(HandlerBoot::Line(d, 2), u"Current Setting: ");
  EXPECT_EQ(HandlerBoot::Line(d, 3), u"    " + Repeat(u"F", 67));
  EXPECT_EQ(HandlerBoot::Line(d, 4), u"    " + Repeat(u"G", 67));
  EXPECT_EQ(HandlerBoot::Line(d, 5), u"    " + Repeat(u"H", 66));
  EXPECT_EQ(HandlerBoot::Line(d, 6), u"");
  EXPECT_EQ(HandlerBoot::Line(d, 7), u"") << "no clear hint for the feature byte";
  EXPECT_EQ(d.LineKinds[7], POPUP_LINE_TEXT);
  EXPECT_EQ(d.MaxLength, 249u);
  // The check by the peer comes after a successful edit only, so the count taken before the choice
  // must not have moved.
  EXPECT_EQ(platform::SmmPeerInstance().Stats.Messages, messages) << "a cancelled edit is not checked";
  // Choose sees only the session's status, which stays EFI_SUCCESS after Escape. Firing the
  // callback directly shows the handler's own result, which passes the dialog's status on
  // unchanged.
  EXPECT_EQ(hb.Fire(testing::kMain, kFeatureByte), EFI_ABORTED) << "the dialog's status";
}

TEST_F(ManufacturingDataTest, BlankOnlyValuesShowNothingAfterThePrefix) {
  Bytes id(112, 0);
  HandlerBoot::PutText(id, 0, u"     ");
  hb.Preset(u"BuildId", ManufacturingVariableGuid, id);
  Choose(kBuildId, nullptr);
  EXPECT_EQ(HandlerBoot::Line(LastDialog(), 0), u"Build ID");
  // A value of blanks alone counts as empty, so the line ends with the one separating blank and
  // not with six.
  EXPECT_EQ(HandlerBoot::Line(LastDialog(), 2), u"Current Setting: ");
  EXPECT_EQ(LastDialog().MaxLength, 54u);
}

// The current-setting line in every language: the translated prefix and the value whole,
// also where "Current Setting:" is longer than 19 characters.
TEST_F(ManufacturingDataTest, EveryLanguageShowsTheWholeCurrentSettingLine) {
  Bytes mud(430, 0);
  const std::u16string value = u"CT-0123456789X";  // 14 characters: the field's most
  HandlerBoot::PutText(mud, kBoardCtOffset, value);
  hb.Preset(u"ZV_MUD", ManufacturingVariableGuid, mud);
  const char *languages[] = {"da-DA", "de-DE", "en-US", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                             "nl-BE", "no-NO", "pt-PT", "ru-RU", "sv-SV", "zh-CN", "zh-TW"};
  size_t longPrefixes = 0;
  for (const char *lang : languages) {
    SCOPED_TRACE(lang);
    EFI_GUID global = EfiGlobalVariableGuid;
    // The language must be set before the prefix is read and the question is chosen, since both
    // load their strings in the current language. The size includes the terminator.
    ASSERT_EQ(hb.platform().RuntimeServices()->SetVariable(
                  const_cast<CHAR16 *>(u"PlatformLang"), &global,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  strlen(lang) + 1, const_cast<char *>(lang)),
              EFI_SUCCESS);
    std::u16string prefix = Prefix();
    ASSERT_FALSE(prefix.empty());
    if (prefix.size() > 19) ++longPrefixes;
    Choose(kBoardCt, nullptr);
    EXPECT_EQ(HandlerBoot::Line(LastDialog(), 2), prefix + u" " + value);
  }
  // Guards the test itself: if the translations were not loaded and each round fell back to a
  // short prefix, the comparisons above would still pass.
  EXPECT_GE(longPrefixes, 3u) << "the languages whose prefix outgrew the old buffer";
}

TEST_F(ManufacturingDataTest, AFeatureByteIsStoredOnlyWhenSmmAcceptsIt) {
  const std::u16string good = platform::FeatureByteText(u"3X3K7Q");
  std::u16string bad = good;
  bad.back() = bad.back() == u'0' ? u'1' : u'0';
  hb.Preset(u"FactoryConfig", ManufacturingVariableGuid, Bytes(500, 0));  // the factory's, empty

  sim::FormSession &s = Choose(kFeatureByte, &bad);
  ASSERT_EQ(hb.popup().Count, 1u);
  const platform::PopupRecord &refusal = hb.popup().Records[0];
  EXPECT_EQ(std::u16string(refusal.Title), u"Feature Byte");
  ASSERT_EQ(refusal.LineCount, 1u);
  EXPECT_EQ(std::u16string(refusal.Lines[0]), u"Invalid Feature Byte - CRC failed");
  EXPECT_EQ(std::u16string(refusal.Buttons[0]), u"OK");
  EXPECT_EQ(platform::SmmPeerInstance().Stats.LastHandlerStatus, EFI_CRC_ERROR);
  s.Save();
  EXPECT_TRUE(std::find(s.Routed().begin(), s.Routed().end(), u"FactoryConfig") == s.Routed().end());
  EXPECT_EQ(*hb.Variable(u"FactoryConfig", ManufacturingVariableGuid), Bytes(500, 0));

  platform::ScriptDialogEntry(good.c_str());
  EXPECT_EQ(hb.Fire(testing::kMain, kFeatureByte), EFI_SUCCESS);
  s.Save();
  Bytes stored = Store(u"FactoryConfig", ManufacturingVariableGuid, 500);
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(HandlerBoot::FieldText(stored, 0, 250), good);

  // An empty entry leaves the text and still has it checked.
  UINTN messages = platform::SmmPeerInstance().Stats.Messages;
  std::u16string empty;
  platform::ScriptDialogEntry(empty.c_str());
  EXPECT_EQ(hb.Fire(testing::kMain, kFeatureByte), EFI_SUCCESS);
  EXPECT_EQ(platform::SmmPeerInstance().Stats.Messages, messages + 1);
  EXPECT_EQ(hb.popup().Count, 1u) << "no second refusal";
}

TEST_F(ManufacturingDataTest, WithoutTheStoresBrowserCopyNoDialogIsShown) {
  // No form set open: the browser holds no copy of any store.
  SetupCallbackRecord record{};
  // One question for each of the four stores. The handlers are called directly, as there is no
  // open form to select them in.
  for (EFI_QUESTION_ID q : {kFeatureByte, kBuildId, kSerialNumber, kAssetTag}) {
    record.QuestionId = q;
    EFI_STATUS s = q == kFeatureByte   ? EditFeatureByteHandler(&record)
                   : q == kBuildId     ? EditBuildIdHandler(&record)
                   : q == kAssetTag    ? EditTagHandler(&record)
                                       : EditMachineUniqueDataHandler(&record);
    // EFI_NOT_FOUND is the status each handler starts with, and it stays when the browser block
    // cannot be read. The title is not loaded and the editor is not entered.
    EXPECT_EQ(s, EFI_NOT_FOUND) << q;
  }
  EXPECT_EQ(hb.popup().DialogCount, 0u);
  EXPECT_EQ(hb.popup().Count, 0u);
}

TEST_F(ManufacturingDataTest, EditTextRefusesWhatItCannotEdit) {
  CHAR16 field[4] = {u'a', 0, 0, 0};
  EXPECT_EQ(EditText(field, 4, nullptr, 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(EditText(nullptr, 4, u"T", 1), EFI_INVALID_PARAMETER);
  // A capacity of 1 has room for the terminator only. All three refusals come before the pop-up
  // service is looked up.
  EXPECT_EQ(EditText(field, 1, u"T", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hb.popup().DialogCount, 0u);
}

// Serial number and feature byte edited, one feature byte refused, saved, rebooted: the
// stores hold what was accepted and nothing else.
TEST_F(ManufacturingDataTest, AfterSaveAndRebootTheStoresHoldWhatWasAcceptedOnly) {
  Bytes mud(430, 0);
  HandlerBoot::PutText(mud, 0, u"OLD-SERIAL");
  HandlerBoot::PutText(mud, kSkuOffset, u"SKU-1");
  hb.Preset(u"ZV_MUD", ManufacturingVariableGuid, mud);
  hb.Preset(u"FactoryConfig", ManufacturingVariableGuid, Bytes(500, 0));
  const Bytes tags = *hb.Variable(u"ZV_TAGS", SetupVariableGuid);  // the platform's defaults
  const std::u16string good = platform::FeatureByteText(u"ABCD"), bad = platform::FeatureByteText(u"ABCE").substr(0, 5) + u"0000";

  std::u16string serial = u"5CD1234XYZ";
  sim::FormSession &s = Choose(kSerialNumber, &serial);
  platform::ScriptDialogEntry(good.c_str());
  s.Select(kFeatureByte);
  platform::ScriptDialogEntry(bad.c_str());
  s.Select(kFeatureByte);
  platform::ScriptDialogEntry(u"SKU-2", EFI_ABORTED);  // typed, then the edit cancelled
  s.Select(kSkuNumber);
  s.Save();
  EXPECT_EQ(s.Status(), EFI_SUCCESS);

  hb.Start();  // reboot
  ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
  Bytes expectedMud = mud;
  std::fill(expectedMud.begin(), expectedMud.begin() + 66, 0);
  HandlerBoot::PutText(expectedMud, 0, serial);
  EXPECT_EQ(*hb.Variable(u"ZV_MUD", ManufacturingVariableGuid), expectedMud);
  Bytes expectedFc(500, 0);
  HandlerBoot::PutText(expectedFc, 0, good);
  EXPECT_EQ(*hb.Variable(u"FactoryConfig", ManufacturingVariableGuid), expectedFc);
  EXPECT_FALSE(hb.Variable(u"BuildId", ManufacturingVariableGuid));
  EXPECT_EQ(*hb.Variable(u"ZV_TAGS", SetupVariableGuid), tags);
  EXPECT_TRUE(hb.cp().routing().Faults().empty());
}

}  // namespace
}  // namespace setup
