/*
 * Tests the capability probe, the hook edits on plain JSON values, and installation and clean-up
 * on a settings file in a temporary home. Probe tests either run a shell script named `claude`
 * found on PATH, or use FakeProcessRunner where the arguments or a blocked run matter. Hook tests
 * write a settings text, call inject_claude_hooks and cleanup_claude_hooks, and compare the file's
 * bytes, its parsed value and the printed message. The fixtures redirect PATH or the home folder
 * for the whole process, so they must live as long as the integration they hold is in use. The
 * last test runs the installed commands through a shell and looks for the signals they leave.
 */
#include "panel/claude_integration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/exact_json.h"
#include "common/test_support.h"
#include "monitor/claude_hooks.h"
#include "monitor/claude_signals.h"
#include "panel/permission_requests.h"

namespace zorvane::panel {
namespace {

using monitor::Status;

using testing::TempDir;

// The marker follows a "#", so the shell skips it as a comment while is_own_item still finds it in
// the text. The empty third command installs no PermissionRequest hook, which is why most messages
// below name just Stop and Notification.
const ClaudeIntegration::HookCommands kCommands = {
    "if [ -d \"/logs\" ] && [ -x \"/bin/zorvane\" ]; then ZORVANE_SIGNAL_DIR=\"/logs\" \"/bin/zorvane\" claude-hook "
    "stop; fi # ZORVANE_HOOK:stop",
    "if [ -d \"/logs\" ] && [ -x \"/bin/zorvane\" ]; then ZORVANE_SIGNAL_DIR=\"/logs\" \"/bin/zorvane\" claude-hook "
    "notification; fi # ZORVANE_HOOK:notification",
    ""};

using testing::ScopedEnv;

std::string read(const std::string& path) { return testing::read_file(path); }

}  // namespace

// Stands outside the unnamed namespace because GoogleTest looks this function up in the namespace
// of the printed type. With it a failed comparison shows the record as JSON.
void PrintTo(const ClaudeCapabilities& caps, std::ostream* os) { *os << json_line(caps.to_json()); }

namespace {

// ---- the capability probe ---------------------------------------------------------------------

// A folder put alone on PATH, where the test writes stand-in `claude` programs.
struct ProbeFixture {
  // The order of these members matters: `path` needs the folder's name, and `integration` keeps
  // references to `clock` and `out`. Destruction runs the other way, so PATH is let go before the
  // folder is.
  TempDir bin;
  ScopedEnv path{"PATH", bin.path()};
  // The fraction is there for the refresh test, which expects the stored time to be cut to
  // 1'700'000'000.
  FakeClock clock{1'700'000'000.75};
  std::ostringstream out;
  ClaudeIntegration integration{default_process_runner(), clock, kCommands, "/nonexistent", out};

  // `claude` as a shell script whose body answers both help runs (a body with a "#!" line of its
  // own is the whole file).
  void claude(const std::string& body, mode_t mode = 0755) const {
    const std::string path = bin.file("claude");
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when the probe starts it.
    std::ofstream(path) << (body.starts_with("#!") ? "" : "#!/bin/sh\n") << body;
    ::chmod(path.c_str(), mode);
  }
};

// The arguments follow the field order of ClaudeCapabilities, as the aggregate initialisation
// requires: CLI, remote control, account, stream-json, hint.
ClaudeCapabilities caps(const char* cli, const char* remote, const char* account, const char* stream, const char* hint) {
  return ClaudeCapabilities{cli, remote, account, stream, hint};
}

TEST(ClaudeCapabilities, DefaultsAndJsonKeysInOrder) {
  const ClaudeCapabilities defaults;
  // Comparing the text rather than a parsed object also checks the order of the keys.
  EXPECT_EQ(json_line(defaults.to_json()),
            R"({"claude_cli": "unsupported", "remote_control": "unsupported", "remote_control_account": "unknown", )"
            R"("stream_json": "unsupported", "remote_control_hint": ""})");
}

TEST(ClaudeCapabilities, ProbeOfStandInPrograms) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // nothing: no claude on PATH
    mode_t mode;
    ClaudeCapabilities expected;
  };
  // One script answers both runs, so it branches on $1: the main help passes "--help" there, the
  // second run "remote-control". The capitals case matches because help_text lower-cases, and on
  // standard error because it joins both streams. "exit 0" with no output still gives "enabled"
  // through remote.ok(). In the administrator case the main help exits 1, which changes nothing,
  // since its exit status is not consulted. The last program is found on PATH, hence "supported",
  // but neither run yields any text.
  const std::vector<Case> cases = {
      {"no claude on PATH", std::nullopt, 0755, ClaudeCapabilities{}},
      {"claude that is not executable", "echo --output-format\n", 0644, ClaudeCapabilities{}},
      {"stream-json in the help, remote-control help fails saying nothing",
       "if [ \"$1\" = remote-control ]; then exit 1; fi\necho 'Usage: claude [options]'; echo '  --input-format <f>  text or stream-json'\n",
       0755, caps("supported", "unsupported", "unknown", "supported", "")},
      {"--output-format on standard error, in capitals",
       "if [ \"$1\" = remote-control ]; then echo 'error: unknown command' >&2; exit 1; fi\necho '  --OUTPUT-FORMAT <format>' >&2\n",
       0755, caps("supported", "unsupported", "unknown", "supported", "")},
      {"remote-control in the help, its own help exits 0",
       "if [ \"$1\" = remote-control ]; then echo 'Usage: claude remote-control [options]'; exit 0; fi\n"
       "echo 'Commands:'; echo '  remote-control   Control this session from another device'\n",
       0755, caps("supported", "supported", "enabled", "unsupported", "")},
      {"remote-control help exits 0 printing nothing", "exit 0\n", 0755,
       caps("supported", "supported", "enabled", "unsupported", "")},
      {"remote-control help names the subcommand but exits 2",
       "if [ \"$1\" = remote-control ]; then echo 'see claude remote-control --help'; exit 2; fi\nexit 0\n", 0755,
       caps("supported", "supported", "enabled", "unsupported", "")},
      {"not enabled for the account, main help silent about it",
       "if [ \"$1\" = remote-control ]; then echo 'Remote Control is not enabled for your account.' >&2; exit 1; fi\n"
       "echo '  --output-format'\n",
       0755, caps("supported", "supported", "disabled", "supported", "account_disabled")},
      {"contact your administrator",
       "if [ \"$1\" = remote-control ]; then echo 'Please contact your administrator'; exit 1; fi\nexit 1\n", 0755,
       caps("supported", "supported", "disabled", "unsupported", "account_disabled")},
      {"a program that cannot start", "#!/nonexistent/interpreter\n", 0755, caps("supported", "unsupported", "unknown", "unsupported", "")},
  };
  for (const Case& c : cases) {
    // A new fixture for each case gives an empty folder, so no script of the previous case can be
    // found.
    ProbeFixture f;
    // Without a script the folder stays empty, and the probe has to return the defaults without
    // starting anything.
    if (c.script) f.claude(*c.script, c.mode);
    EXPECT_EQ(f.integration._detect_claude_cli_capabilities().to_json(), c.expected.to_json()) << c.name;
  }
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and just reports whether the process can be signalled.
  if (::kill(pid, 0) != 0) return true;
  // A child of nobody may linger as a zombie where no init reaps it: that is gone too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in brackets and may itself contain a bracket or a blank, so the search
  // is for the last ')'. The state letter comes two places later: in "42 (sleep) Z" the bracket is
  // at index 9 and the Z at 11.
  const std::size_t close = line.rfind(')');
  // If the stat file could not be read, the line is empty and the answer is false; the caller then
  // asks again.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ClaudeCapabilities, AHangingHelpRunIsStoppedWithEverythingItStarted) {
  ProbeFixture f;
  // The script appends two process numbers here, first that of the background child and then its
  // own, so the test can check both afterwards.
  const std::string pids = f.bin.file("pids");
  // The remote-control help hangs, and leaves a child behind that ignores SIGTERM and holds the
  // output pipe open.
  f.claude("if [ \"$1\" = remote-control ]; then\n"
           "  (trap '' TERM; /bin/sleep 10) &\n"
           "  echo $! >> '" + pids + "'\n"
           "  echo $$ >> '" + pids + "'\n"
           "  /bin/sleep 10\n"
           "fi\n"
           "echo '  remote-control   Control this session'\n");
  const auto start = std::chrono::steady_clock::now();
  // remote_control is "supported" from the main help alone. The second run timed out, its output
  // counts for nothing, and the account therefore stays "unknown".
  EXPECT_EQ(f.integration._detect_claude_cli_capabilities(), caps("supported", "supported", "unknown", "unsupported", ""));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Nine seconds lies well above the 1.5 second limit, which leaves room for a slow machine, and
  // below the 10 second sleeps, so waiting for either sleep to end would fail.
  EXPECT_LT(seconds, 9.0) << "the probe waited for the hanging program";
  std::vector<pid_t> started;
  std::ifstream in(pids);
  for (pid_t pid; in >> pid;) started.push_back(pid);
  // Both numbers must be there, otherwise the loop below could pass without having checked the
  // child.
  ASSERT_EQ(started.size(), 2u);
  for (const pid_t pid : started) {
    // The group is killed when the probe returns; the kernel finishes that at once.
    bool gone = false;
    // Polls for up to 200 times 10 ms, about two seconds, and stops as soon as the process is
    // gone.
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = process_gone(pid);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "process " << pid << " left behind";
  }
}

// Checks the command lines and limits themselves, which the script-based tests cannot see.
TEST(ClaudeCapabilities, ProbeRunsTheFoundProgramWithTheLimit) {
  TempDir bin;
  // The lookup has to get past a folder that does not exist and an empty entry before it reaches
  // the one with the program.
  ScopedEnv path("PATH", "/nonexistent::" + bin.path());
  // This script is never run, as the fake runner answers instead. It has to exist and be
  // executable so that the lookup finds it.
  std::ofstream(bin.file("claude")) << "#!/bin/sh\n";
  ::chmod(bin.file("claude").c_str(), 0755);
  FakeProcessRunner runner;
  // The results are used up in order: this one answers the main help, the failure after it the
  // remote-control help.
  runner.push_result(FakeProcessRunner::success("usage"));
  runner.push_result(FakeProcessRunner::failure(1));
  FakeClock clock;
  std::ostringstream out;
  ClaudeIntegration integration(runner, clock, kCommands, "/nonexistent", out);
  integration._detect_claude_cli_capabilities();
  // Both runs must use the full path that the lookup found, not the bare name.
  EXPECT_EQ(runner.commands_ran(), (std::vector<std::vector<std::string>>{{bin.file("claude"), "--help"},
                                                                         {bin.file("claude"), "remote-control", "--help"}}));
  for (const ProcessOptions& options : runner.options_given()) EXPECT_EQ(options.timeout_seconds, 1.5);
  // A timed-out run counts as no output at all, even when it printed something first.
  ProcessResult late = FakeProcessRunner::success("--output-format remote-control");
  // The output names both features and the result was built as a success, so the flag alone has to
  // make the probe ignore it.
  late.timed_out = true;
  runner.push_result(late);
  runner.push_result(late);
  // The account staying "unknown" also shows that a timed-out run does not pass remote.ok().
  EXPECT_EQ(integration._detect_claude_cli_capabilities(), caps("supported", "unsupported", "unknown", "unsupported", ""));
}

TEST(ClaudeCapabilities, RefreshStoresTheRecordAndWholeSecondsGetNeverProbes) {
  ProbeFixture f;
  // Before the first refresh the record holds the defaults and the time is 0.
  EXPECT_EQ(f.integration._get_claude_cli_capabilities(), std::make_pair(ClaudeCapabilities{}, std::int64_t{0}));
  // The script answers both runs alike: its output gives stream-json, and the exit status 0 of the
  // second run gives remote control and an enabled account.
  f.claude("echo stream-json\n");
  const auto refreshed = f.integration._refresh_claude_cli_capabilities();
  const ClaudeCapabilities expected = caps("supported", "supported", "enabled", "supported", "");
  EXPECT_EQ(refreshed, std::make_pair(expected, std::int64_t{1'700'000'000}));
  // With the program gone, a getter that probed would report "unsupported" and the comparison
  // below would fail.
  std::filesystem::remove(f.bin.file("claude"));
  EXPECT_EQ(f.integration._get_claude_cli_capabilities(), refreshed);
}

// Holds a refresh inside its CLI run and reads the record meanwhile. If the probe ran with the
// capability lock held, the read would never return.
TEST(ClaudeCapabilities, ReadingTheRecordDoesNotWaitForAProbe) {
  TempDir bin;
  ScopedEnv path("PATH", bin.path());
  std::ofstream(bin.file("claude")) << "#!/bin/sh\n";
  ::chmod(bin.file("claude").c_str(), 0755);
  std::mutex mutex;
  std::condition_variable cv;
  bool probing = false;
  bool release = false;
  FakeProcessRunner runner;
  // Announces that a run has begun, then blocks until released. Waiting gives up the mutex, so the
  // test can set `release`. The second help run finds it already set and passes straight through.
  runner.set_responder([&](const std::vector<std::string>&, const ProcessOptions&) {
    std::unique_lock<std::mutex> lock(mutex);
    probing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return FakeProcessRunner::success("stream-json");
  });
  FakeClock clock(1'700'000'100);
  std::ostringstream out;
  ClaudeIntegration integration(runner, clock, kCommands, "/nonexistent", out);
  std::thread refresher([&] { integration._refresh_claude_cli_capabilities(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits until the refresher is really inside the run; reading earlier would prove nothing
    // about waiting.
    cv.wait(lock, [&] { return probing; });
  }
  // The probe is blocked inside the CLI run; the stored record is still there to read.
  EXPECT_EQ(integration._get_claude_cli_capabilities().second, 0);
  {
    // The flag is changed under the mutex, so the responder cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // After the join the refresh has finished storing, so the checks below do not race with it.
  refresher.join();
  EXPECT_EQ(integration._get_claude_cli_capabilities().second, 1'700'000'100);
  EXPECT_EQ(integration._get_claude_cli_capabilities().first.stream_json, "supported");
}

// ---- the hooks in the settings file -------------------------------------------------------------

struct HooksFixture {
  // The order matters here as well: `scoped_home` needs the folder's path, and the integration
  // refers to the runner, clock and stream declared before it. No result is queued on the runner,
  // because installing and cleaning up start no process.
  TempDir home;
  TempDir logs;
  testing::ScopedHome scoped_home{home.path()};
  FakeClock clock;
  FakeProcessRunner runner;
  std::ostringstream out;
  ClaudeIntegration integration;

  explicit HooksFixture(ClaudeIntegration::HookCommands commands = kCommands, bool make_claude_dir = true,
                        const std::optional<std::string>& signal_dir = std::nullopt)
      : integration(runner, clock, std::move(commands), signal_dir.value_or(logs.path()), out) {
    // Leaving this folder out plays a machine without Claude Code, since its presence is what
    // inject_claude_hooks checks.
    if (make_claude_dir) std::filesystem::create_directory(home.file(".claude"));
  }
  std::string settings() const { return home.file(".claude/settings.json"); }
  // Replaces the whole content. Binary mode writes the text as given, which the byte comparisons
  // rely on.
  void write_settings(const std::string& text) const { std::ofstream(settings(), std::ios::binary) << text; }
  // Text that does not parse comes back as a null value, so the comparison fails instead of the
  // helper.
  Json parsed() const { return json_parse(read(settings())).value_or(Json()); }
  // Hands out the messages since the last call and empties the stream, so one check never sees the
  // output of an earlier step.
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }
};

// An entry as the application adds it.
Json entry(const std::string& command, const std::string& matcher = "") {
  Json item = Json::object();
  item["type"] = "command";
  item["command"] = command;
  Json e = Json::object();
  e["matcher"] = matcher;
  e["hooks"] = Json::array({item});
  return e;
}

TEST(ClaudeHooks, NoClaudeFolderSkipsAndCreatesNothing) {
  HooksFixture f(kCommands, false);
  EXPECT_FALSE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ⏭️  未检测到 Claude Code, 跳过 Hooks 注入\n");
  EXPECT_FALSE(std::filesystem::exists(f.home.file(".claude")));
  // The clean-up finds no settings file and returns before it prints, so the output stays empty.
  f.integration.cleanup_claude_hooks();
  EXPECT_EQ(f.printed(), "");
}

TEST(ClaudeHooks, ANewSettingsFileHoldsOnlyTheHooks) {
  HooksFixture f;
  EXPECT_TRUE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已注入 (Stop, Notification)\n");
  // Spells out the whole file: two blanks of indent, Stop before Notification in the order of
  // installation, and no line feed at the end. The commands go through dump() because they contain
  // quotes that JSON escapes.
  const std::string expected = "{\n"
                               "  \"hooks\": {\n"
                               "    \"Stop\": [\n"
                               "      {\n"
                               "        \"matcher\": \"\",\n"
                               "        \"hooks\": [\n"
                               "          {\n"
                               "            \"type\": \"command\",\n"
                               "            \"command\": " + Json(kCommands.stop).dump() + "\n"
                               "          }\n"
                               "        ]\n"
                               "      }\n"
                               "    ],\n"
                               "    \"Notification\": [\n"
                               "      {\n"
                               "        \"matcher\": \"\",\n"
                               "        \"hooks\": [\n"
                               "          {\n"
                               "            \"type\": \"command\",\n"
                               "            \"command\": " + Json(kCommands.notification).dump() + "\n"
                               "          }\n"
                               "        ]\n"
                               "      }\n"
                               "    ]\n"
                               "  }\n"
                               "}";
  EXPECT_EQ(read(f.settings()), expected);
}

TEST(ClaudeHooks, InstallingTwiceWritesOnce) {
  HooksFixture f;
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  // Called for its side effect of discarding the first installation's message.
  f.printed();
  // Moves the file's time far into the past, so a rewrite would show even if it produced the same
  // bytes.
  testing::set_mtime(f.settings(), 1'600'000'000);
  const std::string once = read(f.settings());
  EXPECT_TRUE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已存在, 跳过\n");
  EXPECT_EQ(read(f.settings()), once);
  struct stat st {};
  ASSERT_EQ(::stat(f.settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
}

TEST(ClaudeHooks, ChangedCommandsAreUpdatedInPlace) {
  // A run that ended without its clean-up left its hooks; this run's commands differ.
  HooksFixture f;
  Json settings = Json::parse(R"({"model": "opus"})");
  // Stop carries an old command and Notification the current one, so just Stop may be reported as
  // changed.
  settings["hooks"]["Stop"] = Json::array({entry("old stop # ZORVANE_HOOK:stop")});
  settings["hooks"]["Notification"] = Json::array({entry(kCommands.notification)});
  f.write_settings(settings.dump(2));
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已注入 (Stop)\n");
  // Still a single entry: the old item was updated rather than joined by a second one.
  EXPECT_EQ(f.parsed()["hooks"]["Stop"], Json::array({entry(kCommands.stop)}));

  // A changed log directory changes both.
  HooksFixture g({"new stop # ZORVANE_HOOK:stop", "new notification # ZORVANE_HOOK:notification", ""});
  // `g` was built while `f` is still alive, so the home folder is now that of `g`, and its
  // installation works on the file written here.
  g.write_settings(settings.dump(2));
  ASSERT_TRUE(g.integration.inject_claude_hooks());
  EXPECT_EQ(g.printed(), "[Zorvane] ✅ Claude Hooks 已注入 (Stop, Notification)\n");
  EXPECT_EQ(g.parsed()["hooks"]["Stop"], Json::array({entry("new stop # ZORVANE_HOOK:stop")}));
  EXPECT_EQ(g.parsed()["hooks"]["Notification"], Json::array({entry("new notification # ZORVANE_HOOK:notification")}));
}

TEST(ClaudeHooks, ThePermissionHookGoesInWithItsTimeAndOutAgain) {
  ClaudeIntegration::HookCommands commands = kCommands;
  // The text before the marker is arbitrary; the marker is what makes the item recognisable when
  // it has to come out again.
  commands.permission = "p # ZORVANE_HOOK:permission";
  HooksFixture f(commands);
  f.write_settings(R"({"model": "opus"})");
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已注入 (Stop, Notification, PermissionRequest)\n");
  // The expected entry differs from the other two hooks in its timeout, which the installation
  // passes for this event alone.
  Json timed = entry(commands.permission);
  timed["hooks"][0]["timeout"] = PERMISSION_HOOK_TIMEOUT_SECONDS;
  EXPECT_EQ(f.parsed()["hooks"]["PermissionRequest"], Json::array({timed}));

  // An item of an earlier run without the time, or with another, gets this one.
  for (const Json& old_timeout : {Json(), Json(60)}) {
    // Lives for one round of the loop. The clean-up of `f` further down needs the home folder to
    // be that of `f` again, so `g` must not be moved out of the loop.
    HooksFixture g(commands);
    Json settings = Json::object();
    settings["hooks"]["PermissionRequest"] = Json::array({entry(commands.permission)});
    // A null value stands for an item without the key; 60 stands for one with another time. Both
    // have to end with PERMISSION_HOOK_TIMEOUT_SECONDS.
    if (!old_timeout.is_null()) settings["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"] = old_timeout;
    g.write_settings(settings.dump(2));
    ASSERT_TRUE(g.integration.inject_claude_hooks());
    EXPECT_EQ(g.parsed()["hooks"]["PermissionRequest"], Json::array({timed})) << old_timeout;
  }

  f.integration.cleanup_claude_hooks();
  // The original was a single line, while the installed text is indented, so equality shows that
  // the remembered text was put back.
  EXPECT_EQ(read(f.settings()), R"({"model": "opus"})") << "the file as it was";
}

// Calls _ensure_hook directly on JSON values, which allows shapes that are awkward to reach
// through a file.
TEST(ClaudeHooks, EnsureHookTouchesOnlyTheFirstMarkedItem) {
  struct Case {
    const char* name;
    std::string before;  // the "Stop" value
    std::string after;
    bool changed;
  };
  // Holds the command as a JSON string, quotes included, so it can be spliced into the texts
  // below.
  const std::string cmd = R"("stop # ZORVANE_HOOK:stop")";
  // In the case with "timeout": 5 the number stays, because the call passes no timeout and 0 means
  // hands off. In the case of two marked items just the first gets the command. The shapes case
  // mentions the marker in a string where an array belongs and in a bare string item; neither is
  // an object with a marked command, so a new entry is appended after them.
  const std::vector<Case> cases = {
      {"a matcher other than empty is reset", R"([{"matcher": "Bash", "hooks": [{"type": "command", "command": )" + cmd + "}]}]",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": )" + cmd + "}]}]", true},
      {"an entry without a matcher stays without", R"([{"hooks": [{"type": "command", "command": )" + cmd + "}]}]",
       R"([{"hooks": [{"type": "command", "command": )" + cmd + "}]}]", false},
      {"a null matcher counts as empty", R"([{"matcher": null, "hooks": [{"command": )" + cmd + "}]}]",
       R"([{"matcher": null, "hooks": [{"command": )" + cmd + "}]}]", false},
      {"the user's hook stays first, ours is appended",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}])",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}, {"matcher": "", "hooks": [{"type": "command", "command": )" +
           cmd + "}]}]",
       true},
      {"the notification marker under Stop counts as ours",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": "x # ZORVANE_HOOK:notification", "timeout": 5}]}])",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": )" + cmd + R"(, "timeout": 5}]}])", true},
      {"only the first marked item changes",
       R"([{"matcher": "", "hooks": [{"command": "a ZORVANE_HOOK"}, {"command": "b ZORVANE_HOOK"}]}])",
       R"([{"matcher": "", "hooks": [{"command": )" + cmd + R"(}, {"command": "b ZORVANE_HOOK"}]}])", true},
      {"entries and items of other shapes are passed over",
       R"([7, {"matcher": "", "hooks": "ZORVANE_HOOK"}, {"hooks": ["ZORVANE_HOOK", {"command": 5}]}])",
       R"([7, {"matcher": "", "hooks": "ZORVANE_HOOK"}, {"hooks": ["ZORVANE_HOOK", {"command": 5}]}, {"matcher": "", "hooks": [{"type": "command", "command": )" +
           cmd + "}]}]",
       true},
      {"an event that is not a sequence is replaced", R"("nonsense")",
       R"([{"matcher": "", "hooks": [{"type": "command", "command": )" + cmd + "}]}]", true},
  };
  for (const Case& c : cases) {
    // An event of the user's placed first, so the last check can show that it keeps its place when
    // "Stop" is stored again.
    Json hooks = Json::parse(R"({"PreToolUse": []})");
    hooks["Stop"] = Json::parse(c.before);
    EXPECT_EQ(_ensure_hook(hooks, "Stop", monitor::HOOK_STOP_MARKER, "stop # ZORVANE_HOOK:stop"), c.changed) << c.name;
    EXPECT_EQ(hooks["Stop"], Json::parse(c.after)) << c.name;
    EXPECT_EQ(hooks.begin().key(), "PreToolUse") << c.name;
  }
}

TEST(ClaudeHooks, UsersKeysKeepTheirOrderAndText) {
  HooksFixture f;
  // "B" stands before "A" and the text is not ASCII, so sorting the keys or escaping the
  // characters would be noticed.
  f.write_settings(R"({"model": "opus", "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit"}]}]}, "statusLine": {"text": "名前 ✓"}, "env": {"B": "2", "A": "1"}})");
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  const std::string written = read(f.settings());
  EXPECT_NE(written.find("\"名前 ✓\""), std::string::npos) << written;
  // The text is written without a line feed at the end.
  EXPECT_NE(written.back(), '\n');
  const Json settings = f.parsed();
  std::vector<std::string> keys;
  for (const auto& [k, v] : settings.items()) keys.push_back(k);
  // "hooks" was already the second key, and assigning to it must not move it to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "hooks", "statusLine", "env"}));
  keys.clear();
  for (const auto& [k, v] : settings["hooks"].items()) keys.push_back(k);
  // New events are appended after those the user has.
  EXPECT_EQ(keys, (std::vector<std::string>{"PreToolUse", "Stop", "Notification"}));
  EXPECT_EQ(settings["env"].begin().key(), "B");

  // Removal gives back the user's settings as they were.
  f.integration.cleanup_claude_hooks();
  EXPECT_EQ(f.parsed(), Json::parse(R"({"model": "opus", "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit"}]}]}, "statusLine": {"text": "名前 ✓"}, "env": {"B": "2", "A": "1"}})"));
}

// Checks remove_claude_hooks by itself on a mixture of the user's items, marked items and
// unexpected shapes.
TEST(ClaudeHooks, RemovalTakesOnlyMarkedItemsAndLeavesNoEmptiness) {
  // Three commands carry the marker: one under Stop, the one written by hand under Notification,
  // and one under SubagentStop. The second Notification entry and PreCompact are empty from the
  // start and vanish as well, while "Weird" and "Odd" do not have the expected shape and are
  // copied as they are.
  const Json before = Json::parse(R"({
    "hooks": {
      "Stop": [
        {"matcher": "", "hooks": [{"type": "command", "command": "say done"}]},
        {"matcher": "", "hooks": [{"type": "command", "command": "x # ZORVANE_HOOK:stop"}]}
      ],
      "Notification": [
        {"matcher": "", "note": "mine", "hooks": [{"type": "command", "command": "notify-send hi"}, {"command": "ZORVANE_HOOK by hand"}]},
        {"matcher": "", "hooks": []}
      ],
      "SubagentStop": [{"hooks": [{"command": "y ZORVANE_HOOK"}]}],
      "PreCompact": [],
      "Weird": "kept",
      "Odd": [5, {"hooks": "kept"}]
    },
    "after": true
  })");
  const auto [after, removed] = remove_claude_hooks(before);
  // Counts items, not entries: the Notification entry loses one item and stays, with its "note"
  // intact.
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(after, Json::parse(R"({
    "hooks": {
      "Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}],
      "Notification": [{"matcher": "", "note": "mine", "hooks": [{"type": "command", "command": "notify-send hi"}]}],
      "Weird": "kept",
      "Odd": [5, {"hooks": "kept"}]
    },
    "after": true
  })"));

  // Nothing else left: no "hooks" at all.
  const auto [bare, n] = remove_claude_hooks(Json::parse(R"({"a": 1, "hooks": {"Stop": [{"matcher": "", "hooks": [{"command": "ZORVANE_HOOK"}]}], "X": []}})"));
  // Here the removal empties Stop, and X was empty already, so "hooks" itself has to go while "a"
  // remains.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(bare, Json::parse(R"({"a": 1})"));
  // A "hooks" value that is not an object contributes nothing to keep, and the key is erased.
  EXPECT_EQ(remove_claude_hooks(Json::parse(R"({"hooks": "not a mapping"})")).first, Json::object());
}

TEST(ClaudeHooks, CleanUpCountsDeletesSignalsAndCanRunAgain) {
  HooksFixture f;
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  f.printed();
  // The first four names begin with one of the two prefixes and must go. The last two come close
  // but do not match, and must stay.
  for (const char* name : {"_claude_idle_signal", "_claude_idle_signal_claude_1_2_x", "_claude_notify_signal",
                           "_claude_notify_signal_claude_1_2_x", "claude_1_2_x.log", "_claude_other"})
    f.logs.write(name, "x\n");
  const std::string outside = f.home.write("kept", "x\n");
  // A link whose name matches the prefix and whose target lies outside the folder, to see that the
  // name goes and the target does not.
  ASSERT_EQ(::symlink(outside.c_str(), f.logs.file("_claude_notify_signal_link").c_str()), 0);

  f.integration.cleanup_claude_hooks();
  // Two items are counted although the file is deleted as a whole, since the count is taken before
  // the callback decides.
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已清理 (removed=2)\n");
  EXPECT_FALSE(std::filesystem::exists(f.settings())) << "the installation created it";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(f.logs.path())) left.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"_claude_other", "claude_1_2_x.log"}));
  EXPECT_EQ(read(outside), "x\n");

  // With the file gone there is nothing left to do.
  f.integration.cleanup_claude_hooks();
  // The second call returns at its first check, before the signal files and the message.
  EXPECT_EQ(f.printed(), "");
  EXPECT_FALSE(std::filesystem::exists(f.settings()));
}

TEST(ClaudeHooks, WithoutASettingsFileTheCleanUpDoesNothing) {
  HooksFixture f;
  f.logs.write("_claude_idle_signal", "1\n");
  f.integration.cleanup_claude_hooks();
  EXPECT_EQ(f.printed(), "");
  // The signal file stays, because the early return for a missing settings file comes before the
  // deletion.
  EXPECT_TRUE(std::filesystem::exists(f.logs.file("_claude_idle_signal")));
  EXPECT_FALSE(std::filesystem::exists(f.settings()));
}

TEST(ClaudeHooks, ASettingsFileThatIsNotAnObjectIsNeverWritten) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // The empty text differs from a missing file: it exists, is parsed as it stands and is refused.
  // Both operations report the same reason, as both get it from settings_document.
  const std::vector<Case> cases = {
      {"invalid JSON", "{\"model\": \"opus\",}", "not valid JSON"},
      {"empty", "", "not valid JSON"},
      {"not UTF-8", "{\"model\": \"op\xffus\"}", "not valid JSON"},
      {"an array at the top", "[{\"hooks\": {}}]", "the top level is not a JSON object"},
      {"a string at the top", "\"x\"", "the top level is not a JSON object"},
  };
  for (const Case& c : cases) {
    HooksFixture f;
    f.write_settings(c.text);
    f.logs.write("_claude_idle_signal", "1\n");
    EXPECT_FALSE(f.integration.inject_claude_hooks()) << c.name;
    EXPECT_EQ(f.printed(), "[Zorvane] ⚠️  Claude Hooks 注入失败: " + f.settings() + ": " + c.reason + "\n") << c.name;
    f.integration.cleanup_claude_hooks();
    EXPECT_EQ(f.printed(), "[Zorvane] ⚠️  Claude Hooks 清理失败: " + f.settings() + ": " + c.reason + "\n") << c.name;
    // Neither refusal may alter a byte, the one that is not UTF-8 included.
    EXPECT_EQ(read(f.settings()), c.text) << c.name;
    // A failed clean-up returns before the signal files are deleted.
    EXPECT_TRUE(std::filesystem::exists(f.logs.file("_claude_idle_signal"))) << c.name;
  }
}

// Covers a settings file that is a link to one kept elsewhere, through both the installation and
// the clean-up.
TEST(ClaudeHooks, ALinkedSettingsFileStaysALinkWithItsMode) {
  HooksFixture f;
  ASSERT_TRUE(std::filesystem::create_directories(f.home.file("dotfiles/claude")));
  const std::string real = f.home.write("dotfiles/claude/settings.json", R"({"model": "opus"})");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(real.c_str(), f.settings().c_str()), 0);
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  struct stat st {};
  // ::lstat looks at the link itself. ::stat would follow it and could not tell whether it had
  // been replaced by a plain file.
  ASSERT_EQ(::lstat(f.settings().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits, which must still be the 0600 set
  // above.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(json_parse(read(real)).value_or(Json())["hooks"].contains("Stop"));
  f.integration.cleanup_claude_hooks();
  ASSERT_EQ(::lstat(f.settings().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The restored text must arrive in the target behind the link.
  EXPECT_EQ(read(real), R"({"model": "opus"})");
}

TEST(ClaudeHooks, ClaudeCodeWritingMeanwhileLosesNothing) {
  HooksFixture f;
  f.write_settings(R"({"model": "opus"})");
  // Counts the calls of the hook. It runs again on the repeated attempt, and writing then too
  // would keep changing the file under the edit.
  int writes = 0;
  f.integration.set_before_replace_for_testing([&] {
    // Claude Code saves a setting of the user's between our read and our rename, once.
    if (writes++ > 0) return;
    // Written beside the file and then renamed over it, so the settings are replaced in one step
    // and never seen half written.
    std::ofstream(f.settings() + ".cc") << R"({"model": "opus", "theme": "dark"})";
    std::filesystem::rename(f.settings() + ".cc", f.settings());
  });
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  // Each event is named once although the callback ran twice, which depends on changed_events
  // being cleared at its start.
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已注入 (Stop, Notification)\n");
  const Json settings = f.parsed();
  // "theme" appeared after the first read, so finding it shows that the edit started again from
  // the new content.
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_TRUE(settings["hooks"].contains("Notification"));

  // Starts the count again, so that the hook set below interferes once with the clean-up too.
  writes = 0;
  f.integration.set_before_replace_for_testing([&] {
    if (writes++ > 0) return;
    // Takes the file with the hooks still in it and adds a key. The text then no longer equals the
    // remembered one, which sends the clean-up to the editing path.
    Json changed = f.parsed();
    changed["theme"] = "light";
    std::ofstream(f.settings() + ".cc") << changed.dump();
    std::filesystem::rename(f.settings() + ".cc", f.settings());
  });
  f.integration.cleanup_claude_hooks();
  // Still 2 and not 4: the count of the abandoned attempt is replaced by that of the repeated one.
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已清理 (removed=2)\n");
  EXPECT_EQ(f.parsed(), Json::parse(R"({"model": "opus", "theme": "light"})"));
}

// ---- a start and a stop leave the settings as they were ---------------------------------------------

const std::size_t kSettingsLimit = 16u << 20;

TEST(ClaudeHooks, AStartAndAStopLeaveTheSettingsByteForByte) {
  struct Case {
    const char* why;
    std::optional<std::string> text;  // nothing: no file
  };
  // Integers outside 64 bits, exponents outside a double's range, a trailing zero and a negative
  // zero: forms that a round trip through ordinary number types would alter.
  const std::string numbers =
      R"({"big": 12345678901234567890123, "negative": -98765432109876543210, "huge": 1e400, "tiny": 1e-400, )"
      R"("price": 1.50, "zero": -0, "list": [18446744073709551616, 0.1000000000000000055511151231257827]})";
  // Most of these layouts could not be reproduced by formatting the parsed value, so they pass
  // only if the original text itself is put back. The last case leaves 4096 bytes below the limit,
  // enough for the hooks to fit.
  const std::vector<Case> cases = {
      {"no file", std::nullopt},
      {"an empty object", "{}"},
      {"one line", R"({"model": "opus"})"},
      {"a line feed at the end", "{\n  \"model\": \"opus\"\n}\n"},
      {"empty lines at the end", "{\n  \"model\": \"opus\"\n}\n\n\n"},
      {"CRLF line ends", "{\r\n    \"model\": \"opus\",\r\n    \"env\": {\"A\": \"1\"}\r\n}\r\n"},
      {"four blanks of indent and escapes", "{\n    \"statusLine\": \"\\u540d \\/ x\"\n}"},
      {"numbers beyond 64 bits and a double's range", numbers},
      {"the user's own hooks", R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}], "PreCompact": []}})"},
      {"near the size limit", "{\"blob\": \"" + std::string(kSettingsLimit - 4096, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    HooksFixture f;
    if (c.text) f.write_settings(*c.text);
    ASSERT_TRUE(f.integration.inject_claude_hooks()) << c.why << ": " << f.printed();
    // Parsed with ExactJson because the numbers case contains values such as 1e400 that no double
    // can hold.
    const std::optional<ExactJson> installed = ExactJson::parse(read(f.settings()));
    ASSERT_TRUE(installed.has_value()) << c.why;
    EXPECT_TRUE(installed->value()["hooks"].contains("Stop")) << c.why;
    EXPECT_TRUE(installed->value()["hooks"].contains("Notification")) << c.why;
    f.integration.cleanup_claude_hooks();
    const std::string printed = f.printed();
    EXPECT_NE(printed.find("[Zorvane] ✅ Claude Hooks 已清理 (removed=2)\n"), std::string::npos) << c.why << ": " << printed;
    // The file must be there afterwards exactly when it was there before, so the case without a
    // file expects it deleted.
    EXPECT_EQ(std::filesystem::exists(f.settings()), c.text.has_value()) << c.why;
    if (c.text) {
      // Compares inside EXPECT_TRUE and shows at most 300 characters, since EXPECT_EQ would print
      // both texts in full and one case is almost 16 MiB long.
      EXPECT_TRUE(read(f.settings()) == *c.text) << c.why << ": " << read(f.settings()).substr(0, 300);
    }
  }
}

TEST(ClaudeHooks, NumbersKeepTheirTextWhileTheHooksAreIn) {
  HooksFixture f;
  f.write_settings(R"({"big": 12345678901234567890123, "huge": 1e400, "price": 1.50})");
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  const std::string installed = read(f.settings());
  // rfind with position 0 can match at the start alone, so this tests for a prefix. The numbers
  // must read as the user wrote them, not just have equal values.
  EXPECT_EQ(installed.rfind("{\n  \"big\": 12345678901234567890123,\n  \"huge\": 1e400,\n  \"price\": 1.50,\n  \"hooks\": {", 0), 0u)
      << installed;
}

TEST(ClaudeHooks, ASettingsFileChangedMeanwhileLosesOnlyTheHooks) {
  struct Case {
    const char* why;
    std::optional<std::string> before;
    std::function<std::string(const std::string&)> change;  // the installed text to Claude Code's
    std::optional<std::string> after;                       // nothing: no file
  };
  // Cutting two characters removes the closing "\n}", so a key can be added at the end. The first
  // two cases then lose just the hooks. In the third the text changed but the value did not: what
  // remains is {} in a file the installation created, so it is deleted. In the last no marked item
  // is left, and the odd spacing survives because nothing is written.
  const std::vector<Case> cases = {
      {"Claude Code adds a key; numbers keep their text", R"({"big": 12345678901234567890123, "huge": 1e400})",
       [](const std::string& text) { return text.substr(0, text.size() - 2) + ",\n  \"theme\": \"dark\"\n}"; },
       "{\n  \"big\": 12345678901234567890123,\n  \"huge\": 1e400,\n  \"theme\": \"dark\"\n}"},
      {"a created file that got a key of Claude Code's", std::nullopt,
       [](const std::string& text) { return text.substr(0, text.size() - 2) + ",\n  \"theme\": \"dark\"\n}"; },
       "{\n  \"theme\": \"dark\"\n}"},
      {"a created file that was only reformatted", std::nullopt,
       [](const std::string& text) { return json_parse(text).value_or(Json()).dump(); }, std::nullopt},
      {"the user took the hooks out by hand: nothing to write", R"({"model": "opus"})",
       [](const std::string&) { return std::string("{\"model\":   \"opus\"}"); }, "{\"model\":   \"opus\"}"},
  };
  for (const Case& c : cases) {
    HooksFixture f;
    if (c.before) f.write_settings(*c.before);
    ASSERT_TRUE(f.integration.inject_claude_hooks()) << c.why;
    // Overwrites the installed text, so it no longer equals the remembered one and the clean-up
    // cannot simply restore.
    f.write_settings(c.change(read(f.settings())));
    f.integration.cleanup_claude_hooks();
    EXPECT_EQ(std::filesystem::exists(f.settings()), c.after.has_value()) << c.why;
    if (c.after) {
      EXPECT_EQ(read(f.settings()), *c.after) << c.why;
    }
  }
}

TEST(ClaudeHooks, HooksLeftByAnEarlierRunGoAtTheStop) {
  // A run that ended without its clean-up, with another log directory: its commands are updated in
  // place at the start, and the stop takes them out rather than putting the old ones back.
  HooksFixture f;
  // A key of the user's beside the hooks, so that something is left and the file is not reduced to
  // an empty object.
  Json settings = Json::parse(R"({"big": 1})");
  settings["hooks"]["Stop"] = Json::array({entry("old stop # ZORVANE_HOOK:stop")});
  settings["hooks"]["Notification"] = Json::array({entry("old notification # ZORVANE_HOOK:notification")});
  f.write_settings(settings.dump(2));
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  f.integration.cleanup_claude_hooks();
  // Finding marked items made the installation forget its snapshot, so the clean-up edits: both
  // updated items go, the emptied "hooks" goes with them, and the rest is written with two blanks
  // of indent.
  EXPECT_EQ(read(f.settings()), "{\n  \"big\": 1\n}");
}

TEST(ClaudeHooks, SettingsThatTheHooksWouldTakePastTheLimitAreLeftAlone) {
  // Just under the limit: with the hooks it would be over it, and then neither this clean-up nor
  // the next start could read it.
  HooksFixture f;
  // The wrapping adds 11 characters, so the text is 89 bytes below the limit. The Stop command
  // alone is longer than that.
  const std::string text = "{\"blob\":\"" + std::string(kSettingsLimit - 100, 'x') + "\"}";
  f.write_settings(text);
  EXPECT_FALSE(f.integration.inject_claude_hooks());
  EXPECT_EQ(f.printed(), "[Zorvane] ⚠️  Claude Hooks 注入失败: " + f.settings() + ": the new content would be larger than " +
                             std::to_string(kSettingsLimit) + " bytes\n");
  // The file can still be read and holds no marked item, so this counts as a success with nothing
  // removed.
  f.integration.cleanup_claude_hooks();
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ Claude Hooks 已清理 (removed=0)\n");
  EXPECT_TRUE(read(f.settings()) == text);
}

// ---- round trip with the real executable ----------------------------------------------------------

// `sh -c command` as Claude Code runs a hook: with a session's environment and the event on input.
ProcessResult run_hook(const std::string& command, const std::string& session_id, const std::string& log,
                       const std::string& input) {
  // "env -i" starts from an empty environment, so the command sees just the three variables given
  // here and cannot lean on the test's own. The options are the time limit in seconds and the text
  // for standard input.
  return default_process_runner().run({"env", "-i", "PATH=/usr/bin:/bin", "ZORVANE_SESSION_ID=" + session_id,
                                       "ZORVANE_LOG_FILE=" + log, "/bin/sh", "-c", command},
                                      ProcessOptions{30.0, input});
}

// Goes the whole way: builds the commands for a real folder, installs them, runs them as read back
// from the file, and checks the result with the reader.
TEST(ClaudeHooks, InstalledCommandsWriteSignalsTheReadersFind) {
  TempDir root;
  const std::string dir = root.file("logs");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  // The same folder is given to the commands and, as the last argument, to the integration, so the
  // clean-up deletes the signals that the commands write.
  HooksFixture f({monitor::_build_claude_stop_hook_command(dir, ZORVANE_BINARY),
                  monitor::_build_claude_notification_hook_command(dir, ZORVANE_BINARY), ""},
                 true, dir);
  ASSERT_TRUE(f.integration.inject_claude_hooks());
  const Json hooks = f.parsed()["hooks"];
  // Taken from the settings file rather than from the builder, so the quoting has been through
  // JSON and back.
  const std::string stop = hooks["Stop"][0]["hooks"][0]["command"];
  const std::string notification = hooks["Notification"][0]["hooks"][0]["command"];

  // The log file and the signal file both carry this id in their names, and the checks below build
  // the signal's path from it.
  const std::string sid = "claude_1700000000_42_rt";
  const std::string log = dir + "/" + sid + ".log";
  std::ofstream(log) << "--- MONITOR_START: claude | 2026-12-15 10:00:00 ---\nWorking\n";
  // Sets the log's last write one second back, so it is older than the signal that the hook is
  // about to write.
  testing::set_mtime(log, SystemClock::instance().now() - 1);
  monitor::ClaudeSignalReader reader(dir, SystemClock::instance());
  monitor::ClaudeParseStats stats;

  const std::string event = R"({"hook_event_name": "Notification", "message": "Claude needs your permission to use Bash", "notification_type": "permission_prompt"})";
  ProcessResult r = run_hook(notification, sid, log, event);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto signal = reader._analyze_claude_signal_status(log, stats);
  // Asserted first, because the next line dereferences the value.
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->status, Status::kWaiting);

  r = run_hook(stop, sid, log, R"({"hook_event_name": "Stop"})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/_claude_idle_signal_" + sid));

  // The application has exited and its log directory is gone: the lines still end well.
  f.integration.cleanup_claude_hooks();
  EXPECT_FALSE(std::filesystem::exists(dir + "/_claude_idle_signal_" + sid));
  std::filesystem::remove_all(dir);
  // Both lines must exit with 0 and print no error although their folder no longer exists.
  for (const std::string& command : {stop, notification}) {
    r = run_hook(command, sid, log, event);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.err;
    EXPECT_EQ(r.err, "") << command;
    // Running a leftover command must not bring the folder back.
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

}  // namespace
}  // namespace zorvane::panel
