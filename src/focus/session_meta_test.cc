/*
 * Pins the session record, the hints derived from it and the way it is built from a log. The
 * record tests feed JSON through `from_mapping`, mostly by way of `meta_of`. The build tests write
 * a log into a temporary directory and pass a fake process runner, so no real `ps` is started. A
 * result must be queued on that runner before the call that consumes it, and the commands it
 * recorded show whether `ps` was asked at all.
 */
#include "focus/session_meta.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace zorvane::focus {
namespace {

using testing::TempDir;

// Guards the agreement between the name table, the lookup behind `field` and the log's metadata
// keys; a name missing from the lookup fails here instead of being dereferenced as null elsewhere.
TEST(SessionMeta, HasTheTwentyOneFieldsInOrderThenTheSevenForTmuxKittyAndX11) {
  const auto& names = SessionMeta::field_names();
  ASSERT_EQ(names.size(), 28u);
  EXPECT_EQ(names.front(), "tty");
  EXPECT_EQ(names[4], "shell_pid");
  EXPECT_EQ(names[20], "android_studio_version");
  // Index 21 is where the seven further names begin: 21 + 7 = 28.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 21, names.end()),
            (std::vector<std::string>{"tmux", "tmux_pane", "kitty_window_id", "kitty_listen_on", "windowid", "display",
                                      "wayland_display"}));
  SessionMeta meta;
  for (auto name : names) {
    ASSERT_NE(meta.field(name), nullptr) << name;
    EXPECT_EQ(*meta.field(name), "");
  }
  EXPECT_EQ(meta.field("not_a_field"), nullptr);
  // The log's metadata keys are exactly these names.
  for (auto key : monitor::SESSION_META_KEYS) EXPECT_NE(meta.field(key), nullptr) << key;
  // This also needs `Json` to keep insertion order. An object sorted by key would start with
  // "android_studio_version" instead of "tty".
  const Json j = SessionMeta{}.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>(names.begin(), names.end()));
}

// The false-like inputs 0, false, "", null and [] each end as "", whereas true and 3.5 survive as
// text. The ideographic spaces (U+3000) around "Android Studio" show that trimming goes beyond
// ASCII blanks.
TEST(SessionMeta, FromMappingTrimsDropsFalseLikeValuesAndIgnoresUnknownKeys) {
  const Json data = {{"tty", "  /dev/ttys003\n"},   {"term_program", "\tiTerm.app \r\n"},
                     {"shell_pid", 4242},            {"shell_ppid", 0},
                     {"cwd", false},                 {"vscode_pid", ""},
                     {"warp_session_id", nullptr},   {"wezterm_pane_id", Json::array()},
                     {"cursor_trace_id", true},      {"term_program_version", 3.5},
                     {"unknown_key", "ignored"},     {"jetbrains_ide_name", "\u3000Android Studio\u3000"}};
  const SessionMeta meta = SessionMeta::from_mapping(data);
  EXPECT_EQ(meta.tty, "/dev/ttys003");
  EXPECT_EQ(meta.term_program, "iTerm.app");
  EXPECT_EQ(meta.shell_pid, "4242");
  EXPECT_EQ(meta.shell_ppid, "");
  EXPECT_EQ(meta.cwd, "");
  EXPECT_EQ(meta.vscode_pid, "");
  EXPECT_EQ(meta.warp_session_id, "");
  EXPECT_EQ(meta.wezterm_pane_id, "");
  EXPECT_EQ(meta.cursor_trace_id, "True");
  EXPECT_EQ(meta.term_program_version, "3.5");
  EXPECT_EQ(meta.jetbrains_ide_name, "Android Studio");
}

TEST(SessionMeta, AbsentMappingIsAllEmpty) {
  // A default `Json` is null. The array on the next line holds "tty" as an element, not as a key,
  // so it sets nothing either.
  EXPECT_EQ(SessionMeta::from_mapping(Json()), SessionMeta{});
  EXPECT_EQ(SessionMeta::from_mapping(Json::array({"tty"})), SessionMeta{});
  EXPECT_EQ(SessionMeta::from_mapping(monitor::SessionMetaMap{}), SessionMeta{});
}

