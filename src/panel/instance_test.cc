/*
 * Checks where the run folder is placed and how the instance lock passes from one holder to the
 * next. The folder tests change the home directory and XDG_RUNTIME_DIR and compare the resulting
 * paths. The lock tests take several locks on one folder within a single process, which works
 * because flock belongs to each separate open of the file, so a second acquire is refused just as
 * another process would be. The last tests put leftovers and unsuitable files under the lock's
 * name before acquiring.
 */
#include "panel/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.h"

namespace zorvane::panel {
namespace {

using testing::ScopedEnv;
using testing::ScopedHome;
using testing::TempDir;

// Uses lstat, so a link would report its own mode. The mask keeps the setuid, setgid and sticky
// bits too, so a comparison with 0600 also proves that those are clear.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(UserRunDir, TheRuntimeFolderWhenItIsTheUsersAloneElseTheHome) {
  TempDir root;
  TempDir home;
  ScopedHome scoped_home(home.path());
  const std::string runtime = root.file("runtime");
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  // The mode of a new folder depends on the umask, so chmod sets exactly the one the case needs.
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string open_runtime = root.file("open");
  ASSERT_TRUE(std::filesystem::create_directory(open_runtime));
  ASSERT_EQ(::chmod(open_runtime.c_str(), 0777), 0);
  std::string theirs = root.file("theirs");
  ASSERT_TRUE(std::filesystem::create_directory(theirs));
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  // Giving a folder away needs root. The chown is skipped for other users, and the "another
  // user's" case joins the table only when it succeeded.
  const bool can_give_away = ::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0;

