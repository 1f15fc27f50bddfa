/*
 * Runs the macOS adapters against a fake runner that records each command and answers from a
 * queue, so no real terminal is touched. Results must be queued in the order the commands will
 * run; a command with nothing queued counts as failed, which several tests use to walk a whole
 * fallback chain. The expected values are complete argument lists, so an added, dropped or
 * reordered command shows up. Tests that involve directories or editor bundles create them on
 * disk, because the code under test looks there.
 */
#include "focus/terminal_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/test_support.h"

namespace zorvane::focus {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using Argv = std::vector<std::string>;

ProcessResult ok(std::string out = "") { return FakeProcessRunner::success(std::move(out)); }
ProcessResult failed(int code = 1) { return FakeProcessRunner::failure(code); }

// The whole script is a single argument after -e. The name is put in unescaped, so this helper
// suits only plain application names.
Argv activate(const std::string& name) { return {"osascript", "-e", "tell application \"" + name + "\" to activate"}; }

std::string make_dir(const TempDir& tmp, const std::string& relative) {
  const std::string path = tmp.file(relative);
  std::filesystem::create_directories(path);
  return path;
}

// Compared byte for byte with the generated script: the indentation counts, and the raw string
// must close right after "end tell" because the script has no final newline.
const char* const kIterm2Script = R"(tell application "iTerm2"
    repeat with w in windows
        repeat with t in tabs of w
            repeat with s in sessions of t
                if tty of s is "/dev/ttys003" or tty of s is "ttys003" then
                    set current tab of w to t
                    set current session of t to s
                    activate
                    return true
                end if
            end repeat
        end repeat
    end repeat
    return false
end tell)";

// The same exact comparison for Terminal, whose script is two lines shorter because it has no loop
// over sessions.
const char* const kTerminalScript = R"(tell application "Terminal"
    repeat with w in windows
        repeat with t in tabs of w
            if tty of t is "/dev/ttys003" or tty of t is "ttys003" then
                set selected tab of w to t
                set index of w to 1
                activate
                return true
            end if
        end repeat
    end repeat
    return false
end tell)";

SessionMeta with_tty(const std::string& tty) {
  SessionMeta meta;
  meta.tty = tty;
  return meta;
}

TEST(Iterm2Adapter, RunsTheDeviceSearchAndSucceedsOnlyOnTrue) {
  FakeProcessRunner runner;
  // The three answers are three different outcomes: true with a trailing newline, a normal exit
  // that printed false, and a failing exit. Only the first may count as success.
  runner.push_result(ok("true\n"));
  runner.push_result(ok("false\n"));
  runner.push_result(failed(1));
  const Iterm2Adapter adapter(runner);
  EXPECT_EQ(adapter.name(), "iTerm2");
  EXPECT_TRUE(adapter.focus(with_tty("/dev/ttys003")));
  EXPECT_FALSE(adapter.focus(with_tty("/dev/ttys003")));
  EXPECT_FALSE(adapter.focus(with_tty("/dev/ttys003")));
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 3u);
  // All three runs used the same device, so comparing the first command covers the script.
  EXPECT_EQ(ran[0], (Argv{"osascript", "-e", kIterm2Script}));
  EXPECT_EQ(_iterm2_focus_script("/dev/ttys003"), kIterm2Script);
}

TEST(TerminalAppAdapter, RunsTheDeviceSearchAndSucceedsOnlyOnTrue) {
  FakeProcessRunner runner;
  // Surrounding spaces and capitals must not matter: the answer is trimmed and compared without
  // regard to case.
  runner.push_result(ok(" TRUE "));
  runner.push_result(ok("false"));
  const TerminalAppAdapter adapter(runner);
  EXPECT_EQ(adapter.name(), "Terminal");
  EXPECT_TRUE(adapter.focus(with_tty("/dev/ttys003")));
  EXPECT_FALSE(adapter.focus(with_tty("/dev/ttys003")));
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (Argv{"osascript", "-e", kTerminalScript}));
  EXPECT_EQ(_terminal_focus_script("/dev/ttys003"), kTerminalScript);
}

