/*
 * Checks how the log folder is resolved, when it or a log in it is refused, and what gets listed,
 * on real files in temporary folders. Tables cover the rules that depend on text and modes; the
 * tests that need a second user change owners with chown and are skipped where that is not
 * possible. Several tests keep the same path or reader and change one property between two calls,
 * so the changed answer can come from that property alone.
 */
#include "monitor/log_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  // Values are joined, not normalised: "./a/../logs" keeps its dots below "/home/u". The
  // "~bob/logs" row shows that "~" has a meaning only alone or before a slash.
  for (const auto& c : cases) EXPECT_EQ(configured_log_dir(c.value, c.home), c.expected) << c.why;
}

// QUELBY_DIR unset for the life of the object (the test environment sets it).
class WithoutQuelbyDir {
 public:
  // The value is copied because the pointer from getenv may not outlive the change to the
  // environment.
  WithoutQuelbyDir() {
    if (const char* v = std::getenv("QUELBY_DIR")) saved_ = v;
    ::unsetenv("QUELBY_DIR");
  }
  ~WithoutQuelbyDir() {
    if (saved_) ::setenv("QUELBY_DIR", saved_->c_str(), 1);
  }

 private:
  // Empty when the variable was not set at all, in which case the destructor leaves it unset; a
  // variable set to an empty string is put back as such.
  std::optional<std::string> saved_;
};

