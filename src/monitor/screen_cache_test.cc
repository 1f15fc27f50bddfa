// The screen cache's locking: each screen has a lock of its own, and the cache's lock is never held
// while a log is read or its emulator fed.
#include "monitor/screen_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// A clock that holds the first call made on a thread other than the test's until the test releases
// it. The cache asks the time after feeding a screen, with that screen's lock held: a read of one
// log then stands still in the middle, for as long as the test likes, without any sleep.
class HoldingClock final : public Clock {
 public:
  double now() const override {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != test_thread_ && !held_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return 1'750'000'000.0;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::thread::id test_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
  bool released_ = false;
};

std::vector<std::string> read_screen(ScreenCache& screens, const std::string& path) {
  return screens.lines(path, SIZE_MAX, files::read_head(path, kHeadFingerprintBytes), nullptr, nullptr);
}

// While one log's screen is being fed (its reader stopped inside it), another log's screen is read
// and fed from start to end, and the cache answers about its screens. Were the screens under one
// lock, the second read would wait for the first for ever and this test would not end.
TEST(ScreenCache, TwoLogsScreensAreFedWithoutWaitingForEachOther) {
  TempDir dir;
  HoldingClock clock;
  ScreenCache screens(clock);
  const std::string first = dir.write("claude_1_1_a.log", "--- MONITOR_START: claude ---\nthe first log\n");
  const std::string second = dir.write("claude_1_2_b.log", "--- MONITOR_START: claude ---\nthe second log\n");

  std::vector<std::string> first_lines;
  std::thread reader([&] { first_lines = read_screen(screens, first); });
  clock.wait_until_held();  // the first screen is fed, its lock held

  EXPECT_EQ(read_screen(screens, second), std::vector<std::string>{"the second log\n"});
  EXPECT_GT(screens.memory(second), 0u);
  EXPECT_EQ(screens.paths().size(), 2u);
  EXPECT_EQ(screens.memory(), screens.memory(second));  // the first is measured once its read ends

  clock.release();
  reader.join();
  EXPECT_EQ(first_lines, std::vector<std::string>{"the first log\n"});
  EXPECT_GT(screens.memory(), screens.memory(second));
}

// Reads of several logs from several threads, with screens dropped and measured meanwhile: every
// read shows its own log's lines, whether its screen was kept, dropped under it or made anew.
TEST(ScreenCache, ConcurrentReadsAndDropsGiveEachLogItsOwnLines) {
  TempDir dir;
  FakeClock clock;  // never moved: only read from the threads
  ScreenCache screens(clock);
  constexpr int kLogs = 6;
  std::vector<std::string> paths;
  for (int i = 0; i < kLogs; ++i)
    paths.push_back(dir.write("codex_1_" + std::to_string(i) + "_x.log",
                              "--- MONITOR_START: codex ---\nlog " + std::to_string(i) + "\n"));
  const auto want = [](int i) { return std::vector<std::string>{"log " + std::to_string(i) + "\n"}; };
  std::atomic<int> mismatches{0};
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int n = 0; n < 300; ++n) {
        const int i = (n * 5 + t) % kLogs;
        if (read_screen(screens, paths[static_cast<std::size_t>(i)]) != want(i)) ++mismatches;
        const auto st = files::stat_file(paths[static_cast<std::size_t>(i)]);
        const auto unchanged = screens.lines_if_unchanged(paths[static_cast<std::size_t>(i)], *st, SIZE_MAX);
        if (unchanged && *unchanged != want(i)) ++mismatches;
      }
    });
  }
  std::thread dropper([&] {
    for (int n = 0; reading; ++n) {
      if (n % 3 == 0) screens.retain({paths[0], paths[1]});
      else screens.clear(paths[static_cast<std::size_t>(n % kLogs)]);
      (void)screens.memory();
      (void)screens.memory(paths[static_cast<std::size_t>(n % kLogs)]);
    }
  });
  for (auto& reader : readers) reader.join();
  reading = false;
  dropper.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (int i = 0; i < kLogs; ++i) EXPECT_EQ(read_screen(screens, paths[static_cast<std::size_t>(i)]), want(i));
  EXPECT_EQ(screens.paths().size(), static_cast<std::size_t>(kLogs));
}

}  // namespace
}  // namespace zorvane::monitor