TEST(DeviceSearch, AnEmptyDeviceRunsNothing) {
  FakeProcessRunner runner;
  SessionMeta meta;
  // The program name and directory are filled in to show that neither stands in for the missing
  // device. Without one the search has nothing to compare, so not even osascript may start.
  meta.term_program = "iTerm.app";
  meta.cwd = "/tmp";
  EXPECT_FALSE(Iterm2Adapter(runner).focus(meta));
  EXPECT_FALSE(TerminalAppAdapter(runner).focus(meta));
  EXPECT_TRUE(runner.commands_ran().empty());
}

TEST(DeviceSearch, ComparesBothFormsOfTheDevice) {
  // A device given without "/dev/" has nothing to cut, so both halves of the condition hold the
  // same text and the script stays valid.
  EXPECT_NE(_iterm2_focus_script("ttys004").find(R"(if tty of s is "ttys004" or tty of s is "ttys004" then)"),
            std::string::npos);
  EXPECT_NE(_terminal_focus_script("ttys004").find(R"(if tty of t is "ttys004" or tty of t is "ttys004" then)"),
            std::string::npos);
  // Only the first "/dev/" goes.
  EXPECT_NE(_terminal_focus_script("/dev/pts/dev/1").find(R"(is "/dev/pts/dev/1" or tty of t is "pts/dev/1" then)"),
            std::string::npos);
}

TEST(DeviceSearch, ADeviceHoldingQuotesAndBackslashesStaysOneString) {
  // Left unescaped, the quote after "tty" would end the AppleScript string and the words behind it
  // would be read as script. The closing backslash matters as well: it would escape the string's
  // own closing quote.
  const std::string tty = R"(/dev/tty" then do shell script "id" -- \)";
  FakeProcessRunner runner;
  runner.push_result(ok("false"));
  runner.push_result(ok("false"));
  Iterm2Adapter(runner).focus(with_tty(tty));
  TerminalAppAdapter(runner).focus(with_tty(tty));
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 2u);
  // Each quote becomes \" and the final backslash becomes two, followed by the quote that really
  // closes the string. Both forms of the device must be escaped this way.
  EXPECT_NE(ran[0][2].find(R"(                if tty of s is "/dev/tty\" then do shell script \"id\" -- \\")"
                           R"( or tty of s is "tty\" then do shell script \"id\" -- \\" then)"),
            std::string::npos)
      << ran[0][2];
  EXPECT_NE(ran[1][2].find(R"(            if tty of t is "/dev/tty\" then do shell script \"id\" -- \\")"
                           R"( or tty of t is "tty\" then do shell script \"id\" -- \\" then)"),
            std::string::npos)
      << ran[1][2];
}

TEST(DeviceSearch, ControlCharactersCannotAddLines) {
  // Besides newline and carriage return this holds a vertical tab, a form feed and the Unicode
  // line separator, each of which some reader may take for a line end.
  const std::string tty = "/dev/ttys003\"\nend tell\ndo shell script \"id\"\r\x0b\x0c\u2028";
  const std::string iterm = _iterm2_focus_script(tty);
  const std::string terminal = _terminal_focus_script(tty);
  // The iTerm2 script has 15 lines and the Terminal one 13, so 14 and 12 newlines mean that the
  // device added none.
  EXPECT_EQ(std::count(iterm.begin(), iterm.end(), '\n'), 14);
  EXPECT_EQ(std::count(terminal.begin(), terminal.end(), '\n'), 12);
  EXPECT_EQ(iterm.find('\r'), std::string::npos);
  // The raw string expects a backslash followed by a letter where the device had a real newline or
  // carriage return.
  EXPECT_NE(iterm.find(R"("/dev/ttys003\"\nend tell\ndo shell script \"id\"\r)"), std::string::npos);
}

