// The form-browser stand-in: the callback sequence, conditions, saves that route only
// changed stores, discards, ActionRequest, BrowserCallback; then sessions over the four
// compiled setup form sets with the tests' own access driver, across a reboot.
#include "sim/hii/form_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/hii/config_routing.h"
#include "sim/hii/testing/compile_forms.h"
#include "sim/hii/testing/config_access_driver.h"
#include "sim/hii/testing/setup_form_sets.h"
#include "sim/platform.h"

namespace {

using sim::hiitest::CallbackAnswer;
using sim::hiitest::ConfigAccessDriver;

// The same GUID as the varstores in the form text below, written out there as a string. The two
// must stay equal, or the variables put and read back here would not be the ones the form set's
// stores name.
constexpr EFI_GUID kSetupGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};

// The forms refer to these strings by their STR_ names, so a name used in a form must have a line
// here. STR_TITLE titles both the form set and form 1, which is why the drawn screen starts with
// "Test Set / Test Set".
const char kStrings[] =
    "language \"en-US\"\n"
    "1 STR_LANG \"English\"\n"
    "2 STR_TITLE \"Test Set\"\n"
    "3 STR_CAMERA \"Integrated Camera\"\n"
    "4 STR_MODE \"Mode\"\n"
    "5 STR_ON \"On\"\n"
    "6 STR_OFF \"Off\"\n"
    "7 STR_LEVEL \"Level\"\n"
    "8 STR_HIDDEN \"Hidden Thing\"\n"
    "9 STR_SECOND \"Second Page\"\n"
    "10 STR_GO \"Do It\"\n";

// Flags[0] unlocks; question 12 hides question 13 when it is 1.
const char kForms[] =
    "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0;\n"
    "  defaultstore id = 0;\n"
    "  varstore name = Config, id = 1, size = 4, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  varstore name = Other, id = 2, size = 2, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  varstore name = Flags, id = 3, size = 1, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "  form id = 1, title = STR_TITLE;\n"
    "    grayoutif Flags[0] == 0;\n"
    "      checkbox id = 10, prompt = STR_CAMERA, varid = Config[0], default = 1, flags = callback;\n"
    "    endif;\n"
    "    oneof id = 12, prompt = STR_MODE, varid = Config[1], flags = callback;\n"
    "      option text = STR_OFF, value = 0, flags = default;\n"
    "      option text = STR_ON, value = 1;\n"
    "    endoneof;\n"
    "    suppressif question 12 == 1;\n"
    "      numeric id = 13, prompt = STR_HIDDEN, varid = Config[2], width = 2, minimum = 1, maximum = 300, default = 5;\n"
    "    endif;\n"
    "    goto id = 14, form = 2, prompt = STR_SECOND;\n"
    "    action id = 15, prompt = STR_GO, flags = callback;\n"
    "    goto id = 17, form = 2, prompt = STR_SECOND, flags = callback;\n"
    "    disableif true;\n"
    "      numeric id = 16, prompt = 0, varid = Flags[0], minimum = 0, maximum = 255;\n"
    "    endif;\n"
    "  endform;\n"
    "  form id = 2, title = STR_SECOND;\n"
    "    numeric id = 20, prompt = STR_LEVEL, varid = Other[0], width = 1, minimum = 0, maximum = 9, flags = callback;\n"
    "  endform;\n"
    "endformset;\n";

// A missing variable reads as an empty vector, so a comparison with expected bytes fails with a
// readable message instead of dereferencing nothing.
std::vector<uint8_t> Var(sim::Platform &p, const char16_t *name, const EFI_GUID &guid = kSetupGuid) {
  auto v = p.variables().Find(name, guid);
  return v ? v->data : std::vector<uint8_t>{};
}

// Each test gets a fresh platform with its own variables, browser and driver. The platform is
// declared before the driver, so the driver is destroyed first, while the platform it was built on
// still exists.
class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    browser = &sim::FormBrowser::Install(platform);
    auto f = sim::hiitest::CompileForms(kForms, kStrings);
    driver = std::make_unique<ConfigAccessDriver>(platform, f.forms, f.strings, 7);
    // Has to be in place before a test opens the form set, because the session reads its stores at
    // the open. With Flags[0] at 1 the grayoutif condition "Flags[0] == 0" is false and question
    // 10 can be set.
    platform.variables().Put(u"Flags", kSetupGuid, 7, {1});  // unlocked
  }
  // (action, question) pairs of the callbacks since the last call.
  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> Calls() {
    std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> out;
    for (const auto &c : driver->callbacks) out.emplace_back(c.action, c.question);
    // Emptying the driver's record makes each comparison cover one step alone, and lets an empty
    // result prove that a step called nothing back.
    driver->callbacks.clear();
    return out;
  }

  sim::Platform platform;
  sim::FormBrowser *browser = nullptr;
  std::unique_ptr<ConfigAccessDriver> driver;
};

