/*
 * Checks the hook command lines by running them through a real /bin/sh, and the hooks themselves
 * by calling them in this process on temporary directories. Most tests follow one path: build a
 * HookEnv, run a hook under a FakeClock, then compare the outcome, the file's exact bytes and the
 * directory listing. Refusals are checked by what stays unchanged as well as by the error text.
 * Two tests continue to the reading side and let ClaudeSignalReader interpret what a hook has just
 * written; they use the system clock, because the reader sets signals against the log file's
 * modification time.
 */
#include "monitor/claude_hooks.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/test_support.h"
#include "common/text.h"
#include "monitor/claude_signals.h"

extern char** environ;

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// The fraction shows the two roundings apart: whole seconds give 1750000000, while milliseconds
// give 1750000000250. A quarter is exact in binary, so the millisecond value needs no tolerance.
constexpr double kT0 = 1'750'000'000.25;

// A directory name that holds every character that could change a shell command line.
const std::string kNastyName = "sig dir $HOME `id` $(touch pwned) \"dq\" 'sq' back\\slash ; | & * ?";

// Runs `/bin/sh -c command` with exactly `env` as its environment (plus PATH) and `input` on its
// standard input; returns the exit status, or -1.
int run_sh(const std::string& command, const std::map<std::string, std::string>& env, const std::string& input = "") {
  std::vector<std::string> env_strings = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once env_strings is complete. A later push_back could reallocate it
  // and move the strings, leaving earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  // The environment array ends at a null pointer, not at a count.
  envp.push_back(nullptr);
  int in[2];
  if (::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // The child must not keep a copy of the pipe's write end, or a command that reads standard input
  // to its end would wait for itself forever.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t pid = 0;
  // The shell is named by its full path, so the PATH set above matters only to commands inside the
  // line. posix_spawn returns the error number itself, hence the test against 0 below.
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(in[1]);
    return -1;
  }
  std::size_t done = 0;
  // A pipe may accept only part of the data per call, so writing continues from `done`. With the
  // default empty input the loop is skipped, and the close below gives the child end of file at
  // once.
  while (done < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; a shell ended by a
  // signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names of everything in the directory, hidden files and symbolic links included, so a leftover
// temporary file would show up in a comparison. Sorted because the iterator's order is
// unspecified.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The tests count on the final line feed not adding an empty last element: two appended records
// must give exactly two lines.
std::vector<std::string> file_lines(const std::string& path) { return text::split_lines_simple(testing::read_file(path)); }

// ---- command lines ------------------------------------------------------------------------------

TEST(ClaudeHooks, BothHookLinesRunThisExecutable) {
  // The whole text is pinned, marker included. The marker follows ` # `, so the shell takes it as
  // a comment while a text search still finds it.
  EXPECT_EQ(_build_claude_stop_hook_command("/tmp/quelby_logs", "/opt/zorvane/bin/zorvane"),
            R"(if [ -d "/tmp/quelby_logs" ] && [ -x "/opt/zorvane/bin/zorvane" ]; then ZORVANE_SIGNAL_DIR="/tmp/quelby_logs" "/opt/zorvane/bin/zorvane" claude-hook stop; fi # ZORVANE_HOOK:stop)");
  EXPECT_EQ(_build_claude_notification_hook_command("/tmp/quelby_logs", "/opt/zorvane/bin/zorvane"),
            R"(if [ -d "/tmp/quelby_logs" ] && [ -x "/opt/zorvane/bin/zorvane" ]; then ZORVANE_SIGNAL_DIR="/tmp/quelby_logs" "/opt/zorvane/bin/zorvane" claude-hook notification; fi # ZORVANE_HOOK:notification)");
  // HOOK_MARKER is the common beginning of the specific markers, so one search finds either line.
  // A line feed would end the shell comment or split the command, so neither line may hold one.
  for (const std::string& command :
       {_build_claude_stop_hook_command("/a", "/b"), _build_claude_notification_hook_command("/a", "/b")}) {
    EXPECT_NE(command.find(HOOK_MARKER), std::string::npos) << command;
    EXPECT_EQ(command.find('\n'), std::string::npos) << command;
  }
}

TEST(ClaudeHooks, HookLinesDoNothingAndSucceedOnceFolderOrExecutableIsGone) {
  TempDir root;
  const std::string dir = root.file("logs");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string exe = root.file("zorvane");
  const std::string out = root.file("out");
  {
    // The inner scope closes the script before it is run: its text might otherwise still sit in
    // the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream script(exe);
    // Status 3 is a value the guard cannot produce, so it proves that the script ran and that its
    // status came through the `if`.
    script << "#!/bin/sh\necho ran > \"$OUT\"\nexit 3\n";
  }
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  // While both are there the hook runs, and its own status is what the line returns.
  EXPECT_EQ(run_sh(_build_claude_stop_hook_command(dir, exe), {{"OUT", out}}), 3);
  EXPECT_EQ(testing::read_file(out), "ran\n");
  // Removed so that the checks below detect a new run and not the output of this one.
  std::filesystem::remove(out);

  const std::string gone_dir = root.file("no such logs");
  const std::string gone_exe = root.file("no such zorvane");
  // Each part is missing once alone and once together with the other, so dropping either the -d or
  // the -x test would fail a row.
  for (const auto& [d, e] : std::vector<std::pair<std::string, std::string>>{{gone_dir, exe}, {dir, gone_exe}, {gone_dir, gone_exe}}) {
    // An `if` whose condition is false and which has no else returns 0. A plain chain of && would
    // return 1 here and look like a failed hook.
    EXPECT_EQ(run_sh(_build_claude_stop_hook_command(d, e), {{"OUT", out}}), 0) << d << " " << e;
    EXPECT_EQ(run_sh(_build_claude_notification_hook_command(d, e), {{"OUT", out}}), 0) << d << " " << e;
    EXPECT_FALSE(std::filesystem::exists(out));
    // The hooks create a missing signal directory, so it is the -d test in the line that keeps a
    // deleted log folder from coming back at the next event.
    EXPECT_FALSE(std::filesystem::exists(gone_dir));
  }
}

TEST(ClaudeHooks, ShellDoubleQuoteEscapesWhatWouldExpand) {
  EXPECT_EQ(shell_double_quote("plain /path"), "\"plain /path\"");
  // Four characters need a backslash and the single quote does not: 11 characters in, plus 4
  // backslashes and 2 enclosing quotes, give 17.
  EXPECT_EQ(shell_double_quote("a$b`c\"d\\e'f"), "\"a\\$b\\`c\\\"d\\\\e'f\"");
}

TEST(ClaudeHooks, HookLinesPassDirectoryAndArgumentsIntact) {
  // A stand-in for the executable, itself under the awkward name, records what it was given.
  TempDir root;
  const std::string dir = root.file(kNastyName);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  // The executable lies inside the awkward directory, so both guard tests, the assignment and the
  // command word all depend on the quoting.
  const std::string exe = dir + "/fake zorvane $x";
  {
    std::ofstream script(exe);
    // Prints the directory, the argument count and then each argument on its own line. The count
    // of 2 would change if blanks in a name had split a word.
    script << "#!/bin/sh\nprintf '%s\\n' \"$ZORVANE_SIGNAL_DIR\" \"$#\" \"$@\" > \"$OUT\"\n";
  }
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  const std::string out = root.file("out");
  ASSERT_EQ(run_sh(_build_claude_notification_hook_command(dir, exe), {{"OUT", out}}), 0);
  EXPECT_EQ(file_lines(out), (std::vector<std::string>{dir, "2", "claude-hook", "notification"}));
  ASSERT_EQ(run_sh(_build_claude_stop_hook_command(dir, exe), {{"OUT", out}}), 0);
  EXPECT_EQ(file_lines(out), (std::vector<std::string>{dir, "2", "claude-hook", "stop"}));
  // The shell inherits this process's working directory, so an expanded `$(touch pwned)` would
  // have left its file here.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// ---- the stop hook --------------------------------------------------------------------------------

TEST(ClaudeHooks, StopHookWritesTheSecondsTheReadersExpect) {
  TempDir dir;
  FakeClock clock(kT0);
  // The blanks around the session id must not reach the file name, and the quarter second of kT0
  // must not reach the content.
  const auto result = run_stop_hook(HookEnv{dir.path(), " claude_1_2_x ", ""}, clock);
  ASSERT_EQ(result.outcome, HookOutcome::kWritten) << result.error;
  EXPECT_EQ(result.path, dir.file("_claude_idle_signal_claude_1_2_x"));
  EXPECT_EQ(testing::read_file(result.path), "1750000000\n");

  // Each stop replaces the file; without a session the global file is written.
  clock.advance(61);
  // The trailing slash must lead to the same file, which is why the next line reads the path of
  // the first result.
  ASSERT_EQ(run_stop_hook(HookEnv{dir.path() + "/", "claude_1_2_x", ""}, clock).outcome, HookOutcome::kWritten);
  EXPECT_EQ(testing::read_file(result.path), "1750000061\n");
  const auto global = run_stop_hook(HookEnv{dir.path(), "  ", ""}, clock);
  ASSERT_EQ(global.outcome, HookOutcome::kWritten);
  EXPECT_EQ(global.path, dir.file("_claude_idle_signal"));
  EXPECT_EQ(testing::read_file(global.path), "1750000061\n");
  // Exactly the two signal files: three writes leave no temporary file behind.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"_claude_idle_signal", "_claude_idle_signal_claude_1_2_x"}));

  // The readers see it: a claude log of that session is IDLE by the stop signal.
  const std::string log = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\nworking\n");
  // One second back is enough despite the hook dropping fractions: at 100.9 the log is dated 99.9
  // and the signal holds 100, still the later. A log dated 100.9 would appear newer than the
  // signal.
  testing::set_mtime(log, SystemClock::instance().now() - 1);
  ASSERT_EQ(run_stop_hook(HookEnv{dir.path(), "claude_1_2_x", ""}, SystemClock::instance()).outcome,
            HookOutcome::kWritten);
  ClaudeSignalReader reader(dir.path(), SystemClock::instance());
  ClaudeParseStats stats;
  const auto signal = reader._analyze_claude_signal_status(log, stats);
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->status, Status::kIdle);
  EXPECT_EQ(signal->message, "AI 已完成回复");
  EXPECT_EQ(stats.snapshot().stop_idle_hit_count, 1u);
}

TEST(ClaudeHooks, StopHookCreatesAMissingDirectoryPrivately) {
  TempDir root;
  FakeClock clock(kT0);
  // The parent `a` is missing too, so more than one level has to be made.
  const std::string dir = root.file("a/" + kNastyName);
  ASSERT_EQ(run_stop_hook(HookEnv{dir, "", ""}, clock).outcome, HookOutcome::kWritten);
  EXPECT_EQ(testing::read_file(dir + "/_claude_idle_signal"), "1750000000\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Masks the group and other bits: a mode of 0700 leaves 0, while 0755, common under a umask of
  // 022, would leave 055.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // A blank directory means there is nowhere to write, which counts as no record and not as a
  // failure, even with a session id present.
  EXPECT_EQ(run_stop_hook(HookEnv{"  ", "s", ""}, clock).outcome, HookOutcome::kNoRecord) << "no directory";
}

// What another user could have prepared in a shared signal directory, for both hooks.
struct PlantedCase {
  const char* why;
  mode_t dir_mode;
  bool link_at_signal_name;  // the signal file's name is a link to the user's ~/.profile
  // Empty selects the global signal file.
  std::string session_id;
  // A part of the expected error, so that a row cannot pass by being refused for another reason.
  const char* reason;
};

TEST(ClaudeHooks, HooksNeverWriteWhereOthersCouldHavePlantedTheName) {
  const std::vector<PlantedCase> cases = {
      {"a link at the session's signal name", 0700, true, "s1", "symbolic link"},
      {"a link at the global signal name", 0700, true, "", "symbolic link"},
      {"a directory anyone may write to", 0777, false, "s1", "writable by other users"},
      {"a sticky directory like /tmp", 01777, false, "s1", "writable by other users"},
      {"a directory the group may write to", 0770, false, "s1", "writable by other users"},
      {"a session id that leaves the directory", 0700, false, "../escape", "holds a '/'"},
  };
  // Input that is a waiting notice; otherwise the notification hook could end with kNoRecord
  // before it looked at the directory.
  const std::string permission = R"({"message": "Do you want to run it?"})";
  for (const bool stop : {true, false}) {
    for (const auto& c : cases) {
      TempDir dir, home;
      // The hooks would damage a linked file in different ways, one replacing its content and the
      // other appending, so the whole content is compared afterwards.
      const std::string profile = home.write(".profile", std::string(807, 'p'));
      const std::string base = stop ? "_claude_idle_signal" : "_claude_notify_signal";
      const std::string name = c.session_id.empty() ? base : base + "_" + c.session_id;
      if (c.link_at_signal_name) std::filesystem::create_symlink(profile, dir.file(name));
      // chmod sets the mode exactly, without the umask. The sticky bit in 01777 stops users from
      // removing each other's entries but not from creating new names, so that mode is refused
      // like 0777.
      ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0);
      FakeClock clock(kT0);
      const HookEnv env{dir.path(), c.session_id, ""};
      const HookResult result = stop ? run_stop_hook(env, clock) : run_notification_hook(permission, env, clock);
      const std::string label = std::string(stop ? "stop: " : "notification: ") + c.why;
      EXPECT_EQ(result.outcome, HookOutcome::kFailed) << label;
      EXPECT_NE(result.error.find(c.reason), std::string::npos) << label << ": " << result.error;
      EXPECT_EQ(result.error.find('\n'), std::string::npos) << label << ": one line";
      EXPECT_EQ(testing::read_file(profile), std::string(807, 'p')) << label;
      // A planted link is itself an entry, so 1 means that only the link is there.
      EXPECT_EQ(entries(dir.path()).size(), c.link_at_signal_name ? 1u : 0u) << label << ": nothing new written";
      EXPECT_FALSE(std::filesystem::exists(dir.file("../escape"))) << label;
    }
  }
}

// ---- the notification hook's decision -----------------------------------------------------------

struct DecisionCase {
  const char* name;
  std::string input;
  bool waiting;
  // Compared only when `waiting` is expected; `event` is compared in every row.
  std::string message;
  std::string event;
};

TEST(ClaudeHooks, NotificationDecisions) {
  // 15 characters and 200 more make 215; the limit of 160 keeps the opening words and 145 of the
  // q's.
  const std::string long_question = "Do you want to " + std::string(200, 'q');
  const std::vector<DecisionCase> cases = {
      {"not json", "Do you want to proceed? (y/n)", false, "", ""},
      {"empty", "", false, "", ""},
      {"blank", " \n\t ", false, "", ""},
      {"no token, phrase or menu", R"({"hook_event_name": "Notification", "message": "Build finished", "title": "1. done"})",
       false, "", "Notification"},
      {"menu rule, question line as message",
       R"({"message": "Which database should I use?\n1. Postgres\n2. SQLite"})", true,
       "Which database should I use?", ""},
      {"only two numbered options", R"({"options": ["1. Yes", "2. No"]})", true, "1. Yes", ""},
      {"menu marks, no other line: the whole first text", R"({"message": "❯ 1. Yes\n  › 2) No, and tell Claude"})",
       true, "❯ 1. Yes\n  › 2) No, and tell Claude", ""},
      {"one menu line is not enough", R"({"message": "Pick\n1. Yes"})", false, "", ""},
      {"event name with input, no texts", R"({"hook_event_name": "user_input_needed"})", true, "等待确认输入",
       "user_input_needed"},
      {"event from the later keys", R"({"event": "", "type": "  ", "name": "ApprovalRequired", "text": "hi"})", true,
       "hi", "ApprovalRequired"},
      {"phrase inside a longer word", R"({"message": "Awaiting confirmation of the plan"})", true,
       "Awaiting confirmation of the plan", ""},
      {"select inside selected", R"({"message": "You selected nothing"})", true, "You selected nothing", ""},
      {"phrase only among the first 8 texts",
       R"({"items": ["a", "b", "c", "d", "e", "f", "g", "h", "Do you want to go on?"]})", false, "", ""},
      {"phrase within the first 8 texts", R"({"items": ["a", "b", "c", "d", "e", "f", "g", "Press Enter"]})", true,
       "a", ""},
      {"long message cut to 160", R"({"message": ")" + long_question + R"("})", true, long_question.substr(0, 160),
       ""},
      {"keys outside the list are not read", R"({"question": "Do you want to?", "choices": {"options": ["x"]}})",
       false, "", ""},
      {"nested notification", R"({"notification": {"payload": {"data": {"prompt": "Would you like to continue?"}}}})",
       true, "Would you like to continue?", ""},
      {"sequence limit of 20",
       R"({"items": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19, "1. a", "2. b"]})", false, "", ""},
      {"kelvin sign lower-cases to k", R"({"message": "Would you li\u212Ae to save?"})", true,
       "Would you li\u212Ae to save?", ""},
      {"top-level string", R"("Choose a file")", true, "Choose a file", ""},
      // Claude Code's own notices: a pending permission is waiting; an idle prompt is not.
      {"permission prompt",
       R"({"session_id": "abc", "transcript_path": "/t.jsonl", "cwd": "/w", "hook_event_name": "Notification",)"
       R"( "message": "Claude needs your permission to use Bash", "notification_type": "permission_prompt"})",
       true, "Claude needs your permission to use Bash", "Notification"},
      {"elicitation dialog",
       R"({"hook_event_name": "Notification", "message": "Claude Code needs your input", "notification_type": "elicitation_dialog"})",
       true, "Claude Code needs your input", "Notification"},
      {"idle prompt writes nothing",
       R"({"hook_event_name": "Notification", "message": "Claude is waiting for your input", "notification_type": "idle_prompt"})",
       false, "", "Notification"},
  };
  for (const auto& c : cases) {
    const NotificationDecision d = decide_notification(notification_payload(c.input));
    EXPECT_EQ(d.waiting, c.waiting) << c.name;
    EXPECT_EQ(d.event, c.event) << c.name;
    if (c.waiting) {
      EXPECT_EQ(d.message, c.message) << c.name;
    }
  }
}

TEST(ClaudeHooks, PayloadOfNonJsonInputHoldsOnlyTheRawText) {
  EXPECT_EQ(notification_payload("  not json  "), (Json{{"raw", "not json"}}));
  // Blank input gives an empty object, not null, so later steps can look up keys in it.
  EXPECT_EQ(notification_payload(" \n "), Json::object());
  // `raw` is not among the keys the walk reads, so plain text yields no texts even when it holds a
  // waiting phrase.
  EXPECT_TRUE(notification_texts(notification_payload("Do you want to?")).empty());
}

TEST(ClaudeHooks, TextsWalkInDocumentOrder) {
  // Covers what the walk drops: an unlisted key, numbers, null, a boolean and a text that is blank
  // once trimmed. Lists and nested objects are entered where they stand, so `b` comes after `a`.
  const Json payload = notification_payload(
      R"({"title": " T ", "ignored": "x", "message": ["a", {"text": "b", "n": 1}, null, true, 3], "content": "  "})");
  EXPECT_EQ(notification_texts(payload), (std::vector<std::string>{"T", "a", "b"}));
}

// ---- the whole hook -----------------------------------------------------------------------------

HookEnv env_for(const std::string& dir, const std::string& sid = "", const std::string& log = "") {
  return HookEnv{dir, sid, log};
}

TEST(ClaudeHooks, RecordIsOneLineWithTheKeysInOrder) {
  TempDir dir;
  FakeClock clock(kT0);
  const auto result =
      run_notification_hook(R"({"hook_event_name": "Notification", "message": "确认 Do you want to edit?"})",
                            env_for(dir.path(), " claude_1_2_x ", " /logs/claude_1_2_x.log "), clock);
  ASSERT_EQ(result.outcome, HookOutcome::kWritten);
  EXPECT_EQ(result.path, dir.file("_claude_notify_signal_claude_1_2_x"));
  // Compared byte for byte: both times come from the same clock reading, non-ASCII text stays as
  // UTF-8, and the session id and log path are trimmed.
  EXPECT_EQ(testing::read_file(result.path),
            "{\"ts\": 1750000000, \"ts_ms\": 1750000000250, \"event\": \"Notification\", \"state\": \"WAITING\", "
            "\"message\": \"确认 Do you want to edit?\", \"session_id\": \"claude_1_2_x\", "
            "\"log_file\": \"/logs/claude_1_2_x.log\"}\n");
}

TEST(ClaudeHooks, WithoutASessionTheGlobalFileAndAppendsNeverTruncate) {
  TempDir dir;
  FakeClock clock(kT0);
  const std::string input = R"({"message": "Select one"})";
  ASSERT_EQ(run_notification_hook(input, env_for(dir.path()), clock).outcome, HookOutcome::kWritten);
  // Gives the second record a different `ts`, so the order of the two lines can be checked.
  clock.advance(1);
  ASSERT_EQ(run_notification_hook(input, env_for(dir.path() + "/"), clock).outcome, HookOutcome::kWritten);
  const auto lines = file_lines(dir.file("_claude_notify_signal"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json_parse(lines[0])->at("ts"), 1750000000);
  EXPECT_EQ(json_parse(lines[1])->at("ts"), 1750000001);
  // Without a session the key is still written, with an empty value.
  EXPECT_EQ(json_parse(lines[1])->at("session_id"), "");
}

TEST(ClaudeHooks, CreatesTheSignalDirectoryWithItsParents) {
  TempDir root;
  FakeClock clock(kT0);
  const std::string dir = root.file("a/b/" + kNastyName);
  // Blanks around the directory are trimmed, while those inside its last name have to survive.
  const auto result = run_notification_hook(R"({"message": "Confirm?"})", env_for(" " + dir + " "), clock);
  ASSERT_EQ(result.outcome, HookOutcome::kWritten);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/_claude_notify_signal"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "a private directory";
}

TEST(ClaudeHooks, NothingWrittenWithoutASignalDirectory) {
  FakeClock clock(kT0);
  // The message would be announced, so the missing directory alone decides the outcome.
  EXPECT_EQ(run_notification_hook(R"({"message": "Confirm?"})", env_for("  "), clock).outcome, HookOutcome::kNoRecord);
}

TEST(ClaudeHooks, FailsWhenTheDirectoryCannotBeMade) {
  TempDir root;
  FakeClock clock(kT0);
  const std::string file = root.write("plain", "x");
  // A regular file stands where a parent directory is needed, which stops even root; removing
  // permissions would not.
  const auto result = run_notification_hook(R"({"message": "Confirm?"})", env_for(file + "/sub"), clock);
  EXPECT_EQ(result.outcome, HookOutcome::kFailed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(testing::read_file(file), "x");
}

TEST(ClaudeHooks, BadInputEndsQuietlyWithoutARecord) {
  TempDir dir;
  FakeClock clock(kT0);
  // 10 << 20 is 10485760 characters, well past kMaxHookInputBytes, and the object is never closed
  // either.
  std::string huge = R"({"message": "Do you want to )" + std::string(10 << 20, 'x') + "\"";  // 10 MB, no closing brace
  std::string deep;
  // Each opening takes 12 bytes, so 100000 of them make 1200000 and the input is over the 1048576
  // limit before its closing braces.
  for (int i = 0; i < 100000; ++i) deep += "{\"message\": ";
  deep += "\"Do you want to?\"";
  for (int i = 0; i < 100000; ++i) deep += "}";
  // Only 200000 bytes, so the size limit does not stop it: 100000 nested arrays reach the parser
  // and must not exhaust the stack.
  std::string deep_arrays(100000, '[');
  deep_arrays += std::string(100000, ']');
  // The row with a zero byte is joined from std::string parts, because a plain literal would be
  // cut at that byte on conversion.
  const std::vector<std::string> inputs = {
      "",
      "   \n",
      "Do you want to proceed? (y/n)",
      huge,
      deep,
      deep_arrays,
      "{\"message\": \"Do you want to \xff\xfe?\"}",
      std::string("{\"message\": \"Do you want") + std::string(1, '\0') + " to\"}",
      "\xc3\x28 plain bytes",
  };
  for (const auto& input : inputs) {
    EXPECT_EQ(run_notification_hook(input, env_for(dir.path(), "s1"), clock).outcome, HookOutcome::kNoRecord)
        << input.substr(0, 40);
  }
  // Not even an empty signal file may appear, since the decision comes before any file is opened.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(ClaudeHooks, InputIsReadUpToOneMebibyte) {
  // Valid events that differ only in the length of an unread value, just within and just over.
  auto event_of_size = [](std::size_t size) {
    const std::string head = R"({"message": "Do you want to?", "data": [")";
    const std::string tail = R"("]})";
    // The filler makes up the exact size, so `size` must be at least the length of head and tail
    // together, or the unsigned subtraction wraps.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  TempDir dir;
  FakeClock clock(kT0);
  const std::string at_cap = event_of_size(kMaxHookInputBytes);
  ASSERT_EQ(at_cap.size(), kMaxHookInputBytes);
  // Shows that the event is valid JSON, so one more filler character can only be refused for its
  // size.
  ASSERT_TRUE(json_parse(at_cap).has_value());
  const auto result = run_notification_hook(at_cap, env_for(dir.path()), clock);
  ASSERT_EQ(result.outcome, HookOutcome::kWritten);
  EXPECT_EQ(json_parse(file_lines(result.path).at(0))->at("message"), "Do you want to?");

  // A second directory, because the first already holds a record and could not be checked for
  // emptiness.
  TempDir other;
  EXPECT_EQ(run_notification_hook(event_of_size(kMaxHookInputBytes + 1), env_for(other.path()), clock).outcome,
            HookOutcome::kNoRecord);
  EXPECT_TRUE(entries(other.path()).empty());
}