TEST(Adapters, MatchRules) {
  // Sets one field by its name and leaves the rest at their defaults, so each case shows what that
  // marker achieves alone. The name must be one that `field` knows, since the pointer is used
  // unchecked.
  auto meta_with = [](const std::string& field, const std::string& value) {
    SessionMeta meta;
    *meta.field(field) = value;
    return meta;
  };
  struct Case {
    SessionMeta meta;
    std::vector<std::string> matching;
  };
  // These two records carry the same VS Code pid and differ only in the JetBrains terminal marker.
  // The plain one matches VS Code, the other nothing.
  SessionMeta jetbrains_vscode;
  jetbrains_vscode.terminal_emulator = "JetBrains-JediTerm";
  jetbrains_vscode.vscode_pid = "123";
  SessionMeta plain_vscode;
  plain_vscode.vscode_pid = "123";
  const std::vector<Case> cases = {
      {meta_with("term_program", "iTerm.app"), {"iTerm2"}},
      {meta_with("term_program", "ITERM2"), {"iTerm2"}},
      {meta_with("term_program", "Apple_Terminal"), {"Terminal"}},
      {meta_with("term_program", "terminal"), {"Terminal"}},
      {meta_with("term_program", "Terminal.app"), {}},
      {meta_with("term_program", "WezTerm"), {"WezTerm"}},
      {meta_with("wezterm_pane_id", "3"), {"WezTerm"}},
      {meta_with("term_program", "WarpTerminal"), {"Warp"}},
      {meta_with("warp_session_id", "abc"), {"Warp"}},
      {meta_with("android_studio_version", "2024.1"), {"AndroidStudio"}},
      {meta_with("jetbrains_ide_name", "Android Studio"), {"AndroidStudio"}},
      {meta_with("jetbrains_ide_name", "IntelliJ IDEA"), {}},
      {meta_with("terminal_emulator", "JetBrains-JediTerm"), {}},
      {meta_with("cursor_trace_id", "cursor-1"), {"Cursor"}},
      {meta_with("vscode_ipc_hook_cli", "/tmp/windsurf-ipc.sock"), {"Windsurf"}},
      {meta_with("vscode_git_askpass_main", "/Applications/Trae.app/x"), {"Trae"}},
      {meta_with("vscode_git_askpass_node", "/Applications/VSCodium.app/x"), {"VSCodium"}},
      {meta_with("vscode_git_askpass_main", "/Applications/Visual Studio Code - Insiders.app/x"), {"VSCodeInsiders"}},
      {meta_with("term_program", "vscode"), {"VSCode"}},
      {plain_vscode, {"VSCode"}},
      {jetbrains_vscode, {}},
      {with_tty("/dev/ttys001"), {}},
      {SessionMeta{}, {}},
  };
  FakeProcessRunner runner;
  const auto adapters = macos_adapters(runner);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Every adapter is asked, without stopping at the first match, so one that matches too broadly
    // appears as an extra name in the list.
    std::vector<std::string> matching;
    for (const auto& adapter : adapters)
      if (adapter->match(cases[i].meta)) matching.push_back(adapter->name());
    EXPECT_EQ(matching, cases[i].matching) << "case " << i;
  }
  // Matching must work from the record alone; starting a program here would make each lookup slow.
  EXPECT_TRUE(runner.commands_ran().empty());
}

