#include "sim/clock.h"

namespace sim {

void Clock::Step(uint64_t toNs) {
  if (toNs <= now_) return;
  if (deadline_ != 0 && toNs > deadline_) {
    now_ = deadline_;
    throw Hang{"virtual time passed the deadline", now_};
  }
  uint64_t from = now_;
  now_ = toNs;
  for (auto &o : observers_) o(from, toNs);
}

void Clock::AdvanceNs(uint64_t ns) {
  uint64_t target = now_ + ns;
  // A callback may advance the clock itself (a notify function that stalls); the loop
  // re-reads the queue and the current time on every turn.
  while (!queue_.empty()) {
    auto it = queue_.begin();
    uint64_t at = it->first.first;
    if (at > target) break;
    Callback fn = std::move(it->second);
    queue_.erase(it);
    Step(at);
    if (fn) fn();
  }
  Step(target);
}

bool Clock::AdvanceToNext() {
  if (queue_.empty()) return false;
  uint64_t at = queue_.begin()->first.first;
  AdvanceNs(at > now_ ? at - now_ : 0);
  return true;
}

uint64_t Clock::ScheduleAtNs(uint64_t atNs, Callback fn) {
  uint64_t id = nextId_++;
  queue_.emplace(std::make_pair(atNs < now_ ? now_ : atNs, id), std::move(fn));
  return id;
}

bool Clock::Cancel(uint64_t id) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first.second == id) {
      queue_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace sim
