/*
 * Runs the focus adapters of linux_adapters.h against a fake process runner, so no tmux, kitty,
 * editor or X server is needed. A test scripts the runner either with answer, which picks a result
 * by the whole command line, or with push_result, which hands results out in the order they were
 * queued. It then calls attempt on a hand-made SessionMeta and checks three things: the outcome
 * with its one-line reason, the host handed on to later adapters, and the exact commands that ran.
 * The socket files are real because the adapters inspect them on disk before they run a command.
 * DISPLAY and WAYLAND_DISPLAY are set for each test that depends on them.
 */
#include "focus/linux_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/test_support.h"
#include "focus/x11_windows.h"

namespace zorvane::focus {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Argv = std::vector<std::string>;

// The three outcomes the adapters must tell apart: a command that succeeded, one that ran and
// failed, and one that could not be started.
ProcessResult ok(std::string out = "") { return FakeProcessRunner::success(std::move(out)); }
ProcessResult failed(int code = 1, std::string err = "") { return FakeProcessRunner::failure(code, std::move(err)); }
// A default-constructed result stands for a program that is not there; the tests expect it to be
// reported as "not installed" or to lead to the next tool, unlike a failed command.
ProcessResult missing() { return ProcessResult{}; }

// Answers by the command line, joined with blanks; commands it does not know fail.
void answer(FakeProcessRunner& runner, std::map<std::string, ProcessResult> answers) {
  // The map is captured by value because the responder is called long after this function and its
  // parameter are gone.
  runner.set_responder([answers](const Argv& argv, const ProcessOptions&) {
    std::string line;
    // Joining loses the argument boundaries: {"a b"} and {"a", "b"} both become "a b". Tests where
    // the boundaries matter therefore also compare the Argv that ran.
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
    const auto it = answers.find(line);
    // The unexpected line goes into the error text, so an adapter that quotes a command's error
    // shows it in its reason when an expectation fails.
    return it == answers.end() ? failed(1, "unexpected: " + line) : it->second;
  });
}

// The display of this process, as a session on it would have recorded it.
struct OnDisplay {
  // A test that looks for windows keeps one of these as a local. Without it the result would
  // depend on the desktop the tests are run from, since a developer's own DISPLAY or
  // WAYLAND_DISPLAY would change the adapter's choice.
  ScopedEnv display{"DISPLAY", ":7"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
};

// A tmux server's socket of the user's own, as tmux makes it: in a folder of the user's.
const std::string& tmux_socket() {
  // Both statics last until the program ends, and the folder is built before the path and
  // destroyed after it, so the socket exists for every test.
  static const TempDir folder;
  static const std::string path = testing::make_unix_socket(folder.file("default"));
  return path;
}
// Initialized before main and in this order. Going through the function means the folder exists at
// the first use, whichever constant asks for it.
const std::string kSock = tmux_socket();
// Placed beside the tmux socket to share its folder, and with it the folder's owner, mode and
// lifetime.
const std::string kKittySocket = testing::make_unix_socket(std::filesystem::path(tmux_socket()).parent_path() / "kitty-42");

// A session inside tmux as its shell would record it. The tty and the shell process are the pane's
// and differ from those of every client in the tests, so a host that still carried them would be
// noticed. The tmux value is the socket followed by two more comma-separated fields.
SessionMeta tmux_session() {
  SessionMeta meta;
  meta.tmux = kSock + ",4242,0";
  meta.tmux_pane = "%3";
  meta.tty = "/dev/pts/7";
  meta.shell_pid = "5000";
  meta.term_program = "tmux";
  meta.term_program_version = "3.3a";
  meta.windowid = "1234";
  return meta;
}

// The fields are counted from the right. In "/tmp/odd,dir/sock,4242,0" the last two of the three
// commas are cut at, which leaves "/tmp/odd,dir/sock"; cutting at the first comma would give
// "/tmp/odd".
TEST(TmuxSocket, IsTheValueWithoutItsLastTwoFields) {
  struct Case {
    std::string value;
    std::string socket;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"/tmp/tmux-1000/default,4242,0", "/tmp/tmux-1000/default", "the usual form"},
      {"/tmp/odd,dir/sock,4242,0", "/tmp/odd,dir/sock", "a comma inside the path stays"},
      {"/tmp/sock", "/tmp/sock", "no fields to cut"},
      {"", "", "nothing recorded"},
  };
  for (const Case& c : cases) EXPECT_EQ(_tmux_socket(c.value), c.socket) << c.why;
}

// The pane is confirmed first, and that answer also gives its session, $1. Of the two clients,
// 6001 has the later activity but shows $0, while 6002 shows $1, so 6002 is the one whose terminal
// has to be raised.
TEST(TmuxAdapter, SelectsThePaneAndHandsOnTheClientShowingItsSession) {
  FakeProcessRunner runner;
  answer(runner,
         {
             {"tmux -S " + kSock + " display-message -p -t %3 #{pane_id} #{session_id} #{pane_tty}",
              ok("%3 $1 /dev/pts/9\n")},
             {"tmux -S " + kSock + " select-window -t %3", ok()},
             {"tmux -S " + kSock + " select-pane -t %3", ok()},
             {"tmux -S " + kSock + " list-clients -F #{client_activity} #{client_pid} #{session_id} #{client_tty}",
              ok("1700000100 6001 $0 /dev/pts/1\n1700000050 6002 $1 /dev/pts/2\n")},
         });
  const TmuxAdapter adapter(runner);
  EXPECT_EQ(adapter.name(), "tmux");
  EXPECT_TRUE(adapter.match(tmux_session()));
  const auto attempt = adapter.attempt(tmux_session());
  ASSERT_TRUE(attempt.ok) << attempt.reason;
  ASSERT_TRUE(attempt.host);
  // The client on session $1 shows the pane, though another client was used more recently.
  EXPECT_EQ(attempt.host->tty, "/dev/pts/2");
  // The client's process replaces the shell's. A shell in a pane descends from the tmux server, so
  // a walk up from it would not lead to the terminal window; a walk up from the client does.
  EXPECT_EQ(attempt.host->shell_pid, "6002");
  // The program and the pane are emptied, so the host no longer looks like a tmux session and the
  // tmux adapter does not match it again.
  EXPECT_EQ(attempt.host->term_program, "");
  EXPECT_EQ(attempt.host->tmux_pane, "");
  // The recorded window id is passed on unchanged, for the X11 adapter to use.
  EXPECT_EQ(attempt.host->windowid, "1234");
  // The subcommand is the fourth word, after "tmux", "-S" and the socket. Switching a client here
  // would take the user's other view away although the pane is already on screen.
  for (const Argv& argv : runner.commands_ran()) EXPECT_NE(argv[3], "switch-client");
  EXPECT_EQ(runner.commands_ran().size(), 4u);
}

// Both clients show $0 and the pane is in $1, so one has to be switched. 1700000100 is later than
// 1700000050, which makes it the client on /dev/pts/1; it is listed second so that taking the
// first line would fail.
TEST(TmuxAdapter, SwitchesTheLastUsedClientWhenNoneShowsTheSession) {
  FakeProcessRunner runner;
  answer(runner,
         {
             {"tmux -S " + kSock + " display-message -p -t %3 #{pane_id} #{session_id} #{pane_tty}",
              ok("%3 $1 /dev/pts/9\n")},
             {"tmux -S " + kSock + " select-window -t %3", ok()},
             {"tmux -S " + kSock + " select-pane -t %3", ok()},
             {"tmux -S " + kSock + " list-clients -F #{client_activity} #{client_pid} #{session_id} #{client_tty}",
              ok("1700000050 6002 $0 /dev/pts/2\n1700000100 6001 $0 /dev/pts/1\n")},
             {"tmux -S " + kSock + " switch-client -c /dev/pts/1 -t %3", ok()},
         });
  const auto attempt = TmuxAdapter(runner).attempt(tmux_session());
  ASSERT_TRUE(attempt.ok) << attempt.reason;
  ASSERT_TRUE(attempt.host);
  EXPECT_EQ(attempt.host->tty, "/dev/pts/1");
  // Compared word by word, which also shows that the switch comes last, after the window and the
  // pane were selected.
  EXPECT_EQ(runner.commands_ran().back(), (Argv{"tmux", "-S", kSock, "switch-client", "-c", "/dev/pts/1", "-t", "%3"}));
}

// A detached session has no terminal to raise. The attempt still counts as done, and the empty
// host tells the caller that there is nothing to hand on.
TEST(TmuxAdapter, WithoutAnyClientThePaneIsStillSelected) {
  FakeProcessRunner runner;
  answer(runner,
         {
             {"tmux -S " + kSock + " display-message -p -t %3 #{pane_id} #{session_id} #{pane_tty}",
              ok("%3 $1 /dev/pts/9\n")},
             {"tmux -S " + kSock + " select-window -t %3", ok()},
             {"tmux -S " + kSock + " select-pane -t %3", ok()},
             {"tmux -S " + kSock + " list-clients -F #{client_activity} #{client_pid} #{session_id} #{client_tty}",
              ok("")},
         });
  const auto attempt = TmuxAdapter(runner).attempt(tmux_session());
  EXPECT_TRUE(attempt.ok);
  EXPECT_FALSE(attempt.host);
}

// The exit status alone is not enough: two of the cases succeed but do not name %3. Only an answer
// that repeats the recorded pane id lets the adapter go on.
TEST(TmuxAdapter, SucceedsOnlyWhenTmuxConfirmsThePane) {
  struct Case {
    ProcessResult display;
    std::string reason;
    const char* why;
  };
  const std::vector<Case> cases = {
      {failed(1, "can't find pane: %3"), "pane %3 not found on " + kSock, "the pane is gone"},
      {ok("%4 $1\n"), "pane %3 not found on " + kSock, "an answer about another pane"},
      {ok(""), "pane %3 not found on " + kSock, "no answer"},
      {missing(), "tmux: not installed", "no tmux"},
  };
  for (const Case& c : cases) {
    FakeProcessRunner runner;
    runner.push_result(c.display);
    const auto attempt = TmuxAdapter(runner).attempt(tmux_session());
    EXPECT_FALSE(attempt.ok) << c.why;
    EXPECT_EQ(attempt.reason, c.reason) << c.why;
    // The query has to be the only command, because a selection sent before the confirmation could
    // move the user to another pane.
    EXPECT_EQ(runner.commands_ran().size(), 1u) << c.why << ": nothing is selected";
  }
}

// The pane text becomes an argument of tmux, so it is checked before the first command.
TEST(TmuxAdapter, ARecordWithoutAUsablePaneRunsNothing) {
  struct Case {
    std::string tmux;
    std::string pane;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"", "%3", "no socket"},
      {kSock + ",1,0", "", "no pane"},
      {kSock + ",1,0", "-t", "a pane that tmux would read as an option"},
      {kSock + ",1,0", "%3;kill-server", "a pane with more than its id"},
  };
  for (const Case& c : cases) {
    FakeProcessRunner runner;
    SessionMeta meta = tmux_session();
    meta.tmux = c.tmux;
    meta.tmux_pane = c.pane;
    // Called without match on purpose: attempt has to reject such a record by itself.
    const auto attempt = TmuxAdapter(runner).attempt(meta);
    EXPECT_FALSE(attempt.ok) << c.why;
    EXPECT_EQ(attempt.reason, "no tmux pane recorded") << c.why;
    EXPECT_TRUE(runner.commands_ran().empty()) << c.why;
  }
}

