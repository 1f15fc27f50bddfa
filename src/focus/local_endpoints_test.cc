/*
 * Checks the endpoint rules on real sockets, links and folders in temporary directories, then
 * checks that the tmux and kitty adapters obey them. The refusal texts are compared in full where
 * the adapters pass them on to the user. Tests that need a file of another user change its owner,
 * which takes root, and are skipped otherwise.
 */
#include "focus/local_endpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_support.h"
#include "focus/linux_adapters.h"

namespace zorvane::focus {
namespace {

using testing::TempDir;

TEST(UnixSocketRefusal, OnlyTheUsersOwnSocketInAFolderNoOneElseMayChange) {
  TempDir own;
  const std::string socket = testing::make_unix_socket(own.file("default"));
  TempDir shared;  // as /tmp: world-writable, sticky
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string in_sticky = testing::make_unix_socket(shared.file("kitty-7"));
  TempDir open;  // writable by others, not sticky: anyone could swap the name
  ASSERT_EQ(::chmod(open.path().c_str(), 0777), 0);
  const std::string in_open = testing::make_unix_socket(open.file("default"));
  // The link's target is accepted by itself, so the refusal can come only from the name being a
  // link.
  const std::string link = own.file("link");
  ASSERT_EQ(::symlink(socket.c_str(), link.c_str()), 0);
  const std::string plain = own.write("plain", "x");

  const struct {
    std::string path;
    std::optional<std::string> refusal;
  } cases[] = {
      {socket, std::nullopt},
      {in_sticky, std::nullopt},
      {in_open, "socket " + in_open + " lies in a folder that other users may change"},
      {link, link + " is not a socket"},
      {plain, plain + " is not a socket"},
      {own.file("missing"), "socket " + own.file("missing") + ": No such file or directory"},
      {"relative/socket", "socket relative/socket is not an absolute path"},
      {"", "socket  is not an absolute path"},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_socket_refusal(c.path), c.refusal) << c.path;
}

// The two halves each break one ownership rule and leave the other intact, so each message can
// come from one check only.
TEST(UnixSocketRefusal, ASocketOrAFolderOfAnotherUserIsRefused) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "needs root to give a socket to another user";
  TempDir own;
  const std::string theirs = testing::make_unix_socket(own.file("theirs"));
  // Only the socket changes hands; its folder stays the user's.
  ASSERT_EQ(::lchown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  EXPECT_EQ(unix_socket_refusal(theirs), "socket " + theirs + " belongs to another user");

  TempDir their_folder;
  const std::string mine = testing::make_unix_socket(their_folder.file("default"));
  // Done after the socket was made, which itself stays the user's.
  ASSERT_EQ(::chown(their_folder.path().c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  EXPECT_EQ(unix_socket_refusal(mine), "socket " + mine + " lies in a folder of another user");
}

TEST(KittyAddressRefusal, UnixSocketsOfTheUserAndLoopbackOnly) {
  TempDir own;
  const std::string socket = testing::make_unix_socket(own.file("kitty-42"));
  const struct {
    std::string address;
    // Only the verdict is compared, since the wording for paths is covered above.
    bool refused;
  } cases[] = {
      {"unix:" + socket, false},
      {"unix:@mykitty", false},
      {"tcp:127.0.0.1:5000", false},
      {"tcp:localhost:5000", false},
      {"tcp:[::1]:5000", false},
      {"unix:" + own.file("missing"), true},
      {"tcp:10.1.2.3:5000", true},
      {"tcp:example.org:5000", true},
      {"fd:3", true},
      {"/tmp/kitty", true},
  };
  for (const auto& c : cases) EXPECT_EQ(kitty_address_refusal(c.address).has_value(), c.refused) << c.address;
}

// The socket is right in every respect but its owner, and the adapters have to stop before they
// start a client on it.
TEST(FocusAdapters, ASocketOfAnotherUserIsNeverAsked) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "needs root to give a socket to another user";
  TempDir folder;
  const std::string theirs = testing::make_unix_socket(folder.file("default"));
  ASSERT_EQ(::lchown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  FakeProcessRunner runner;
  SessionMeta meta;
  meta.tmux = theirs + ",4242,0";
  meta.tmux_pane = "%3";
  const auto tmux = TmuxAdapter(runner).attempt(meta);
  EXPECT_FALSE(tmux.ok);
  EXPECT_EQ(tmux.reason, "tmux not asked: socket " + theirs + " belongs to another user");

  // Starts from an empty record, so nothing of the tmux case carries over.
  meta = SessionMeta{};
  meta.kitty_window_id = "2";
  meta.kitty_listen_on = "unix:" + theirs;
  const auto kitty = KittyAdapter(runner).attempt(meta);
  EXPECT_FALSE(kitty.ok);
  EXPECT_EQ(kitty.reason, "kitty not asked: socket " + theirs + " belongs to another user");
  // A host elsewhere on the network is refused from its text, without a lookup on disk.
  meta.kitty_listen_on = "tcp:192.0.2.1:5000";
  EXPECT_EQ(KittyAdapter(runner).attempt(meta).reason,
            "kitty not asked: kitty address tcp:192.0.2.1:5000 is not on this machine's loopback");
  // One runner served all three attempts, so this covers them together.
  EXPECT_TRUE(runner.commands_ran().empty());
}

}  // namespace
}  // namespace zorvane::focus
