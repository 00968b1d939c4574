// Events, event groups, timers and task priority levels with the notification rules of
// the UEFI specification: a signalled notify-signal event queues its notification once,
// queued notifications run when the level drops below their TPL, highest TPL first and
// in signalling order within a level, each at its own TPL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Platform;

inline constexpr EFI_GUID EfiEventExitBootServicesGuid = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
inline constexpr EFI_GUID EfiEventVirtualAddressChangeGuid = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};

class Events {
 public:
  explicit Events(Platform &p) : platform_(p) {}
  Events(const Events &) = delete;
  Events &operator=(const Events &) = delete;

  // Boot-services semantics.
  EFI_TPL RaiseTPL(EFI_TPL newTpl);
  VOID RestoreTPL(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *context, const EFI_GUID *group,
                         EFI_EVENT *event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index);

  // Signals every event of a group (as SignalEvent on a member does), then runs what
  // became due above the current level.
  void SignalGroup(const EFI_GUID &group);

  EFI_TPL CurrentTpl() const { return tpl_; }
  bool IsEvent(EFI_EVENT event) const;  // an open event of this platform
  bool IsSignaled(EFI_EVENT event) const;
  size_t OpenEventCount() const;
  size_t PendingNotifications() const;
  // Events ever created and signals that set an event: with the two counts above, the
  // same before and after a call that created, closed and signalled nothing.
  size_t CreatedEventCount() const { return created_; }
  // Frees the closed events, whose storage is otherwise kept until the platform goes (a
  // stale handle never aliases a new event). For a platform that lives through many runs
  // of the same work (a fuzz target's booted machine), between two runs, when nothing
  // holds a closed event's handle any more.
  void ReleaseClosed();
  uint64_t SignalCount() const { return signals_; }

  // Timer ticks: a relative or periodic timer of 0 fires at the next tick.
  static constexpr uint64_t kTickNs = 10'000'000;

 private:
  struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY fn;
    VOID *context;
    std::optional<EFI_GUID> group;
    bool signaled = false;
    bool queued = false;
    bool closed = false;
    uint64_t timerId = 0;
    uint64_t periodNs = 0;
  };
  Event *Lookup(EFI_EVENT e) const;
  void SignalOne(Event *e);
  void Queue(Event *e);
  void Dequeue(Event *e);
  void DispatchAbove(EFI_TPL floor);
  void ArmTimer(Event *e, uint64_t delayNs);

  Platform &platform_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  // Events are kept until the platform goes so that a stale handle never aliases a new one.
  std::vector<std::unique_ptr<Event>> all_;
  std::unordered_map<const void *, Event *> byHandle_;
  // Queued notifications per TPL, in signalling order. Vectors: a platform is made for
  // every test and fuzz input, and an empty vector costs no allocation (a deque costs two).
  std::array<std::vector<Event *>, TPL_HIGH_LEVEL + 1> queue_;
  uint64_t signals_ = 0;
  size_t created_ = 0;
};

}  // namespace sim
