#include "recorder/input_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_support.h"

namespace zorvane::recorder {
namespace {

using testing::TempDir;

// A folder of the user's alone, as the run folder is.
struct PrivateDir {
  TempDir dir;
  std::string path = dir.file("input");
  PrivateDir() { ::mkdir(path.c_str(), 0700); }
  std::string socket(const std::string& name = "s.sock") const { return path + "/" + name; }
};

// Serves the channel until `typed` holds `want` bytes or nothing more comes.
std::string serve(InputChannel& channel, std::size_t want) {
  std::string typed;
  for (int round = 0; round < 50 && typed.size() < want; ++round) {
    std::vector<pollfd> fds;
    for (int fd : channel.fds()) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (const auto& p : fds)
      if (p.revents) channel.service(p.fd, typed);
  }
  return typed;
}

TEST(InputChannel, TheUsersOwnProcessesTypeIntoTheSession) {
  PrivateDir dir;
  std::string error;
  auto channel = InputChannel::open(dir.socket(), ::geteuid(), &error);
  ASSERT_TRUE(channel) << error;
  struct stat st {};
  ASSERT_EQ(::lstat(dir.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The client connects and writes before the channel accepts: the kernel holds both.
  ASSERT_TRUE(send_to_session(dir.socket(), "1\r", &error)) << error;
  ASSERT_TRUE(send_to_session(dir.socket(), "yes\r", &error)) << error;
  EXPECT_EQ(serve(*channel, 6), "1\ryes\r");
  EXPECT_EQ(channel->refused(), 0);

  channel.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.socket()))) << "removed with the session";
  EXPECT_FALSE(send_to_session(dir.socket(), "late", &error));
}

TEST(InputChannel, AnotherUidIsClosedUnread) {
  PrivateDir dir;
  std::string error;
  // The channel allows a uid other than the test's: the test's own connection stands for another user's.
  auto channel = InputChannel::open(dir.socket(), ::geteuid() + 1, &error);
  ASSERT_TRUE(channel) << error;
  ASSERT_TRUE(send_to_session(dir.socket(), "rm -rf ~\r", &error)) << error;
  EXPECT_EQ(serve(*channel, 1), "");
  EXPECT_EQ(channel->refused(), 1);
}

TEST(InputChannel, UnsafePlacesAreRefused) {
  PrivateDir dir;
  TempDir other;
  ::symlink(other.file("elsewhere.sock").c_str(), dir.socket("link.sock").c_str());
  ::mkdir(other.file("open").c_str(), 0755);
  ::chmod(other.file("open").c_str(), 0755);
  ::symlink(dir.path.c_str(), other.file("linked-dir").c_str());
  dir.dir.write("input/taken.sock", "a file");
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {dir.socket("link.sock"), "symbolic link"},
      {dir.socket("taken.sock"), "already exists"},
      {other.file("open/s.sock"), "alone"},
      {other.file("linked-dir/s.sock"), "alone"},
      {dir.socket(std::string(120, 'n')), "bytes"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(InputChannel::open(c.path, ::geteuid(), &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(other.file("elsewhere.sock"))) << "nothing made through the link";
  // The client, too, types only into a socket of its user's.
  std::string error;
  EXPECT_FALSE(send_to_session(dir.socket("taken.sock"), "x", &error));
  EXPECT_NE(error.find("not a socket of this user"), std::string::npos) << error;
}

}  // namespace
}  // namespace zorvane::recorder