// Follows one session from open to exit. Questions 13, 14 and 16 lack the callback flag and so
// appear in none of the sequences; 10 and 12 have storage and are therefore left out of the
// storage-less pass at the start.
TEST_F(BrowserTest, OpenChangeSaveExitDeliversTheCallbackSequence) {
  auto &s = browser->Open(driver->hii());
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  // The action and the link have no stored value: RETRIEVE, unanswered, then a default.
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_RETRIEVE, 15}, {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 15},
                         {EFI_BROWSER_ACTION_RETRIEVE, 17}, {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 17},
                         {EFI_BROWSER_ACTION_FORM_OPEN, 10}, {EFI_BROWSER_ACTION_FORM_OPEN, 12},
                         {EFI_BROWSER_ACTION_FORM_OPEN, 15}, {EFI_BROWSER_ACTION_FORM_OPEN, 17},
                         {EFI_BROWSER_ACTION_RETRIEVE, 10}, {EFI_BROWSER_ACTION_RETRIEVE, 12},
                         {EFI_BROWSER_ACTION_RETRIEVE, 15}, {EFI_BROWSER_ACTION_RETRIEVE, 17}}));
  EXPECT_EQ(s.Value(10), 1u);  // the driver created Config from the defaults
  s.Set(10, 0);
  // Copied straight from the driver instead of through Calls(), since the type and the value
  // passed to the callback are checked as well; the record is then cleared by hand.
  auto calls = driver->callbacks;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(calls[0].type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(calls[0].value.b, 0);
  EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  driver->callbacks.clear();
  s.Save();
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  // Byte 0 is the check box, byte 1 the one-of and bytes 2 and 3 the numeric, low byte first. The
  // defaults gave 1, 0, 5, 0, and the session changed just the first.
  EXPECT_EQ(Var(platform, u"Config"), (std::vector<uint8_t>{0, 0, 5, 0}));
  EXPECT_EQ(s.Routed(), std::vector<std::u16string>{u"Config"});  // Other and Flags unchanged: not routed
  ASSERT_EQ(driver->routes.size(), 1u);
  // A changed store is routed with the ranges of all its questions, changed or not, in offset
  // order. Neighbouring ranges stay separate blocks, and a two-byte value is written as a number:
  // bytes 05 00 become VALUE=0005.
  EXPECT_EQ(driver->routes[0], driver->Header("Config") +
                                   u"&OFFSET=0000&WIDTH=0001&VALUE=00&OFFSET=0001&WIDTH=0001&VALUE=00"
                                   u"&OFFSET=0002&WIDTH=0002&VALUE=0005");
  // To the questions that keep a value, in the order of the forms; not to the action.
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_SUBMITTED, 10}, {EFI_BROWSER_ACTION_SUBMITTED, 12},
                         {EFI_BROWSER_ACTION_SUBMITTED, 20}}));
  // The first save made the edited bytes the committed ones, so this one finds no difference to
  // route.
  s.Save();
  EXPECT_TRUE(Calls().empty()) << "nothing left to save: no SUBMITTED";
  s.Exit();
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_FORM_CLOSE, 10}, {EFI_BROWSER_ACTION_FORM_CLOSE, 12},
                         {EFI_BROWSER_ACTION_FORM_CLOSE, 15}, {EFI_BROWSER_ACTION_FORM_CLOSE, 17}}));
  EXPECT_TRUE(platform.Faults().empty());
  // The configuration strings passed between browser, routing and driver are pool memory. A count
  // of zero shows that whoever received one also freed it.
  EXPECT_EQ(platform.memory().OutstandingCount(), 0u) << platform.memory().LeakReport();
}

// The rest of what OVMF's browser does: a link gets CHANGING and no CHANGED, then its form
// opens; an action gets both; a discard reports each value it took back with CHANGED; a
// load of defaults asks every question with the callback flag, in the order of the forms.
TEST_F(BrowserTest, LinksActionsDiscardsAndDefaultsCallBackAsOvmfsBrowser) {
  auto &s = browser->Open(driver->hii());
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  // Throws away the callbacks of the open, which the test above already checks.
  Calls();
  s.Select(15);
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_CHANGING, 15}, {EFI_BROWSER_ACTION_CHANGED, 15}}));
  // The link is asked with CHANGING while form 1 is still open. Then form 1's questions get
  // FORM_CLOSE, and after them form 2's question gets FORM_OPEN and RETRIEVE.
  s.Select(17);
  EXPECT_EQ(s.CurrentForm(), 2);
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_CHANGING, 17},
                         {EFI_BROWSER_ACTION_FORM_CLOSE, 10}, {EFI_BROWSER_ACTION_FORM_CLOSE, 12},
                         {EFI_BROWSER_ACTION_FORM_CLOSE, 15}, {EFI_BROWSER_ACTION_FORM_CLOSE, 17},
                         {EFI_BROWSER_ACTION_FORM_OPEN, 20}, {EFI_BROWSER_ACTION_RETRIEVE, 20}}));
  s.Set(20, 4);
  Calls();
  s.Discard();
  EXPECT_EQ(s.Value(20), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{{EFI_BROWSER_ACTION_CHANGED, 20}}));
  s.Discard();
  EXPECT_TRUE(Calls().empty()) << "nothing to take back";
  // Form 2 is the current form, yet the questions of form 1 are asked too: defaults are loaded for
  // the whole form set, not for the form on show.
  s.LoadDefaults();
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 10}, {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 12},
                         {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 15}, {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 17},
                         {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 20}}));
  // Leaving without saving takes the defaults back: CHANGED for what they changed.
  s.Set(20, 3);
  Calls();
  s.Exit();
  // Questions 10 and 12 were loaded with their default values, so loading defaults changed neither
  // and question 20 is the one value taken back. Its CHANGED comes before the form is closed.
  EXPECT_EQ(Calls(), (std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>>{
                         {EFI_BROWSER_ACTION_CHANGED, 20}, {EFI_BROWSER_ACTION_FORM_CLOSE, 20}}));
}

