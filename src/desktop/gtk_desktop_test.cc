// The GTK desktop's loop and dispatch on a real display (ctest runs this binary under xvfb-run). The
// window, the tray item and the notifications are covered with real parts by
// tests/desktop/gtk_desktop_test.sh.
#include "desktop/gtk_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace zorvane::desktop {
namespace {

using namespace std::chrono_literals;

// Opens the desktop; without a display that fails the test (ctest gives it one).
std::unique_ptr<Desktop> open_desktop() {
  std::string why_not;
  auto desktop = open_gtk_desktop("", &why_not);
  if (!desktop) ADD_FAILURE() << "cannot open the GTK desktop: " << why_not;
  return desktop;
}

// Runs the loop on this thread with `on_started` as its start callback; a loop still running after
// `limit` is ended and the test fails, so that a deadlock shows as a failure, not a hang.
void run_with_limit(Desktop& desktop, std::function<void()> on_started, std::chrono::seconds limit = 10s) {
  std::promise<void> returned;
  std::thread watchdog([&desktop, limit, done = returned.get_future()]() mutable {
    if (done.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << "the loop still ran after " << limit.count() << " s";
      desktop.quit();
    }
  });
  desktop.run(std::move(on_started));
  returned.set_value();
  watchdog.join();
}

TEST(GtkDesktop, TheStartCallbackRunsOnAWorkerAndDispatchedWorkOnTheGuiThread) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  const auto gui_thread = std::this_thread::get_id();
  std::thread::id start_thread, work_thread;
  bool waited = false;
  run_with_limit(*desktop, [&] {
    start_thread = std::this_thread::get_id();
    desktop->dispatch("record", [&] { work_thread = std::this_thread::get_id(); }, true);
    waited = work_thread == gui_thread;  // read after the wait: the work has run
    desktop->quit();
  });
  EXPECT_NE(start_thread, gui_thread);
  EXPECT_EQ(work_thread, gui_thread);
  EXPECT_TRUE(waited);
}

TEST(GtkDesktop, WorkRunsInTheOrderItWasHandedOver) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  std::vector<int> order;  // written on the GUI thread only
  run_with_limit(*desktop, [&] {
    for (int i = 1; i <= 3; ++i) desktop->dispatch("step", [&order, i] { order.push_back(i); }, false);
    desktop->dispatch("last", [&order] { order.push_back(4); }, true);
    desktop->quit();
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(GtkDesktop, AWaitingDispatchOnTheGuiThreadRunsAtOnceInsteadOfWaitingForItself) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  std::vector<std::string> order;
  run_with_limit(*desktop, [&] {
    desktop->dispatch(
        "outer",
        [&] {
          order.push_back("outer begins");
          desktop->dispatch("inner", [&] { order.push_back("inner"); }, true);
          order.push_back("outer ends");
        },
        true);
    desktop->quit();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

TEST(GtkDesktop, AWaiterIsReleasedWithAnErrorWhenTheLoopNeverRunsItsWork) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  desktop->quit();  // before the loop: `run` returns at once
  std::atomic<bool> ran{false};
  auto waiter = std::async(std::launch::async, [&] {
    try {
      desktop->dispatch("never", [&] { ran = true; }, true);
      return std::string("returned");
    } catch (const Error& e) {
      return std::string("error: ") + e.what();
    }
  });
  bool started = false;
  run_with_limit(*desktop, [&] { started = true; });
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << "the waiter still waits after the loop ended";
  EXPECT_EQ(waiter.get().rfind("error: ", 0), 0u);
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(started);
}

TEST(GtkDesktop, AfterTheLoopEndedDispatchThrows) {
  auto desktop = open_desktop();
  ASSERT_TRUE(desktop);
  run_with_limit(*desktop, [&] { desktop->quit(); });
  EXPECT_THROW(desktop->dispatch("late", [] {}, false), Error);
  EXPECT_THROW(desktop->dispatch("late", [] {}, true), Error);
}

TEST(GtkDesktop, AQuitOfAnEndedLoopDoesNotEndTheNextOne) {
  auto first = open_desktop();
  ASSERT_TRUE(first);
  first->quit();
  run_with_limit(*first, [] {});  // ended before it ran; its quit is still queued
  auto second = open_desktop();
  ASSERT_TRUE(second);
  std::atomic<bool> ran{false};
  run_with_limit(*second, [&] {
    // The stale quit was queued first: once this has run, it has been taken.
    second->dispatch("behind the stale quit", [] {}, true);
    second->dispatch("still running", [&] { ran = true; }, true);
    second->quit();
  });
  EXPECT_TRUE(ran.load());
}

TEST(GtkDesktop, WorkLeftFromAnEndedLoopIsNeverRunByALaterOne) {
  auto first = open_desktop();
  ASSERT_TRUE(first);
  first->quit();
  std::atomic<bool> stale_ran{false};
  first->dispatch("left over", [&] { stale_ran = true; }, false);  // queued; its loop never runs
  run_with_limit(*first, [] {});
  auto second = open_desktop();
  ASSERT_TRUE(second);
  run_with_limit(*second, [&] {
    second->dispatch("behind the left-over work", [] {}, true);
    second->quit();
  });
  EXPECT_FALSE(stale_ran.load());
}

}  // namespace
}  // namespace zorvane::desktop

// Its own HOME and runtime folder: GTK reads and writes settings there.
int main(int argc, char** argv) {
  zorvane::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() + "/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // never the desktop session of whoever runs the tests
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