// The three queued results serve the three attempts below in turn, which works only while an
// attempt runs exactly one command.
TEST(KittyAdapter, FocusesTheWindowThroughRemoteControl) {
  SessionMeta meta;
  meta.kitty_window_id = "2";
  meta.kitty_listen_on = "unix:" + kKittySocket;
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(failed(1, "Error: Could not connect to socket\nmore"));
  runner.push_result(missing());
  const KittyAdapter adapter(runner);
  EXPECT_EQ(adapter.name(), "kitty");
  EXPECT_TRUE(adapter.match(meta));
  EXPECT_TRUE(adapter.attempt(meta).ok);
  // Only the first line of kitty's error is kept, so "more" is dropped and the reason stays one
  // line.
  EXPECT_EQ(adapter.attempt(meta).reason, "remote control failed: Error: Could not connect to socket");
  EXPECT_EQ(adapter.attempt(meta).reason, "kitty: not installed");
  EXPECT_EQ(runner.commands_ran()[0],
            (Argv{"kitty", "@", "--to", "unix:" + kKittySocket, "focus-window", "--match", "id:2"}));
}

// The window id alone makes the record match, but without an address there is nothing to send the
// command to.
TEST(KittyAdapter, WithoutAListeningSocketSaysSoAndRunsNothing) {
  SessionMeta meta;
  meta.kitty_window_id = "2";
  FakeProcessRunner runner;
  const auto attempt = KittyAdapter(runner).attempt(meta);
  EXPECT_FALSE(attempt.ok);
  EXPECT_NE(attempt.reason.find("remote control not reachable"), std::string::npos) << attempt.reason;
  EXPECT_TRUE(runner.commands_ran().empty());
  EXPECT_FALSE(KittyAdapter(runner).match(SessionMeta{}));
}