TEST(Adapters, DefaultOrderAndApplicationNames) {
  FakeProcessRunner runner;
  std::vector<std::string> names;
  // The order is part of the contract: WezTerm, for one, matches on a pane id alone and can
  // therefore share a record with an editor that stands later in the list.
  for (const auto& adapter : macos_adapters(runner)) names.push_back(adapter->name());
  EXPECT_EQ(names, (std::vector<std::string>{"iTerm2", "Terminal", "WezTerm", "Warp", "AndroidStudio", "Cursor",
                                             "Windsurf", "Trae", "VSCodeInsiders", "VSCodium", "VSCode"}));
  // The names are compared in order too, as that is the order in which they are tried.
  EXPECT_EQ(CursorAdapter(runner).app_names(), (std::vector<std::string>{"Cursor", "Cursor Nightly"}));
  EXPECT_EQ(WindsurfAdapter(runner).app_names(), (std::vector<std::string>{"Windsurf", "Windsurf Next"}));
  EXPECT_EQ(TraeAdapter(runner).app_names(), (std::vector<std::string>{"Trae", "Trae Beta"}));
  EXPECT_EQ(VSCodeInsidersAdapter(runner).app_names(),
            (std::vector<std::string>{"Visual Studio Code - Insiders", "Code - Insiders"}));
  EXPECT_EQ(VSCodiumAdapter(runner).app_names(), (std::vector<std::string>{"VSCodium"}));
  EXPECT_EQ(VSCodeTerminalAdapter(runner).app_names(), (std::vector<std::string>{"Visual Studio Code", "Code"}));
}

TEST(WezTermAdapter, ActivatesThePaneThenTheApplication) {
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(failed());  // the application does not come forward: the pane still counts
  SessionMeta meta;
  // The spaces must be gone from the command, which expects "7" as its own argument.
  meta.wezterm_pane_id = " 7 ";
  EXPECT_TRUE(WezTermAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(),
            (std::vector<Argv>{{"wezterm", "cli", "activate-pane", "--pane-id", "7"}, activate("WezTerm")}));
}

TEST(WezTermAdapter, WithoutAPaneOrWhenThePaneFailsItActivatesTheApplication) {
  FakeProcessRunner runner;
  runner.push_result(failed());  // pane activation
  runner.push_result(ok());      // WezTerm activation
  SessionMeta meta;
  meta.wezterm_pane_id = "7";
  EXPECT_TRUE(WezTermAdapter(runner).focus(meta));
  // Queued only now, after the first focus has used up both earlier results, so it answers the
  // single command of the second.
  runner.push_result(failed());
  // A blank id must not reach the wezterm tool. That leaves one activation, and its failure is the
  // adapter's result.
  meta.wezterm_pane_id = "  ";
  EXPECT_FALSE(WezTermAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"wezterm", "cli", "activate-pane", "--pane-id", "7"},
                                                      activate("WezTerm"),
                                                      activate("WezTerm")}));
}

TEST(WarpAdapter, OpensWarpOnTheSessionDirectory) {
  TempDir tmp;
  FakeProcessRunner runner;
  runner.push_result(ok());
  SessionMeta meta;
  // The directory has to exist, because the adapter checks the disk before it gives a path to
  // open.
  meta.cwd = tmp.path();
  EXPECT_TRUE(WarpAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", "Warp", tmp.path()}}));
}

TEST(WarpAdapter, FallsBackToActivatingWarp) {
  TempDir tmp;
  const std::string file = tmp.write("f", "x");
  FakeProcessRunner runner;
  // Four results serve three calls: the first call takes two, a failed open and then an
  // activation, while the other two go directly to activation and take one each.
  runner.push_result(failed());  // open on the directory
  runner.push_result(ok());      // activate
  runner.push_result(failed());  // activate (missing directory)
  runner.push_result(ok());      // activate (a file, not a directory)
  SessionMeta meta;
  meta.cwd = tmp.path();
  EXPECT_TRUE(WarpAdapter(runner).focus(meta));
  meta.cwd = tmp.file("missing");
  EXPECT_FALSE(WarpAdapter(runner).focus(meta));
  // An existing path is not enough. A plain file is treated like a missing directory, so no open
  // command is run for it.
  meta.cwd = file;
  EXPECT_TRUE(WarpAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", "Warp", tmp.path()},
                                                      activate("Warp"),
                                                      activate("Warp"),
                                                      activate("Warp")}));
}

