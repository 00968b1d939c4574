// Virtual time of the simulated platform. Nothing sleeps: Stall, timer events, port
// accesses and waits move this clock, and device models schedule work on it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <vector>

namespace sim {

// Thrown when simulated code would wait forever (or past the configured virtual deadline);
// a real machine would hang there. The boot harness catches it like a reset.
struct Hang : std::exception {
  Hang(const char *why, uint64_t at) : reason(why), atNs(at) {}
  const char *what() const noexcept override { return reason; }
  const char *reason;
  uint64_t atNs;
};

class Clock {
 public:
  using Callback = std::function<void()>;
  using Observer = std::function<void(uint64_t fromNs, uint64_t toNs)>;

  // Current virtual time.
  uint64_t NowNs() const { return now_; }
  uint64_t Now() const { return now_ / 1000; }  // microseconds

  // Moves time forward, running every callback that falls due on the way, in time order
  // (callbacks at the same instant run in the order they were scheduled).
  void AdvanceNs(uint64_t ns);
  void Advance(uint64_t us) { AdvanceNs(us * 1000); }
  // Moves time to the next scheduled callback and runs it; false when none is scheduled.
  bool AdvanceToNext();

  // Schedules a callback at an absolute time (a time in the past means "now", run at the
  // next advance). Returns an id for Cancel.
  uint64_t ScheduleAtNs(uint64_t atNs, Callback fn);
  uint64_t ScheduleInNs(uint64_t delayNs, Callback fn) { return ScheduleAtNs(now_ + delayNs, std::move(fn)); }
  bool Cancel(uint64_t id);
  bool HasPending() const { return !queue_.empty(); }
  // Callbacks waiting, and callbacks ever scheduled.
  size_t PendingCount() const { return queue_.size(); }
  uint64_t ScheduledCount() const { return nextId_ - 1; }

  // Observers see every step of time (device models that integrate over time).
  void Observe(Observer fn) { observers_.push_back(std::move(fn)); }

  // Virtual time after which an advance throws Hang (0 = no limit). Default: one hour.
  void SetDeadlineNs(uint64_t ns) { deadline_ = ns; }
  uint64_t DeadlineNs() const { return deadline_; }

 private:
  void Step(uint64_t toNs);

  uint64_t now_ = 0;
  uint64_t nextId_ = 1;
  uint64_t deadline_ = 3600ull * 1000 * 1000 * 1000;
  // (time, id) keeps same-instant callbacks in scheduling order.
  std::map<std::pair<uint64_t, uint64_t>, Callback> queue_;
  std::vector<Observer> observers_;
};

}  // namespace sim