TEST(ClaudeHooks, LineSeparatorsInValuesDoNotSplitTheRecord) {
  TempDir dir;
  FakeClock clock(kT0);
  // U+2028, U+2029 and U+0085 are line breaks in Unicode but ordinary characters in a path. The
  // record has to stay one line for split_lines and still parse back to the same path.
  const std::string odd_log = "/logs/a\u2028b\u2029c\u0085d.log";
  ASSERT_EQ(run_notification_hook(R"({"message": "Confirm?"})", env_for(dir.path(), "s1", odd_log), clock).outcome,
            HookOutcome::kWritten);
  const auto lines = text::split_lines(testing::read_file(dir.file("_claude_notify_signal_s1")));
  ASSERT_EQ(lines.size(), 1u);
  const auto record = json_parse(text::trim(lines[0]));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("log_file").get<std::string>(), odd_log);
}

TEST(ClaudeHooks, ConcurrentHooksLeaveWholeLines) {
  TempDir dir;
  constexpr int kWriters = 20;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. Each thread has
    // its own clock, so the signal file is the only thing they compete for.
    writers.emplace_back([&dir, i] {
      FakeClock clock(kT0 + i);
      const std::string input = R"({"message": "Do you want to run job )" + std::to_string(i) + " " +
                                std::string(300, 'p') + "?\"}";
      // The result is not looked at here; a lost write shows up below as fewer than 20 lines, and
      // interleaved writes as lines that do not parse.
      run_notification_hook(input, env_for(dir.path(), "shared"), clock);
    });
  }
  for (auto& t : writers) t.join();
  const auto lines = file_lines(dir.file("_claude_notify_signal_shared"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters));
  for (const auto& line : lines) {
    const auto record = json_parse(line);
    ASSERT_TRUE(record.has_value()) << line;
    EXPECT_EQ(record->at("state"), "WAITING");
  }
}

