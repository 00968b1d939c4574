/*
 * Tests the simulated boot services for events, task priority levels and timers through the same
 * function table a driver would use. Events built by the fixture's Make share one notification
 * function, which appends the probe's name and the current TPL to a common log. Tests raise the
 * TPL to hold notifications back, signal events, restore the TPL and then compare the log's order
 * and levels. Timer tests move a virtual clock with Stall or WaitForEvent, so no real time has to
 * pass.
 */
#include "sim/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform.h"

namespace {

using sim::Platform;

struct Call {
  std::string name;
  EFI_TPL tpl;
};

// The address of a probe is its event's notification context, so it must stay alive and in place
// for as long as that event can be notified.
struct Probe {
  explicit Probe(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<Call> *log = nullptr;
  std::function<void()> then;  // runs inside the notification
};

// The entry is logged before `then` runs, so anything `then` triggers appears after it in the log.
VOID EFIAPI Record(EFI_EVENT, VOID *context) {
  auto *p = static_cast<Probe *>(context);
  p->log->push_back({p->name, Platform::Current().events().CurrentTpl()});
  if (p->then) p->then();
}

class EventsTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void; after a failed creation the test
  // goes on with the handle as the call left it.
  EFI_EVENT Make(Probe &probe, EFI_TPL tpl, const EFI_GUID *group = nullptr, UINT32 type = EVT_NOTIFY_SIGNAL) {
    probe.log = &log;
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(type, tpl, Record, &probe, group, &e), EFI_SUCCESS);
    return e;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto &r : log) out.push_back(r.name);
    return out;
  }

  // Must be declared before `bs`, whose initializer calls into it.
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  std::vector<Call> log;
};

TEST_F(EventsTest, QueuedNotificationsRunHighestTplFirstThenInSignalOrderEachAtItsOwnTpl) {
  Probe a("callback-a"), b("notify-b"), c("callback-c"), d("notify-d");
  EFI_EVENT ea = Make(a, TPL_CALLBACK), eb = Make(b, TPL_NOTIFY), ec = Make(c, TPL_CALLBACK), ed = Make(d, TPL_NOTIFY);
  // At the highest level none of the four notifications can run, so all are pending together when
  // the level drops.
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_APPLICATION);
  for (EFI_EVENT e : {ea, eb, ec, ed}) ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(old);
  // Signalled as a, b, c, d: the two NOTIFY events come first in signal order, then the two
  // CALLBACK events in theirs.
  EXPECT_EQ(Names(), (std::vector<std::string>{"notify-b", "notify-d", "callback-a", "callback-c"}));
  EXPECT_EQ(log[0].tpl, TPL_NOTIFY);
  EXPECT_EQ(log[2].tpl, TPL_CALLBACK);
  EXPECT_EQ(platform.events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventsTest, RestoringToAnIntermediateLevelRunsOnlyWhatIsAboveIt) {
  Probe a("callback"), b("notify");
  EFI_EVENT ea = Make(a, TPL_CALLBACK), eb = Make(b, TPL_NOTIFY);
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(ea);
  bs->SignalEvent(eb);
  // A notification runs when its level is strictly above the restored one: NOTIFY qualifies here,
  // CALLBACK is equal and stays queued until the next restore.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(Names(), std::vector<std::string>{"notify"});
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Names(), (std::vector<std::string>{"notify", "callback"}));
}