TEST(AndroidStudioAdapter, ActivatesTheEditionsInOrder) {
  FakeProcessRunner runner;
  SessionMeta meta;
  meta.android_studio_version = "2024.1";
  // Nothing is queued, so all four activations fail and the full order becomes visible.
  EXPECT_FALSE(AndroidStudioAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{activate("Android Studio"), activate("Android Studio Preview"),
                                                      activate("Android Studio Beta"),
                                                      activate("Android Studio Canary")}));
  FakeProcessRunner second;
  // With a second result that succeeds, the third and fourth editions must not be tried.
  second.push_result(failed());
  second.push_result(ok());
  EXPECT_TRUE(AndroidStudioAdapter(second).focus(meta));
  EXPECT_EQ(second.commands_ran().size(), 2u);
}

// Editor bundles that exist on disk, and two directories. The temporary directory is HOME, so
// the bundles in its Applications folder are installed ones; the one in Downloads is not.
struct EditorFixture {
  // Members are built in the order of declaration, so `tmp` must stay first: HOME and every
  // directory below use its path. On the way out HOME is restored before the directory goes.
  TempDir tmp;
  ScopedHome home{tmp.path()};
  std::string vscode_bundle = make_dir(tmp, "Applications/Visual Studio Code.app");
  std::string cursor_bundle = make_dir(tmp, "Applications/Cursor.app");
  // A bundle nested inside Cursor.app. Paths through it must lead to the outer bundle and not to
  // "Cursor Helper.app".
  std::string cursor_helper =
      make_dir(tmp, "Applications/Cursor.app/Contents/Frameworks/Cursor Helper.app/Contents/MacOS");
  // Has the same bundle name as the installed copy but lies outside the application folders, so
  // commands are expected to use its name and not its path.
  std::string second_cursor_bundle = make_dir(tmp, "Downloads/Cursor.app");
  std::string project = make_dir(tmp, "project");
  std::string other = make_dir(tmp, "other");
};

TEST(EditorFocus, NothingFindableComesDownToTheApplicationNamesInOrder) {
  FakeProcessRunner runner;
  SessionMeta meta;
  // This marker identifies the editor but holds no path, there is no pid to look up, and the
  // directory does not exist. So neither ps nor open has anything to work on.
  meta.cursor_trace_id = "abc";
  meta.cwd = "/no/such/dir";
  EXPECT_FALSE(CursorAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{activate("Cursor"), activate("Cursor Nightly")}));
}

TEST(EditorFocus, EveryStepInOrderWhenNothingSucceeds) {
  EditorFixture f;
  FakeProcessRunner runner;
  // Only the ps answer is queued; the ten commands after it all fail, which drives the chain to
  // its end. The path lies in the nested helper, yet the expected commands name the outer
  // Cursor.app.
  runner.push_result(ok(f.cursor_helper + "/Cursor Helper\n"));  // ps
  SessionMeta meta;
  meta.vscode_pid = "501";
  // The record names another copy of Cursor than the one whose process hosts the terminal.
  meta.vscode_git_askpass_main = f.second_cursor_bundle + "/Contents/Resources/app/extensions/git/dist/askpass-main.js";
  // The two directories differ so that the choice shows: `project` appears in the expected
  // commands and `other` in none.
  meta.vscode_cwd = f.project;
  meta.cwd = f.other;
  // An assertion that stops the test, because with another key the process's bundle would be
  // discarded and the list below would make no sense.
  ASSERT_EQ(meta.vscode_family_key(), "cursor");
  EXPECT_FALSE(CursorAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{
                                       {"ps", "-p", "501", "-o", "comm="},
                                       activate("Cursor"),  // process bundle
                                       activate("Cursor"),  // meta bundle
                                       // a bundle outside the application folders: by its name
                                       {"open", "-a", "Cursor", f.project},
                                       {"open", "-a", "Cursor"},
                                       {"open", "-a", f.cursor_bundle, f.project},
                                       {"open", "-a", f.cursor_bundle},
                                       {"open", "-a", "Cursor", f.project},
                                       {"open", "-a", "Cursor Nightly", f.project},
                                       activate("Cursor"),
                                       activate("Cursor Nightly"),
                                   }));
}

