#include "monitor/log_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "common/clock.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/claude_signals.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

TEST(ConfiguredLogDir, RelativeValuesLieBelowHomeNeverTheWorkingDirectory) {
  const struct {
    const char* why;
    std::string value;
    std::string home;
    std::string expected;
  } cases[] = {
      {"absolute stays", "/var/logs", "/home/u", "/var/logs"},
      {"plain relative", "logs", "/home/u", "/home/u/logs"},
      {"relative with dots", "./a/../logs", "/home/u", "/home/u/./a/../logs"},
      {"tilde slash", "~/logs", "/home/u", "/home/u/logs"},
      {"tilde alone", "~", "/home/u", "/home/u"},
      {"home with a trailing slash", "logs", "/home/u/", "/home/u/logs"},
      {"home is the root", "logs", "/", "/logs"},
      {"tilde of another user is just a name", "~bob/logs", "/home/u", "/home/u/~bob/logs"},
      {"no home: as written", "logs", "", "logs"},
      {"empty stays empty", "", "/home/u", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(configured_log_dir(c.value, c.home), c.expected) << c.why;
}

// QUELBY_DIR unset for the life of the object (the test environment sets it).
class WithoutQuelbyDir {
 public:
  WithoutQuelbyDir() {
    if (const char* v = std::getenv("QUELBY_DIR")) saved_ = v;
    ::unsetenv("QUELBY_DIR");
  }
  ~WithoutQuelbyDir() {
    if (saved_) ::setenv("QUELBY_DIR", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ResolveLogDir, ARelativeConfiguredDirectoryIsTakenFromTheConfigurationsHome) {
  TempDir home, elsewhere;
  std::filesystem::create_directories(home.file(".zorvane"));
  home.write(".zorvane/config.json", R"({"core": {"log_dir": "my logs"}})");
  std::ostringstream messages;
  const ConfigLoader config(home.path(), &messages);
  WithoutQuelbyDir unset;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  const std::string resolved = resolve_log_dir(config);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(resolved, home.path() + "/my logs");
  EXPECT_EQ(messages.str(), "");
}

TEST(LogDirRefusal, TheSessionWrappersRule) {
  struct Case {
    const char* why;
    std::function<std::string(const TempDir&)> make;  // returns the directory to judge
    const char* refusal;                              // "" when it may be used
  };
  auto with_mode = [](mode_t mode) {
    return [mode](const TempDir& d) {
      const std::string dir = d.file("logs");
      std::filesystem::create_directory(dir);
      ::chmod(dir.c_str(), mode);
      return dir;
    };
  };
  const std::vector<Case> cases = {
      {"private", with_mode(0700), ""},
      {"readable by others", with_mode(0755), ""},
      {"not there yet", [](const TempDir& d) { return d.file("missing"); }, ""},
      {"writable by anyone", with_mode(0777), "is writable by other users"},
      {"sticky and writable by anyone, like /tmp", with_mode(01777), "is writable by other users"},
      {"writable by the group", with_mode(0770), "is writable by other users"},
      {"a plain file holds no logs", [](const TempDir& d) { return d.write("file", "x"); }, ""},
      {"a link to a private directory of ours is followed",
       [&](const TempDir& d) {
         const std::string target = with_mode(0700)(d);
         std::filesystem::create_directory_symlink(target, d.file("link"));
         return d.file("link");
       },
       ""},
      {"a link to a shared directory is followed",
       [&](const TempDir& d) {
         const std::string target = with_mode(0777)(d);
         std::filesystem::create_directory_symlink(target, d.file("link"));
         return d.file("link");
       },
       "is writable by other users"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const std::string dir = c.make(root);
    const auto refusal = log_dir_refusal(dir);
    if (*c.refusal == '\0') {
      EXPECT_FALSE(refusal.has_value()) << c.why << ": " << refusal.value_or("");
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.why;
      EXPECT_EQ(*refusal, "log directory " + dir + " " + c.refusal) << c.why;
    }
  }
}

TEST(LogDirRefusal, AnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  TempDir root;
  const std::string dir = root.file("theirs");
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(log_dir_refusal(dir), "log directory " + dir + " belongs to another user");
}

TEST(LogDirRefusal, SignalsInARefusedDirectoryAreNotRead) {
  // A WAITING record and an idle file, fresh and matching the log: read in a private directory,
  // ignored once others may write there.
  TempDir dir;
  const double now = SystemClock::instance().now();
  const std::string log = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\nworking\n");
  testing::set_mtime(log, now - 1);
  dir.write("_claude_notify_signal_claude_1_2_x",
            R"({"ts": )" + std::to_string(static_cast<long long>(now)) + R"(, "state": "WAITING", "message": "Allow?"})" + "\n");
  testing::set_mtime(dir.write("_claude_idle_signal", "1\n"), now - 1.5);
  ClaudeSignalReader reader(dir.path(), SystemClock::instance());
  ClaudeParseStats stats;
  const auto read = reader._analyze_claude_signal_status(log, stats);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, "WAITING");
  EXPECT_GT(reader._read_latest_claude_idle_signal_ts(log, 0), 0.0);

  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(reader._analyze_claude_signal_status(log, stats).has_value());
  EXPECT_TRUE(reader._claude_notify_signal_candidates_for_log(log).empty());
  EXPECT_EQ(reader._read_latest_claude_idle_signal_ts(log, 0), 0.0);
}

}  // namespace
}  // namespace zorvane::monitor