TEST_F(EventsTest, SignalBelowTheNotifyTplRunsAtOnceAndTwoSignalsBeforeDispatchRunOnce) {
  Probe a("a");
  EFI_EVENT e = Make(a, TPL_CALLBACK);
  bs->SignalEvent(e);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tpl, TPL_CALLBACK);
  EXPECT_EQ(platform.events().CurrentTpl(), TPL_APPLICATION);

  // Raised above the event's own level, the first signal stays pending and the second merges into
  // it, so the log grows from 1 to 2 entries, not 3.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  bs->SignalEvent(e);
  bs->RestoreTPL(old);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(EventsTest, SignalFromInsideItsOwnNotificationRunsItOnceMore) {
  Probe a("a");
  EFI_EVENT e = Make(a, TPL_CALLBACK);
  int runs = 0;
  a.then = [&] {
    // The counter ends the chain: run 1 signals again, run 2 does not. Two entries show that a
    // signal sent during a run is not merged into that run.
    if (++runs == 1) bs->SignalEvent(e);
  };
  bs->SignalEvent(e);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(EventsTest, HigherNotificationSignalledFromALowerOneInterruptsIt) {
  Probe low("low"), high("high");
  EFI_EVENT eh = Make(high, TPL_NOTIFY);
  EFI_EVENT el = Make(low, TPL_CALLBACK);
  // Set after Make, which works because the event holds the probe's address. "low-after" is logged
  // once SignalEvent returns, so its place shows that "high" ran inside that call, and its TPL
  // shows that the level came back down.
  low.then = [&] {
    bs->SignalEvent(eh);
    log.push_back({"low-after", platform.events().CurrentTpl()});
  };
  bs->SignalEvent(el);
  EXPECT_EQ(Names(), (std::vector<std::string>{"low", "high", "low-after"}));
  EXPECT_EQ(log[2].tpl, TPL_CALLBACK);
}

TEST_F(EventsTest, ClosedEventNeverRunsEvenWhenAlreadyQueued) {
  Probe a("a");
  EFI_EVENT e = Make(a, TPL_CALLBACK);
  // Keeps the notification queued, so that the close happens between signal and dispatch.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  EXPECT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bs->SignalEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(e), EFI_INVALID_PARAMETER);
}

// A long-lived platform frees its closed events between runs; the open ones, their
// groups and the counts are as they were.
TEST_F(EventsTest, ReleasingClosedEventsKeepsTheOpenOnes) {
  static constexpr EFI_GUID group = {0x4321, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  Probe a("a"), b("b"), c("c");
  // Counts are compared with this baseline, so events the platform may already hold do not matter.
  // Three are made and two closed, giving open + 1, while the created count rises by 3 and does
  // not fall on closing.
  const size_t open = platform.events().OpenEventCount(), created = platform.events().CreatedEventCount();
  EFI_EVENT ea = Make(a, TPL_CALLBACK, &group);
  EFI_EVENT eb = Make(b, TPL_CALLBACK, &group);
  EFI_EVENT ec = Make(c, TPL_NOTIFY);
  EXPECT_EQ(bs->CloseEvent(ea), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseEvent(ec), EFI_SUCCESS);
  platform.events().ReleaseClosed();
  EXPECT_EQ(platform.events().OpenEventCount(), open + 1);
  EXPECT_EQ(platform.events().CreatedEventCount(), created + 3);
  // Handles must still be refused after ReleaseClosed has run, not just after CloseEvent.
  EXPECT_EQ(bs->CloseEvent(ea), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(ec), EFI_INVALID_PARAMETER);
  platform.SignalGroup(group);
  EXPECT_EQ(Names(), std::vector<std::string>{"b"});
  EXPECT_EQ(bs->CloseEvent(eb), EFI_SUCCESS);
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsTheWholeGroupOnly) {
  static constexpr EFI_GUID group = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
  Probe m1("m1"), m2("m2"), other("other");
  EFI_EVENT e1 = Make(m1, TPL_CALLBACK, &group);
  Make(m2, TPL_NOTIFY, &group);
  Make(other, TPL_CALLBACK);
  bs->SignalEvent(e1);
  // The signal went to m1's event, yet m2 runs first because its TPL is higher. "other" belongs to
  // no group and stays silent.
  EXPECT_EQ(Names(), (std::vector<std::string>{"m2", "m1"}));
}

TEST_F(EventsTest, EndOfDxeSignalsItsGroup) {
  Probe a("end-of-dxe"), b("unrelated");
  Make(a, TPL_CALLBACK, &EfiEndOfDxeEventGroupGuid);
  static constexpr EFI_GUID other = {0xabcdef, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Make(b, TPL_CALLBACK, &other);
  platform.SignalEndOfDxe();
  EXPECT_EQ(Names(), std::vector<std::string>{"end-of-dxe"});
}

TEST_F(EventsTest, CheckEventOnPlainAndWaitEvents) {
  EFI_EVENT plain = nullptr;
  // Type 0 has no notification function, so its signalled state can be seen only by checking it.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  bs->SignalEvent(plain);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);  // CheckEvent clears the signal

  Probe s("signal");
  // An event with EVT_NOTIFY_SIGNAL cannot be polled, so the check is refused.
  EXPECT_EQ(bs->CheckEvent(Make(s, TPL_CALLBACK)), EFI_INVALID_PARAMETER);

  // A wait event's notification runs when it is checked unsignalled; here it signals.
  Probe w("wait");
  EFI_EVENT we = Make(w, TPL_CALLBACK, nullptr, EVT_NOTIFY_WAIT);
  // Captures the handle by reference; signalling from within the check makes that same check
  // succeed after a single notification.
  w.then = [&] { bs->SignalEvent(we); };
  EXPECT_EQ(bs->CheckEvent(we), EFI_SUCCESS);
  EXPECT_EQ(Names(), std::vector<std::string>{"wait"});
}

// Record would dereference the null context passed below, which is harmless as long as creation is
// refused and nothing is ever notified.
TEST(EventsCreate, RejectsInvalidArguments) {
  Platform platform;
  auto *bs = platform.BootServices();
  static constexpr EFI_GUID group = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  struct Row {
    const char *what;
    UINT32 type;
    EFI_TPL tpl;
    bool notify;
    const EFI_GUID *group;
  } rows[] = {
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr},
      {"signal without function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr},
      {"notify at application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr},
      {"notify at high level", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, nullptr},
      {"unknown type bit", 0x00000400u, TPL_CALLBACK, true, nullptr},
      {"exit-boot-services type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &group},
  };
  for (auto &r : rows) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(r.type, r.tpl, r.notify ? Record : nullptr, nullptr, r.group, &e),
              EFI_INVALID_PARAMETER)
        << r.what;
  }
  EXPECT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, TimerFiresOnTheVirtualClockAndWaitForEventAdvancesIt) {
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 10000), EFI_SUCCESS);  // 1 ms in 100 ns units
  // Stall counts microseconds: 10000 units of 100 ns are 1000 us, so 999 is one short and the next
  // 1 reaches the due time.
  bs->Stall(999);
  EXPECT_EQ(bs->CheckEvent(timer), EFI_NOT_READY);
  bs->Stall(1);
  EXPECT_EQ(bs->CheckEvent(timer), EFI_SUCCESS);

  uint64_t start = platform.clock().Now();
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 50000), EFI_SUCCESS);
  // A value WaitForEvent cannot return for one event, so the later 0 proves that the index was
  // written.
  UINTN index = 99;
  EXPECT_EQ(bs->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // 50000 units of 100 ns are 5000 us, the unit of the clock; the wait itself moved the time
  // forward.
  EXPECT_EQ(platform.clock().Now() - start, 5000u);

  // Nothing left that could ever signal it: a real machine hangs, the simulation says so.
  EXPECT_THROW(bs->WaitForEvent(1, &timer, &index), sim::Hang);
}