// Activating a pane does not raise its window, so success comes with a host for the adapters after
// this one.
TEST(WezTermPaneAdapter, ActivatesThePaneAndHandsOnItsWindow) {
  SessionMeta meta;
  meta.term_program = "WezTerm";
  meta.wezterm_pane_id = "12";
  meta.shell_pid = "5000";
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(failed(1, "no such pane"));
  const WezTermPaneAdapter adapter(runner);
  EXPECT_EQ(adapter.name(), "WezTerm");
  const auto done = adapter.attempt(meta);
  ASSERT_TRUE(done.ok);
  ASSERT_TRUE(done.host);
  EXPECT_EQ(done.host->wezterm_pane_id, "");
  EXPECT_EQ(done.host->shell_pid, "5000");
  // The record matched both by its program name and by its pane id, so the host must have lost
  // both. The shell process stays, as the start for finding the window.
  EXPECT_FALSE(adapter.match(*done.host)) << "the pane is not activated twice";
  EXPECT_EQ(adapter.attempt(meta).reason, "wezterm cli activate-pane failed: no such pane");
  EXPECT_EQ(runner.commands_ran()[0], (Argv{"wezterm", "cli", "activate-pane", "--pane-id", "12"}));
  // Each value would be a wrong argument after --pane-id: nothing, an option, or two words. A
  // fresh runner per value shows that none of them reached a command.
  for (const char* pane : {"", "--help", "3 4"}) {
    FakeProcessRunner none;
    meta.wezterm_pane_id = pane;
    EXPECT_EQ(WezTermPaneAdapter(none).attempt(meta).reason, "no pane id recorded") << pane;
    EXPECT_TRUE(none.commands_ran().empty()) << pane;
  }
}

