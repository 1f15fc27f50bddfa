/*
 * Checks the argument matching on its own with a table of command lines, then the whole search on
 * a temporary process folder paired with a fake process table. Both halves of a fake process must
 * be added together, since the search reads the command line and standard input from the folder
 * but parent, user and environment from the table.
 */
#include "focus/ssh_terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "common/test_support.h"

namespace zorvane::focus {
namespace {

TEST(SshTerminal, WhichCommandLinesNameTheHost) {
  const struct Case {
    std::vector<std::string> argv;
    std::string host;
    bool names;
  } cases[] = {
      {{"ssh", "devbox"}, "devbox", true},
      {{"/usr/bin/ssh", "-p", "2222", "me@devbox"}, "devbox", true},
      {{"ssh", "-t", "devbox", "tmux", "attach"}, "devbox", true},
      {{"ssh", "ssh://me@build.example.org:2222"}, "ssh://me@build.example.org:2222", true},
      {{"ssh", "me@devbox"}, "me@devbox", true},
      {{"ssh", "you@devbox"}, "me@devbox", false},  // a host given with its user is that user's
      {{"ssh", "devbox2"}, "devbox", false},
      {{"ssh", "mydevbox"}, "devbox", false},
      {{"sshd", "devbox"}, "devbox", false},
      {{"mosh", "devbox"}, "devbox", false},
      {{"ssh"}, "devbox", false},
      {{}, "devbox", false},
      {{"ssh", "devbox"}, "", false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.argv) line += a + " ";
    EXPECT_EQ(ssh_arguments_name_host(c.argv, c.host), c.names) << line << "| " << c.host;
  }
}

// A process folder of its own (one folder per process with its cmdline and fd/0) and the process
// table that says each one's parent, user and environment.
class FakeProc {
 public:
  void add(long long pid, long long ppid, const std::vector<std::string>& argv, const std::string& stdin_target,
           const std::map<std::string, std::string>& env = {}) {
    const std::string dir = root.file(std::to_string(pid));
    std::filesystem::create_directories(dir + "/fd");
    std::string cmdline;
    // The NUL has to be added as a counted one-character string; appending the literal "\0" would
    // add nothing.
    for (const auto& a : argv) cmdline += a + std::string(1, '\0');
    root.write(std::to_string(pid) + "/cmdline", cmdline);
    // The link may dangle, as the search reads only the text of its target and never opens it.
    std::filesystem::create_symlink(stdin_target, dir + "/fd/0");
    table.set_process(pid, ProcessInfo{ppid, static_cast<unsigned long long>(pid), ::geteuid()});
    table.set_environment(pid, env);
  }
  zorvane::testing::TempDir root;
  FakeProcessTable table;
};

TEST(SshTerminal, FindsTheNewestInteractiveSshToTheHostAndWhereItRuns) {
  FakeProc proc;
  const pid_t self = 4000;
  // A full match too, but with a lower pid than 150, so it must lose whichever entry the folder
  // lists first.
  proc.add(100, 90, {"ssh", "devbox"}, "/dev/pts/3", {{"TMUX", "/tmp/tmux-0/default,77,0"}, {"TMUX_PANE", "%4"}});
  proc.add(150, 140, {"ssh", "-A", "me@devbox"}, "/dev/pts/5",
           {{"KITTY_WINDOW_ID", "2"}, {"TERM_PROGRAM", "WezTerm"}, {"WINDOWID", "1234"}, {"SECRET", "x"}});
  proc.add(200, self, {"ssh", "-o", "BatchMode=yes", "--", "devbox", "'zorvane' 'tasks'"}, "/dev/null");
  proc.add(210, self, {"ssh", "devbox"}, "/dev/pts/9");    // this program's own
  proc.add(300, 1, {"ssh", "-N", "devbox"}, "/dev/null");  // a tunnel, no terminal
  proc.add(400, 1, {"ssh", "otherbox"}, "/dev/pts/6");
  // A name that is not all digits must be passed over before it is parsed as a pid.
  proc.root.write("self", "not a process");

  const auto found = find_ssh_terminal("devbox", proc.root.path(), proc.table, self, ::geteuid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tty, "/dev/pts/5");
  EXPECT_EQ(found->shell_pid, "140");
  EXPECT_EQ(found->kitty_window_id, "2");
  EXPECT_EQ(found->term_program, "WezTerm");
  EXPECT_EQ(found->windowid, "1234");
  // The tmux values belong to pid 100; finding none here shows that the records of two matches are
  // not mixed.
  EXPECT_EQ(found->tmux, "");

  // With the user given, "devbox" alone no longer matches, which leaves pid 150 and its
  // "me@devbox".
  const auto with_user = find_ssh_terminal("me@devbox", proc.root.path(), proc.table, self, ::geteuid());
  ASSERT_TRUE(with_user);
  EXPECT_EQ(with_user->tty, "/dev/pts/5");

  EXPECT_FALSE(find_ssh_terminal("nobox", proc.root.path(), proc.table, self, ::geteuid()));
  // Another user's processes are not looked at.
  EXPECT_FALSE(find_ssh_terminal("devbox", proc.root.path(), proc.table, self, ::geteuid() + 1));
  // A folder that cannot be opened gives an empty result, not an error.
  EXPECT_FALSE(find_ssh_terminal("devbox", proc.root.file("missing"), proc.table, self, ::geteuid()));
}

}  // namespace
}  // namespace zorvane::focus
