/*
 * Checks the boot log through real files: a global environment points ZORVANE_BOOT_LOG at a
 * temporary folder before the first test, and the fixture clears the path and clock overrides
 * after each of its tests. Those overrides are shared by the whole process, so a test that sets
 * one depends on that clean-up. The last test runs `contain` with work that succeeds or throws and
 * compares the captured lines.
 */
#include "common/boot_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/test_support.h"

namespace zorvane {
namespace {

// No test of this binary may reach the real boot log: every line goes to a file of the run's own.
class BootLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "zorvane-bootlog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // mkdtemp has replaced the X's in place, so `templ` now holds the folder's real name.
    dir_ = templ;
    ::setenv("ZORVANE_BOOT_LOG", (dir_ + "/boot.log").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
// googletest takes ownership of the environment and deletes it. The initializer registers it
// before main starts the tests.
const auto* const kBootLogEnvironment = ::testing::AddGlobalTestEnvironment(new BootLogEnvironment);

class BootLogTest : public ::testing::Test {
 protected:
  // A test's FakeClock lives in the test body and is already destroyed here, so nothing may log
  // before the pointer is cleared.
  void TearDown() override {
    set_boot_log_path(std::nullopt);
    set_boot_log_clock(nullptr);
  }
  testing::TempDir dir;
};

TEST_F(BootLogTest, TheWholeBinaryWritesToItsOwnFile) {
  EXPECT_NE(boot_log_path(), kBootLogPath);
  EXPECT_EQ(boot_log_path(), std::getenv("ZORVANE_BOOT_LOG"));
}

TEST_F(BootLogTest, AppendsTimeStampedLines) {
  const std::string path = dir.file("boot.log");
  set_boot_log_path(path);
  FakeClock clock(1'700'000'000.0);
  set_boot_log_clock(&clock);
  // Computed from the same clock and format as the log's own stamp, so the expectation holds in
  // any time zone.
  const std::string stamp = "[" + format_local_time(clock.now(), "%H:%M:%S") + "] ";
  _log("读取设置失败: broken");
  clock.advance(61);
  _log("second");
  const std::string stamp2 = "[" + format_local_time(clock.now(), "%H:%M:%S") + "] ";
  EXPECT_EQ(testing::read_file(path), stamp + "读取设置失败: broken\n" + stamp2 + "second\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A usual umask such as 022 clears only group and other bits, which 0600 does not have.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BootLogTest, EnvironmentChoosesThePathUnlessOverridden) {
  const char* saved = std::getenv("ZORVANE_BOOT_LOG");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("ZORVANE_BOOT_LOG", dir.file("env.log").c_str(), 1);
  _log("via env");
  set_boot_log_path(dir.file("override.log"));
  _log("via override");
  ::setenv("ZORVANE_BOOT_LOG", before.c_str(), 1);
  EXPECT_NE(testing::read_file(dir.file("env.log")).find("] via env\n"), std::string::npos);
  EXPECT_NE(testing::read_file(dir.file("override.log")).find("] via override\n"), std::string::npos);
}

TEST_F(BootLogTest, FailuresAreIgnored) {
  // O_CREAT creates a missing file but not its missing folders, so the open fails.
  set_boot_log_path(dir.file("missing/dir/boot.log"));
  _log("nowhere");  // no folder: nothing happens
  // Opening a directory for writing fails, so `_log` returns before its file check.
  set_boot_log_path(dir.path());
  _log("a directory");  // not a file: nothing happens
  SUCCEED();
}

TEST_F(BootLogTest, NeverWritesThroughASymbolicLink) {
  // The victim is a regular file of this user and would pass the type and owner check. O_NOFOLLOW
  // is what protects it, by making the open fail.
  const std::string victim = dir.write("victim.txt", "keep\n");
  const std::string link = dir.file("boot.log");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  set_boot_log_path(link);
  _log("should not land");
  EXPECT_EQ(testing::read_file(victim), "keep\n");
}

TEST_F(BootLogTest, LinesFromManyThreadsStayWhole) {
  const std::string path = dir.file("boot.log");
  set_boot_log_path(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) _log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const std::string content = testing::read_file(path);
  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = content.find('\n', pos)) != std::string::npos; ++pos) ++lines;
  // 4 threads times 50 lines; a lost line would lower the count.
  EXPECT_EQ(lines, 200u);
}

TEST(ContainTest, AFailureBecomesOneBootLogLineAndNeverReachesTheCaller) {
  struct Case {
    std::function<void()> work;
    bool ran_to_end;
    std::vector<std::string> lines;
    const char* why;
  };
  // The expected text is the step's name, ": " and the reason. 42 has no message to ask for, so it
  // gets the fixed wording.
  const Case cases[] = {
      {[] {}, true, {}, "work that succeeds writes nothing"},
      {[] { throw std::runtime_error("no display"); }, false, {"showing failed: no display"},
       "a std::exception gives its message"},
      {[] { throw std::out_of_range(""); }, false, {"showing failed: "}, "an empty message still names the step"},
      {[] { throw 42; }, false, {"showing failed: an exception that is not a std::exception"},
       "anything else thrown is contained too"},
  };
  for (const Case& c : cases) {
    testing::BootLogCapture boot_log;
    int runs = 0;
    EXPECT_EQ(contain("showing failed",
                      [&] {
                        ++runs;
                        c.work();
                      }),
              c.ran_to_end)
        << c.why;
    // The work is called once, also when it throws: `contain` does not retry.
    EXPECT_EQ(runs, 1) << c.why;
    EXPECT_EQ(boot_log.lines(), c.lines) << c.why;
  }
}

}  // namespace
}  // namespace zorvane