// A recorded window id needs no process lookup, so a single command runs. The recorded display
// equals this process's own, so that command needs no DISPLAY prefix.
TEST(X11WindowAdapter, ActivatesTheRecordedWindow) {
  OnDisplay on_display;
  SessionMeta meta;
  meta.windowid = "6291468";
  meta.display = ":7";
  FakeProcessRunner runner;
  runner.push_result(ok());
  const X11WindowAdapter adapter(runner);
  EXPECT_EQ(adapter.name(), "X11");
  EXPECT_TRUE(adapter.match(meta));
  EXPECT_TRUE(adapter.attempt(meta).ok);
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"xdotool", "windowactivate", "6291468"}}));
}

// The walk goes 5000, 4000, 3000 and would end at 1. Process 4000 has no visible window and 3000
// has two, of which the first, 777, is activated. The parent ids carry blanks and a newline, as ps
// prints them, and must be trimmed.
TEST(X11WindowAdapter, FindsTheWindowOfTheNearestAncestorThatHasOne) {
  OnDisplay on_display;
  SessionMeta meta;
  meta.shell_pid = "5000";
  FakeProcessRunner runner;
  answer(runner, {
                     {"ps -o ppid= -p 5000", ok(" 4000\n")},
                     {"ps -o ppid= -p 4000", ok(" 3000\n")},
                     {"ps -o ppid= -p 3000", ok(" 1\n")},
                     {"xdotool search --onlyvisible --pid 4000", failed(1)},
                     {"xdotool search --onlyvisible --pid 3000", ok("777\n778\n")},
                     {"xdotool windowactivate 777", ok()},
                 });
  const auto attempt = X11WindowAdapter(runner).attempt(meta);
  EXPECT_TRUE(attempt.ok) << attempt.reason;
  EXPECT_EQ(runner.commands_ran().back(), (Argv{"xdotool", "windowactivate", "777"}));
}