TEST_F(BrowserTest, DiscardAndExitWriteNothing) {
  // Changes a question on each form, then discards from form 2. The save that follows has nothing
  // to route, which shows that the discard reached the store of the form no longer on show as
  // well.
  auto &s = browser->Open(driver->hii()).Set(12, 1).GoTo(2).Set(20, 9).Discard().Save();
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(s.Value(20), 0u);
  s.GoTo(1).Set(12, 1).Exit();
  EXPECT_TRUE(driver->routes.empty());
  EXPECT_TRUE(driver->written.empty());
  EXPECT_EQ(Var(platform, u"Config"), (std::vector<uint8_t>{1, 0, 5, 0}));
}

TEST_F(BrowserTest, ConditionsHideAndGrayAndTheScreenShowsIt) {
  auto &s = browser->Open(driver->hii());
  EXPECT_FALSE(s.Hidden(13));
  s.Set(12, 1);
  EXPECT_TRUE(s.Hidden(13));  // follows the uncommitted value
  EXPECT_TRUE(s.Hidden(16));  // disabled
  // A hidden question cannot be set, as a user could not reach it. The value 7 lies within its
  // range of 1 to 300, so the refusal comes from the hiding.
  EXPECT_EQ(s.Recover().Set(13, 7).Status(), EFI_NOT_FOUND);
  // Links are marked with "> " and other questions are indented by two spaces. Question 13 is
  // missing because question 12 is 1, and question 16 because it is disabled.
  EXPECT_EQ(s.Screen(),
            "Test Set / Test Set\n"
            "===================\n"
            "  Integrated Camera                                 [X]\n"
            "  Mode                                              <On>\n"
            "> Second Page\n"
            "  Do It\n"
            "> Second Page\n");
  s.Recover().Exit();
  // A session works on the bytes it loaded, so the new flag takes effect with the next open. That
  // open also replaces the first session, after which the reference s must not be used.
  platform.variables().Put(u"Flags", kSetupGuid, 7, {0});
  auto &t = browser->Open(driver->hii());
  EXPECT_TRUE(t.Grayed(10));
  EXPECT_EQ(t.Set(10, 0).Status(), EFI_ACCESS_DENIED);
  EXPECT_NE(t.Screen().find("Integrated Camera                                 [X]  (grayed out)"), std::string::npos);
  // The earlier change of question 12 was dropped by the exit, so question 13 is visible again
  // here. That is why 301 fails on the maximum of 300 and not with the status of a hidden
  // question.
  EXPECT_EQ(t.Recover().Set(13, 301).Status(), EFI_INVALID_PARAMETER);  // past the range
  EXPECT_EQ(t.Recover().Set(12, 2).Status(), EFI_INVALID_PARAMETER);    // no such option
  EXPECT_EQ(t.Recover().Set(20, 1).Status(), EFI_NOT_FOUND);            // on another form
  // Form 1 exists, so this step would succeed by itself. The status is still the one from the line
  // above, because there is no Recover() in between.
  EXPECT_EQ(t.GoTo(1).Status(), EFI_NOT_FOUND);                         // skipped after a failure
}

TEST_F(BrowserTest, ChangingAnswersDecideTheValue) {
  // The second field is the value the driver hands back. A successful answer of 0 replaces the 1
  // the user chose; an empty field, as in the error answer further down, supplies no value.
  driver->answers[{12, EFI_BROWSER_ACTION_CHANGING}] = CallbackAnswer{EFI_SUCCESS, 0, EFI_BROWSER_ACTION_REQUEST_NONE, {}};
  auto &s = browser->Open(driver->hii()).Set(12, 1);
  EXPECT_EQ(s.Value(12), 0u);  // the driver's value
  driver->answers[{12, EFI_BROWSER_ACTION_CHANGING}] = CallbackAnswer{EFI_ACCESS_DENIED, {}, EFI_BROWSER_ACTION_REQUEST_NONE, {}};
  // An error from CHANGING refuses the change: the status becomes that of the step, and the old
  // value stays in the edit buffer.
  EXPECT_EQ(s.Set(12, 1).Status(), EFI_ACCESS_DENIED);
  EXPECT_EQ(s.Value(12), 0u);
}