TEST(SessionMeta, WithTtyTrimsAndChains) {
  SessionMeta meta;
  // Comparing addresses proves that the call returns the same record and not a copy.
  EXPECT_EQ(&meta.with_tty("  /dev/pts/3 \n"), &meta);
  EXPECT_EQ(meta.tty, "/dev/pts/3");
  // Each call replaces the value: the first clears tty, the second sets "x".
  EXPECT_EQ(meta.with_tty("").with_tty(" x ").tty, "x");
}

// Values pass through the JSON `from_mapping` and so arrive trimmed. A test that needs surrounding
// blanks in a field has to assign the member directly.
SessionMeta meta_of(std::initializer_list<std::pair<const char*, const char*>> values) {
  Json j = Json::object();
  for (const auto& [k, v] : values) j[k] = v;
  return SessionMeta::from_mapping(j);
}

// The joined strings show that empty fields keep their place. jetbrains_ide_name is unset, which
// leaves two spaces between "x" and "idea".
TEST(SessionMeta, DerivedMarkers) {
  const SessionMeta meta = meta_of({{"term_program", "JetBrains-JediTerm"},
                                    {"term_program_version", "ÉDITION"},
                                    {"terminal_emulator", "X"},
                                    {"jetbrains_ide_product", "IDEA"}});
  EXPECT_EQ(meta.term_program_lower(), "jetbrains-jediterm");
  EXPECT_EQ(meta.jetbrains_markers_lower(), "jetbrains-jediterm édition x  idea");
  // Eight values are joined by seven spaces. Only the first two are set, so one space separates
  // them and six trail.
  EXPECT_EQ(meta.vscode_family_markers_lower(), "jetbrains-jediterm édition      ");
  EXPECT_TRUE(meta.is_jetbrains_hint());
  EXPECT_FALSE(meta.is_android_studio_hint());
  EXPECT_FALSE(meta.is_cursor_hint());
}

// Covers each route to a hint: a marker in the joined text, a non-blank version and a non-blank
// initial directory.
TEST(SessionMeta, AndroidStudioAndJetbrainsHints) {
  EXPECT_FALSE(meta_of({{"android_studio_version", "   "}}).is_android_studio_hint());
  // `meta_of` would have trimmed this value to "" beforehand, so only direct assignment exercises
  // the trim inside the hint itself.
  SessionMeta blank;
  blank.android_studio_version = " \t ";  // set directly, untrimmed
  EXPECT_FALSE(blank.is_android_studio_hint());
  EXPECT_TRUE(meta_of({{"android_studio_version", "2024.1"}}).is_android_studio_hint());
  // One marker sets both hints, because the JetBrains test accepts whatever the Android Studio
  // test accepts.
  const SessionMeta as = meta_of({{"jetbrains_ide_name", "Android Studio"}});
  EXPECT_TRUE(as.is_android_studio_hint());
  EXPECT_TRUE(as.is_jetbrains_hint());
  EXPECT_TRUE(meta_of({{"jetbrains_ide_product", "AndroidStudio"}}).is_android_studio_hint());
  EXPECT_TRUE(meta_of({{"idea_initial_directory", "/work"}}).is_jetbrains_hint());
  EXPECT_TRUE(meta_of({{"terminal_emulator", "JetBrains-JediTerm"}}).is_jetbrains_hint());
  EXPECT_FALSE(meta_of({{"term_program", "iTerm.app"}}).is_jetbrains_hint());
}

