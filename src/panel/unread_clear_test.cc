// Showing the panel clears the unseen count without the GUI thread ever waiting for the Api lock,
// which a poll holds for its whole run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "panel/api_test_fixture.h"

namespace zorvane::panel {
namespace {

// A process probe that, once armed, holds the next probe until released: a poll stopped halfway
// through, with the Api lock held.
class GatedProbe final : public ProcessProbe {
 public:
  ProbeResult probe(long long) override {
    std::unique_lock lock(mutex_);
    if (armed_) {
      armed_ = false;
      inside_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return ProbeResult::kExists;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void wait_until_inside() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool inside_ = false;
  bool released_ = false;
};

class UnreadClearTest : public ApiTest {
 protected:
  UnreadClearTest()
      : gated_api(Api::Services{logs.path(), analyzer, gated, clock, shell, settings, claude, focus_service, runner,
                                true, [] { return true; }}) {
    shell.set_api(&gated_api);
    shell.create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
    shell._window_visible.store(false);
  }

  void starts_waiting(const std::string& path) {
    std::ofstream(path, std::ios::app) << "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
    zorvane::testing::set_mtime(path, clock.now());
  }

  GatedProbe gated;
  Api gated_api;
};

TEST_F(UnreadClearTest, ShowingThePanelDuringAPollNeitherWaitsForItNorLosesTheClear) {
  const std::string a = log("claude_1736000000_11_a.log", kRunning);
  const std::string b = log("claude_1736000000_12_b.log", kRunning);
  gated_api.get_tasks();  // the first poll records without notifying
  starts_waiting(a);
  clock.advance(1);
  gated_api.get_tasks();
  ASSERT_EQ(gated_api.unread_count(), 1);
  fake.run_pending();
  ASSERT_EQ(fake.status_title(), "⚠️1");

  gated.arm();
  std::thread poll([&] { gated_api.get_tasks(); });
  gated.wait_until_inside();

  // The user clicks the icon while the poll holds the lock.
  std::promise<void> shown;
  std::future<void> shown_done = shown.get_future();
  std::thread gui([&] {
    fake.click_status_item();
    shown.set_value();
  });
  const bool finished = shown_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const std::string title_during_poll = fake.status_title();
  fake.set_active(false);  // and turns to another application before the poll draws its count
  gated.release();
  gui.join();
  poll.join();
  ASSERT_TRUE(finished) << "showing the panel waited for the poll's Api lock";
  EXPECT_TRUE(fake.window_shown());
  EXPECT_EQ(title_during_poll, "🛡️");

  // The poll that held the lock applied the clear before drawing its count.
  fake.run_pending();
  EXPECT_EQ(fake.status_title(), "🛡️");
  EXPECT_EQ(gated_api.unread_count(), 0);

  // The per-session tallies went too: b is counted, and looking at a (whose tally was cleared)
  // takes nothing off it.
  starts_waiting(b);
  clock.advance(1);
  gated_api.get_tasks();
  ASSERT_EQ(gated_api.unread_count(), 1);
  ASSERT_EQ(gated_api.refresh_task(Json(a))["ok"], true);
  EXPECT_EQ(gated_api.unread_count(), 1);
  fake.run_pending();
  EXPECT_EQ(fake.status_title(), "⚠️1");
}

TEST_F(UnreadClearTest, AClearAskedForBetweenPollsTakesEffectBeforeAnythingElse) {
  const std::string a = log("claude_1736000000_11_a.log", kRunning);
  const std::string b = log("claude_1736000000_12_b.log", kRunning);
  gated_api.get_tasks();
  starts_waiting(a);
  clock.advance(1);
  gated_api.get_tasks();
  ASSERT_EQ(gated_api.unread_count(), 1);

  // What the next poll counts came after the clear and stays.
  gated_api.request_clear_unread();
  starts_waiting(b);
  clock.advance(1);
  gated_api.get_tasks();
  EXPECT_EQ(gated_api.debug_get_state()["unread_notification_count"], 1);

  gated_api.request_clear_unread();
  EXPECT_EQ(gated_api.debug_get_state()["unread_notification_count"], 0);
  // A count set after the request is not wiped by it.
  gated_api.request_clear_unread();
  EXPECT_EQ(gated_api.debug_set_unread_count(Json(4)), 4);
  EXPECT_EQ(gated_api.unread_count(), 4);
}

}  // namespace
}  // namespace zorvane::panel
