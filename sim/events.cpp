/*
 * Implements events, timers and priority levels on one thread, driven by the platform's simulated
 * clock. Signalling only sets flags and fills per-level queues; notification functions run from
 * DispatchAbove, which the signalling, checking and level-restoring calls enter. Timers are clock
 * callbacks that end in SignalEvent, and waiting advances the clock until a listed event is
 * signalled. Closed events leave the handle map but keep their storage until ReleaseClosed or
 * destruction.
 */
#include "sim/events.h"

#include <sstream>

#include "sim/platform.h"

namespace sim {

// The handle is only a map key and is not dereferenced, so a closed or made-up handle gives null.
Events::Event *Events::Lookup(EFI_EVENT e) const {
  auto it = byHandle_.find(e);
  return it == byHandle_.end() ? nullptr : it->second;
}

bool Events::IsEvent(EFI_EVENT event) const { return Lookup(event) != nullptr; }

bool Events::IsSignaled(EFI_EVENT event) const {
  Event *e = Lookup(event);
  return e != nullptr && e->signaled;
}

size_t Events::OpenEventCount() const { return byHandle_.size(); }

size_t Events::PendingNotifications() const {
  size_t n = 0;
  for (auto &q : queue_) n += q.size();
  return n;
}

EFI_TPL Events::RaiseTPL(EFI_TPL newTpl) {
  EFI_TPL old = tpl_;
  // A wrong order of levels is recorded as a fault and leaves the current level unchanged.
  if (newTpl < tpl_ || newTpl > TPL_HIGH_LEVEL) {
    std::ostringstream s;
    s << "RaiseTPL(" << newTpl << ") at TPL " << tpl_;
    platform_.RecordFault("tpl", s.str());
    return old;
  }
  tpl_ = newTpl;
  return old;
}

VOID Events::RestoreTPL(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    std::ostringstream s;
    s << "RestoreTPL(" << oldTpl << ") at TPL " << tpl_;
    platform_.RecordFault("tpl", s.str());
    return;
  }
  DispatchAbove(oldTpl);
}

void Events::Queue(Event *e) {
  // The queued flag keeps an event to one entry. Events without a function stop here, so their
  // unchecked TPL never indexes queue_.
  if (e->closed || e->queued || e->fn == nullptr) return;
  e->queued = true;
  queue_[e->tpl].push_back(e);
}

void Events::Dequeue(Event *e) {
  if (!e->queued) return;
  auto &q = queue_[e->tpl];
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (*it == e) {
      q.erase(it);
      break;
    }
  }
  e->queued = false;
}

void Events::DispatchAbove(EFI_TPL floor) {
  for (;;) {
    Event *e = nullptr;
    EFI_TPL level = 0;
    // The scan restarts from the top after every notification, so work queued meanwhile at a
    // higher level goes first. With floor 4 and entries at 8 and 16, 16 runs, then 8, then the
    // level settles at 4.
    for (EFI_TPL l = TPL_HIGH_LEVEL; l > floor; --l) {
      if (!queue_[l].empty()) {
        e = queue_[l].front();
        queue_[l].erase(queue_[l].begin());
        level = l;
        break;
      }
    }
    if (e == nullptr) break;
    // Cleared before the call so that the function can queue its own event again.
    e->queued = false;
    // A notify-signal event is back to unsignalled as its notification starts, so a
    // signal from inside the function queues it again.
    if (e->type & EVT_NOTIFY_SIGNAL) e->signaled = false;
    tpl_ = level;
    e->fn(e, e->context);
  }
  tpl_ = floor;
}

EFI_STATUS Events::CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *context,
                               const EFI_GUID *group, EFI_EVENT *event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 kind = type & ~EVT_RUNTIME;
  bool special = type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  bool plain = kind == 0 || kind == EVT_TIMER || kind == EVT_NOTIFY_WAIT || kind == EVT_NOTIFY_SIGNAL ||
               kind == (EVT_TIMER | EVT_NOTIFY_WAIT) || kind == (EVT_TIMER | EVT_NOTIFY_SIGNAL);
  if (!special && !plain) return EFI_INVALID_PARAMETER;
  if (special && group != nullptr) return EFI_INVALID_PARAMETER;
  // Both special types contain the EVT_NOTIFY_SIGNAL bit (0x201 and 0x60000202), so they need a
  // function and a valid level too.
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (fn == nullptr || tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  e->type = type;
  e->tpl = tpl;
  e->fn = (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) ? fn : nullptr;
  e->context = const_cast<VOID *>(context);
  if (group) e->group = *group;
  // The special types become ordinary group members, which lets SignalGroup reach them by GUID.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) e->group = EfiEventExitBootServicesGuid;
  if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) e->group = EfiEventVirtualAddressChangeGuid;
  Event *raw = e.get();
  all_.push_back(std::move(e));
  ++created_;
  byHandle_[raw] = raw;
  *event = raw;
  return EFI_SUCCESS;
}

