#include "common/process_probe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane {
namespace {

TEST(ProcessProbe, OwnProcessExistsAndAReapedChildDoesNot) {
  SignalZeroProbe probe;
  EXPECT_EQ(probe.probe(::getpid()), ProbeResult::kExists);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(probe.probe(child), ProbeResult::kNoSuchProcess);
}

TEST(ProcessProbe, IdsOutsideTheRangeAreNeverProbed) {
  SignalZeroProbe probe;
  // kill(0) and kill(-n) would address process groups; these must not count as a live process.
  for (long long pid : {0LL, -1LL, -12345LL, max_process_id() + 1, 99999999999LL})
    EXPECT_EQ(probe.probe(pid), ProbeResult::kFailed) << pid;
}

TEST(ProcessProbe, AnotherUsersProcessIsRefused) {
  if (::geteuid() != 0) {
    EXPECT_EQ(SignalZeroProbe().probe(1), ProbeResult::kRefused);
    return;
  }
  // Root may signal every process: probe from a child that has given up its privileges.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(SignalZeroProbe().probe(1) == ProbeResult::kRefused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessProbe, FakeAnswersFromItsTableAndRecords) {
  FakeProcessProbe probe(ProbeResult::kNoSuchProcess);
  probe.set_result(42, ProbeResult::kExists);
  EXPECT_EQ(probe.probe(42), ProbeResult::kExists);
  EXPECT_EQ(probe.probe(43), ProbeResult::kNoSuchProcess);
  EXPECT_EQ(probe.probe(0), ProbeResult::kFailed);
  EXPECT_EQ(probe.probed(), (std::vector<long long>{42, 43, 0}));
}

}  // namespace
}  // namespace zorvane
