/*
 * Checks order, cancellation and lifetime of the timers. The manual service is driven by a fake
 * clock, so its results are exact; the threaded one is tested in real time, with promises to
 * signal that a callback ran and ten seconds as the limit of each wait.
 */
#include "monitor/timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace zorvane::monitor {
namespace {

TEST(ManualTimers, RunInDeadlineOrderOnceDue) {
  FakeClock clock(100);
  ManualTimerService timers(clock);
  std::vector<int> ran;
  timers.start_timer(0.3, [&] { ran.push_back(3); });
  timers.start_timer(0.1, [&] { ran.push_back(1); });
  auto cancelled = timers.start_timer(0.2, [&] { ran.push_back(2); });
  cancelled->cancel();
  EXPECT_EQ(timers.pending(), 2u);
  clock.advance(0.05);
  EXPECT_EQ(timers.run_due(), 0u);
  // The clock goes from 100.05 to 100.35, past both remaining deadlines, 100.1 and 100.3.
  clock.advance(0.3);
  EXPECT_EQ(timers.run_due(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(timers.run_due(), 0u) << "one-shot";
  EXPECT_EQ(timers.started(), 3u);
}

TEST(ThreadTimers, RunsOnItsOwnThreadAfterTheDelay) {
  ThreadTimerService timers;
  std::promise<std::thread::id> ran;
  // Read before the timer is made, so that a slow machine can only lengthen the measured span.
  const auto start = std::chrono::steady_clock::now();
  timers.start_timer(0.02, [&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ThreadTimers, ACancelledTimerNeverRuns) {
  ThreadTimerService timers;
  std::atomic<bool> cancelled_ran{false};
  auto timer = timers.start_timer(0.01, [&] { cancelled_ran = true; });
  timer->cancel();
  // A later timer on the same single thread fences the earlier deadline.
  std::promise<void> fence;
  timers.start_timer(0.03, [&] { fence.set_value(); });
  ASSERT_EQ(fence.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(cancelled_ran.load());
  timer->cancel();  // cancelling again, or after the deadline, is harmless
}

TEST(ThreadTimers, HandlesMayOutliveTheService) {
  std::shared_ptr<Timer> timer;
  {
    ThreadTimerService timers;
    // Thirty seconds keeps it pending when the service goes; the destructor drops it without
    // waiting, and the handle still owns the entry that `cancel` touches.
    timer = timers.start_timer(30, [] {});
  }
  timer->cancel();
}

}  // namespace
}  // namespace zorvane::monitor
