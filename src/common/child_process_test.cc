/*
 * Runs real /bin/sh scripts through ChildProcess and checks reading, exit status, stopping,
 * ownership and what the child inherits. Most tests start a script, read until a known line shows
 * how far it has come, then act on it, so they don't depend on guessed start-up times. The helpers
 * poll in short steps against a deadline, so a program that hangs fails its test instead of
 * blocking the run. Process checks after a stop use waitpid for direct children and /proc for
 * grandchildren, which this process cannot wait for.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "common/test_support.h"

namespace zorvane {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Fractions of a second are allowed, hence the cast to the clock's own tick. As a default argument
// it is evaluated at each call, so every wait gets its own ten seconds.
Deadline in_seconds(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Reads `fd` of `child` into `into` until `done(into)` holds, the stream ends or the deadline
// passes. True when `done` held.
bool read_until(ChildProcess& child, int fd, std::string& into, const std::function<bool(const std::string&)>& done,
                Deadline deadline = in_seconds(10)) {
  while (!done(into)) {
    // The descriptor is negative when the stream had already reached its end before this call.
    if (fd < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 50 ms, so the deadline is looked at again even when the program stays silent.
    // The result can be ignored: the descriptor is non-blocking, and read_into returns true when
    // nothing is there.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    // The call that meets the end of the stream may have appended its last bytes first, so `done`
    // is asked once more.
    if (!child.read_into(fd, into)) return done(into);
  }
  return true;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Both streams read to their end, then the exit status (waiting for it up to the deadline).
std::optional<int> run_to_end(ChildProcess& child, std::string& out, std::string& err,
                              Deadline deadline = in_seconds(10)) {
  // Both pipes are drained in the same loop; reading one to its end first could leave the program
  // blocked on the other once that is full.
  while ((child.out_fd() >= 0 || child.err_fd() >= 0) && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    if (child.out_fd() >= 0) fds.push_back({child.out_fd(), POLLIN, 0});
    if (child.err_fd() >= 0) fds.push_back({child.err_fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 50);
    // The descriptor is asked for again on each use, because read_into closes it at the end of the
    // stream and sets it to -1.
    if (child.out_fd() >= 0) child.read_into(child.out_fd(), out);
    if (child.err_fd() >= 0) child.read_into(child.err_fd(), err);
  }
  // The streams can close a moment before the program can be reaped, so its status is polled for.
  // The result stays empty if the deadline passes first.
  std::optional<int> code;
  while (!(code = child.poll_exit()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return code;
}

// A process that no longer runs: gone, or a zombie that is not ours to reap (a grandchild whose
// parent ended is reaped by whoever adopted it, which may take a moment or never happen in a
// container without an init).
bool no_longer_runs(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The state letter follows the name in parentheses, as in "123 (sleep) Z 1": the bracket is at
  // index 10 and the Z at 12. The last bracket is searched for because the name may itself contain
  // one.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool ends_within(pid_t pid, Deadline deadline) {
  // The process is checked before the deadline, so one that has already ended passes even when no
  // time is left.
  while (!no_longer_runs(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The line of `text` that precedes the first line break, as a pid.
pid_t first_line_pid(const std::string& text) { return static_cast<pid_t>(std::stol(text.substr(0, text.find('\n')))); }

TEST(ChildProcess, OutputIsReadAsItComesWhileTheProgramRuns) {
  testing::TempDir dir;
  // Given after the script, this path becomes `$0` inside it and needs no quoting into the script
  // text.
  const std::string gate = dir.file("gate");
  // The second line comes only once the test has opened the gate, so the first one must have been
  // read from a program that still runs.
  auto child = ChildProcess::start(
      {"/bin/sh", "-c", "printf 'one\\n'; sleep 0.05; printf 'two\\n'; while [ ! -e \"$0\" ]; do sleep 0.02; done; "
                        "printf 'three\\n'",
       gate});
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);
  std::string out;
  ASSERT_TRUE(read_until(*child, child->out_fd(), out, [](const std::string& s) { return has(s, "two\n"); })) << out;
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_FALSE(child->poll_exit()) << "the program waits at the gate";
  // Creating the file ends the script's waiting loop, which looks for it every 20 ms.
  dir.write("gate", "");
  std::string err;
  EXPECT_EQ(run_to_end(*child, out, err), 0);
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(child->out_fd(), -1) << "a stream at its end is closed";
  EXPECT_EQ(child->err_fd(), -1);
  // The closed streams also read as -1, so read_into has to reject a negative descriptor before it
  // compares.
  EXPECT_FALSE(child->read_into(-1, out));
}

TEST(ChildProcess, StandardErrorIsReadApartFromStandardOutput) {
  auto child = ChildProcess::start({"/bin/sh", "-c", "printf 'to out\\n'; printf 'to err\\n' >&2; printf 'more out'"});
  ASSERT_TRUE(child);
  std::string out, err;
  EXPECT_EQ(run_to_end(*child, out, err), 0);
  EXPECT_EQ(out, "to out\nmore out");
  EXPECT_EQ(err, "to err\n");
}

TEST(ChildProcess, ReadIntoTakesOnlyTheProgramsOwnStreams) {
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  // A byte is left waiting, so a read from the wrong descriptor would show up in `into`.
  ASSERT_EQ(::write(other[1], "x", 1), 1);
  auto child = ChildProcess::start({"/bin/sh", "-c", "exit 0"});
  ASSERT_TRUE(child);
  std::string into;
  EXPECT_FALSE(child->read_into(other[0], into));
  EXPECT_EQ(into, "");
  char c = 0;
  EXPECT_EQ(::read(other[0], &c, 1), 1) << "a descriptor that is not the program's is left alone";
  ::close(other[0]);
  ::close(other[1]);
}

// `$$` is the shell's own pid, so the last two scripts end the started program itself by a signal.
// SIGTERM is 15 and SIGKILL 9 on Linux, which gives 143 and 137.
TEST(ChildProcess, TheExitStatusOfHowTheProgramEnded) {
  const struct {
    const char* script;
    int code;
    const char* why;
  } cases[] = {
      {"exit 0", 0, "a clean end"},
      {"exit 7", 7, "its own status"},
      {"exit 255", 255, "the largest status"},
      {"kill -TERM $$", 128 + SIGTERM, "ended by a signal: 128 + its number"},
      {"kill -KILL $$", 128 + SIGKILL, "ended by SIGKILL"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(child) << c.why;
    std::string out, err;
    EXPECT_EQ(run_to_end(*child, out, err), c.code) << c.why;
    // The second answer comes from the stored status; the process is already reaped and cannot be
    // waited for twice.
    EXPECT_EQ(child->poll_exit(), c.code) << c.why << ": the status stays once taken";
    EXPECT_EQ(child->stop(), c.code) << c.why << ": stopping an ended program gives its status";
  }
}

TEST(ChildProcess, StopEndsARunningProgramWithSigtermAndReapsIt) {
  // `exec` puts sleep in the shell's place under the same pid, so the signal's effect on sleep is
  // the status that stop returns.
  auto child = ChildProcess::start({"/bin/sh", "-c", "echo ready; exec sleep 30"});
  ASSERT_TRUE(child);
  std::string out;
  ASSERT_TRUE(read_until(*child, child->out_fd(), out, [](const std::string& s) { return has(s, "ready\n"); }));
  EXPECT_FALSE(child->poll_exit());
  const pid_t pid = child->pid();
  EXPECT_EQ(child->stop(), 128 + SIGTERM);
  EXPECT_EQ(child->poll_exit(), 128 + SIGTERM);
  errno = 0;
  // waitpid would return the pid of a zombie and 0 for a running child; -1 with ECHILD means that
  // neither is left.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AProgramThatCannotBeStartedGivesTheReason) {
  testing::TempDir dir;
  // The path holds a slash, so PATH is not searched and the missing execute bit is what makes the
  // start fail.
  const std::string not_executable = dir.write("script.sh", "#!/bin/sh\nexit 0\n");
  ::chmod(not_executable.c_str(), 0644);
  const struct {
    std::vector<std::string> argv;
    std::vector<std::string> reason_holds;
    const char* why;
  } cases[] = {
      {{"zorvane-no-such-program-xyz"}, {"zorvane-no-such-program-xyz", "No such file"}, "not on PATH"},
      {{"/nonexistent/dir/prog", "arg"}, {"/nonexistent/dir/prog", "No such file"}, "a path that does not exist"},
      {{not_executable}, {not_executable, "Permission denied"}, "a file without the execute bit"},
      {{}, {"no program"}, "an empty argument vector"},
      {{""}, {"no program"}, "an empty program name"},
  };
  for (const auto& c : cases) {
    // A start value that holds none of the expected pieces, so a match proves that the reason was
    // written.
    std::string error = "untouched";
    EXPECT_FALSE(ChildProcess::start(c.argv, &error)) << c.why;
    for (const std::string& piece : c.reason_holds) EXPECT_TRUE(has(error, piece)) << c.why << ": " << error;
    EXPECT_FALSE(ChildProcess::start(c.argv)) << c.why << ", without asking for the reason";
  }
}

TEST(ChildProcess, StopKillsAProgramThatIgnoresSigterm) {
  // "ready" is printed after the trap is set, so once the test has read it, SIGTERM can no longer
  // end the shell.
  auto child = ChildProcess::start({"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
  ASSERT_TRUE(child);
  std::string out;
  ASSERT_TRUE(read_until(*child, child->out_fd(), out, [](const std::string& s) { return has(s, "ready\n"); }));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(child->stop(), 128 + SIGKILL);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // stop waits up to 500 ms before SIGKILL; 0.4 leaves some slack below that, and the upper limit
  // is wide for a busy machine.
  EXPECT_GE(took, 0.4) << "SIGTERM is given its half second first";
  EXPECT_LT(took, 10.0);
}

TEST(ChildProcess, StopEndsTheWholeProcessGroup) {
  // Each script prints the grandchild's pid as its first line. An ignored signal stays ignored
  // across fork and exec, so in the second case sleep ignores SIGTERM too. In the third the
  // program itself ends on SIGTERM, and stop must still see that its group has a member left and
  // kill it.
  const struct {
    const char* script;
    const char* why;
  } cases[] = {
      {"sleep 30 & echo $!; wait", "a grandchild in the background"},
      {"trap '' TERM; sleep 30 & echo $!; wait", "a grandchild that, like its parent, ignores SIGTERM"},
      {"sh -c 'trap \"\" TERM; echo $$; while :; do sleep 0.05; done' & wait",
       "a grandchild that ignores SIGTERM under a parent that ends on it"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::start({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(child) << c.why;
    std::string out;
    ASSERT_TRUE(read_until(*child, child->out_fd(), out, [](const std::string& s) { return has(s, "\n"); }))
        << c.why;
    const pid_t grandchild = first_line_pid(out);
    ASSERT_GT(grandchild, 0) << c.why;
    // A non-interactive shell has no job control, so its background jobs stay in its group, whose
    // id is the pid of the program that leads it.
    EXPECT_EQ(::getpgid(grandchild), child->pid()) << c.why << ": the program leads a group of its own";
    child->stop();
    EXPECT_TRUE(ends_within(grandchild, in_seconds(5))) << c.why;
    // Keeps a failed case from leaving its process running after the test.
    if (!no_longer_runs(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

TEST(ChildProcess, TheDestructorStopsAProgramThatStillRuns) {
  // Kept outside the block, since the pid is needed after the child object is gone.
  pid_t pid = -1;
  {
    auto child = ChildProcess::start({"/bin/sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_TRUE(child);
    pid = child->pid();
    std::string out;
    ASSERT_TRUE(read_until(*child, child->out_fd(), out, [](const std::string& s) { return has(s, "ready\n"); }));
  }
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "stopped and reaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AMovedProgramBelongsToItsNewOwner) {
  auto first = ChildProcess::start({"/bin/sh", "-c", "echo ready; exec sleep 30"});
  ASSERT_TRUE(first);
  const pid_t pid = first->pid();
  std::optional<ChildProcess> second(std::move(*first));
  // The moved-from object is still in `first` until this destroys it. Its pid is -1 by then, so
  // its destructor sends no signal.
  first.reset();
  EXPECT_EQ(second->pid(), pid);
  std::string out;
  ASSERT_TRUE(read_until(*second, second->out_fd(), out, [](const std::string& s) { return has(s, "ready\n"); }))
      << "the streams moved along";
  EXPECT_FALSE(second->poll_exit()) << "the old owner's end did not stop it";
  EXPECT_EQ(second->stop(), 128 + SIGTERM);
}

TEST(ChildProcess, NoDescriptorOfTheCallerLeaksAndStandardInputIsDevNull) {
  // Opened without close-on-exec; the second is surely above the three standard descriptors and
  // the one the listing itself opens.
  const int first = ::open("/dev/null", O_RDONLY);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaky, 3);
  auto child = ChildProcess::start({"/bin/sh", "-c", "ls /proc/self/fd; echo; readlink /proc/self/fd/0"});
  ::close(leaky);
  ::close(first);
  ASSERT_TRUE(child);
  std::string out, err;
  EXPECT_EQ(run_to_end(*child, out, err), 0) << err;
  // The descriptor numbers end at the blank line that `echo` prints. The added leading line break
  // puts every number between two breaks, so "\n4\n" finds 4 but not 14.
  const std::string listing = "\n" + out.substr(0, out.find("\n\n") + 1);
  EXPECT_TRUE(has(listing, "\n0\n") && has(listing, "\n1\n") && has(listing, "\n2\n")) << out;
  EXPECT_FALSE(has(listing, "\n" + std::to_string(leaky) + "\n")) << out;
  // readlink inherits its standard input from the shell, so its link shows what the program was
  // started with.
  EXPECT_TRUE(has(out, "\n/dev/null\n")) << out;
}

}  // namespace
}  // namespace zorvane