// wmctrl lists windows with a hexadecimal id and the process in the third column. Process 4000
// owns 0x0060000c, which is 6291468 in decimal, the form used in the activation. The line for 3999
// checks that the process is compared, not just the first window taken.
TEST(X11WindowAdapter, UsesWmctrlWhenXdotoolIsMissing) {
  OnDisplay on_display;
  SessionMeta meta;
  meta.shell_pid = "5000";
  FakeProcessRunner runner;
  answer(runner, {
                     {"ps -o ppid= -p 5000", ok("4000\n")},
                     {"ps -o ppid= -p 4000", ok("1\n")},
                     {"xdotool search --onlyvisible --pid 4000", missing()},
                     {"wmctrl -l -p", ok("0x00400001  0 3999   host other\n0x0060000c  0 4000   host sh - a b\n")},
                     {"xdotool windowactivate 6291468", missing()},
                     {"wmctrl -i -a 6291468", ok()},
                 });
  const auto attempt = X11WindowAdapter(runner).attempt(meta);
  EXPECT_TRUE(attempt.ok) << attempt.reason;
  EXPECT_EQ(runner.commands_ran().back(), (Argv{"wmctrl", "-i", "-a", "6291468"}));
}

// The own_ fields are the environment of the process that focuses, the recorded_ ones what the
// session's shell saw. The two can differ, and either can lead to the Wayland reason.
TEST(X11WindowAdapter, SaysWhyNothingWasActivated) {
  struct Case {
    std::optional<std::string> own_display;
    std::optional<std::string> own_wayland;
    std::string recorded_display;
    std::string recorded_wayland;
    std::map<std::string, ProcessResult> answers;
    std::string reason;
    const char* why;
  };
  // With a display at hand the search still runs first, and the recorded Wayland display only
  // changes the reason when no window is found: the third case says Wayland, while a fruitless
  // search without it says "no window of the session's processes".
  const std::vector<Case> cases = {
      {std::nullopt, "wayland-0", "", "", {}, "wayland: activation not permitted", "a Wayland session without X"},
      {std::nullopt, std::nullopt, "", "wayland-0", {}, "wayland: activation not permitted",
       "the session's terminal was on Wayland"},
      {":7", std::nullopt, "", "wayland-0",
       {{"ps -o ppid= -p 5000", ok("1\n")}},
       "wayland: activation not permitted", "XWayland cannot see a native Wayland window"},
      {std::nullopt, std::nullopt, "", "", {}, "no X display", "no display at all"},
      {":7", std::nullopt, "", "",
       {{"ps -o ppid= -p 5000", ok("4000\n")}, {"ps -o ppid= -p 4000", ok("1\n")},
        {"xdotool search --onlyvisible --pid 4000", missing()}, {"wmctrl -l -p", missing()}},
       "neither xdotool nor wmctrl is installed", "no tool"},
      {":7", std::nullopt, "", "",
       {{"ps -o ppid= -p 5000", ok("4000\n")}, {"ps -o ppid= -p 4000", ok("1\n")},
        {"xdotool search --onlyvisible --pid 4000", failed(1)}},
       "no window of the session's processes", "a terminal without windows of its own (a console)"},
      {":7", std::nullopt, "", "",
       {{"ps -o ppid= -p 5000", ok("4000\n")}, {"ps -o ppid= -p 4000", ok("1\n")},
        {"xdotool search --onlyvisible --pid 4000", ok("99\n")},
        {"xdotool windowactivate 99", failed(1, "Your windowmanager claims not to support _NET_ACTIVE_WINDOW")}},
       "xdotool windowactivate failed: Your windowmanager claims not to support _NET_ACTIVE_WINDOW",
       "a window manager without EWMH"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.own_display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.own_wayland);
    // No window id is set, so each case with a display has to go through the ancestors of process
    // 5000.
    SessionMeta meta;
    meta.shell_pid = "5000";
    meta.display = c.recorded_display;
    meta.wayland_display = c.recorded_wayland;
    FakeProcessRunner runner;
    answer(runner, c.answers);
    const auto attempt = X11WindowAdapter(runner).attempt(meta);
    EXPECT_FALSE(attempt.ok) << c.why;
    EXPECT_EQ(attempt.reason, c.reason) << c.why;
  }
}