TEST(EditorFocus, TheProcessBundleIsActivatedFirst) {
  EditorFixture f;
  FakeProcessRunner runner;
  runner.push_result(ok(f.vscode_bundle + "/Contents/MacOS/Electron"));
  // This answers the activation, and its success must end the chain: two commands in all, with no
  // open after them.
  runner.push_result(ok());
  SessionMeta meta;
  meta.term_program = "vscode";
  // The pid is the sole source of a bundle here, so the activated name has to come from the path
  // ps printed.
  meta.vscode_pid = "42";
  EXPECT_TRUE(VSCodeTerminalAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(),
            (std::vector<Argv>{{"ps", "-p", "42", "-o", "comm="}, activate("Visual Studio Code")}));
}

TEST(EditorFocus, AProcessOfAnotherFamilyIsIgnored) {
  EditorFixture f;
  FakeProcessRunner runner;
  runner.push_result(ok(f.vscode_bundle + "/Contents/MacOS/Electron"));  // the process is VS Code
  runner.push_result(failed());                                         // activate the meta bundle
  runner.push_result(ok());                                             // open it on the directory
  SessionMeta meta;
  meta.vscode_pid = "42";
  meta.cursor_trace_id = "trace";
  // The bundle now comes from the record, since the one found through the pid belongs to VS Code
  // and is dropped.
  meta.vscode_injection = f.cursor_bundle + "/Contents/Resources/app/out/media";
  meta.cwd = f.project;
  EXPECT_TRUE(CursorAdapter(runner).focus(meta));
  // No command may name Visual Studio Code. The failed activation is followed by opening the same
  // bundle on the directory, and that success ends the chain.
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"ps", "-p", "42", "-o", "comm="},
                                                      activate("Cursor"),
                                                      {"open", "-a", f.cursor_bundle, f.project}}));
}

TEST(EditorFocus, AMissingDirectoryOpensTheBundleBareTwice) {
  EditorFixture f;
  FakeProcessRunner runner;
  SessionMeta meta;
  meta.cursor_trace_id = "trace";
  meta.vscode_git_askpass_node = f.cursor_helper + "/Cursor Helper";
  // The directory is missing, so the step that opens the bundle on it gives the same command as
  // the bare step after it; hence the repeated line below. The step that opens by application name
  // is skipped for the same reason.
  meta.vscode_cwd = f.tmp.file("gone");
  EXPECT_FALSE(CursorAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{activate("Cursor"),
                                                      {"open", "-a", f.cursor_bundle},
                                                      {"open", "-a", f.cursor_bundle},
                                                      activate("Cursor"),
                                                      activate("Cursor Nightly")}));
}

TEST(EditorFocus, OpensTheApplicationNamesOnAnExistingDirectory) {
  EditorFixture f;
  FakeProcessRunner runner;
  // The first name fails on the directory and the second succeeds, so the later activations are
  // not reached.
  runner.push_result(failed());
  runner.push_result(ok());
  SessionMeta meta;
  // The path still identifies the editor, but as the bundle is not there, no activation or opening
  // of it comes before the names.
  meta.vscode_git_askpass_main = "/Applications/Trae.app/nowhere";  // not on this disk
  meta.cwd = f.project;
  EXPECT_TRUE(TraeAdapter(runner).focus(meta));
  EXPECT_EQ(runner.commands_ran(),
            (std::vector<Argv>{{"open", "-a", "Trae", f.project}, {"open", "-a", "Trae Beta", f.project}}));
}

