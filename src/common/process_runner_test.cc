/*
 * Runs real programs through the POSIX runner, checks the PATH lookup against folders it builds,
 * and checks the scripted fake. The runner tests let small shell scripts stand for awkward
 * programs: ones that ignore signals, fill both pipes, leave their input unread or outlive the
 * call. They look at the result and also at this process itself, its elapsed time, open
 * descriptors and remaining children. The checks for leftover children use waitpid(-1), so they
 * need a test process with no children from elsewhere.
 */
#include "common/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "common/test_support.h"

namespace zorvane {
namespace {

TEST(PosixProcessRunner, CapturesBothStreamsAndTheExitStatus) {
  PosixProcessRunner runner;
  // With sh -c, the argument after the script becomes $0. It must come back with its quotes and a
  // literal $HOME, which shows that no shell parsed the argument vector on the way.
  const auto r = runner.run({"sh", "-c", "printf 'out %s' \"$0\"; printf err >&2; exit 7", "arg with 'quotes' $HOME"});
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "out arg with 'quotes' $HOME");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(runner.run({"printf", "%s|", "a b", "c"}).ok());
  EXPECT_EQ(runner.run({"printf", "%s|", "a b", "c"}).out, "a b|c|");
}

TEST(PosixProcessRunner, AProgramThatDoesNotExistIsNotStarted) {
  PosixProcessRunner runner;
  const auto r = runner.run({"zorvane-no-such-program-xyz"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_NE(r.err.find("zorvane-no-such-program-xyz"), std::string::npos);
  EXPECT_FALSE(runner.run({"/nonexistent/path/prog"}).started);
  // An empty vector names no program, so the runner must report it as not started instead of
  // reading a first element.
  EXPECT_FALSE(runner.run({}).started);
}

TEST(PosixProcessRunner, TheTimeLimitStopsTheProgramAndWhatItStarted) {
  PosixProcessRunner runner;
  const auto begin = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.timeout_seconds = 0.3;
  // The child shell starts a grandchild that would hold the output pipe open for 30 s.
  const auto r = runner.run({"sh", "-c", "sleep 30 & sleep 30"}, options);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  // The outer shell is ended by the first signal, SIGTERM, so the code is 128 + 15 = 143.
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
  // The bound lies far above the 0.3 s limit but below the 30 s sleep. A runner that ended only
  // the shell and then waited for end of file on the pipes would fail here, as the grandchild
  // still holds them.
  EXPECT_LT(took, 10.0);
}

TEST(PosixProcessRunner, TheTimeLimitEndsAProgramThatIgnoresSigterm) {
  PosixProcessRunner runner;
  ProcessOptions options;
  options.timeout_seconds = 0.2;
  // The empty trap makes the shell ignore SIGTERM, and the sleeps it starts inherit that. Only the
  // following SIGKILL ends the loop, which gives 128 + 9 = 137.
  const auto r = runner.run({"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
}

TEST(PosixProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
  PosixProcessRunner runner;
  ProcessOptions options;
  options.timeout_seconds = 60;
  // One MiB goes to standard output, one to standard error, then one more to standard output. Each
  // is more than a pipe usually holds, so reading one stream to its end before the other would
  // leave both sides waiting.
  const auto r = runner.run(
      {"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                   "head -c 1048576 /dev/zero | tr '\\0' o"},
      options);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 2u * 1048576u);
  EXPECT_EQ(r.err.size(), 1048576u);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
}

TEST(PosixProcessRunner, StandardInputIsWrittenAndClosed) {
  PosixProcessRunner runner;
  ProcessOptions options;
  // 300000 characters, one line feed and "end" make 300004 bytes. That is more than a default
  // Linux pipe takes at once, so the input has to be written in several parts.
  options.stdin_text = std::string(300000, 'x') + "\nend";
  const auto r = runner.run({"sh", "-c", "wc -c"}, options);
  // stoul skips the blanks some versions of wc print before the number and stops at the line feed
  // after it.
  EXPECT_EQ(std::stoul(r.out), 300004u);
  // A program that never reads its input: no SIGPIPE takes this process down.
  options.stdin_text = std::string(1 << 20, 'y');
  EXPECT_TRUE(runner.run({"true"}, options).ok());
  // Without input text the program reads end of file at once.
  EXPECT_EQ(runner.run({"cat"}).out, "");
}

TEST(PosixProcessRunner, NoDescriptorLeaksAndNoZombieRemains) {
  // Opened without close-on-exec; the second is surely above the three standard descriptors and
  // the one the listing itself opens.
  const int first = ::open("/dev/null", O_RDONLY);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaky, 3);
  PosixProcessRunner runner;
  const auto r = runner.run({"ls", "/proc/self/fd"});
  ::close(leaky);
  ::close(first);
  EXPECT_TRUE(r.ok());
  // The added line feed lets the first row match like the others, and the one on each side of the
  // number forces a whole row: descriptor 4 is not found in "14".
  EXPECT_EQ(("\n" + r.out).find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << r.out;
  errno = 0;
  // With -1, waitpid fails with ECHILD only when no child is left at all. A zombie would give its
  // ID, and a running child would give 0.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(PosixProcessRunner, ADetachedProgramIsNotWaitedForAndIsReapedWhenItEnds) {
  testing::TempDir dir;
  const std::string gate = dir.file("gate");
  // Opening a FIFO for reading blocks until someone opens it for writing, so the program cannot
  // get past its first command before the test lets it.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  PosixProcessRunner runner;
  ProcessOptions options;
  options.detach = true;
  // The program waits at the gate, which opens only after the call has returned.
  const auto r = runner.run({"sh", "-c", "read line <\"$0\"; echo \"$line\" >\"$0.out\"; echo noise; echo noise >&2", gate},
                            options);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_TRUE(r.out.empty());
  // The temporary stream is closed at the end of this statement, after the program has opened its
  // side of the FIFO.
  std::ofstream(gate) << "through\n";
  std::string out;
  // Polls for up to 500 times 10 ms, about 5 s. The content is compared because the shell creates
  // the output file before it writes the line.
  for (int i = 0; i < 500 && out != "through\n"; ++i) {
    out = testing::read_file(gate + ".out");
    if (out != "through\n") ::usleep(10000);
  }
  EXPECT_EQ(out, "through\n");
  // The reaper takes its end: no child is left.
  int left = 0;
  // waitpid gives 0 while the program still runs and -1 once no child is left. If this call takes
  // the end itself, it returns the ID and the loop goes round once more to reach -1.
  for (int i = 0; i < 500 && (left = ::waitpid(-1, nullptr, WNOHANG)) != -1; ++i) ::usleep(10000);
  EXPECT_EQ(left, -1);
  EXPECT_FALSE(runner.run({"zorvane-no-such-program-xyz"}, options).started);
}

TEST(FindExecutable, FirstRegularExecutableFileOnTheSearchPath) {
  testing::TempDir a, b;
  std::ofstream(a.file("tool")) << "#!/bin/sh\n";  // not executable
  ::mkdir(a.file("dir-tool").c_str(), 0755);         // a directory, even with x bits
  std::ofstream(b.file("tool")) << "#!/bin/sh\n";
  std::ofstream(b.file("dir-tool")) << "#!/bin/sh\n";
  ::chmod(b.file("tool").c_str(), 0755);
  ::chmod(b.file("dir-tool").c_str(), 0755);
  // The first folder holds a plain file and a directory under the wanted names, the middle entry
  // is empty and the last folder ends in a slash. Both lookups must get past the first two to the
  // third.
  const std::string path = a.path() + "::" + b.path() + "/";
  EXPECT_EQ(find_executable("tool", path), b.file("tool"));
  EXPECT_EQ(find_executable("dir-tool", path), b.file("dir-tool"));
  EXPECT_EQ(find_executable("missing", path), "");
  EXPECT_EQ(find_executable("tool", ""), "");
  // A name with a slash is not looked up; an empty entry is not the current folder.
  EXPECT_EQ(find_executable("x/tool", b.path()), "");
  EXPECT_EQ(find_executable("tool", ":"), "");
}

TEST(FakeProcessRunner, RecordsCommandsAndAnswersFromItsScript) {
  FakeProcessRunner fake;
  fake.push_result(FakeProcessRunner::success("ttys003\n"));
  fake.push_result(FakeProcessRunner::failure(1, "no such process"));
  EXPECT_EQ(fake.run({"ps", "-o", "tty=", "-p", "42"}).out, "ttys003\n");
  EXPECT_EQ(fake.run({"ps"}).exit_code, 1);
  // Both scripted results are used up and no responder is set yet, so the default answer is "not
  // started".
  EXPECT_FALSE(fake.run({"osascript", "-e", "x"}).started);
  fake.set_responder([](const std::vector<std::string>& argv, const ProcessOptions&) {
    return FakeProcessRunner::success(argv.back());
  });
  ProcessOptions options;
  options.timeout_seconds = 2;
  EXPECT_EQ(fake.run({"echo", "hi"}, options).out, "hi");
  const auto ran = fake.commands_ran();
  // Runs answered by the script, by the default and by the responder are all recorded, so the echo
  // call has index 3 in both lists.
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"ps", "-o", "tty=", "-p", "42"}));
  EXPECT_EQ(fake.options_given()[3].timeout_seconds, 2.0);
}

}  // namespace
}  // namespace zorvane