TEST_F(EventsTest, PeriodicTimerNotifiesOncePerPeriod) {
  Probe p("tick");
  EFI_EVENT e = Make(p, TPL_CALLBACK, nullptr, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(bs->SetTimer(e, TimerPeriodic, 1000), EFI_SUCCESS);  // 100 us
  // 1050 us holds ten full periods of 100 us; the extra half period keeps the end of the stall
  // away from a tick.
  bs->Stall(1050);
  EXPECT_EQ(log.size(), 10u);
  bs->SetTimer(e, TimerCancel, 0);
  // Long enough for ten more ticks had the cancel not worked.
  bs->Stall(1000);
  EXPECT_EQ(log.size(), 10u);
}

TEST_F(EventsTest, TplMisuseIsAFault) {
  platform.SetQuietFaults(true);
  bs->RaiseTPL(TPL_NOTIFY);
  // The misuse is counted and the level stays at NOTIFY.
  bs->RaiseTPL(TPL_CALLBACK);  // lowering through RaiseTPL
  EXPECT_EQ(platform.FaultCount("tpl"), 1u);
  EXPECT_EQ(platform.events().CurrentTpl(), TPL_NOTIFY);
  // A proper restore that adds no fault; it brings the level down to APPLICATION, so that the next
  // call really is a raise.
  bs->RestoreTPL(TPL_APPLICATION);
  bs->RestoreTPL(TPL_CALLBACK);  // raising through RestoreTPL
  EXPECT_EQ(platform.FaultCount("tpl"), 2u);
}

}  // namespace
