/*
 * Holds timers in maps ordered by deadline and runs each callback at most once. The threaded
 * service sleeps on a condition variable until the first deadline, and an atomic state settles the
 * race between its worker and a cancel. The manual service has no thread: `run_due` takes entries
 * off the map as its clock passes them, and a plain flag marks those that ran or were cancelled.
 * In both, queue and handle share ownership of an entry.
 */
#include "monitor/timers.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace zorvane::monitor {

// Whoever moves `state` away from pending first decides: the worker (the callback runs) or
// cancel (it never will). Handles may outlive the service.
struct ThreadTimerService::Entry {
  enum State { kPending, kStarted, kCancelled };
  std::function<void()> fn;
  std::atomic<int> state{kPending};
};

class ThreadTimerService::Handle final : public Timer {
 public:
  explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  void cancel() override {
    int expected = Entry::kPending;
    // The exchange fails when the callback has started or was cancelled before, and then changes
    // nothing. A cancelled entry stays queued until its deadline.
    entry_->state.compare_exchange_strong(expected, Entry::kCancelled);
  }

 private:
  std::shared_ptr<Entry> entry_;
};

ThreadTimerService::~ThreadTimerService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joined without the lock, which the worker needs to see `stopping_` and leave.
  if (worker_.joinable()) worker_.join();
}

std::shared_ptr<Timer> ThreadTimerService::start_timer(double delay_seconds, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  // A delay of -5 becomes 0 and 100000 becomes 86400; NaN and infinity become 0, as they have no
  // tick count to convert to.
  const double delay = std::isfinite(delay_seconds) ? std::clamp(delay_seconds, 0.0, 86400.0) : 0.0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
  {
    std::lock_guard lock(mutex_);
    queue_.emplace(deadline, entry);
    if (!worker_.joinable() && !stopping_) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
  return std::make_shared<Handle>(std::move(entry));
}

void ThreadTimerService::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = queue_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    std::shared_ptr<Entry> entry = first->second;
    queue_.erase(first);
    int expected = Entry::kPending;
    if (!entry->state.compare_exchange_strong(expected, Entry::kStarted)) continue;
    std::function<void()> fn = std::move(entry->fn);
    // Released so that the callback can start timers, which takes this mutex.
    lock.unlock();
    try {
      fn();
    } catch (...) {
      // A failing callback must not take the timer thread, and with it the process, down.
    }
    lock.lock();
  }
}

struct ManualTimerService::Entry {
  std::function<void()> fn;
  bool done = false;  // ran or cancelled
};

class ManualTimerService::Handle final : public Timer {
 public:
  explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  void cancel() override { entry_->done = true; }

 private:
  std::shared_ptr<Entry> entry_;
};

std::shared_ptr<Timer> ManualTimerService::start_timer(double delay_seconds, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  queue_.emplace(clock_.now() + delay_seconds, entry);
  ++started_;
  return std::make_shared<Handle>(std::move(entry));
}

std::size_t ManualTimerService::run_due() {
  std::size_t ran = 0;
  // Clock and head are read again each round, so a zero-delay timer started by a callback runs in
  // this same call.
  while (!queue_.empty() && queue_.begin()->first <= clock_.now()) {
    std::shared_ptr<Entry> entry = queue_.begin()->second;
    queue_.erase(queue_.begin());
    if (entry->done) continue;
    entry->done = true;
    entry->fn();
    ++ran;
  }
  return ran;
}

std::size_t ManualTimerService::pending() const {
  // Cancelled entries stay queued until due, so the map's size would count too many.
  return static_cast<std::size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const auto& item) { return !item.second->done; }));
}

}  // namespace zorvane::monitor