void Events::SignalOne(Event *e) {
  // An event that is still signalled is neither counted nor queued again.
  if (e->closed || e->signaled) return;
  e->signaled = true;
  ++signals_;
  if (e->type & EVT_NOTIFY_SIGNAL) Queue(e);
}

EFI_STATUS Events::SignalEvent(EFI_EVENT event) {
  Event *e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->group) {
    if (!e->signaled) {
      EFI_GUID g = *e->group;
      // SignalOne runs no notification, so all_ cannot change during this loop; the functions run
      // only after the whole group is marked.
      for (auto &m : all_)
        if (!m->closed && m->group && GuidEquals(*m->group, g)) SignalOne(m.get());
    }
  } else {
    SignalOne(e);
  }
  DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

void Events::SignalGroup(const EFI_GUID &group) {
  for (auto &m : all_)
    if (!m->closed && m->group && GuidEquals(*m->group, group)) SignalOne(m.get());
  DispatchAbove(tpl_);
}

EFI_STATUS Events::CloseEvent(EFI_EVENT event) {
  Event *e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  Dequeue(e);
  // The clock callback holds a raw pointer to the event, so it must not outlast the close.
  if (e->timerId) platform_.clock().Cancel(e->timerId);
  e->timerId = 0;
  e->closed = true;
  byHandle_.erase(event);
  platform_.protocols().ForgetEvent(event);
  return EFI_SUCCESS;
}

// A closed event is out of every queue, its timer cancelled and its handle forgotten.
void Events::ReleaseClosed() {
  std::erase_if(all_, [](const std::unique_ptr<Event> &e) { return e->closed; });
}

EFI_STATUS Events::CheckEvent(EFI_EVENT event) {
  Event *e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  // The wait function gets its chance to signal the event here. If the current level is not below
  // the event's, it stays queued and the caller gets EFI_NOT_READY.
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    Queue(e);
    DispatchAbove(tpl_);
  }
  if (e->signaled) {
    // A successful check consumes the signal, so the next check needs a new one.
    e->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

void Events::ArmTimer(Event *e, uint64_t delayNs) {
  e->timerId = platform_.clock().ScheduleInNs(delayNs, [this, e] {
    e->timerId = 0;
    if (e->closed) return;
    // The next period is armed before signalling, so a notification that calls SetTimer or
    // CloseEvent finds the new timer id and cancels it.
    if (e->periodNs) ArmTimer(e, e->periodNs);
    SignalEvent(e);
  });
}

EFI_STATUS Events::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event *e = Lookup(event);
  if (e == nullptr || !(e->type & EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
  // Dropping the old timer first keeps at most one pending per event.
  if (e->timerId) platform_.clock().Cancel(e->timerId);
  e->timerId = 0;
  e->periodNs = 0;
  if (type == TimerCancel) return EFI_SUCCESS;
  // Trigger times are in 100 ns units: 50,000 becomes 5,000,000 ns, or 5 ms, while 0 becomes one
  // tick of 10 ms.
  uint64_t delay = triggerTime == 0 ? kTickNs : triggerTime * 100;
  if (type == TimerPeriodic) e->periodNs = delay;
  ArmTimer(e, delay);
  return EFI_SUCCESS;
}

EFI_STATUS Events::WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    // The lowest signalled index wins; later events keep their signal for another wait.
    for (UINTN i = 0; i < count; ++i) {
      Event *e = Lookup(events[i]);
      if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL)) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      EFI_STATUS s = CheckEvent(events[i]);
      if (s != EFI_NOT_READY) {
        *index = i;
        return s;
      }
    }
    // Nothing is signalled: only scheduled work (timers, device models) can change that.
    if (!platform_.clock().AdvanceToNext()) throw Hang{"WaitForEvent with nothing left that could signal", platform_.clock().NowNs()};
  }
}

}  // namespace sim
