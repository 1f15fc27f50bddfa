/*
 * Runs the file helpers on real files, links, FIFOs, sockets and devices made in temporary
 * directories. The reading, writing and path checks are tables: each row prepares what stands
 * under a name, and one loop calls the helper and compares the result and the error text. Writes
 * are also judged by reading back a file in a second directory, which has to keep its content
 * whatever the links lead to. Two tests depend on the user who runs them: giving a file away needs
 * root, while root would pass the permission checks.
 */
#include "common/file_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "common/test_support.h"

namespace zorvane::files {
namespace {

using testing::TempDir;

// Small enough to test both sides of the boundary with 64 and 65 bytes; the expected text "larger
// than 64 bytes" spells this value out, so change both together.
constexpr std::size_t kLimit = 64;

struct ReadCase {
  const char* why;
  std::function<std::string(const TempDir&)> make;  // returns the path to read
  // An empty string here is a successful read of an empty file, which the comparison keeps apart
  // from nothing.
  std::optional<std::string> content;                // nothing: refused
  const char* reason;                                // a part of the error when refused
};

TEST(ReadSmallFile, ReadsOnlyRegularFilesUpToTheLimit) {
  const std::vector<ReadCase> cases = {
      {"a small file", [](const TempDir& d) { return d.write("f", "{}\n"); }, "{}\n", ""},
      {"an empty file", [](const TempDir& d) { return d.write("f", ""); }, "", ""},
      {"exactly the limit", [](const TempDir& d) { return d.write("f", std::string(kLimit, 'a')); },
       std::string(kLimit, 'a'), ""},
      {"one byte over the limit", [](const TempDir& d) { return d.write("f", std::string(kLimit + 1, 'a')); },
       std::nullopt, "larger than 64 bytes"},
      {"a link to a small file is followed",
       [](const TempDir& d) {
         d.write("target", "x");
         std::filesystem::create_symlink(d.file("target"), d.file("link"));
         return d.file("link");
       },
       "x", ""},
      {"a FIFO would block a plain open",
       [](const TempDir& d) {
         ::mkfifo(d.file("fifo").c_str(), 0600);
         // Nobody opens the other end, so a reader that opened this without O_NONBLOCK would hang
         // the test rather than fail it.
         return d.file("fifo");
       },
       std::nullopt, "not a regular file"},
      {"a link to an endless device",
       [](const TempDir& d) {
         // The device reports a size of 0 yet gives bytes without end, so a check of the reported
         // size alone would let it through.
         std::filesystem::create_symlink("/dev/zero", d.file("zero"));
         return d.file("zero");
       },
       std::nullopt, "not a regular file"},
      {"a directory", [](const TempDir& d) { return d.path(); }, std::nullopt, "not a regular file"},
      {"a missing file", [](const TempDir& d) { return d.file("missing"); }, std::nullopt, "No such file"},
  };
  for (const auto& c : cases) {
    // A new directory for each row, since several rows use the same name "f".
    TempDir dir;
    const std::string path = c.make(dir);
    std::string error;
    const auto got = read_small_file(path, kLimit, &error);
    EXPECT_EQ(got, c.content) << c.why;
    if (!c.content) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.why << ": " << error;
      // The error names the path as the caller gave it: for a refused link that is the link, not
      // its target.
      EXPECT_TRUE(error.starts_with(path + ": ")) << c.why << ": " << error;
    }
  }
}

// What stands under the name the writer is given, and whether the write may happen.
struct WriteCase {
  const char* why;
  std::function<void(const TempDir& dir, const std::string& name, const std::string& outside)> make;
  bool written;
  // An empty reason is found in any text, so the FIFO and directory rows check the refusal and not
  // its wording.
  const char* reason;
};

TEST(WriteOwnFile, WritesOnlyARegularFileOfTheUsersOwn) {
  const std::vector<WriteCase> cases = {
      {"a plain file of the user's own", [](auto& d, auto& name, auto&) { d.write(name, "old\n"); }, true, ""},
      {"a link to a file outside the folder",
       [](auto& d, auto& name, auto& outside) { std::filesystem::create_symlink(outside, d.file(name)); }, false,
       "symbolic link"},
      {"a hard link to a file outside the folder",
       [](auto& d, auto& name, auto& outside) { std::filesystem::create_hard_link(outside, d.file(name)); }, false,
       "hard links"},
      {"a FIFO", [](auto& d, auto& name, auto&) { ::mkfifo(d.file(name).c_str(), 0600); }, false, ""},
      {"a directory", [](auto& d, auto& name, auto&) { std::filesystem::create_directory(d.file(name)); }, false,
       ""},
  };
  // Something already has the name in each row, so the creating modes have nothing to create and
  // all three modes must give the same answer.
  for (const auto how : {OwnFileWrite::kAppend, OwnFileWrite::kAppendOrCreate, OwnFileWrite::kReplaceOrCreate}) {
    for (const auto& c : cases) {
      // The victim lies in a directory of its own so that the links lead out of the folder. A hard
      // link cannot cross file systems, so both directories have to be on the same one.
      TempDir dir, elsewhere;
      const std::string outside = elsewhere.write("victim", "keep me\n");
      c.make(dir, "x.log", outside);
      std::string error;
      const bool ok = write_own_file(dir.file("x.log"), "--- MONITOR_END: 137 ---\n", how, &error);
      EXPECT_EQ(ok, c.written) << c.why << " (mode " << static_cast<int>(how) << "): " << error;
      // Checked after successful writes too. A replace that truncated before its checks would show
      // here as an emptied victim, even if it then reported failure.
      EXPECT_EQ(testing::read_file(outside), "keep me\n") << c.why;
      if (!c.written) {
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.why << ": " << error;
      }
    }
  }
}

TEST(WriteOwnFile, AppendsReplacesAndCreatesPrivately) {
  TempDir dir;
  const std::string path = dir.write("f", "a\n");
  ASSERT_TRUE(write_own_file(path, "b\n", OwnFileWrite::kAppend));
  ASSERT_TRUE(write_own_file(path, "c\n", OwnFileWrite::kAppendOrCreate));
  EXPECT_EQ(testing::read_file(path), "a\nb\nc\n");
  ASSERT_TRUE(write_own_file(path, "1\n", OwnFileWrite::kReplaceOrCreate));
  // The new content is shorter than the six bytes before it, so an overwrite without truncation
  // would leave old bytes behind and fail.
  EXPECT_EQ(testing::read_file(path), "1\n");

  EXPECT_FALSE(write_own_file(dir.file("missing"), "x", OwnFileWrite::kAppend));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing"))) << "a plain append creates nothing";
  for (const auto how : {OwnFileWrite::kAppendOrCreate, OwnFileWrite::kReplaceOrCreate}) {
    // The mode's number makes the names differ ("new1", "new2"), so the second mode also starts
    // with nothing under its name.
    const std::string fresh = dir.file("new" + std::to_string(static_cast<int>(how)));
    ASSERT_TRUE(write_own_file(fresh, "x\n", how));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits. With a usual umask of 022, a file created with 0666 would
    // show 0644 here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::read_file(fresh), "x\n");
  }
}

TEST(WriteOwnFile, LeavesAnotherUsersFileAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string path = dir.write("theirs.log", "theirs\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::string error;
  // Root may write to this file as far as permissions go, so the refusal has to come from
  // comparing the owner with the effective user.
  EXPECT_FALSE(write_own_file(path, "x\n", OwnFileWrite::kReplaceOrCreate, &error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_FALSE(append(path, "x\n"));
  EXPECT_EQ(testing::read_file(path), "theirs\n");
}

TEST(RegularFileProblem, NamesWhatIsWrongWithAPath) {
  TempDir dir;
  const std::string log = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\n");
  const std::string empty = dir.write("empty.log", "");
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(log.c_str(), dir.file("link.log").c_str()), 0);
  // symlink() does not look at its target, so a link to a missing file can be made; following it
  // then fails as a missing file does.
  ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling.log").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("s.log");
  // sun_path is a fixed array and strcpy also copies the terminating zero, so the path must be
  // strictly shorter than the array.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  // Binding is what creates the socket's entry in the directory; it needs no listen() for its file
  // type to be seen.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  struct Case {
    std::string why, path, problem;
  };
  // The "not found" rows cover different system errors: a path through a file gives ENOTDIR, a
  // missing name ENOENT.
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
  // The file's status can still be read with mode 0, so here it is the permission to read the
  // content that is lacking.
  ASSERT_EQ(::chmod(log.c_str(), 0), 0);
  EXPECT_EQ(regular_file_problem(log), "permission denied");
  const std::string closed = dir.file("closed");
  // Without search permission on the directory even the status of a name inside is denied, so the
  // answer is "permission denied" although x.log does not exist.
  ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
  EXPECT_EQ(regular_file_problem(closed + "/x.log"), "permission denied");
}

}  // namespace
}  // namespace zorvane::files
