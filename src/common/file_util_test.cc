#include "common/file_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/test_support.h"

namespace zorvane::files {
namespace {

using testing::TempDir;

TEST(RegularFileProblem, NamesWhatIsWrongWithAPath) {
  TempDir dir;
  const std::string log = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\n");
  const std::string empty = dir.write("empty.log", "");
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(log.c_str(), dir.file("link.log").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling.log").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("s.log");
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  struct Case {
    std::string why, path, problem;
  };
  const Case cases[] = {
      {"a log", log, ""},
      {"an empty log is still a file", empty, ""},
      {"a link to a log", dir.file("link.log"), ""},
      {"nothing there", dir.file("missing.log"), "not found"},
      {"a link to nothing", dir.file("dangling.log"), "not found"},
      {"a path through a file", log + "/x", "not found"},
      {"empty path", "", "not found"},
      {"a directory", dir.path(), "not a regular file"},
      {"a FIFO, without blocking on it", dir.file("fifo.log"), "not a regular file"},
      {"a socket", sock_path, "not a regular file"},
      {"a device", "/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(regular_file_problem(c.path), c.problem) << c.why;
  ::close(sock);
}

TEST(RegularFileProblem, AFileThatMayNotBeReadIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const std::string log = dir.write("claude_1_2_x.log", "x\n");
  ASSERT_EQ(::chmod(log.c_str(), 0), 0);
  EXPECT_EQ(regular_file_problem(log), "permission denied");
  const std::string closed = dir.file("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
  EXPECT_EQ(regular_file_problem(closed + "/x.log"), "permission denied");
}

}  // namespace
}  // namespace zorvane::files