TEST(ClaudeHooks, ReadersSeeWhatTheHookWrote) {
  TempDir dir;
  const std::string sid = "claude_1750000000_77_zz";
  // The log is named after the session id, which links it to the session's notify file.
  const std::string log = dir.write(sid + ".log", "--- MONITOR_START: claude ---\nworking\n");
  // Dated before the notice, so the log shows no activity after it that could outweigh the signal.
  testing::set_mtime(log, SystemClock::instance().now() - 2);
  const auto result = run_notification_hook(
      R"({"hook_event_name": "Notification", "message": "Claude needs your permission to use Bash", "notification_type": "permission_prompt"})",
      env_for(dir.path(), sid, log), SystemClock::instance());
  ASSERT_EQ(result.outcome, HookOutcome::kWritten);
  ClaudeSignalReader reader(dir.path(), SystemClock::instance());
  ClaudeParseStats stats;
  const auto signal = reader._analyze_claude_signal_status(log, stats);
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->status, Status::kWaiting);
  EXPECT_EQ(signal->message, "Claude needs your permission to use Bash");
  EXPECT_EQ(signal->signal_ts, 0);

  // The same record in the global file, identified by the log path only, is found as well.
  TempDir other;
  const std::string log2 = other.write("claude_9_9_q.log", "--- MONITOR_START: claude ---\nworking\n");
  testing::set_mtime(log2, SystemClock::instance().now() - 2);
  // With the session id empty, `log_file` is the one field of the record that identifies the log.
  ASSERT_EQ(run_notification_hook(R"({"message": "Select a model"})", env_for(other.path(), "", log2),
                                  SystemClock::instance())
                .outcome,
            HookOutcome::kWritten);
  ClaudeSignalReader reader2(other.path(), SystemClock::instance());
  const auto signal2 = reader2._analyze_claude_signal_status(log2, stats);
  ASSERT_TRUE(signal2.has_value());
  EXPECT_EQ(signal2->message, "Select a model");
}

}  // namespace
}  // namespace zorvane::monitor