// This process has no DISPLAY of its own to pass on, so the recorded one is set through env for
// that single command.
TEST(X11WindowAdapter, TalksToTheRecordedDisplayWhenItIsNotItsOwn) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  SessionMeta meta;
  meta.windowid = "55";
  meta.display = ":3";
  FakeProcessRunner runner;
  runner.push_result(ok());
  EXPECT_TRUE(X11WindowAdapter(runner).attempt(meta).ok);
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"env", "DISPLAY=:3", "xdotool", "windowactivate", "55"}}));
}

// The first block finds the window by its title, the second has no window and falls back to the
// command-line tool.
TEST(LinuxEditorAdapter, PrefersTheEditorWindowNamingTheFolderThenItsCommandLineTool) {
  OnDisplay on_display;
  TempDir tmp;
  // The leading dash checks that the folder reaches the tool as an absolute path; the bare name
  // would be read as an option.
  const std::string folder = tmp.file("-project");
  std::filesystem::create_directories(folder);
  SessionMeta meta;
  meta.term_program = "vscode";
  meta.vscode_pid = "800";
  meta.shell_pid = "5000";
  meta.cwd = folder;
  {
    // Editor process 800 owns windows 10 and 11. Window 10 comes first but shows the folder
    // "other", so the title decides for 11.
    FakeProcessRunner runner;
    answer(runner, {
                       {"ps -o ppid= -p 5000", ok("1\n")},
                       {"xdotool search --onlyvisible --pid 800", ok("10\n11\n")},
                       {"xdotool getwindowname 10", ok("notes.md - other - Visual Studio Code\n")},
                       {"xdotool getwindowname 11", ok("main.cc - -project - Visual Studio Code\n")},
                       {"xdotool windowactivate 11", ok()},
                   });
    const auto attempt = LinuxEditorAdapter("VSCode", "vscode", "code", runner).attempt(meta);
    EXPECT_TRUE(attempt.ok) << attempt.reason;
    EXPECT_EQ(runner.commands_ran().back(), (Argv{"xdotool", "windowactivate", "11"}));
  }
  {
    FakeProcessRunner runner;
    answer(runner, {
                       {"ps -o ppid= -p 5000", ok("1\n")},
                       {"xdotool search --onlyvisible --pid 800", failed(1)},
                       {"code " + folder, ok()},
                   });
    const auto attempt = LinuxEditorAdapter("VSCode", "vscode", "code", runner).attempt(meta);
    EXPECT_TRUE(attempt.ok) << attempt.reason;
    EXPECT_EQ(runner.commands_ran().back(), (Argv{"code", folder}));
  }
}

