// One-shot cancellable timers. The dashboard debounces file events with them; the real service runs
// callbacks on a thread of its own, the manual one runs them when a test says so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/clock.h"

namespace zorvane::monitor {

class Timer {
 public:
  virtual ~Timer() = default;
  // The callback will not start after this returns; one that already runs is not waited for.
  virtual void cancel() = 0;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Runs `fn` once, `delay_seconds` from now, unless the returned timer is cancelled first.
  // Thread-safe.
  virtual std::shared_ptr<Timer> start_timer(double delay_seconds, std::function<void()> fn) = 0;
};

// Callbacks run one after another on one worker thread, started with the first timer. The
// destructor drops pending timers and waits for a running callback to finish.
class ThreadTimerService final : public TimerService {
 public:
  ThreadTimerService() = default;
  ~ThreadTimerService() override;
  ThreadTimerService(const ThreadTimerService&) = delete;
  ThreadTimerService& operator=(const ThreadTimerService&) = delete;

  std::shared_ptr<Timer> start_timer(double delay_seconds, std::function<void()> fn) override;

 private:
  struct Entry;
  class Handle;
  void run();

  std::mutex mutex_;  // guards queue_, stopping_ and worker_
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Entry>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

// Timers that fire only in `run_due`, against a clock the test moves. Not thread-safe.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(const Clock& clock) : clock_(clock) {}

  std::shared_ptr<Timer> start_timer(double delay_seconds, std::function<void()> fn) override;

  // Runs, in deadline order, every pending timer whose deadline has come; returns how many ran.
  std::size_t run_due();
  // Timers neither run nor cancelled.
  std::size_t pending() const;
  // Timers started so far.
  std::size_t started() const { return started_; }

 private:
  struct Entry;
  class Handle;

  const Clock& clock_;
  std::multimap<double, std::shared_ptr<Entry>> queue_;
  std::size_t started_ = 0;
};

}  // namespace zorvane::monitor