TEST(ResolveLogDir, ARelativeConfiguredDirectoryIsTakenFromTheConfigurationsHome) {
  TempDir home, elsewhere;
  std::filesystem::create_directories(home.file(".zorvane"));
  home.write(".zorvane/config.json", R"({"core": {"log_dir": "my logs"}})");
  std::ostringstream messages;
  const ConfigLoader config(home.path(), &messages);
  // QUELBY_DIR would win over the configuration, so it has to be gone before resolve_log_dir runs.
  WithoutQuelbyDir unset;
  const auto cwd = std::filesystem::current_path();
  // The working directory is moved away from the configuration's home, so a path wrongly taken
  // from it would show. It belongs to the whole process and is put back before the expectations,
  // and before `elsewhere` is removed.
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
  // Returns a maker for a folder with exactly this mode. chmod follows the creation because
  // create_directory is subject to the umask: under 022 a folder asked for as 0777 would come out
  // as 0755 and be accepted.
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
         // The maker is called on the spot: it creates "logs", and the case then judges the link
         // and not that folder's own name.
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
    // A new root for each case, since several of them create the same names, "logs" and "link".
    TempDir root;
    const std::string dir = c.make(root);
    const auto refusal = log_dir_refusal(dir);
    if (*c.refusal == '\0') {
      EXPECT_FALSE(refusal.has_value()) << c.why << ": " << refusal.value_or("");
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.why;
      // The reason names the directory as it was passed in, so for a link it shows the link's path
      // and not its target's.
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
  // With mode 0755 the permission rule has nothing to object to, which leaves the owner as the
  // reason for the refusal.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(log_dir_refusal(dir), "log directory " + dir + " belongs to another user");
}

TEST(LogDirRefusal, SignalsInARefusedDirectoryAreNotRead) {
  // A WAITING record and an idle file, fresh and matching the log: read in a private directory,
  // ignored once others may write there.
  TempDir dir;
  // The record's "ts" is `now` cut to whole seconds, yet still later than the log's time: for
  // 100.9 the record says 100 and the log 99.9.
  const double now = SystemClock::instance().now();
  const std::string log = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\nworking\n");
  testing::set_mtime(log, now - 1);
  dir.write("_claude_notify_signal_claude_1_2_x",
            R"({"ts": )" + std::to_string(static_cast<long long>(now)) + R"(, "state": "WAITING", "message": "Allow?"})" + "\n");
  testing::set_mtime(dir.write("_claude_idle_signal", "1\n"), now - 1.5);
  // One reader serves both halves of the test, so the second half shows that the folder is
  // examined at each call and not just when the reader is built.
  ClaudeSignalReader reader(dir.path(), SystemClock::instance());
  ClaudeParseStats stats;
  const auto read = reader._analyze_claude_signal_status(log, stats);
  // An assertion that stops the test, because the next line reads through the optional.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, Status::kWaiting);
  EXPECT_GT(reader._read_latest_claude_idle_signal_ts(log, 0), 0.0);

  // The files stay as they were; the folder's mode is the one thing that changes before the same
  // calls are made again.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(reader._analyze_claude_signal_status(log, stats).has_value());
  EXPECT_TRUE(reader._claude_notify_signal_candidates_for_log(log).empty());
  EXPECT_EQ(reader._read_latest_claude_idle_signal_ts(log, 0), 0.0);
}

// Another user's folder with a forged waiting log, put where the log folder was: `dir` becomes a
// link that they made, to a folder of theirs.
void swap_for_their_folder(const std::string& dir, const TempDir& scratch) {
  // The real folder has to go first, since a link cannot be created under a name that exists.
  std::filesystem::remove_all(dir);
  const std::string theirs = scratch.file("theirs");
  std::filesystem::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  const std::string forged = theirs + "/claude_1_2_forged.log";
  std::ofstream(forged) << "--- MONITOR_START: claude ---\nDo you want to proceed?\n❯ 1. Yes\n  2. No\n";
  ASSERT_EQ(::chown(forged.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  std::filesystem::create_directory_symlink(theirs, dir);
  // lchown changes the link itself. chown would follow it to the folder, which is theirs already,
  // and leave the link in the test user's name.
  ASSERT_EQ(::lchown(dir.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
}

TEST(ListNewestLogs, AFolderSwappedWhileInUseIsExaminedAgain) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir scratch;
  const std::string dir = scratch.file("logs");
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  std::ofstream(dir + "/claude_1_2_mine.log") << "--- MONITOR_START: claude ---\n";
  // The baseline: without it, the empty lists below could also come from a folder that never
  // listed anything.
  ASSERT_EQ(list_newest_logs(dir, 8).size(), 1u);

  swap_for_their_folder(dir, scratch);
  // Link and folder both belong to the other user, and the link is reported because
  // log_dir_refusal looks at the name before it follows it.
  EXPECT_EQ(log_dir_refusal(dir), "log directory " + dir + " is a link made by another user");
  EXPECT_TRUE(list_newest_logs(dir, 8).empty());
  // Their link to a folder of ours is refused as well: they chose what it shows.
  std::filesystem::remove(dir);
  // This target would pass by itself, so the empty list below is due to the link's owner.
  const std::string ours = scratch.file("ours");
  std::filesystem::create_directory(ours);
  std::ofstream(ours + "/claude_1_2_x.log") << "--- MONITOR_START: claude ---\n";
  std::filesystem::create_directory_symlink(ours, dir);
  ASSERT_EQ(::lchown(dir.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  EXPECT_TRUE(list_newest_logs(dir, 8).empty());
  // A link that the user made to a folder of theirs is a log folder like any other.
  ASSERT_EQ(::lchown(dir.c_str(), 0, 0), 0);
  // After the change of the link's owner the same folder is listed, and the path returned goes
  // through `dir`, not through `ours`.
  EXPECT_EQ(list_newest_logs(dir, 8), std::vector<std::string>{dir + "/claude_1_2_x.log"});
}

TEST(ListNewestLogs, LogsOfAnotherUserAreLeftOut) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string mine = dir.write("claude_1_2_mine.log", "--- MONITOR_START: claude ---\n");
  const std::string theirs = dir.write("claude_1_2_theirs.log", "--- MONITOR_START: claude ---\n");
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  const std::string link = dir.file("claude_1_2_link.log");
  // The link is the test user's own, but listing and reading follow it, so the owner of the file
  // behind it decides.
  ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
  EXPECT_EQ(list_newest_logs(dir.path(), 8), std::vector<std::string>{mine});
  EXPECT_EQ(own_log_refusal(theirs, dir.path()), theirs + " belongs to another user");
  EXPECT_EQ(own_log_refusal(link, dir.path()), link + " belongs to another user");
}

TEST(OwnLogRefusal, OnlyTheUsersOwnFilesDirectlyInTheFolder) {
  TempDir dir, outside;
  const std::string log = dir.write("claude_1_2_x.log", "x");
  std::filesystem::create_directory(dir.file("sub"));
  const std::string below = dir.write("sub/claude_1_2_y.log", "y");
  outside.write("claude_1_2_z.log", "z");
  std::filesystem::create_directory_symlink(outside.path(), dir.file("elsewhere"));
  // The file behind this path is a regular one of the user's own. It is refused by its text alone:
  // its parent is "elsewhere", not the log folder.
  const std::string through_link = dir.file("elsewhere/claude_1_2_z.log");
  const std::string dangling = dir.file("claude_1_2_gone.log");
  ASSERT_EQ(::symlink(outside.file("gone").c_str(), dangling.c_str()), 0);
  // For a folder "/tmp/ab" this is "/tmp/ab/../abx/a.log", which resolves to "/tmp/abx/a.log". The
  // result still begins with "/tmp/ab", so comparing prefixes would accept it; comparing the whole
  // parent does not.
  const std::string not_a_dir_member = dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "x/a.log";
  const struct {
    std::string path;
    LogUse use;
    bool refused;
    const char* why;
  } cases[] = {
      {log, LogUse::kRead, false, "a log of the folder"},
      {dir.path() + "/./claude_1_2_x.log", LogUse::kRead, false, "dots resolved on the text"},
      {log, LogUse::kRemove, false, "and to remove"},
      {below, LogUse::kRead, true, "a folder below"},
      {through_link, LogUse::kRead, true, "a folder link inside the log folder"},
      {through_link, LogUse::kRemove, true, "nor removed through it"},
      {dangling, LogUse::kRead, true, "a dangling link cannot be read"},
      {dangling, LogUse::kRemove, false, "but its name can go"},
      {dir.path(), LogUse::kRead, true, "the folder itself"},
      {dir.file("sub"), LogUse::kRemove, true, "a folder in it"},
      {not_a_dir_member, LogUse::kRead, true, "a sibling folder"},
      {"", LogUse::kRead, true, "nothing"},
  };
  // The table checks just whether there is a refusal, because a missing file's reason carries the
  // system's error text.
  for (const auto& c : cases) EXPECT_EQ(own_log_refusal(c.path, dir.path(), c.use).has_value(), c.refused) << c.why;
  // The wording shows which check answered: `below` exists and is the user's own, so the
  // comparison of folders must have refused it.
  EXPECT_EQ(own_log_refusal(below, dir.path()), below + " is not a log of the log directory " + dir.path());
}

}  // namespace
}  // namespace zorvane::monitor