// The record has a folder but no sign of Cursor. Running the tool with that folder could open a
// new editor window, so the attempt has to stop after the window search.
TEST(LinuxEditorAdapter, NeverStartsAnEditorForASessionOfAnotherTerminal) {
  OnDisplay on_display;
  TempDir tmp;
  SessionMeta meta;
  meta.cwd = tmp.path();
  meta.tty = "/dev/pts/3";
  FakeProcessRunner runner;
  answer(runner, {});
  const auto attempt = LinuxEditorAdapter("Cursor", "cursor", "cursor", runner).attempt(meta);
  EXPECT_FALSE(attempt.ok);
  // The reason joins both failures, the search for a window and the refusal to use the tool.
  EXPECT_EQ(attempt.reason, "no window of the session's processes, not a session of this editor");
  for (const Argv& argv : runner.commands_ran()) EXPECT_NE(argv[0], "cursor");
}

// Neither record has a window id or a shell process, which keeps the X11 adapter out of both
// lists. The first is known as Cursor by its askpass path alone and must not match plain VSCode as
// well; in the second the JetBrains terminal outweighs the VS Code process id.
TEST(LinuxEditorAdapter, MatchesItsFamilyAndNeverAJetBrainsSession) {
  SessionMeta cursor;
  cursor.vscode_git_askpass_main = "/usr/share/cursor/resources/app/extensions/git/dist/askpass-main.js";
  SessionMeta jetbrains_with_code_markers;
  jetbrains_with_code_markers.vscode_pid = "1";
  jetbrains_with_code_markers.terminal_emulator = "JetBrains-JediTerm";
  FakeProcessRunner runner;
  std::vector<std::string> matching;
  for (const auto& adapter : linux_adapters(runner))
    if (adapter->match(cursor)) matching.push_back(adapter->name());
  EXPECT_EQ(matching, (std::vector<std::string>{"Cursor"}));
  matching.clear();
  for (const auto& adapter : linux_adapters(runner))
    if (adapter->match(jetbrains_with_code_markers)) matching.push_back(adapter->name());
  EXPECT_EQ(matching, (std::vector<std::string>{"JetBrains"}));
}

// The order is part of the behavior: tmux hands its client's terminal to the adapters after it,
// and the X11 adapter, which accepts almost any record, comes last so that the specific ones are
// tried first.
TEST(LinuxAdapters, TmuxFirstThenTheTerminalsThenX11WithEachEditorsTool) {
  FakeProcessRunner runner;
  std::vector<std::string> names;
  std::vector<std::string> tools;
  for (const auto& adapter : linux_adapters(runner)) {
    names.push_back(adapter->name());
    // Only the VS Code family has a command-line tool, so the cast picks out those six, in list
    // order.
    if (const auto* editor = dynamic_cast<const LinuxEditorAdapter*>(adapter.get())) tools.push_back(editor->cli());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tmux", "kitty", "WezTerm", "Cursor", "Windsurf", "Trae", "VSCodeInsiders",
                                             "VSCodium", "VSCode", "JetBrains", "X11"}));
  EXPECT_EQ(tools, (std::vector<std::string>{"cursor", "windsurf", "trae", "code-insiders", "codium", "code"}));
}

}  // namespace
}  // namespace zorvane::focus
