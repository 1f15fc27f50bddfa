#include "monitor/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "common/test_support.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

struct Recorder final : FileEventHandler {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> events;
  void add(std::string e) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    added.notify_all();
  }
  // Waits (for the watcher's thread) until `e` was seen; false after a generous deadline.
  bool wait_for(const std::string& e) {
    std::unique_lock lock(mutex);
    return added.wait_for(lock, std::chrono::seconds(10),
                          [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
  void on_created(const std::string& p) override { add("created " + p); }
  void on_modified(const std::string& p) override { add("modified " + p); }
  void on_deleted(const std::string& p) override { add("deleted " + p); }
  void on_moved(const std::string& s, const std::string& d) override { add("moved [" + s + "] " + d); }
  bool saw(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Where `e` was first seen; events.size() when it was not.
  std::size_t index_of(const std::string& e) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), e) - events.begin());
  }
};

// Steps the watcher until `done` or a generous deadline; each step waits for events, not for time.
template <typename Done>
bool step_until(DirectoryWatcher& watcher, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!watcher.step(1000)) return done();
  }
  return true;
}

WatcherResult make_or_skip(const std::string& dir, FileEventHandler& handler) {
  return make_directory_watcher(dir, handler);
}

TEST(DirectoryWatcher, ReportsCreatedModifiedAndMovedInFiles) {
  TempDir dir;
  Recorder recorder;
  auto made = make_or_skip(dir.path(), recorder);
  if (!made.watcher && made.error == "no file-system watcher on this platform") GTEST_SKIP() << made.error;
  ASSERT_TRUE(made.watcher) << made.error;
  auto& watcher = *made.watcher;

  { std::ofstream(dir.file("a.log")) << "one\n"; }
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("modified " + dir.file("a.log")); }));
  EXPECT_TRUE(recorder.saw("created " + dir.file("a.log")));

  { std::ofstream(dir.file("b.tmp")) << "x\n"; }
  std::rename(dir.file("b.tmp").c_str(), dir.file("b.log").c_str());
  // A rename within the directory carries both names.
  const std::string renamed = "moved [" + dir.file("b.tmp") + "] " + dir.file("b.log");
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw(renamed); }));

  // Not recursive: a file inside a subdirectory is not reported.
  std::filesystem::create_directory(dir.file("sub"));
  { std::ofstream(dir.file("sub/c.log")) << "x\n"; }
  { std::ofstream(dir.file("d.log")) << "x\n"; }
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("modified " + dir.file("d.log")); }));
  EXPECT_FALSE(recorder.saw("created " + dir.file("sub/c.log")));
  EXPECT_FALSE(recorder.saw("modified " + dir.file("sub/c.log")));
  EXPECT_TRUE(watcher.running());
}

TEST(DirectoryWatcher, ReportsDeletedFilesAndMovesOutOfAndWithinTheDirectory) {
  TempDir root;
  const std::string dir = root.file("watched");
  const std::string outside = root.file("outside");
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(outside);
  for (const char* name : {"a.log", "b.log", "c.log", "e.log"}) std::ofstream(dir + "/" + name) << "x\n";
  Recorder recorder;
  auto made = make_or_skip(dir, recorder);
  if (!made.watcher && made.error == "no file-system watcher on this platform") GTEST_SKIP() << made.error;
  ASSERT_TRUE(made.watcher) << made.error;
  auto& watcher = *made.watcher;

  std::filesystem::remove(dir + "/a.log");
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("deleted " + dir + "/a.log"); }));

  // A move out is held until the queue is drained, then reported without a destination.
  std::filesystem::rename(dir + "/b.log", outside + "/b.log");
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("moved [" + dir + "/b.log] "); }));

  // Both halves of a rename within are read together: one event with both names.
  std::filesystem::rename(dir + "/c.log", dir + "/d.log");
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("moved [" + dir + "/c.log] " + dir + "/d.log"); }));
  EXPECT_FALSE(recorder.saw("moved [" + dir + "/c.log] "));
  EXPECT_FALSE(recorder.saw("moved [] " + dir + "/d.log"));

  // A move out followed by another event is reported before it, in order.
  std::filesystem::rename(dir + "/e.log", outside + "/e.log");
  { std::ofstream(dir + "/f.log") << "x\n"; }
  ASSERT_TRUE(step_until(watcher, [&] { return recorder.saw("created " + dir + "/f.log"); }));
  ASSERT_TRUE(recorder.saw("moved [" + dir + "/e.log] "));
  EXPECT_LT(recorder.index_of("moved [" + dir + "/e.log] "), recorder.index_of("created " + dir + "/f.log"));
  EXPECT_TRUE(watcher.running());
}

TEST(DirectoryWatcher, TheWatchEndsWhenTheDirectoryGoesAway) {
  TempDir root;
  const std::string dir = root.file("watched");
  std::filesystem::create_directory(dir);
  Recorder recorder;
  auto made = make_or_skip(dir, recorder);
  if (!made.watcher && made.error == "no file-system watcher on this platform") GTEST_SKIP() << made.error;
  ASSERT_TRUE(made.watcher) << made.error;
  std::filesystem::remove(dir);
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i) ended = !made.watcher->step(1000);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(made.watcher->running());
}

TEST(DirectoryWatcher, ThreadDeliversEventsAndStopsPromptly) {
  TempDir dir;
  Recorder recorder;
  auto made = make_or_skip(dir.path(), recorder);
  if (!made.watcher && made.error == "no file-system watcher on this platform") GTEST_SKIP() << made.error;
  ASSERT_TRUE(made.watcher) << made.error;
  made.watcher->start();
  { std::ofstream(dir.file("t.log")) << "x\n"; }
  EXPECT_TRUE(recorder.wait_for("created " + dir.file("t.log")));
  const auto before = std::chrono::steady_clock::now();
  made.watcher->stop();  // a step waiting without limit is woken
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(made.watcher->running());
}

TEST(DirectoryWatcher, CannotWatchWhatIsNotADirectory) {
  TempDir root;
  Recorder recorder;
  EXPECT_FALSE(make_directory_watcher(root.write("file", "x"), recorder).watcher);
  const auto missing = make_directory_watcher(root.file("missing"), recorder);
  EXPECT_FALSE(missing.watcher);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace zorvane::monitor
