/*
 * Checks the recorded text screen, the key script parser and the scripted keyboard. A keyboard
 * test goes through InitScriptedKeys, ParseKeyScript, a wait or check on a key event that offers
 * one key, the read that takes it, and finally CloseScriptedKeys with the same boot services. The
 * keyboards are function statics, so the ScriptedKeysTest cases clear theirs first and set Context
 * and the callbacks only afterwards. Idle periods are measured on the simulated platform's clock,
 * which the tests move themselves or let WaitForEvent move.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/scripted_keys.h"
#include "platform/console/text_screen.h"
#include "sim/platform.h"

namespace platform {
namespace {

// Expected strings include leading blanks but no trailing ones, as TextScreenRow leaves those out.
std::string Row(const TextScreen &s, UINTN r) {
  CHAR8 out[kRowBytes];
  TextScreenRow(&s, r, out);
  return out;
}

class TextScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { InitTextScreen(&screen_); }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return &screen_.Protocol; }
  void Print(const char16_t *text) { ASSERT_EQ(Out()->OutputString(Out(), text), EFI_SUCCESS); }
  TextScreen screen_;
};

TEST_F(TextScreenTest, ControlCharactersMoveTheCursorAsAConsoleDoes) {
  // The return goes to column 0, so X replaces a and the cursor stands at 1. The line feed changes
  // only the row, which puts Y at column 1 of row 1.
  Print(u"abc\rX\nY");
  EXPECT_EQ(Row(screen_, 0), "Xbc");
  EXPECT_EQ(Row(screen_, 1), " Y");  // line feed keeps the column
  Print(u"\r\bZ");                    // backspace at column 0 stays there
  EXPECT_EQ(Row(screen_, 1), "ZY");
  EXPECT_EQ(screen_.Mode.CursorColumn, 1);
}

TEST_F(TextScreenTest, TheLastColumnWrapsOnlyWhenTheNextCharacterComes) {
  // The bottom right cell of the 80 by 25 grid. If the cursor wrapped as soon as this cell was
  // filled, a box as large as the screen would scroll its own top row away.
  ASSERT_EQ(Out()->SetCursorPosition(Out(), 79, 24), EFI_SUCCESS);
  Print(u"+");
  EXPECT_EQ(Row(screen_, 24), std::string(79, ' ') + "+");  // no scroll for a frame corner
  Print(u"!");
  EXPECT_EQ(Row(screen_, 23), std::string(79, ' ') + "+");  // now it scrolls
  EXPECT_EQ(Row(screen_, 24), "!");
}

TEST_F(TextScreenTest, CursorAndModeOutsideTheGridAreRefused) {
  // Columns run from 0 to 79 and rows from 0 to 24, so 80 and 25 are the first values refused.
  EXPECT_EQ(Out()->SetCursorPosition(Out(), 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->SetCursorPosition(Out(), 0, 25), EFI_UNSUPPORTED);
  UINTN c = 0, r = 0;
  EXPECT_EQ(Out()->QueryMode(Out(), 0, &c, &r), EFI_SUCCESS);
  EXPECT_EQ(c, 80u);
  EXPECT_EQ(r, 25u);
  EXPECT_EQ(Out()->QueryMode(Out(), 1, &c, &r), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->SetMode(Out(), 2), EFI_UNSUPPORTED);
  // An attribute has four foreground and three background bits, 0x7F at most, so 0x80 is the first
  // value out of range.
  EXPECT_EQ(Out()->SetAttribute(Out(), 0x80), EFI_UNSUPPORTED);
}

TEST_F(TextScreenTest, ClearScreenUsesTheCurrentAttributeAndRowsAreReadableAscii) {
  ASSERT_EQ(Out()->SetAttribute(Out(), 0x1F), EFI_SUCCESS);
  ASSERT_EQ(Out()->ClearScreen(Out()), EFI_SUCCESS);
  // Nothing was printed in this cell, so it shows the attribute that ClearScreen filled in.
  EXPECT_EQ(screen_.Attributes[10][10], 0x1F);
  ASSERT_EQ(Out()->SetAttribute(Out(), 0x08), EFI_SUCCESS);
  // Frame pieces and arrows become ASCII look-alikes, the two other letters their UTF-8 bytes, and
  // the control character a question mark.
  Print(u"\x250C\x2500\x2510\x2502\x25BA\x2191\x2193\x00E9\x8A2D\x0007");
  EXPECT_EQ(Row(screen_, 0), "+-+|>^v\xC3\xA9\xE8\xA8\xAD?");
  EXPECT_EQ(TextScreenForeground(&screen_, 0, 0), 0x08);
  // Column 11 lies past the printed text and keeps the cleared screen's colour, the low four bits
  // of 0x1F.
  EXPECT_EQ(TextScreenForeground(&screen_, 0, 11), 0x0F);
}

// errorAt is the byte offset where the refused token starts; it is compared only when ok is false.
struct ScriptCase {
  const char *script;
  bool ok;
  std::vector<EFI_INPUT_KEY> keys;
  UINTN errorAt;
};

class KeyScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptTest, Parses) {
  static ScriptedKeys keys;
  keys = {};
  keys.Count = 1;  // a failed parse keeps what was there
  const ScriptCase &c = GetParam();
  // An offset no script here can produce, so a match proves that the parser wrote it.
  UINTN errorAt = 999;
  std::string text = c.script;
  ASSERT_EQ(ParseKeyScript(&keys, text.data(), text.size(), &errorAt), c.ok);
  if (!c.ok) {
    EXPECT_EQ(errorAt, c.errorAt);
    EXPECT_EQ(keys.Count, 1u);
    return;
  }
  ASSERT_EQ(keys.Count, c.keys.size());
  for (size_t i = 0; i < c.keys.size(); ++i) {
    EXPECT_EQ(keys.Keys[i].ScanCode, c.keys[i].ScanCode) << i;
    EXPECT_EQ(keys.Keys[i].UnicodeChar, c.keys[i].UnicodeChar) << i;
  }
}

// In "down dwn" the bad token starts at byte 5, in the unclosed string at byte 6, its opening
// quote. A comment runs from # to the end of the line. An empty script is valid, but an empty
// quoted string is not.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptTest,
    ::testing::Values(
        ScriptCase{"down down enter", true, {{SCAN_DOWN, 0}, {SCAN_DOWN, 0}, {0, 0x0D}}, 0},
        ScriptCase{"# open\nf10 'y'  # save\n", true, {{SCAN_F10, 0}, {0, u'y'}}, 0},
        ScriptCase{"\"ab\" esc", true, {{0, u'a'}, {0, u'b'}, {SCAN_ESC, 0}}, 0},
        ScriptCase{"", true, {}, 0},
        ScriptCase{"down dwn", false, {}, 5},
        ScriptCase{"'yy'", false, {}, 0},
        ScriptCase{"enter \"open", false, {}, 6},
        ScriptCase{"\"\"", false, {}, 0},
        ScriptCase{"f13", false, {}, 0}));

TEST(KeyScriptLimits, MoreKeysThanTheKeyboardHoldsAreRefused) {
  static ScriptedKeys keys;
  std::string text;
  // The <= makes one token too many. Each takes three bytes, so the refused one starts at kMaxKeys
  // * 3.
  for (UINTN i = 0; i <= ScriptedKeys::kMaxKeys; ++i) text += "up ";
  UINTN errorAt = 0;
  EXPECT_FALSE(ParseKeyScript(&keys, text.data(), text.size(), &errorAt));
  EXPECT_EQ(errorAt, ScriptedKeys::kMaxKeys * 3);
}

// Collects what the keyboard's callbacks report: the index passed before each key, and how often
// the script ran out.
struct Reader {
  std::vector<UINTN> before;
  int ranOut = 0;
};

TEST(ScriptedKeysTest, WaitSignalsWhileKeysRemainAndTellsWhenTheyRanOut) {
  sim::Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  static ScriptedKeys keys;
  keys = {};
  Reader reader;
  keys.Context = &reader;
  // The callbacks are plain function pointers and cannot capture, so the reader travels through
  // Context.
  keys.BeforeKey = [](VOID *c, UINTN i) { static_cast<Reader *>(c)->before.push_back(i); };
  keys.OnRunOut = [](VOID *c) { static_cast<Reader *>(c)->ranOut++; };
  ASSERT_EQ(InitScriptedKeys(&keys, bs), EFI_SUCCESS);
  std::string text = "down 'x'";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));

  // Starts at an index that a wait on one event cannot return, so the 0 below must have been
  // written.
  UINTN index = 9;
  ASSERT_EQ(bs->WaitForEvent(1, &keys.Protocol.WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_DOWN);
  EFI_KEY_DATA data{};
  // The second key goes through the extended protocol: both protocols take from the same script,
  // so 'x' follows Down.
  ASSERT_EQ(bs->CheckEvent(keys.ProtocolEx.WaitForKeyEx), EFI_SUCCESS);
  ASSERT_EQ(keys.ProtocolEx.ReadKeyStrokeEx(&keys.ProtocolEx, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, u'x');
  EXPECT_EQ(reader.before, (std::vector<UINTN>{0, 1}));
  EXPECT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);

  // Goes five checks past the limit, so a callback repeated on later checks would be counted.
  for (UINTN i = 0; i < ScriptedKeys::kIdleChecksToRunOut + 5; ++i) {
    EXPECT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_NOT_READY);
  }
  EXPECT_EQ(reader.ranOut, 1);
  CloseScriptedKeys(&keys, bs);
}

// A reader that empties the keyboard before it waits (as a form browser or a pop-up does
// before drawing its prompt) takes nothing: each key waits for a reader that waited for it,
// through either wait event, and one wait offers one key.
TEST(ScriptedKeysTest, ADrainBeforeTheWaitTakesNoKey) {
  sim::Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  static ScriptedKeys keys;
  keys = {};
  ASSERT_EQ(InitScriptedKeys(&keys, bs), EFI_SUCCESS);
  std::string text = "'a' 'b' 'c'";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  EFI_INPUT_KEY key{};
  EFI_KEY_DATA data{};
  // No wait has happened yet, so neither protocol may hand out a key, and Next must stay at 0.
  EXPECT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);
  EXPECT_EQ(keys.ProtocolEx.ReadKeyStrokeEx(&keys.ProtocolEx, &data), EFI_NOT_READY);
  EXPECT_EQ(keys.Next, 0u);

  UINTN index = 9;
  // The key is offered through the extended event and taken through the plain protocol: the offer
  // belongs to the keyboard, not to one of its protocols.
  ASSERT_EQ(bs->WaitForEvent(1, &keys.ProtocolEx.WaitForKeyEx, &index), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'a');
  EXPECT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);  // one wait, one key

  ASSERT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.ProtocolEx.ReadKeyStrokeEx(&keys.ProtocolEx, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, u'b');
  EXPECT_EQ(keys.ProtocolEx.ReadKeyStrokeEx(&keys.ProtocolEx, &data), EFI_NOT_READY);

  // A new script starts with nothing offered.
  ASSERT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  // At this point 'c' is offered but not taken. Parsing must withdraw that offer, or the read
  // below would succeed without a wait.
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  EXPECT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);
  CloseScriptedKeys(&keys, bs);
}

// A reader after its last key: some stray checks, then busy (no checks) for a while, then
// waiting on the keyboard and a tick timer, with checks of the keyboard in each tick. It
// is run out once, the idle time after it began to wait, long before the check count.
struct IdleCase {
  const char *name;
  // Checks made right after the last key, before the busy period; they must not start the idle
  // time.
  UINTN strayChecks;
  // Simulated time that passes without a single check of the keyboard.
  uint64_t busyNs;
  // Includes the check made by WaitForEvent itself, so 1 means no extra checks.
  UINTN checksPerTick;
};

class ScriptedKeysIdleTest : public ::testing::TestWithParam<IdleCase> {};

// The constant is in units of 100 ns, as UEFI timers are; the simulated clock counts in ns.
constexpr uint64_t kIdleNs = ScriptedKeys::kIdleTimeToRunOut * 100;

TEST_P(ScriptedKeysIdleTest, RunsOutOnceTheIdleTimeAfterTheReaderBeganToWait) {
  const IdleCase &c = GetParam();
  sim::Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  // Taken before InitScriptedKeys so that the last check can show that CloseScriptedKeys released
  // every event it opened.
  size_t eventsBefore = p.events().OpenEventCount();
  static ScriptedKeys keys;
  keys = {};
  // Keeps the simulated time of each run-out, which gives both their number and their moment.
  struct Seen {
    sim::Platform *p;
    std::vector<uint64_t> at;
  } seen{&p, {}};
  keys.Context = &seen;
  keys.OnRunOut = [](VOID *ctx) {
    auto *s = static_cast<Seen *>(ctx);
    s->at.push_back(s->p->clock().NowNs());
  };
  ASSERT_EQ(InitScriptedKeys(&keys, bs), EFI_SUCCESS);
  std::string text = "enter";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  EFI_INPUT_KEY key{};
  ASSERT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);

  for (UINTN i = 0; i < c.strayChecks; ++i) EXPECT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_NOT_READY);
  // The clock passes the idle time while the reader is busy. Time alone must not run the keyboard
  // out, because nobody is waiting for a key.
  p.clock().AdvanceNs(c.busyNs);
  EXPECT_TRUE(seen.at.empty());

  EFI_EVENT tick = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &tick), EFI_SUCCESS);
  // SetTimer takes units of 100 ns, hence the division.
  ASSERT_EQ(bs->SetTimer(tick, TimerPeriodic, sim::Events::kTickNs / 100), EFI_SUCCESS);
  uint64_t waitFrom = p.clock().NowNs();
  UINTN checks = 0;
  EFI_EVENT events[] = {keys.Protocol.WaitForKey, tick};
  // Goes on for three idle times, long enough for a second run-out to show up if there were one.
  while (p.clock().NowNs() < waitFrom + 3 * kIdleNs) {
    UINTN index = 9;
    ASSERT_EQ(bs->WaitForEvent(2, events, &index), EFI_SUCCESS);
    ASSERT_EQ(index, 1u);  // never a key
    ++checks;
    // Starts at 1 because WaitForEvent has already looked at the keyboard once in this tick.
    for (UINTN i = 1; i < c.checksPerTick; ++i, ++checks) {
      EXPECT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_NOT_READY);
    }
  }
  ASSERT_EQ(seen.at.size(), 1u);
  // The run-out may come at most one tick late, and never before a full idle time has passed since
  // the waiting began.
  EXPECT_GE(seen.at[0], waitFrom + kIdleNs);
  EXPECT_LE(seen.at[0], waitFrom + kIdleNs + sim::Events::kTickNs);
  // With fewer checks than the count limit, only the idle time can have caused the run-out.
  EXPECT_LT(checks + c.strayChecks, ScriptedKeys::kIdleChecksToRunOut);
  EXPECT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);
  bs->CloseEvent(tick);
  CloseScriptedKeys(&keys, bs);
  EXPECT_EQ(p.events().OpenEventCount(), eventsBefore);
}

// The last case makes one check fewer than kMinChecksInIdleTime before going busy, the most that
// must still not count as waiting. The names become part of the test names, so they hold letters
// only.
INSTANTIATE_TEST_SUITE_P(
    Readers, ScriptedKeysIdleTest,
    ::testing::Values(IdleCase{"WaitsAtOnce", 0, 0, 1}, IdleCase{"WaitsAtOnceCheckingThricePerTick", 0, 0, 3},
                      IdleCase{"BusyLongerThanTheIdleTime", 0, 2 * kIdleNs, 1},
                      IdleCase{"LooksOnceThenBusy", 1, 2 * kIdleNs, 1},
                      IdleCase{"LooksAFewTimesThenBusy", ScriptedKeys::kMinChecksInIdleTime - 1, 2 * kIdleNs, 2}),
    [](const ::testing::TestParamInfo<IdleCase> &i) { return std::string(i.param.name); });

// A new script starts its own idle time: what the reader waited under the old one does
// not shorten the wait under the new one.
TEST(ScriptedKeysTest, ANewScriptStartsTheIdleTimeAgain) {
  sim::Platform p;
  EFI_BOOT_SERVICES *bs = p.BootServices();
  static ScriptedKeys keys;
  keys = {};
  int ranOut = 0;
  keys.Context = &ranOut;
  keys.OnRunOut = [](VOID *c) { ++*static_cast<int *>(c); };
  ASSERT_EQ(InitScriptedKeys(&keys, bs), EFI_SUCCESS);
  // Checks the keyboard once per tick for the given time, and stops early once it has run out.
  auto waitNs = [&](uint64_t ns) {
    for (uint64_t t = 0; t < ns && ranOut == 0; t += sim::Events::kTickNs) {
      bs->CheckEvent(keys.Protocol.WaitForKey);
      p.clock().AdvanceNs(sim::Events::kTickNs);
    }
  };
  std::string text = "'a'";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  EFI_INPUT_KEY key{};
  ASSERT_EQ(bs->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  // Uses up half an idle time under the first script.
  waitNs(kIdleNs / 2);
  ASSERT_EQ(ranOut, 0);

  ASSERT_TRUE(ParseKeyScript(&keys, "", 0, nullptr));  // a script of no keys: all idle
  // Ends two ticks short of a full idle time. If the half from the old script still counted, the
  // run-out would come during this wait.
  waitNs(kIdleNs - 2 * sim::Events::kTickNs);
  EXPECT_EQ(ranOut, 0);
  // Two ticks complete the idle time and two more allow for the delay until it is noticed.
  waitNs(4 * sim::Events::kTickNs);
  EXPECT_EQ(ranOut, 1);
  CloseScriptedKeys(&keys, bs);
}

// Boot services whose CreateEvent refuses timers: the keyboard still types, and the check
// count alone runs it out.
EFI_BOOT_SERVICES *gRealBs;
// Fails only for timer events and forwards the rest, so the key events still get created. It has
// no context argument, so gRealBs must be set before the first call.
EFI_STATUS EFIAPI CreateEventNoTimers(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Fn, VOID *Ctx, EFI_EVENT *Event) {
  if (Type & EVT_TIMER) return EFI_OUT_OF_RESOURCES;
  return gRealBs->CreateEvent(Type, Tpl, Fn, Ctx, Event);
}

TEST(ScriptedKeysTest, WithoutATimerTheCheckCountRunsItOut) {
  sim::Platform p;
  gRealBs = p.BootServices();
  // A copy of the table, so replacing CreateEvent leaves the platform's own services as they were.
  EFI_BOOT_SERVICES noTimers = *p.BootServices();
  noTimers.CreateEvent = CreateEventNoTimers;
  static ScriptedKeys keys;
  keys = {};
  int ranOut = 0;
  keys.Context = &ranOut;
  keys.OnRunOut = [](VOID *c) { ++*static_cast<int *>(c); };
  ASSERT_EQ(InitScriptedKeys(&keys, &noTimers), EFI_SUCCESS);
  // Init still succeeds without the timer; the null handle marks that the idle time is not
  // measured.
  EXPECT_EQ(keys.IdleTimer, nullptr);
  std::string text = "'a'";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  EFI_INPUT_KEY key{};
  // The rule that a key must first be waited for holds without the timer too.
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_NOT_READY);
  ASSERT_EQ(noTimers.CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'a');
  // Starting at 1 gives one check fewer than the limit, so the single check after the loop is the
  // one that runs the keyboard out. The clock moves a tick per check, but without a timer that has
  // no effect.
  for (UINTN i = 1; i < ScriptedKeys::kIdleChecksToRunOut; ++i) {
    noTimers.CheckEvent(keys.Protocol.WaitForKey);
    p.clock().AdvanceNs(sim::Events::kTickNs);
  }
  EXPECT_EQ(ranOut, 0);
  noTimers.CheckEvent(keys.Protocol.WaitForKey);
  EXPECT_EQ(ranOut, 1);
  CloseScriptedKeys(&keys, &noTimers);
}

// Global because the notification function receives only the key data; the test sets it to zero
// before registering.
int f10s;
EFI_STATUS EFIAPI CountF10(EFI_KEY_DATA *) {
  ++f10s;
  return EFI_SUCCESS;
}

TEST(ScriptedKeysTest, KeyNotificationsFireForTheirKeyOnly) {
  sim::Platform p;
  static ScriptedKeys keys;
  keys = {};
  ASSERT_EQ(InitScriptedKeys(&keys, p.BootServices()), EFI_SUCCESS);
  std::string text = "f9 f10";
  ASSERT_TRUE(ParseKeyScript(&keys, text.data(), text.size(), nullptr));
  f10s = 0;
  // Only the scan code is filled in; the character and the shift state stay zero.
  EFI_KEY_DATA want{};
  want.Key.ScanCode = SCAN_F10;
  VOID *handle = nullptr;
  ASSERT_EQ(keys.ProtocolEx.RegisterKeyNotify(&keys.ProtocolEx, &want, CountF10, &handle), EFI_SUCCESS);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(p.BootServices()->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  // F9 has been read and must not have triggered the F10 notification.
  EXPECT_EQ(f10s, 0);
  ASSERT_EQ(p.BootServices()->CheckEvent(keys.Protocol.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(keys.Protocol.ReadKeyStroke(&keys.Protocol, &key), EFI_SUCCESS);
  EXPECT_EQ(f10s, 1);
  EXPECT_EQ(keys.ProtocolEx.UnregisterKeyNotify(&keys.ProtocolEx, handle), EFI_SUCCESS);
  // The first call ended the registration, so the same handle is no longer valid.
  EXPECT_EQ(keys.ProtocolEx.UnregisterKeyNotify(&keys.ProtocolEx, handle), EFI_INVALID_PARAMETER);
  CloseScriptedKeys(&keys, p.BootServices());
}

}  // namespace
}  // namespace platform