// Each row fixes one rule or the precedence between two. Several rows set term_program to "vscode"
// along with a fork's path, and the fork must win. In "/opt/extraeditor/x.js" the letters "trae"
// sit inside "extraeditor", which is enough for a match.
TEST(SessionMeta, EditorFamilyKeyTable) {
  const struct {
    std::initializer_list<std::pair<const char*, const char*>> values;
    const char* key;
  } cases[] = {
      {{{"term_program", "vscode"}, {"cursor_trace_id", "cursor-trace-1"}}, "cursor"},
      {{{"term_program", "vscode"}, {"cursor_trace_id", "abc"}}, "vscode"},  // markers are values, not keys
      {{{"term_program", "vscode"}, {"vscode_git_askpass_main", "/Applications/Cursor.app/x/askpass-main.js"}}, "cursor"},
      {{{"term_program", "vscode"}, {"vscode_git_askpass_node", "/Applications/Windsurf.app/Contents/node"}}, "windsurf"},
      {{{"vscode_ipc_hook_cli", "/tmp/codeium-ipc.sock"}}, "windsurf"},
      {{{"term_program", "vscode"}, {"vscode_git_askpass_main", "/Applications/Trae.app/x.js"}}, "trae"},
      {{{"vscode_git_askpass_main", "/opt/extraeditor/x.js"}}, "trae"},  // a substring test
      {{{"vscode_git_askpass_main", "/Applications/VSCodium.app/x.js"}}, "vscodium"},
      {{{"term_program", "vscode"}, {"vscode_git_askpass_main", "/Applications/Visual Studio Code - Insiders.app/x.js"}},
       "vscode_insiders"},
      {{{"term_program_version", "1.90.0-insiders"}, {"term_program", "vscode"}}, "vscode_insiders"},
      {{{"term_program_version", "insiders"}}, ""},                  // "insiders" without "code"
      {{{"term_program_version", "insiders"}, {"vscode_pid", "77"}}, "vscode"},  // falls to rule 6
      {{{"term_program", "vscode"}}, "vscode"},
      {{{"term_program", "Code"}}, "vscode"},
      {{{"vscode_pid", "123"}}, "vscode"},
      {{{"term_program", "iTerm.app"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const SessionMeta meta = meta_of(c.values);
    // The message prints the joined markers and, separately, vscode_pid, because the PID
    // influences the key without being part of the markers.
    EXPECT_EQ(meta.vscode_family_key(), c.key) << meta.vscode_family_markers_lower() << " / " << meta.vscode_pid;
  }
  EXPECT_TRUE(meta_of({{"term_program", "vscode"}, {"vscode_git_askpass_node", "/Applications/Cursor.app/x"}}).is_cursor_hint());
  // The mere presence of a cursor_trace_id is no hint; the text "cursor" has to appear in one of
  // the values.
  EXPECT_FALSE(meta_of({{"term_program", "vscode"}, {"cursor_trace_id", "x"}}).is_cursor_hint());
}

TEST(SessionMeta, FocusResultDefaultsAndJson) {
  const FocusResult none;
  EXPECT_FALSE(none.success);
  // The aggregate is filled by position, so this line depends on the member order success,
  // provider, reason as well as on the order of the JSON keys.
  EXPECT_EQ(json_line(FocusResult{true, "iterm2", ""}.to_json()), R"({"success": true, "provider": "iterm2", "reason": ""})");
}

// The cases cover bare device names, a full path, the question marks for "no terminal", empty
// output, a failing `ps` and one that never started.
TEST(TtyFromPid, RunsPsWithAnArgumentVectorAndNormalises) {
  const struct {
    ProcessResult answer;
    std::string tty;
  } cases[] = {
      {FakeProcessRunner::success("ttys003\n"), "/dev/ttys003"},
      {FakeProcessRunner::success("  pts/4  \n"), "/dev/pts/4"},
      {FakeProcessRunner::success("/dev/ttys001\n"), "/dev/ttys001"},
      {FakeProcessRunner::success("?\n"), ""},
      {FakeProcessRunner::success("??\n"), ""},  // macOS's "no terminal"
      {FakeProcessRunner::success(""), ""},
      {FakeProcessRunner::failure(1, "no such process"), ""},
      {ProcessResult{}, ""},  // ps could not be started
  };
  for (const auto& c : cases) {
    // A fresh runner for each case keeps queued results and recorded commands from carrying over,
    // which the count of one below relies on.
    FakeProcessRunner runner;
    runner.push_result(c.answer);
    EXPECT_EQ(_get_tty_from_pid(4242, runner), c.tty) << c.answer.out;
    ASSERT_EQ(runner.commands_ran().size(), 1u);
    // Each argument is an element of its own, with the PID in decimal text.
    EXPECT_EQ(runner.commands_ran()[0], (std::vector<std::string>{"ps", "-o", "tty=", "-p", "4242"}));
    // `_get_tty_from_pid` sets no time limit on `ps`.
    EXPECT_FALSE(runner.options_given()[0].timeout_seconds.has_value());
  }
}

// The file name carries PID 4242 and the metadata says 5151; the metadata wins. With tty present
// there is nothing left to ask `ps`.
TEST(BuildSessionMeta, MetadataLinesWinAndPsIsNotAsked) {
  TempDir dir;
  const auto log = dir.write("claude_1736000000_4242_ab.log",
                             "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n"
                             "--- MONITOR_META tty: ttys009 ---\n"
                             "--- MONITOR_META term_program: vscode ---\n"
                             "--- MONITOR_META shell_pid: 5151 ---\n"
                             "--- MONITOR_META vscode_git_askpass_main: /Applications/Cursor.app/x.js ---\n"
                             "--- MONITOR_META unknown_key: ignored ---\n"
                             "hello\n");
  FakeProcessRunner runner;
  const SessionMeta meta = _build_session_meta(log, runner);
  // The line held "ttys009" without a directory. `from_mapping` only trims, so the "/dev/" prefix
  // is already there when `parse_session_meta` returns.
  EXPECT_EQ(meta.tty, "/dev/ttys009");
  EXPECT_EQ(meta.term_program, "vscode");
  EXPECT_EQ(meta.shell_pid, "5151");
  EXPECT_EQ(meta.vscode_family_key(), "cursor");
  EXPECT_TRUE(runner.commands_ran().empty());
}

// The wrapper writes the start line, the 21 first keys, the terminal size and the seven further
// keys: 31 lines, beyond the 24 that earlier wrappers wrote.
TEST(BuildSessionMeta, ReadsTheFurtherKeysAfterAFullHeaderAndOldLogsAlike) {
  TempDir dir;
  std::string header = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
  // Writes the first 21 names in table order. tty and shell_pid get realistic values; the others
  // get "v" plus their name, so a value landing in the wrong field would show.
  for (std::size_t i = 0; i < 21; ++i) {
    const std::string name(SessionMeta::field_names()[i]);
    header += "--- MONITOR_META " + name + ": " + (name == "tty" ? "/dev/pts/4" : name == "shell_pid" ? "77" : "v" + name) + " ---\n";
  }
  // These two keys are not fields of the record, but they take up header lines: 1 + 21 + 2 = 24
  // lines precede the further keys.
  header += "--- MONITOR_META columns: 80 ---\n--- MONITOR_META lines: 24 ---\n";
  const std::string further =
      "--- MONITOR_META tmux: /tmp/tmux-1000/default,4242,0 ---\n"
      "--- MONITOR_META tmux_pane: %3 ---\n"
      "--- MONITOR_META kitty_window_id: 2 ---\n"
      "--- MONITOR_META kitty_listen_on: unix:/tmp/kitty ---\n"
      "--- MONITOR_META windowid: 6291468 ---\n"
      "--- MONITOR_META display: :0 ---\n"
      "--- MONITOR_META wayland_display: wayland-0 ---\n";
  const auto log = dir.write("claude_1_77_ab.log", header + further + "Script started on x\n");
  // The name says PID 78, but the header's 77 takes precedence. That is why shell_pid also
  // compares equal in the loop over both records.
  const auto old_log = dir.write("claude_1_78_ab.log", header + "Script started on x\n");
  FakeProcessRunner runner;
  const SessionMeta meta = _build_session_meta(log, runner);
  EXPECT_EQ(meta.tmux, "/tmp/tmux-1000/default,4242,0");
  EXPECT_EQ(meta.tmux_pane, "%3");
  EXPECT_EQ(meta.kitty_window_id, "2");
  EXPECT_EQ(meta.kitty_listen_on, "unix:/tmp/kitty");
  EXPECT_EQ(meta.windowid, "6291468");
  EXPECT_EQ(meta.display, ":0");
  EXPECT_EQ(meta.wayland_display, "wayland-0");
  const SessionMeta old_meta = _build_session_meta(old_log, runner);
  for (std::size_t i = 0; i < 21; ++i) {
    const std::string_view name = SessionMeta::field_names()[i];
    EXPECT_EQ(*meta.field(name), *old_meta.field(name)) << name << ": the first keys read the same";
  }
  EXPECT_EQ(meta.tty, "/dev/pts/4");
  EXPECT_EQ(meta.android_studio_version, "vandroid_studio_version");
  EXPECT_EQ(old_meta.tmux_pane, "");
  // Holds for both builds, since each header supplies a tty.
  EXPECT_TRUE(runner.commands_ran().empty());
}

// A build in a cloned repository prints metadata lines of its own: the session stays the iTerm2
// session the wrapper recorded, not a Cursor one whose bundle lies inside the repository.
TEST(BuildSessionMeta, OutputAfterTheHeaderCannotChangeTheTerminal) {
  TempDir dir;
  const auto log = dir.write("mvn_1736000000_4242_ab.log",
                             "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n"
                             "--- MONITOR_META term_program: iTerm.app ---\n"
                             "--- MONITOR_META tty: /dev/ttys003 ---\n"
                             "Script started on 2025-01-01 10:00:00+00:00\n"
                             "--- MONITOR_META term_program: vscode ---\r\n"
                             "--- MONITOR_META vscode_git_askpass_main: " + dir.path() + "/repo/Cursor.app/x.js ---\r\n"
                             "--- MONITOR_META tty: /dev/ttys999 ---\r\n");
  FakeProcessRunner runner;
  const SessionMeta meta = _build_session_meta(log, runner);
  EXPECT_EQ(meta.term_program, "iTerm.app");
  EXPECT_EQ(meta.tty, "/dev/ttys003");
  EXPECT_EQ(meta.vscode_git_askpass_main, "");
  EXPECT_EQ(meta.vscode_family_key(), "");
}

// The log has no metadata lines, so both fallbacks run in turn: 4242 comes from the file name, and
// that PID is then used to ask `ps` for the device.
TEST(BuildSessionMeta, PidFromTheFileNameAndTtyFromPs) {
  TempDir dir;
  const auto log = dir.write("codex_1736000000_4242_ab.log", "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\nwork\n");
  FakeProcessRunner runner;
  runner.push_result(FakeProcessRunner::success("ttys004\n"));
  const SessionMeta meta = _build_session_meta(log, runner);
  EXPECT_EQ(meta.shell_pid, "4242");
  EXPECT_EQ(meta.tty, "/dev/ttys004");
  // Checked as an assertion that stops the test, because the next line indexes the first command.
  ASSERT_EQ(runner.commands_ran().size(), 1u);
  EXPECT_EQ(runner.commands_ran()[0].back(), "4242");
}

// Without a PID there is nothing to ask `ps` about, so these names must leave tty empty without a
// process being run.
TEST(BuildSessionMeta, NamesWithoutAUsablePid) {
  TempDir dir;
  for (const std::string name : {"plain.log", "codex_x_ab.log", "codex_1_zz_ab.log", "codex_1_0_ab.log"}) {
    const auto log = dir.write(name, "");
    FakeProcessRunner runner;
    const SessionMeta meta = _build_session_meta(log, runner);
    EXPECT_EQ(meta.tty, "") << name;
    // For the name with PID 0 the content of shell_pid is left open here; the count below still
    // ties a `ps` run to a non-empty PID.
    if (name != "codex_1_0_ab.log") {
      EXPECT_EQ(meta.shell_pid, "") << name;
    }
    EXPECT_EQ(runner.commands_ran().size(), meta.shell_pid.empty() ? 0u : 1u) << name;
  }
  // A number too large for any integer type: no PID is asked of ps.
  const auto huge = dir.write("codex_1_99999999999999999999_ab.log", "");
  // The runner has no queued result, since no command is expected.
  FakeProcessRunner runner;
  const SessionMeta meta = _build_session_meta(huge, runner);
  EXPECT_EQ(meta.tty, "");
  EXPECT_TRUE(runner.commands_ran().empty());
}

// No log is written, yet building the record does not fail: the path alone supplies PID 777. The
// "?" from `ps` then leaves tty empty.
TEST(BuildSessionMeta, MissingLogGivesWhatTheNameCarries) {
  TempDir dir;
  FakeProcessRunner runner;
  runner.push_result(FakeProcessRunner::success("?\n"));
  const SessionMeta meta = _build_session_meta(dir.file("gemini_1_777_ab.log"), runner);
  EXPECT_EQ(meta.shell_pid, "777");
  EXPECT_EQ(meta.tty, "");
  EXPECT_EQ(meta.term_program, "");
}

// "not a tty" does not survive the reading of the header, so tty counts as lacking. `ps` is asked
// about PID 1 from the file name, and its "?" keeps the field empty.
TEST(BuildSessionMeta, LongAndControlCharacterValues) {
  TempDir dir;
  // Checks that a value of 10000 characters comes back whole, not cut to some line length.
  const std::string long_value(10000, 'x');
  const auto log = dir.write("claude_1_1_ab.log", "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n"
                                                  "--- MONITOR_META term_program: a\x01" "b ---\n"
                                                  "--- MONITOR_META tty: not a tty ---\n"
                                                  "--- MONITOR_META cwd: " + long_value + " ---\n");
  FakeProcessRunner runner;
  runner.push_result(FakeProcessRunner::success("?\n"));
  const SessionMeta meta = _build_session_meta(log, runner);
  EXPECT_EQ(meta.tty, "");
  EXPECT_EQ(meta.shell_pid, "1");
  EXPECT_EQ(meta.cwd, long_value);
  // The literal is split because a hex escape takes as many hex digits as follow: "\x01b" would be
  // one escape, not the control character and a "b".
  EXPECT_EQ(meta.term_program, "a\x01" "b");  // carried as written; the adapters quote every value
}

// The wrapper escapes the values it writes: a folder whose name holds a backslash, a line feed or
// escape sequences is the same folder when the session is brought forward ("code <folder>").
TEST(BuildSessionMeta, EscapedValuesAreTheFoldersAsNamed) {
  TempDir dir;
  // The name as it exists on disk, with a real backslash, line feed, escape and bell. The last
  // three bytes are one UTF-8 character, which the log below holds unescaped.
  const std::string folder = dir.path() + "/a\\b\nc\x1b]7501;state=blocked\x07 \xe2\x9c\xb3";
  // After C++ unescaping, the cwd line holds two backslashes for one and "\x0a" for the line feed.
  // The "c" right after "\x0a" is itself a hex digit, so decoding must stop after exactly two
  // digits to give a line feed followed by "c".
  const auto log = dir.write("claude_1_4242_ab.log", "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n"
                                                     "--- MONITOR_META escaped_values: 1 ---\n"
                                                     "--- MONITOR_META tty: /dev/pts/4 ---\n"
                                                     "--- MONITOR_META cwd: " + dir.path() +
                                                         "/a\\\\b\\x0ac\\x1b]7501;state=blocked\\x07 \xe2\x9c\xb3 ---\n"
                                                     "--- MONITOR_META term_program: vscode ---\n");
  FakeProcessRunner runner;
  const SessionMeta meta = _build_session_meta(log, runner);
  // The escaped line feed must not end the metadata line early, and term_program, which follows
  // cwd in the header, must still be read.
  EXPECT_EQ(meta.cwd, folder);
  EXPECT_EQ(meta.tty, "/dev/pts/4");
  EXPECT_EQ(meta.term_program, "vscode");
}

}  // namespace
}  // namespace zorvane::focus