  struct Case {
    const char* why;
    std::optional<std::string> runtime;
    bool in_runtime;
  };
  // Each row marked false fails one check of the runtime folder: no value, no leading slash, a
  // failing stat, write permission for group or others, or not being a folder.
  std::vector<Case> cases = {{"the user's runtime folder", runtime, true},
                             {"unset", std::nullopt, false},
                             {"empty", std::string(), false},
                             {"relative", std::string("run/user"), false},
                             {"missing", root.file("missing"), false},
                             {"writable by others", open_runtime, false},
                             {"a file", root.write("file", "x"), false}};
  if (can_give_away) cases.push_back({"another user's", theirs, false});
  for (const Case& c : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
    const std::string dir = user_run_dir();
    if (c.in_runtime) {
      const std::string prefix = *c.runtime + "/zorvane-";
      ASSERT_EQ(dir.rfind(prefix, 0), 0u) << c.why << ": " << dir;
      // The key is zero-padded, so its length is 16 for every hash value.
      EXPECT_EQ(dir.size(), prefix.size() + 16) << c.why << ": " << dir;
      EXPECT_EQ(dir.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << dir;
    } else {
      EXPECT_EQ(dir, home.file(".zorvane/run")) << c.why;
    }
  }
}

TEST(UserRunDir, EachHomeHasItsOwnFolder) {
  TempDir root;
  const std::string runtime = root.file("runtime");
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime);
  TempDir home_a;
  TempDir home_b;
  ASSERT_EQ(::symlink(home_a.path().c_str(), root.file("link-to-a").c_str()), 0);
  // The return value is computed before scoped is destroyed, so the given home is still in force
  // while the folder is worked out.
  auto dir_for = [](const std::string& home) {
    ScopedHome scoped(home);
    return user_run_dir();
  };
  EXPECT_NE(dir_for(home_a.path()), dir_for(home_b.path()));
  EXPECT_EQ(dir_for(home_a.path()), dir_for(home_a.path()));
  EXPECT_EQ(dir_for(root.file("link-to-a")), dir_for(home_a.path())) << "a home is known by its real path";
}

TEST(InstanceLock, OneHolderAndTheOthersReadItsAddress) {
  TempDir run;
  InstanceLock first = InstanceLock::acquire(run.path());
  ASSERT_EQ(first.state(), InstanceLock::State::kHeld) << first.error();
  EXPECT_EQ(first.path(), run.file(kInstanceLockName));
  EXPECT_EQ(mode_of(first.path()), 0600u);

  // Not published yet: taken, address unknown.
  InstanceLock early = InstanceLock::acquire(run.path());
  // acquire left the file empty, and an empty file reads as no address, so the state alone says
  // that someone is running.
  EXPECT_EQ(early.state(), InstanceLock::State::kTaken);
  EXPECT_EQ(early.running_url(), "");

  ASSERT_TRUE(first.publish("http://127.0.0.1:4242/#token=abc"));
  // The newline is part of the protocol: a reader takes the address only once its line is
  // complete, so a half-written one is never returned.
  EXPECT_EQ(testing::read_file(first.path()), "http://127.0.0.1:4242/#token=abc\n");
  InstanceLock second = InstanceLock::acquire(run.path());
  EXPECT_EQ(second.state(), InstanceLock::State::kTaken);
  EXPECT_EQ(second.running_url(), "http://127.0.0.1:4242/#token=abc");
  second.release();  // a lock not held: nothing happens
  EXPECT_TRUE(std::filesystem::exists(first.path()));

  // The first call deletes the file and sets the descriptor to -1. The second sees that and
  // returns, as does the publish below, which therefore cannot bring the file back.
  first.release();
  first.release();
  EXPECT_FALSE(std::filesystem::exists(run.file(kInstanceLockName)));
  EXPECT_FALSE(first.publish("http://127.0.0.1:1/"));
  InstanceLock third = InstanceLock::acquire(run.path());
  EXPECT_EQ(third.state(), InstanceLock::State::kHeld) << third.error();
}

TEST(InstanceLock, TheEndOfTheHolderFreesTheLock) {
  TempDir run;
  {
    InstanceLock held = InstanceLock::acquire(run.path());
    ASSERT_EQ(held.state(), InstanceLock::State::kHeld);
    // The move takes the descriptor and leaves -1 behind, so the destructor of held neither
    // deletes the file nor closes the lock that moved now owns.
    InstanceLock moved(std::move(held));
    // This temporary lock holds nothing, so its destructor leaves the holder's file in place and
    // the next acquire succeeds only because moved has ended.
    EXPECT_EQ(InstanceLock::acquire(run.path()).state(), InstanceLock::State::kTaken);
  }
  EXPECT_EQ(InstanceLock::acquire(run.path()).state(), InstanceLock::State::kHeld);
}

TEST(InstanceLock, AFileLeftByAnEndedApplicationIsTakenOverAndEmptied) {
  TempDir run;
  const std::string path = run.write(kInstanceLockName, "http://127.0.0.1:1/#token=old\n");
  // A mode passed to open counts only for a new file, so a leftover with 0644 shows that acquire
  // tightens the mode itself.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  InstanceLock lock = InstanceLock::acquire(run.path());
  ASSERT_EQ(lock.state(), InstanceLock::State::kHeld) << lock.error();
  // Without the emptying, a second start could read the old address before the new one is
  // published.
  EXPECT_EQ(testing::read_file(path), "");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(InstanceLock, WhatIsNotALockFileOfTheUsersIsRefused) {
  struct Case {
    const char* why;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  TempDir elsewhere;
  // The target has content because acquire empties the file it locks: had the link been followed,
  // the text would be gone at the final check.
  const std::string target = elsewhere.write("target", "keep\n");
  // The link and the folder are refused by open itself, the folder because it cannot be opened for
  // writing. The FIFO does open and is caught by the file type check after it.
  std::vector<Case> cases = {
      {"a symbolic link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }, "a symbolic link"},
      {"a folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); }, "Is a directory"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
  };
  // Root can open a file whatever its owner, so this case gets past open and reaches the owner
  // check.
  if (::geteuid() == 0) {
    cases.push_back({"another user's file",
                     [](const std::string& p) {
                       std::ofstream(p) << "";
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     "owned by another user"});
  }
  for (const Case& c : cases) {
    // A new folder for each case keeps the lock's name free for whatever make puts there.
    TempDir run;
    c.make(run.file(kInstanceLockName));
    InstanceLock lock = InstanceLock::acquire(run.path());
    EXPECT_EQ(lock.state(), InstanceLock::State::kFailed) << c.why;
    EXPECT_EQ(lock.error(), run.file(kInstanceLockName) + ": " + c.reason) << c.why;
  }
  EXPECT_EQ(testing::read_file(target), "keep\n");
  TempDir run;
  // O_CREAT creates the file but not its folder, so a missing run folder is a failure.
  EXPECT_EQ(InstanceLock::acquire(run.file("missing")).state(), InstanceLock::State::kFailed);
}

}  // namespace
}  // namespace zorvane::panel