// Each row starts from 1, 0, 5, 0 and sets question 12, so the edit buffer holds 1, 1, 5, 0 when
// the action is chosen. The variable then tells whether the request saved that change: byte 1 is 1
// if it did and 0 if not.
TEST_F(BrowserTest, ActionRequests) {
  struct Row {
    EFI_BROWSER_ACTION_REQUEST request;
    bool open;
    std::vector<uint8_t> config;  // after the action on a session that set question 12 to 1
  } rows[] = {
      {EFI_BROWSER_ACTION_REQUEST_NONE, true, {1, 0, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, false, {1, 1, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_EXIT, false, {1, 0, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, true, {1, 1, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, false, {1, 1, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, {1, 0, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, true, {1, 0, 5, 0}},
      {EFI_BROWSER_ACTION_REQUEST_RECONNECT, false, {1, 0, 5, 0}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.request);
    // Put back before every open, since rows that save leave a 1 in byte 1, which would hide
    // whether the next row saved anything.
    platform.variables().Put(u"Config", kSetupGuid, 7, {1, 0, 5, 0});
    driver->answers[{15, EFI_BROWSER_ACTION_CHANGED}] = CallbackAnswer{EFI_SUCCESS, {}, row.request, {}};
    auto &s = browser->Open(driver->hii()).Set(12, 1).Select(15);
    EXPECT_EQ(s.Status(), EFI_SUCCESS);
    EXPECT_EQ(s.IsOpen(), row.open);
    EXPECT_EQ(Var(platform, u"Config"), row.config);
    // Without a request the change is still pending, so the save below would write it and the
    // row's bytes would no longer hold.
    if (row.request == EFI_BROWSER_ACTION_REQUEST_NONE) continue;
    if (s.IsOpen()) EXPECT_EQ(s.Save().Status(), EFI_SUCCESS);
    EXPECT_EQ(Var(platform, u"Config"), row.config);  // applied or discarded: nothing left to save
  }
  // A question's own apply routes that question only.
  platform.variables().Put(u"Config", kSetupGuid, 7, {1, 0, 5, 0});
  driver->answers[{12, EFI_BROWSER_ACTION_CHANGED}] =
      CallbackAnswer{EFI_SUCCESS, {}, EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY, {}};
  driver->routes.clear();
  browser->Open(driver->hii()).Set(12, 1);
  ASSERT_EQ(driver->routes.size(), 1u);
  // An ordinary save would send all three ranges of Config. Here the request carries the single
  // byte of question 12, at offset 1.
  EXPECT_EQ(driver->routes[0], driver->Header("Config") + u"&OFFSET=0001&WIDTH=0001&VALUE=01");
}

TEST_F(BrowserTest, DefaultsComeFromTheDriverWhereItAnswersElseFromTheForms) {
  // Every byte that matters differs from its default, so the result shows where each value came
  // from: question 10 goes from 0 to the form's 1, question 12 takes the driver's 1 over the
  // form's 0, and question 13 goes from 9 to the form's 5 without being asked.
  platform.variables().Put(u"Config", kSetupGuid, 7, {0, 0, 9, 0});
  driver->answers[{12, EFI_BROWSER_ACTION_DEFAULT_STANDARD}] =
      CallbackAnswer{EFI_SUCCESS, 1, EFI_BROWSER_ACTION_REQUEST_NONE, {}};
  auto &s = browser->Open(driver->hii()).LoadDefaults().Save();
  EXPECT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(Var(platform, u"Config"), (std::vector<uint8_t>{1, 1, 5, 0}));
  bool asked = false;
  for (const auto &c : driver->callbacks) asked |= c.action == EFI_BROWSER_ACTION_DEFAULT_STANDARD && c.question == 10;
  EXPECT_TRUE(asked);  // every callback question is offered the default action
}

TEST_F(BrowserTest, ResetRequestLeavesWithoutSavingAndResetsThePlatform) {
  driver->answers[{15, EFI_BROWSER_ACTION_CHANGED}] =
      CallbackAnswer{EFI_SUCCESS, {}, EFI_BROWSER_ACTION_REQUEST_RESET, {}};
  auto &s = browser->Open(driver->hii()).Set(12, 1);
  // ResetSystem does not return to its caller, so the step that leads to it runs inside
  // CatchReset, which hands back the reset that was requested.
  auto reset = sim::CatchReset([&] { s.Select(15); });
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->type, EfiResetCold);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_TRUE(driver->routes.empty());
  auto calls = Calls();
  // Question 17 is the last callback question of form 1. Its FORM_CLOSE as the final call shows
  // that the session was left completely before the platform reset.
  EXPECT_EQ(calls.back(), (std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>{EFI_BROWSER_ACTION_FORM_CLOSE, 17}));
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>{EFI_BROWSER_ACTION_CHANGED, 12}),
            calls.end())
      << "the change taken back is reported";
}

TEST_F(BrowserTest, BrowserCallbackOnlyWhileAFormSetIsOpen) {
  EFI_FORM_BROWSER2_PROTOCOL *fb = browser->Protocol();
  UINTN size = 0;
  EXPECT_EQ(fb->BrowserCallback(fb, &size, nullptr, TRUE, &kSetupGuid, u"Config"), EFI_NOT_FOUND);
  // Inside a callback the driver reads and writes the browser's edit buffer.
  std::u16string seen;
  // The function runs inside Select(15) further down, while the locals it captures by reference
  // are still alive. An ASSERT in it leaves the function alone, not the test.
  driver->answers[{15, EFI_BROWSER_ACTION_CHANGED}] = CallbackAnswer{EFI_SUCCESS, {}, EFI_BROWSER_ACTION_REQUEST_NONE, [&] {
    UINTN n = 0;
    // As in the firmware's browser, the size is asked with a buffer, never NULL.
    EXPECT_EQ(fb->BrowserCallback(fb, &n, nullptr, TRUE, &kSetupGuid, u"Config"), EFI_INVALID_PARAMETER);
    CHAR16 none[1] = {};
    // With a size of 0 the call fails but writes the needed size in bytes to n, hence n / 2
    // characters for the buffer.
    ASSERT_EQ(fb->BrowserCallback(fb, &n, none, TRUE, &kSetupGuid, u"Config"), EFI_BUFFER_TOO_SMALL);
    std::u16string text(n / 2, u'\0');
    ASSERT_EQ(fb->BrowserCallback(fb, &n, text.data(), TRUE, &kSetupGuid, u"Config"), EFI_SUCCESS);
    seen = text.c_str();
    // Short numbers such as OFFSET=2 are accepted. The value is a number, so 0123 is stored low
    // byte first as 23 01 at offsets 2 and 3.
    std::u16string set = u"OFFSET=2&WIDTH=2&VALUE=0123";
    EXPECT_EQ(fb->BrowserCallback(fb, &n, set.data(), FALSE, &kSetupGuid, u"Config"), EFI_SUCCESS);
    // Config is 4 bytes long, so one byte at offset 4 would lie just past its end.
    std::u16string bad = u"OFFSET=4&WIDTH=1&VALUE=01";
    EXPECT_EQ(fb->BrowserCallback(fb, &n, bad.data(), FALSE, &kSetupGuid, u"Config"), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(fb->BrowserCallback(fb, &n, set.data(), FALSE, &kSetupGuid, u"Nothing"), EFI_NOT_FOUND);
  }};
  auto &s = browser->Open(driver->hii()).Set(12, 1).Select(15);
  // The whole store is returned as one number with the highest offset first: bytes 01 01 05 00
  // read as 00050101.
  EXPECT_EQ(seen, u"OFFSET=0000&WIDTH=0004&VALUE=00050101");  // the uncommitted 1 in byte 1
  EXPECT_EQ(s.Value(13), 0x123u);
  s.Save().Exit();
  EXPECT_EQ(Var(platform, u"Config"), (std::vector<uint8_t>{1, 1, 0x23, 0x01}));
  EXPECT_EQ(fb->BrowserCallback(fb, &size, nullptr, TRUE, &kSetupGuid, u"Config"), EFI_NOT_FOUND);
}

TEST_F(BrowserTest, ACallbackCannotReplaceTheOpenFormSet) {
  EFI_FORM_BROWSER2_PROTOCOL *fb = browser->Protocol();
  EFI_HII_HANDLE h = driver->hii();
  EFI_STATUS nested = EFI_SUCCESS;
  driver->answers[{15, EFI_BROWSER_ACTION_CHANGED}] = CallbackAnswer{EFI_SUCCESS, {}, EFI_BROWSER_ACTION_REQUEST_NONE, [&] {
    // Runs while the outer session is waiting for this callback. Replacing the session now would
    // destroy the object whose Select is still on the stack.
    nested = fb->SendForm(fb, &h, 1, nullptr, 0, nullptr, nullptr);
  }};
  auto &s = browser->Open(h).Select(15);
  EXPECT_EQ(nested, EFI_ALREADY_STARTED);
  EXPECT_TRUE(s.IsOpen());
  // A driver that resets inside its callback leaves the browser usable afterwards.
  driver->answers[{15, EFI_BROWSER_ACTION_CHANGED}] = CallbackAnswer{EFI_SUCCESS, {}, EFI_BROWSER_ACTION_REQUEST_NONE, [&] {
    platform.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }};
  // The reset leaves the callback without a normal return. The browser's count of running
  // callbacks must still drop back, or it would go on treating a callback as running and the open
  // below could not succeed.
  EXPECT_TRUE(sim::CatchReset([&] { s.Select(15); }).has_value());
  EXPECT_EQ(browser->Open(h).Status(), EFI_SUCCESS);
}

TEST_F(BrowserTest, SendFormRunsTheScriptedUser) {
  EFI_FORM_BROWSER2_PROTOCOL *fb = browser->Protocol();
  browser->user = [](sim::FormSession &s) { s.GoTo(2).Set(20, 4).Save(); };
  EFI_HII_HANDLE h = driver->hii();
  // A value that SendForm would not hand back by itself, so the check for NONE proves that the
  // output was written.
  EFI_BROWSER_ACTION_REQUEST request = 99;
  // This is the GUID of the variable stores, while the form set's own begins with 61F90F18.
  // SendForm matches the latter and finds no such form set; a null GUID, as in the next call,
  // accepts it.
  EFI_GUID wrong = kSetupGuid;
  EXPECT_EQ(fb->SendForm(fb, &h, 1, &wrong, 0, nullptr, &request), EFI_NOT_FOUND);
  EXPECT_EQ(fb->SendForm(fb, &h, 1, nullptr, 0, nullptr, &request), EFI_SUCCESS);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(Var(platform, u"Other"), (std::vector<uint8_t>{4, 0}));
  // The scripted user saves but does not exit; SendForm leaves the form set once the user function
  // returns.
  EXPECT_FALSE(browser->Session()->IsOpen());
}

TEST_F(BrowserTest, AStoreThatCannotBeLoadedKeepsItsDefaultsAndTheSaveReportsTheDriver) {
  // Without the variable the driver cannot extract this store. The open itself still succeeds and
  // question 20 can be edited; the missing variable shows up again as the status of the save.
  platform.variables().Erase(u"Other", kSetupGuid);
  auto &s = browser->Open(driver->hii());
  EXPECT_EQ(s.NotLoaded(), std::vector<std::u16string>{u"Other"});
  EXPECT_EQ(s.GoTo(2).Set(20, 3).Save().Status(), EFI_NOT_FOUND);  // the driver creates no variable
}

// The test driver's ExtractConfig with something after its results: an alternate
// configuration of the first store's numeric, or the start of one cut short.
decltype(EFI_HII_CONFIG_ACCESS_PROTOCOL::ExtractConfig) gDriverExtract = nullptr;
// ExtractWithMore is called through a plain function pointer and cannot carry state, so the text
// to append and the driver's own function are passed to it in globals.
const char16_t *gAppended = nullptr;
EFI_STATUS EFIAPI ExtractWithMore(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                  EFI_STRING *Progress, EFI_STRING *Results) {
  EFI_STATUS st = gDriverExtract(This, Request, Progress, Results);
  if (st != EFI_SUCCESS || !*Results) return st;
  std::u16string text(*Results);
  EFI_BOOT_SERVICES *bs = sim::Platform::Current().BootServices();
  // The driver's result is pool memory that the caller would have freed. It is copied first and
  // then freed here, because a longer buffer takes its place. Progress can stay as it is, since it
  // points into the request and not into the results.
  bs->FreePool(*Results);
  if (text.find(u"NAME=0043006f006e006600690067") != std::u16string::npos) {  // "Config"
    // Everything before the first block is the store's header. An alternate section repeats that
    // header and adds ALTCFG; here it covers offset 2 with width 2, the bytes of question 13.
    std::u16string header = text.substr(0, text.find(u"&OFFSET="));
    text += std::u16string(gAppended) == u"alternate" ? u"&" + header + u"&ALTCFG=0000&OFFSET=0002&WIDTH=0002&VALUE=ffff"
                                                      : std::u16string(gAppended);
  }
  VOID *buffer = nullptr;
  // One character more than the text, so that the copy below takes the terminating null with it.
  bs->AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(CHAR16), &buffer);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(CHAR16));
  *Results = static_cast<EFI_STRING>(buffer);
  return EFI_SUCCESS;
}

TEST_F(BrowserTest, ResultsEndBeforeTheirAlternateConfigurations) {
  // The 7 differs from both the default 5 and the alternate's 0xffff, so the value of question 13
  // tells which of the three sources was used.
  platform.variables().Put(u"Config", kSetupGuid, 7, {0, 1, 7, 0});
  gDriverExtract = driver->access()->ExtractConfig;
  driver->access()->ExtractConfig = ExtractWithMore;
  {
    gAppended = u"alternate";  // the first section is the store's: 7, not the alternate's 0xffff
    auto &s = browser->Open(driver->hii());
    EXPECT_TRUE(s.NotLoaded().empty());
    EXPECT_EQ(s.Value(13), 7u);
    s.Exit();
  }
  {
    gAppended = u"&GU";  // not an alternate: the results do not parse, the defaults stay
    auto &s = browser->Open(driver->hii());
    // One broken tail rejects the whole result: the 7 that stood correctly before it is not used
    // either.
    EXPECT_EQ(s.NotLoaded(), std::vector<std::u16string>{u"Config"});
    EXPECT_EQ(s.Value(13), 5u);
    s.Exit();
  }
  driver->access()->ExtractConfig = gDriverExtract;
}

// ---------------------------------------------------------------------------------------
// The compiled setup form sets

TEST(SetupFormSetsInTheBrowser, EveryFormOfEveryFormSetOpens) {
  sim::Platform platform;
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  sim::hiitest::SetupFormSets sets(platform);
  size_t forms = 0;
  for (auto &d : sets.drivers) {
    auto &s = browser.Open(d->hii());
    ASSERT_EQ(s.Status(), EFI_SUCCESS);
    EXPECT_TRUE(s.NotLoaded().empty());
    for (const auto &f : s.FormSet().forms) {
      SCOPED_TRACE(f.id);
      EXPECT_EQ(s.GoTo(f.id).Status(), EFI_SUCCESS);
      EXPECT_NE(s.Screen().find("\n===="), std::string::npos);
      ++forms;
    }
    s.Exit();
    // Opening, drawing and leaving change no value, so no store may reach the driver.
    EXPECT_TRUE(d->routes.empty());
  }
  // The total over all the form sets, which also keeps the test from passing when the loops find
  // no forms.
  EXPECT_EQ(forms, 45u);
  EXPECT_TRUE(platform.Resets().empty());
  EXPECT_TRUE(platform.Faults().empty());
  EXPECT_TRUE(platform.Get<sim::ConfigRouting>()->Faults().empty());
}

// Conditions of the compiled forms over the flag bytes and other questions' values.
TEST(SetupFormSetsInTheBrowser, FlagBytesAndQuestionsDecideWhatIsShown) {
  sim::Platform platform;
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  sim::hiitest::SetupFormSets sets(platform);
  std::vector<uint8_t> support(39, 0);
  // The last of the 39 bytes decides whether link 4 is shown; the second half of the test clears
  // it to see the link hidden.
  support[38] = 1;
  platform.variables().Put(u"PlatformSupport", kSetupGuid, 7, support);
  std::vector<uint8_t> security(11, 0);
  security[9] = 1;  // keys may be managed
  platform.variables().Put(u"SecurityMemFlags", kSetupGuid, 7, security);
  platform.variables().Put(u"SetupMiscMemFlags", kSetupGuid, 7, {1, 0, 0, 0, 0, 0});
  auto &s = browser.Open(sets.advanced().hii());
  EXPECT_FALSE(s.Hidden(4));  // the link to form 11
  s.GoTo(11);
  EXPECT_TRUE(s.Hidden(8235));
  EXPECT_FALSE(s.Hidden(8217));
  EXPECT_FALSE(s.Grayed(8218));
  // The condition on question 8218 reads the edited value, so it grays out at once, without a
  // save.
  s.Set(12313, 1);  // importing keys grays out clearing them, not the reverse until it is unset
  EXPECT_TRUE(s.Grayed(8218));
  EXPECT_EQ(s.Set(8218, 1).Status(), EFI_ACCESS_DENIED);
  std::string screen = s.Recover().Screen();
  EXPECT_NE(screen.find("Clear Secure Boot keys"), std::string::npos);
  EXPECT_NE(screen.find("(grayed out)"), std::string::npos);
  // The two spaces on each side matter: "Clear Secure Boot keys" is on the screen too, and a
  // search for the bare words would find it.
  EXPECT_EQ(screen.find("  Secure Boot  "), std::string::npos) << screen;  // 8235 is hidden
  s.Exit();
  // With the byte at 0 the secure-boot link is hidden; locked questions gray out.
  support[38] = 0;
  platform.variables().Put(u"PlatformSupport", kSetupGuid, 7, support);
  platform.variables().Put(u"SetupMiscMemFlags", kSetupGuid, 7, {0, 0, 0, 0, 0, 0});
  auto &t = browser.Open(sets.advanced().hii());
  EXPECT_TRUE(t.Hidden(4));
  EXPECT_TRUE(t.GoTo(2).Grayed(17));
  EXPECT_FALSE(t.Grayed(14));
  EXPECT_TRUE(t.Grayed(12290));
}

TEST(SetupFormSetsInTheBrowser, ChangesOfEachKindSurviveAReboot) {
  // Shared with the first platform and handed to the second, it carries the variables across the
  // reboot. It is declared outside the block because it must outlive the first platform.
  std::shared_ptr<sim::NvStore> nv;
  EFI_TIME before{};
  {
    sim::Platform platform;
    sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
    sim::hiitest::SetupFormSets sets(platform);
    platform.variables().Put(u"SetupMiscMemFlags", kSetupGuid, 7, {1, 0, 0, 0, 0, 0});  // unlocked
    auto &adv = browser.Open(sets.advanced().hii());
    adv.GoTo(2).Set(12290, 1).Set(14, 4).GoTo(12).Set(134, 17).Save();  // check box, one-of, numeric
    EXPECT_EQ(adv.Status(), EFI_SUCCESS);
    // Questions 12290 and 14 share one store, so two changes give one route; question 134, on
    // another form, adds the second store.
    EXPECT_EQ(adv.Routed(), (std::vector<std::u16string>{u"ZV_BootOptions", u"BiosPowerOn"}));
    adv.Exit();
    auto &main = browser.Open(sets.main().hii());
    // Date and time are checked through the platform's clock rather than a variable: the screen
    // shows the edited values first, and the save then sets the clock.
    main.GoTo(12).SetDate(33, 2026, 12, 24).SetTime(34, 21, 30, 0);
    std::string screen = main.Screen();
    EXPECT_NE(screen.find("[12/24/2026]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[21:30]"), std::string::npos) << screen;  // seconds suppressed
    main.Save().Exit();
    EXPECT_EQ(main.Status(), EFI_SUCCESS);
    platform.RuntimeServices()->GetTime(&before, nullptr);
    // A discarded change writes nothing.
    auto &d = browser.Open(sets.advanced().hii()).GoTo(2).Set(12290, 0).Discard().Exit();
    EXPECT_TRUE(d.Routed().empty());
    nv = platform.variables().Store();
    EXPECT_TRUE(platform.Faults().empty());
  }
  // Starting the second platform with the saved variables stands for the reboot; browser, drivers
  // and sessions are all built anew.
  sim::PlatformOptions options;
  options.nv = nv;
  sim::Platform platform(options);
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  sim::hiitest::SetupFormSets sets(platform);
  auto boot = Var(platform, u"ZV_BootOptions");
  ASSERT_EQ(boot.size(), 6u);
  EXPECT_EQ(boot[2], 1);
  EXPECT_EQ(boot[3], 4);
  auto power = Var(platform, u"BiosPowerOn");
  ASSERT_EQ(power.size(), 11u);
  // The numeric is two bytes wide with the low byte first, so 17 is stored as 17, 0 at offsets 7
  // and 8.
  EXPECT_EQ(power[7] | power[8] << 8, 17);
  auto &s = browser.Open(sets.advanced().hii()).GoTo(2);
  EXPECT_EQ(s.Value(12290), 1u);
  EXPECT_EQ(s.Value(14), 4u);
  // Read on the first platform right after its save, so these lines check that the save set the
  // clock.
  EXPECT_EQ(before.Year, 2026);
  EXPECT_EQ(before.Month, 12);
  EXPECT_EQ(before.Day, 24);
  EXPECT_EQ(before.Hour, 21);
  EXPECT_EQ(before.Minute, 30);
}

}  // namespace

namespace {

// Two questions of one id: the id names the first (in the order of the forms) wherever
// the session looks a question up, and only it is called back as the forms' questions;
// the second still asks its store for its bytes.
TEST(BrowserQuestionIds, AnIdNamesTheFirstQuestionOfThatId) {
  const char forms[] =
      "formset guid = 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5, title = STR_TITLE, help = 0;\n"
      "  defaultstore id = 0;\n"
      "  varstore name = Twice, id = 1, size = 4, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
      "  form id = 1, title = STR_TITLE;\n"
      "    numeric id = 30, prompt = STR_LEVEL, varid = Twice[0], width = 1, minimum = 0, maximum = 9, default = 3, flags = callback;\n"
      "    goto id = 31, form = 2, prompt = STR_SECOND;\n"
      "  endform;\n"
      "  form id = 2, title = STR_SECOND;\n"
      "    numeric id = 39, prompt = STR_LEVEL, varid = Twice[2], width = 1, minimum = 0, maximum = 9, default = 4, flags = callback;\n"
      "  endform;\n"
      "endformset;\n";
  sim::Platform platform;
  sim::FormBrowser &browser = sim::FormBrowser::Install(platform);
  auto f = sim::hiitest::CompileForms(forms, kStrings);
  // The compiler refuses a repeated id: question 39 becomes a second 30 in the bytes
  // (a numeric op-code: op, length, prompt, help, then the question id).
  size_t patched = 0;
  // Starts past the 4-byte package header and steps by each op-code's length, which is the low 7
  // bits of its second byte. The bound keeps the question id at offsets 6 and 7 inside the buffer.
  for (size_t at = 4; at + 8 <= f.forms.size(); at += f.forms[at + 1] & 0x7F) {
    if (f.forms[at] == EFI_IFR_NUMERIC_OP && f.forms[at + 6] == 39 && f.forms[at + 7] == 0) f.forms[at + 6] = 30, ++patched;
    // A length of 0 would keep the loop on the same op-code for ever.
    if ((f.forms[at + 1] & 0x7F) == 0) break;
  }
  // Guards the setup: with no op-code patched, the form set would have no repeated id and the
  // checks below would prove nothing.
  ASSERT_EQ(patched, 1u);
  ConfigAccessDriver driver(platform, f.forms, f.strings, 7);
  ASSERT_NE(driver.hii(), nullptr);
  auto &s = browser.Open(driver.hii());
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(s.Value(30), 3u);  // the first one's byte
  EXPECT_EQ(s.Set(30, 7).Status(), EFI_SUCCESS);
  // Form 2 does show a question with this id, but the id stands for the one on form 1, which is
  // not the current form.
  EXPECT_EQ(s.GoTo(2).Set(30, 8).Status(), EFI_NOT_FOUND);  // not the question of id 30
  driver.callbacks.clear();
  s.Recover().Save();
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  // SUBMITTED goes to the forms' questions: id 30 once.
  size_t submitted = 0;
  // The comparison counts as 0 or 1, so this adds up the SUBMITTED calls for id 30; a second call
  // for the repeated id would make it 2.
  for (const auto &c : driver.callbacks) submitted += c.action == EFI_BROWSER_ACTION_SUBMITTED && c.question == 30;
  EXPECT_EQ(submitted, 1u);
  // Both questions' bytes were loaded and saved: the second keeps its default.
  EXPECT_EQ(Var(platform, u"Twice"), (std::vector<uint8_t>{7, 0, 4, 0}));
  s.Exit();
}

}  // namespace