TEST(EditorFocus, EachEditorUsesItsOwnNames) {
  struct Case {
    // Each adapter is built inside the loop because it keeps a reference to the runner, and every
    // case has a fresh runner so that its commands stand alone.
    std::function<AdapterPtr(ProcessRunner&)> make;
    std::string marker;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {[](ProcessRunner& r) { return std::make_shared<CursorAdapter>(r); }, "cursor", {"Cursor", "Cursor Nightly"}},
      {[](ProcessRunner& r) { return std::make_shared<WindsurfAdapter>(r); }, "windsurf", {"Windsurf", "Windsurf Next"}},
      {[](ProcessRunner& r) { return std::make_shared<TraeAdapter>(r); }, "trae", {"Trae", "Trae Beta"}},
      {[](ProcessRunner& r) { return std::make_shared<VSCodeInsidersAdapter>(r); }, "code insiders",
       {"Visual Studio Code - Insiders", "Code - Insiders"}},
      {[](ProcessRunner& r) { return std::make_shared<VSCodiumAdapter>(r); }, "vscodium", {"VSCodium"}},
      {[](ProcessRunner& r) { return std::make_shared<VSCodeTerminalAdapter>(r); }, "vscode",
       {"Visual Studio Code", "Code"}},
  };
  for (const auto& c : cases) {
    FakeProcessRunner runner;
    const AdapterPtr adapter = c.make(runner);
    SessionMeta meta;
    // The marker goes in as the terminal program name and has to lead to this adapter's family
    // key, which the next check confirms before any command is judged.
    meta.term_program = c.marker;
    ASSERT_TRUE(adapter->match(meta)) << adapter->name();
    EXPECT_FALSE(adapter->focus(meta));
    std::vector<Argv> want;
    // With no pid, bundle path or directory in the record, activating the names is all that is
    // left, one command per name as none succeeds.
    for (const auto& name : c.names) want.push_back(activate(name));
    EXPECT_EQ(runner.commands_ran(), want) << adapter->name();
  }
}

TEST(BadInput, LongFieldsAndControlCharactersNeverCrash) {
  SessionMeta huge;
  SessionMeta controls;
  // Every known field is filled, so all the markers, paths, pids and devices are bad at once. The
  // control text is built with its length of 15, as it holds a NUL that would otherwise cut it
  // after the first letter.
  for (auto name : SessionMeta::field_names()) {
    *huge.field(name) = std::string(10000, 'x') + ".app/" + std::string(10000, '"');
    *controls.field(name) = std::string("a\0\x01\n\r\t\x1b[31m\"\\\x7f\xff", 15) + ".app";
  }
  for (const SessionMeta* meta : {&huge, &controls}) {
    FakeProcessRunner runner;
    // A responder answers here in place of a queue, since the number of commands depends on the
    // adapters and the input.
    runner.set_responder([](const Argv&, const ProcessOptions&) { return failed(); });
    for (const auto& adapter : macos_adapters(runner)) {
      // The answer is ignored; the call only has to return. Focus is tried whether or not the
      // record matched, so each adapter meets the bad values.
      adapter->match(*meta);
      EXPECT_FALSE(adapter->focus(*meta)) << adapter->name();
    }
    for (const auto& argv : runner.commands_ran()) {
      EXPECT_NE(argv[0], "ps") << "a pid that is not a number never reaches ps";
      if (argv[0] == "osascript") {
        EXPECT_EQ(argv.size(), 3u);
        const std::string& script = argv[2];
        // Counting newlines shows whether a field broke out of its place: a device search has a
        // fixed 14 or 12, and an activation is a single line with none.
        const auto lines = std::count(script.begin(), script.end(), '\n');
        if (script.starts_with("tell application \"iTerm2\"")) {
          EXPECT_EQ(lines, 14);
        } else if (script.starts_with("tell application \"Terminal\"")) {
          EXPECT_EQ(lines, 12);
        } else {
          EXPECT_EQ(lines, 0);
        }
        // Program arguments end at a NUL, so one inside the script would cut it short.
        EXPECT_EQ(script.find('\0'), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace zorvane::focus
