/*
 * Checks the cards in three layers: the text helpers against tables of inputs and expected texts,
 * the record's way through JSON and back, and whole cards built from log files in a temporary
 * folder. The CardsTest fixture sets a fake clock to 10:05:30, five and a half minutes after the
 * start time in the log headers, and a fake probe that finds shells alive unless a test says
 * otherwise; many expected durations and states rest on these two. Builds made through the same
 * TaskCards share a book, so a second build of a path sees what the first one left. Where a test
 * needs an unprivileged user and runs as root, a forked child does the work and reports through
 * its exit status.
 */
#include "panel/task_cards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "common/test_support.h"
#include "config/config_loader.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

// The name before the bar becomes the card's tool, and the time after it is the start from which
// durations are counted.
const std::string kClaudeStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
const std::string kCodexStart = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";

// Unix seconds of a local wall-clock time.
double local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so January 2025 is stored as 125 and 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out daylight saving for the zone of the machine. The expected end lines hold
  // local time, so the tests must give the same text in any zone.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

monitor::SessionMetaMap meta_of(std::initializer_list<std::pair<const char*, const char*>> values) {
  monitor::SessionMetaMap meta;
  // Every known key is entered with an empty value first, and the loop below only overwrites. A
  // misspelt key in a test table would thus be ignored without a word and the case would run on
  // empty metadata.
  for (auto key : monitor::SESSION_META_KEYS) meta.emplace_back(std::string(key), "");
  for (const auto& [k, v] : values)
    for (auto& [key, value] : meta)
      if (key == k) value = v;
  return meta;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one character and not by the needle's length, so overlapping finds would count
  // too; for the end markers searched here that makes no difference.
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// Several rows are near misses that pin down the order and the exactness of the rules. A
// cursor_trace_id of "abc" gives "VS Code", as it is the value and not the presence of the key
// that counts. "1.90.0-insider" is not "insiders". An iTerm program inside a JediTerm emulator is
// "JetBrains", because the IDE rules come first.
TEST(TerminalLabel, RulesInOrder) {
  const struct {
    std::initializer_list<std::pair<const char*, const char*>> meta;
    const char* label;
  } cases[] = {
      {{{"term_program", "vscode"}, {"vscode_git_askpass_main", "/Applications/Cursor.app/Contents/x.js"}}, "Cursor"},
      {{{"term_program", "vscode"}, {"cursor_trace_id", "cursor-1"}}, "Cursor"},
      {{{"term_program", "vscode"}, {"cursor_trace_id", "abc"}}, "VS Code"},
      {{{"vscode_ipc_hook_cli", "/tmp/Windsurf-ipc.sock"}}, "Windsurf"},
      {{{"vscode_git_askpass_node", "/Applications/Codeium.app/node"}}, "Windsurf"},
      {{{"vscode_git_askpass_main", "/Applications/Trae.app/x.js"}}, "Trae"},
      {{{"vscode_git_askpass_main", "/Applications/VSCodium.app/x.js"}}, "VSCodium"},
      {{{"term_program", "vscode"}, {"term_program_version", "1.90.0-insider"}}, "VS Code"},
      {{{"term_program", "vscode"}, {"vscode_git_askpass_main", "/Applications/Visual Studio Code - Insiders.app/x.js"}},
       "VS Code Insiders"},
      {{{"jetbrains_ide_name", "Android Studio"}}, "Android Studio"},
      {{{"android_studio_version", "2024.1"}}, "Android Studio"},
      {{{"terminal_emulator", "JetBrains-JediTerm"}}, "JetBrains"},
      {{{"idea_initial_directory", "/work"}}, "JetBrains"},
      {{{"term_program", "iTerm.app"}}, "iTerm2"},
      {{{"term_program", "Apple_Terminal"}}, "Terminal"},
      {{{"term_program", "Terminal"}}, "Terminal"},
      {{{"term_program", "gnome-terminal"}}, ""},
      {{{"term_program", "WezTerm"}}, "WezTerm"},
      {{{"wezterm_pane_id", "3"}}, "WezTerm"},
      {{{"term_program", "WarpTerminal"}}, "Warp"},
      {{{"warp_session_id", "s1"}}, "Warp"},
      {{{"term_program", "vscode"}}, "VS Code"},
      {{{"term_program", "code"}}, "VS Code"},
      {{{"vscode_pid", "12"}}, "VS Code"},
      {{{"vscode_cwd", "/w"}}, "VS Code"},
      {{{"term_program", "iTerm.app"}, {"terminal_emulator", "JetBrains-JediTerm"}}, "JetBrains"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const auto meta = meta_of(c.meta);
    EXPECT_EQ(_get_terminal_label(meta), c.label) << monitor::meta_value(meta, "term_program");
  }
  // A map without any keys, unlike those from meta_of, which hold every key with an empty value;
  // both must lead to no label.
  EXPECT_EQ(_get_terminal_label({}), "");
}

TEST(TerminalHint, AppendAndStrip) {
  EXPECT_EQ(_append_terminal_hint(" Running... ", " iTerm2 "), "Running... · iTerm2");
  EXPECT_EQ(_append_terminal_hint("Running...", ""), "Running...");
  EXPECT_EQ(_append_terminal_hint("", "iTerm2"), "iTerm2");
  EXPECT_EQ(_append_terminal_hint("", ""), "");
  EXPECT_EQ(_strip_terminal_hint_suffix("Running... · iTerm2", "iTerm2"), "Running...");
  // Needs two rounds of trimming: the outer blanks go before the suffix can be found, and cutting
  // " · iTerm2" off leaves one more blank after the dots.
  EXPECT_EQ(_strip_terminal_hint_suffix(" Running...  · iTerm2 ", " iTerm2"), "Running...");
  // A hint that names another terminal is part of the text and stays.
  EXPECT_EQ(_strip_terminal_hint_suffix("Running... · Warp", "iTerm2"), "Running... · Warp");
  // Here the text is the label with no joiner before it, so there is no suffix to remove, although
  // _append_terminal_hint gives exactly this for an empty text.
  EXPECT_EQ(_strip_terminal_hint_suffix("iTerm2", "iTerm2"), "iTerm2");
  EXPECT_EQ(_strip_terminal_hint_suffix(" text ", ""), "text");
  EXPECT_EQ(_strip_terminal_hint_suffix("", "iTerm2"), "");
}

// The initialising message becomes the running text even in Chinese, because both messages share
// one key. The rows after the nine are texts that must come through trimmed and otherwise
// unchanged; the message of a terminated process is one of them and reads the same in both
// languages.
TEST(DisplayTranslation, NineFixedMessagesInBothLanguages) {
  const struct {
    const char* message;
    const char* zh;
    const char* en;
  } cases[] = {
      {"初始化...", "运行中...", "Running..."},
      {"运行中...", "运行中...", "Running..."},
      {"等待确认输入", "等待确认输入", "Awaiting confirmation"},
      {"等待输入", "等待输入", "Awaiting Input"},
      {"等待下一步输入", "等待下一步输入", "Waiting for next input"},
      {" AI 已完成回复 ", "AI 已完成回复", "AI response finished"},
      {"任务完成", "已完成", "Completed"},
      {"任务已结束", "任务已结束", "Task ended"},
      {"终端已关闭", "终端已关闭", "Terminal closed"},
      {"[进程已终止]", "[进程已终止]", "[进程已终止]"},
      {"  compiling main.cc ", "compiling main.cc", "compiling main.cc"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_translate_system_message_for_display(c.message, "zh-CN"), c.zh) << c.message;
    // Written with an underscore, unlike the "en-US" of the other tests, so the language must be
    // normalised before the texts are looked up.
    EXPECT_EQ(_translate_system_message_for_display(c.message, "en_US"), c.en) << c.message;
  }
}

// Rows that look alike differ in one input. Code 137 shows the duration when there is one and the
// closed text when there is none. An IDLE session says that the reply is finished only for claude,
// in any letter case, and only with a signal time; codex with a signal time still waits for the
// next input. A fixed message is translated while RUNNING but kept as it is while WAITING.
TEST(CardSubtitle, TableInBothLanguages) {
  const struct {
    const char* tool;
    Status status;
    const char* msg;
    long long exit_code;
    const char* duration;
    double signal_ts;
    const char* zh;
    const char* en;
  } cases[] = {
      {"codex", Status::kDone, "任务完成", 137, "5m30s", 0, "⏱ 5m30s", "⏱ 5m30s"},
      {"codex", Status::kDone, "[进程已终止]", 137, "", 0, "终端已关闭", "Terminal closed"},
      {"codex", Status::kDone, "任务完成", 2, "", 0, "退出码 2", "Exit code 2"},
      {"codex", Status::kDone, "任务完成", 0, "", 0, "任务已结束", "Task ended"},
      {"codex", Status::kDone, "任务完成", -1, "", 0, "任务已结束", "Task ended"},
      {"claude", Status::kWaiting, "Do you want to proceed?", -1, "", 0, "Do you want to proceed?",
       "Do you want to proceed?"},
      {"claude", Status::kWaiting, "等待确认输入", -1, "", 0, "等待确认输入", "等待确认输入"},
      {"claude", Status::kWaiting, "", -1, "", 0, "等待确认输入", "Awaiting confirmation"},
      {"claude", Status::kIdle, "AI 已完成回复", -1, "", 0, "等待下一步输入", "Waiting for next input"},
      {"Claude", Status::kIdle, "x", -1, "", 1736000000.5, "AI 已完成回复", "AI response finished"},
      {"codex", Status::kIdle, "All tests pass", -1, "", 1736000000, "等待下一步输入", "Waiting for next input"},
      {"codex", Status::kRunning, "初始化...", -1, "", 0, "运行中...", "Running..."},
      {"codex", Status::kRunning, "Initializing...", -1, "", 0, "运行中...", "Running..."},
      {"codex", Status::kRunning, "", -1, "", 0, "运行中...", "Running..."},
      {"codex", Status::kRunning, "运行中...", -1, "", 0, "运行中...", "Running..."},
      {"codex", Status::kRunning, "等待输入", -1, "", 0, "等待输入", "Awaiting Input"},
      {"codex", Status::kRunning, "cargo build --release", -1, "", 0, "cargo build --release", "cargo build --release"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_build_card_subtitle(c.tool, c.status, c.msg, c.exit_code, c.duration, c.signal_ts, "", "zh-CN"), c.zh)
        << c.status << " " << c.msg;
    EXPECT_EQ(_build_card_subtitle(c.tool, c.status, c.msg, c.exit_code, c.duration, c.signal_ts, "", "en-US"), c.en)
        << c.status << " " << c.msg;
    // The same rows once more with a label: whichever branch made the subtitle, the hint must
    // follow it exactly once.
    EXPECT_EQ(_build_card_subtitle(c.tool, c.status, c.msg, c.exit_code, c.duration, c.signal_ts, "iTerm2", "en-US"),
              std::string(c.en).empty() ? "iTerm2" : std::string(c.en) + " · iTerm2");
  }
}

// The five DONE rows cover each branch of the exit code: 137 is closed, other positive codes
// failed, -1 ended without a known code, and 0 is completed. For the other states the exit code
// has no influence on the badge.
TEST(CardBadge, TableInBothLanguages) {
  const struct {
    Status status;
    long long exit_code;
    const char* zh;
    const char* en;
  } cases[] = {
      {Status::kDone, 137, "已关闭", "Closed"},          {Status::kDone, 2, "异常退出", "Failed"},
      {Status::kDone, 1, "异常退出", "Failed"},          {Status::kDone, -1, "已结束", "Ended"},
      {Status::kDone, 0, "已完成", "Completed"},         {Status::kWaiting, -1, "待确认", "Needs Action"},
      {Status::kIdle, -1, "等待输入", "Awaiting Input"}, {Status::kRunning, -1, "运行中", "Running"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_card_badge_label(c.status, c.exit_code, "zh-CN"), c.zh) << c.status << c.exit_code;
    EXPECT_EQ(_card_badge_label(c.status, c.exit_code, "en-US"), c.en) << c.status << c.exit_code;
  }
}

// The values go through _exit_code_as_int, so each badge tells which number came out: " 2 " and
// 2.7 both become 2 and fail, 0.4 becomes 0 and completes, and text without a number, null and a
// list become -1.
TEST(CardBadge, ExitCodesOfAnyKind) {
  EXPECT_EQ(_card_badge_label(Status::kDone, Json("137"), "en-US"), "Closed");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json(" 2 "), "en-US"), "Failed");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json(2.7), "en-US"), "Failed");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json(0.4), "en-US"), "Completed");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json("abc"), "en-US"), "Ended");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json(), "en-US"), "Ended");
  EXPECT_EQ(_card_badge_label(Status::kDone, Json::array(), "en-US"), "Ended");
  // Twenty digits are more than a long long holds, about 9.2e18 at most. The result must be the
  // unknown code and not a clipped or wrapped number.
  EXPECT_EQ(_exit_code_as_int(Json("99999999999999999999")), -1);
  EXPECT_EQ(_exit_code_as_int(Json(true)), 1);
}

TEST(CardMessage, CleanedAndCutToFortyCharacters) {
  const std::string forty(40, 'a');
  EXPECT_EQ(_clean_card_message(forty), forty);
  // One character over the limit costs four of the original: 37 stay and the three dots fill up to
  // 40.
  EXPECT_EQ(_clean_card_message(forty + "b"), std::string(37, 'a') + "...");
  std::string chinese;
  // Ten rounds of four characters. In UTF-8 these take 120 bytes, so a limit that counted bytes
  // would cut this text.
  for (int i = 0; i < 10; ++i) chinese += "中文消息";  // 40 characters
  EXPECT_EQ(_clean_card_message(chinese), chinese);
  std::string cut;
  for (int i = 0; i < 9; ++i) cut += "中文消息";
  // Nine rounds make 36 characters, and one more brings the 37 that are kept before the dots; no
  // character is split in the middle.
  EXPECT_EQ(_clean_card_message(chinese + "尾"), cut + "中...");
  // The tab, the DEL and the carriage return vanish without a blank in their place, which is why
  // the two words run together.
  EXPECT_EQ(_clean_card_message("\x1b[1;32mok\x1b[0m\tdone\x7f\r"), "okdone");
  EXPECT_EQ(_clean_card_message("\x1b[?25lhidden"), "hidden");
  EXPECT_EQ(_clean_card_message("\x1b]0;title\x07text"), "]0;titletext");  // only CSI sequences are removed here
}

// Splitting from the right lets a tool name have underscores of its own, as in "my_tool". With one
// piece too few the third piece is "4242.log", which is no number. A sign or blanks around the
// digits are accepted, while 0, negative numbers and 2147483648, one more than a signed 32-bit
// integer holds, are not.
TEST(ShellPid, FromTheThirdPieceWithinTheRangeOfProcessIds) {
  const struct {
    const char* name;
    std::optional<long long> pid;
  } cases[] = {
      {"claude_1736000000_4242_ab.log", 4242},
      {"/some/dir/codex_1736000000_1_ab.log", 1},
      {"my_tool_1736000000_77_ab.log", 77},
      {"claude_1736000000_+42_ab.log", 42},
      {"claude_1736000000_ 42 _ab.log", 42},
      {"claude_1736000000_4242.log", std::nullopt},
      {"plain.log", std::nullopt},
      {"claude_1736000000_abc_ab.log", std::nullopt},
      {"claude_1736000000__ab.log", std::nullopt},
      {"claude_1736000000_0_ab.log", std::nullopt},
      {"claude_1736000000_-5_ab.log", std::nullopt},
      {"claude_1736000000_2147483648_ab.log", std::nullopt},
      {"claude_1736000000_99999999999999999999_ab.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_shell_pid_to_probe(c.name), c.pid) << c.name;
}

TEST(TaskRecord, JsonKeysInOrder) {
  // Filled by position, so a field added or moved in the struct shifts these values. Detail,
  // question, choices and host stay empty, and their keys must be missing from the line below.
  TaskRecord r{"/l/a.log", "Claude", Status::kIdle, "m", "s", "b", "iTerm2", -1, "", "/l/a.log", 0, true};
  EXPECT_EQ(json_line(r.to_json()),
            R"({"task_key": "/l/a.log", "tool": "Claude", "status": "IDLE", "message": "m", "subtitle": "s", )"
            R"("display_badge": "b", "terminal_label": "iTerm2", "exit_code": -1, "duration": "", "log_file": "/l/a.log", )"
            R"("signal_ts": 0, "can_refresh": true})");
  // A whole number is written without a fraction, as the 0 above shows; a quarter of a second must
  // not get lost.
  r.signal_ts = 1736000000.25;
  EXPECT_NE(json_line(r.to_json()).find(R"("signal_ts": 1736000000.25)"), std::string::npos);
}

// Records with every field that travels between machines: a waiting one with its dialog, and a
// finished one of another host with a log name a shell would misread.
std::vector<TaskRecord> records_with_every_field() {
  TaskRecord waiting{"/home/me/logs/claude_1.log", "claude", Status::kWaiting, "Do you want to run make test?",
                     "Claude · 等待确认", "WAITING", "tmux", -1, "3m 12s", "/home/me/logs/claude_1.log",
                     1'700'000'123.25, true};
  waiting.detail = "Bash: make test";
  // The line break has to survive the way through JSON, as the record holds the question in
  // whatever form it was given.
  waiting.question = "Do you want to run make test?\nIt runs for a while.";
  // The positions must run 1, 2, 3 in list order: from_json counts them itself, and any other
  // numbering here would not come back equal.
  waiting.choices = {{"1", "Yes", 1}, {"2", "Yes, and don't ask again", 2}, {"3", "No", 3}};
  // The task key is the log path with the host in front, so the two fields differ; a reader that
  // mixed them up would fail the comparison.
  TaskRecord done{"devbox:/srv/logs/it's $(x); a b.log", "mvn", Status::kDone, "BUILD SUCCESS", "", "", "", 0, "41s",
                  "/srv/logs/it's $(x); a b.log", 0, false};
  done.host = "devbox";
  return {waiting, done};
}

TEST(TaskRecord, FromJsonReadsWhatToJsonWrote) {
  for (const TaskRecord& t : records_with_every_field()) {
    const std::optional<TaskRecord> back = TaskRecord::from_json(t.to_json());
    ASSERT_TRUE(back);
    // Compares every field through the defaulted operator==, so a field added to the struct but
    // forgotten in the JSON fails here once these records give it a value other than its default.
    EXPECT_TRUE(*back == t) << json_line(t.to_json()) << "\n" << json_line(back->to_json());
  }
  // The smallest record that is accepted. Everything else has to come out as the struct's
  // defaults, apart from the task key, which is taken from the log path.
  const std::optional<TaskRecord> least = TaskRecord::from_json(Json{{"log_file", "/l.log"}, {"status", "IDLE"}});
  ASSERT_TRUE(least) << "a log and a status are enough";
  EXPECT_EQ(least->task_key, "/l.log") << "the task key defaults to the log";
  EXPECT_EQ(least->status, Status::kIdle);
  EXPECT_EQ(least->exit_code, -1);
  EXPECT_TRUE(least->can_refresh);
  EXPECT_TRUE(least->choices.empty());
  EXPECT_EQ(least->host, "");
}

TEST(TaskRecord, FromJsonRefusesWhatIsNoRecord) {
  // The waiting record is the base because it carries detail, question and choices, so that the
  // spoilt copies differ from a full record.
  const Json good = records_with_every_field()[0].to_json();
  const auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  const auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  // Shows that the base itself is accepted; without this, a refusal below could come from the base
  // and not from the one change made to it.
  ASSERT_TRUE(TaskRecord::from_json(good));
  const struct {
    Json j;
    const char* why;
  } cases[] = {
      {Json::array({good}), "a list"},
      {"text", "a string"},
      {nullptr, "null"},
      {without("status"), "no status"},
      {without("log_file"), "no log"},
      {with("log_file", ""), "an empty log"},
      {with("log_file", 5), "a log that is a number"},
      {with("status", "BUSY"), "an unknown status"},
      {with("status", "running"), "a status in the wrong case"},
      {with("status", 1), "a status that is a number"},
      {with("task_key", 2), "a task key that is a number"},
      {with("tool", nullptr), "a tool that is null"},
      {with("message", Json::array()), "a message that is a list"},
      {with("subtitle", 1), "a subtitle that is a number"},
      {with("display_badge", false), "a badge that is a boolean"},
      {with("terminal_label", 1), "a terminal label that is a number"},
      {with("duration", 3), "a duration that is a number"},
      {with("detail", 3), "a detail that is a number"},
      {with("question", Json::object()), "a question that is an object"},
      {with("host", 1), "a host that is a number"},
      {with("exit_code", "0"), "an exit code that is text"},
      {with("exit_code", 1.5), "an exit code with a fraction"},
      {with("signal_ts", "1700000000"), "a signal time that is text"},
      {with("can_refresh", 1), "can_refresh that is a number"},
      {with("choices", Json::object()), "choices that are an object"},
      {with("choices", Json::array({"1"})), "a choice that is a string"},
      {with("choices", Json::array({Json{{"key", "1"}}})), "a choice without a label"},
      {with("choices", Json::array({Json{{"label", "Yes"}}})), "a choice without a key"},
      {with("choices", Json::array({Json{{"key", 1}, {"label", "Yes"}}})), "a key that is a number"},
      {with("choices", Json::array({Json{{"key", "1"}, {"label", nullptr}}})), "a label that is null"},
  };
  // After the first three rows, which are no objects at all, each case spoils a single key. A null
  // tool is refused although a missing one is fine, and the number 1 does not pass for a boolean.
  for (const auto& c : cases) EXPECT_FALSE(TaskRecord::from_json(c.j)) << c.why;
}

TEST(TaskRecord, IsKnownByItsLogHereAndByItsTaskKeyElsewhere) {
  const std::vector<TaskRecord> records = records_with_every_field();
  TaskRecord local = records[0];
  // Blanks and a line break around the path must not make a second identity for the same session.
  local.log_file = "  /home/me/logs/claude_1.log\n";
  EXPECT_EQ(session_identity(local), "/home/me/logs/claude_1.log") << "this machine: the log path, trimmed";
  EXPECT_EQ(session_identity(records[1]), "devbox:/srv/logs/it's $(x); a b.log") << "another: the task key";
}

TEST(NewestLogs, EightNewestCaseSensitiveNoHiddenFilesNoSubfolders) {
  TempDir dir;
  // Nine logs, each a second newer than the one before: 108 is the newest, 101 the eighth, and 100
  // has to be left out.
  for (int i = 0; i < 9; ++i) {
    const auto p = dir.write("codex_1_" + std::to_string(100 + i) + "_x.log", "");
    testing::set_mtime(p, 1'700'000'000.0 + i);
  }
  // The entries that must be ignored are newer than all the real logs. If one of the rules failed,
  // the wrong file would take the first place and shift the whole list.
  testing::set_mtime(dir.write(".hidden_1_1_x.log", ""), 1'800'000'000.0);
  testing::set_mtime(dir.write("upper_1_1_x.LOG", ""), 1'800'000'000.0);
  testing::set_mtime(dir.write("notes.txt", ""), 1'800'000'000.0);
  // A folder whose name ends like a log, to show that the ending alone is not enough.
  std::filesystem::create_directories(dir.file("folder.log"));
  std::filesystem::create_directories(dir.file("sub"));
  testing::set_mtime(dir.write("sub/deep_1_1_x.log", ""), 1'800'000'000.0);
  const auto logs = _select_newest_logs(dir.path());
  ASSERT_EQ(logs.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(logs[i], dir.file("codex_1_" + std::to_string(108 - i) + "_x.log"));
  // A folder that does not exist gives an empty list and no error.
  EXPECT_TRUE(_select_newest_logs(dir.file("missing")).empty());
}

class CardsTest : public ::testing::Test {
 protected:
  CardsTest()
      : analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock), cards(book, analyzer, probe, clock) {}

  // A log whose modification time is "now" on the fake clock.
  std::string log(const std::string& name, const std::string& content) {
    const auto path = dir.write(name, content);
    // Written files carry the real time, which is years away from the fake clock; without this a
    // new log would not look new to code that compares the two.
    testing::set_mtime(path, clock.now());
    return path;
  }

 public:
  // Members are built in the order of their declaration: cards keeps references to the clock, the
  // probe, the analyzer and the book, so it must come last. They are public because the helper for
  // dead shells, a free function, moves the clock.
  TempDir dir;
  FakeClock clock{local_time(2025, 1, 1, 10, 5, 30)};
  FakeProcessProbe probe{ProbeResult::kExists};
  monitor::Analyzer analyzer;
  SessionBook book;
  TaskCards cards;
};

// The forced-done entry a book keeps for a log.
std::optional<ForcedDoneEntry> forced_done_of(TaskCards& cards, const std::string& path) {
  // Uses find and not record, which would create an entry for a path the book does not know yet
  // and so change what is being checked.
  const SessionRecord* record = cards.book().find(path);
  return record != nullptr ? record->forced_done : std::nullopt;
}

TEST_F(CardsTest, MissingOrEmptyPathGivesNoCard) {
  EXPECT_FALSE(cards._build_task_for_log("", "zh-CN"));
  EXPECT_FALSE(cards._build_task_for_log("   ", "zh-CN"));
  EXPECT_FALSE(cards._build_task_for_log(dir.file("gone_1_2_x.log"), "zh-CN"));
}

TEST_F(CardsTest, WaitingCardWithTerminalHint) {
  const auto path = log("claude_1736000000_4242_ab.log", kClaudeStart + "--- MONITOR_META term_program: iTerm.app ---\n"
                                                                        "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n");
  // The blanks around the path are trimmed away, and the card, the book and the probe must all go
  // by the bare path.
  const auto card = cards._build_task_for_log(" " + path + " ", "en-US");
  ASSERT_TRUE(card);
  // Compares the whole record. No tool line stands above the question, so the detail is empty, and
  // without a way to answer the session there are no choices.
  EXPECT_EQ(*card, (TaskRecord{path, "claude", Status::kWaiting, "Do you want to make this edit?",
                               "Do you want to make this edit? · iTerm2", "Needs Action", "iTerm2", -1, "", path, 0,
                               true, "", "Do you want to make this edit?"}));
  EXPECT_TRUE(book.find(path) && book.find(path)->waiting_hold);
  // The PID comes from the file name, and one build asks the probe exactly once. As the shell is
  // alive, the status remains the analyzer's.
  EXPECT_EQ(probe.probed(), (std::vector<long long>{4242}));
}

TEST_F(CardsTest, WaitingCardSaysWhatItsDialogAsksAbout) {
  const auto path = log("claude_1736000000_4242_ab.log",
                        kClaudeStart + "● Bash(make test)\n  ⎿  Waiting…\nDo you want to proceed?\n❯ 1. Yes\n  2. No\n");
  auto card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, Status::kWaiting);
  EXPECT_EQ(card->detail, "Bash: make test");
  // The closing brace right after the question is part of the check: neither choices nor host may
  // follow.
  EXPECT_NE(json_line(card->to_json())
                .find(R"("can_refresh": true, "detail": "Bash: make test", "question": "Do you want to proceed?"})"),
            std::string::npos);

  // Work shows under the dialog that is still in the tail: the card stays WAITING, and so does
  // what it asks about.
  testing::append_file(path, "✻ Clauding… (esc to interrupt)\n");
  // The later time marks the log as changed, so this build has to read it again and cannot lean on
  // the state of the first one.
  clock.advance(1);
  testing::set_mtime(path, clock.now());
  card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, Status::kWaiting);
  EXPECT_EQ(card->detail, "Bash: make test");
  EXPECT_EQ(card->question, "Do you want to proceed?");

  // Once the session has ended the detail is gone.
  testing::append_file(path, "--- MONITOR_END: 0 | 2025-01-01 10:06:00 ---\n");
  card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  // Leaving WAITING clears the recorded dialog, so both fields are empty and to_json leaves their
  // keys out.
  EXPECT_EQ(card->status, Status::kDone);
  EXPECT_EQ(card->detail, "");
  EXPECT_EQ(card->question, "");
  EXPECT_FALSE(card->to_json().contains("detail"));
  EXPECT_FALSE(card->to_json().contains("question"));
}

TEST_F(CardsTest, WaitingCardCarriesTheWholeQuestionBesideItsShortMessage) {
  const std::string question = "Do you want to make this edit to calculator_with_a_long_name.py?";
  const auto path = log("claude_1736000000_4242_ab.log", kClaudeStart + "● Update(calculator_with_a_long_name.py)\n" +
                                                             question + "\n❯ 1. Yes\n  2. No\n");
  const auto card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, Status::kWaiting);
  // The question has 64 characters. The words up to "edit to " make 33, so four letters of the
  // file name fit before the dots; the question field next to it is not cut.
  EXPECT_EQ(card->message, "Do you want to make this edit to calc...");
  EXPECT_EQ(card->question, question);
  // The screen says "Update", the detail says "Edit": the name of the action is the analyzer's and
  // not copied from the log.
  EXPECT_EQ(card->detail, "Edit: calculator_with_a_long_name.py");
}

TEST_F(CardsTest, InitialisingCardShowsRunning) {
  const auto path = log("codex_1736000000_4242_ab.log", "");
  const auto zh = cards._build_task_for_log(path, "zh-CN");
  ASSERT_TRUE(zh);
  EXPECT_EQ(zh->status, Status::kRunning);
  // The message keeps the analyzer's fixed text whatever the language; only the subtitle and the
  // badge are localised.
  EXPECT_EQ(zh->message, "初始化...");
  EXPECT_EQ(zh->subtitle, "运行中...");
  EXPECT_EQ(zh->display_badge, "运行中");
  EXPECT_EQ(zh->terminal_label, "");
  EXPECT_TRUE(zh->can_refresh);
  // The same path once more in another language: nothing of the first card's wording may have
  // stayed in the session's record.
  const auto en = cards._build_task_for_log(path, "en-US");
  EXPECT_EQ(en->subtitle, "Running...");
  EXPECT_EQ(en->display_badge, "Running");
}

// Each end line leaves out a little more. With an end time the duration is 10:01:30 less 10:00:00,
// 1m30s. Without the time there is no duration and the exit code is shown. Without the code it
// counts as -1, and the session has simply ended.
TEST_F(CardsTest, DoneCardsByExitCode) {
  const struct {
    std::string end;
    long long code;
    const char* badge_en;
    const char* subtitle_en;
    const char* subtitle_zh;
  } cases[] = {
      {"--- MONITOR_END: 0 | 2025-01-01 10:01:30 ---\n", 0, "Completed", "⏱ 1m30s", "⏱ 1m30s"},
      {"--- MONITOR_END: 2 ---\n", 2, "Failed", "Exit code 2", "退出码 2"},
      {"--- MONITOR_END: ---\n", -1, "Ended", "Task ended", "任务已结束"},
  };
  for (const auto& c : cases) {
    const auto path = log("gemini_1736000000_4242_ab.log", "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\nwork\n" + c.end);
    const auto en = cards._build_task_for_log(path, "en-US");
    ASSERT_TRUE(en);
    EXPECT_EQ(en->status, Status::kDone);
    EXPECT_EQ(en->exit_code, c.code);
    EXPECT_EQ(en->display_badge, c.badge_en);
    EXPECT_EQ(en->subtitle, c.subtitle_en);
    EXPECT_FALSE(en->can_refresh);
    EXPECT_EQ(cards._build_task_for_log(path, "zh-CN")->subtitle, c.subtitle_zh);
  }
  EXPECT_TRUE(probe.probed().empty());  // DONE sessions are never probed
}

TEST_F(CardsTest, LongMessageIsCut) {
  // One character over the limit.
  const std::string line(41, 'x');
  const auto path = log("gemini_1736000000_4242_ab.log", "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n" + line + "\n");
  const auto card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, Status::kRunning);
  EXPECT_EQ(card->message, std::string(37, 'x') + "...");
  // The subtitle of a running session is made from the message after the cut, so the long line
  // does not come back through it.
  EXPECT_EQ(card->subtitle, card->message);
}

// The dead-shell rule on one log whose shell `cards` finds dead: the first build closes the session
// and appends the end line once; the next build reports the analyzer's DONE.
void expect_dead_shell_closes_once(CardsTest& t, TaskCards& cards, const std::string& path) {
  // Carries the fake clock's time of the first build, local as in the start line.
  const std::string end_line = "--- MONITOR_END: 137 | 2025-01-01 10:05:30 ---\n";
  const auto first = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, Status::kDone);
  EXPECT_EQ(first->exit_code, 137);
  EXPECT_EQ(first->message, "[进程已终止]");
  // From the start at 10:00:00 to the clock's 10:05:30.
  EXPECT_EQ(first->duration, "5m30s");
  EXPECT_EQ(first->subtitle, "⏱ 5m30s");
  EXPECT_EQ(first->display_badge, "Closed");
  EXPECT_FALSE(first->can_refresh);
  ASSERT_TRUE(forced_done_of(cards, path));
  EXPECT_EQ(*forced_done_of(cards, path), (ForcedDoneEntry{"2025-01-01 10:05:30", "5m30s", 137}));
  EXPECT_EQ(count_of(testing::read_file(path), "MONITOR_END:"), 1u);
  EXPECT_EQ(testing::read_file(path).substr(testing::read_file(path).size() - end_line.size()), end_line);

  // Two minutes pass before the second build. The duration must not change with them, because the
  // session is now measured by the end line in the log.
  t.clock.advance(120);
  const auto second = cards._build_task_for_log(path, "zh-CN");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, Status::kDone);
  EXPECT_EQ(second->exit_code, 137);
  // The message shows which path was taken: the first card got the dead-shell text, the second
  // comes from the analyzer reading the appended line. The forced entry has done its work by then
  // and is dropped.
  EXPECT_EQ(second->message, "任务完成");
  EXPECT_EQ(second->duration, "5m30s");
  EXPECT_EQ(second->display_badge, "已关闭");
  EXPECT_FALSE(forced_done_of(cards, path));
  // Still one end line: the second build must not append another.
  EXPECT_EQ(count_of(testing::read_file(path), "MONITOR_END:"), 1u);
}

TEST_F(CardsTest, DeadShellOfAReapedChildIsClosed) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // A child that has exited keeps its process ID until it is waited for, so only after this can
  // the real probe find no such process.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  SessionBook real_book;
  // Has a book of its own and the real probe, but shares the fixture's clock, so the expected
  // times are the same as with the fake.
  TaskCards real(real_book, analyzer, default_process_probe(), clock);
  const auto path = log("codex_1736000000_" + std::to_string(child) + "_ab.log", kCodexStart + "building\n");
  expect_dead_shell_closes_once(*this, real, path);
}

TEST_F(CardsTest, AnotherUsersProcessCountsAsDead) {
  const auto path = log("claude_1736000000_1_ab.log", kClaudeStart + "thinking\n");
  // PID 1 belongs to root, so for an ordinary user the real probe is refused, and that refusal
  // must count as a dead shell.
  if (::geteuid() != 0) {
    SessionBook real_book;
  TaskCards real(real_book, analyzer, default_process_probe(), clock);
    expect_dead_shell_closes_once(*this, real, path);
    return;
  }
  // Root may signal PID 1: build the cards in a child that has given up its privileges, and whose
  // own the log and its folder are (the end line goes into nobody else's).
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is given up first: once the user ID is changed, the process may no longer change
    // its group. Status 90 tells this failure apart from the failed checks below.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    SessionBook real_book;
  TaskCards real(real_book, analyzer, default_process_probe(), clock);
    const auto first = real._build_task_for_log(path, "en-US");
    // A failed expectation in the child would not reach the parent's test run, so the checks of
    // expect_dead_shell_closes_once are repeated as conditions. Status 1 stands for the first
    // card, 2 for the second and 3 for the end line.
    if (!first || first->status != Status::kDone || first->exit_code != 137 || first->message != "[进程已终止]" ||
        first->duration != "5m30s" || first->display_badge != "Closed")
      ::_exit(1);
    // Moves only the child's copy of the clock; after fork the parent's fixture is separate
    // memory.
    clock.advance(120);
    const auto second = real._build_task_for_log(path, "zh-CN");
    if (!second || second->status != Status::kDone || second->exit_code != 137 || second->message != "任务完成" ||
        forced_done_of(real, path))
      ::_exit(2);
    ::_exit(count_of(testing::read_file(path), "MONITOR_END: 137 | 2025-01-01 10:05:30 ---\n") == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file, unlike memory, is shared with the child, so the parent can count the end line that
  // was written there.
  EXPECT_EQ(count_of(testing::read_file(path), "MONITOR_END:"), 1u);
}

TEST_F(CardsTest, RefusedProbeCountsAsDead) {
  // The same rule with the fake probe, which needs no second user and covers the refusal on any
  // account.
  probe.set_result(1, ProbeResult::kRefused);
  const auto path = log("claude_1736000000_1_ab.log", kClaudeStart + "thinking\n");
  expect_dead_shell_closes_once(*this, cards, path);
}

TEST_F(CardsTest, DeadShellWithoutStartTimeShowsTerminalClosed) {
  probe.set_result(4242, ProbeResult::kNoSuchProcess);
  const auto path = log("codex_1736000000_4242_ab.log", "no start line here\n");
  const auto card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  // With no start line there is nothing to count from. The empty duration lets the exit code
  // choose the subtitle.
  EXPECT_EQ(card->duration, "");
  EXPECT_EQ(card->subtitle, "Terminal closed");
  EXPECT_EQ(card->display_badge, "Closed");
  // By now the end line is in the log and the analyzer reports DONE; both ways must lead to the
  // same wording.
  EXPECT_EQ(cards._build_task_for_log(path, "zh-CN")->subtitle, "终端已关闭");
}

TEST_F(CardsTest, NamesWithoutAUsablePidAreNeverClosed) {
  // This probe calls any process dead, so a name that wrongly yielded a PID would close its
  // session at once.
  FakeProcessProbe dead(ProbeResult::kNoSuchProcess);
  SessionBook with_dead_book;
  TaskCards with_dead(with_dead_book, analyzer, dead, clock);
  // In order: one piece too few, a third piece that is no number, zero, a number that is too
  // large, and a negative one.
  for (const std::string name : {"codex_1736000000_ab.log", "codex_x_y_ab.log", "codex_1_0_ab.log",
                                 "codex_1_99999999999999999999_ab.log", "codex_1_-1_ab.log"}) {
    const auto path = log(name, kCodexStart + "building\n");
    clock.advance(100000);  // however old
    const auto card = with_dead._build_task_for_log(path, "en-US");
    ASSERT_TRUE(card) << name;
    EXPECT_NE(card->exit_code, 137) << name;
    EXPECT_EQ(count_of(testing::read_file(path), "MONITOR_END:"), 0u) << name;
  }
  // Not even a question was put to the probe, so the names were turned away before it and not by
  // its answer.
  EXPECT_TRUE(dead.probed().empty());
}

TEST_F(CardsTest, UnwritableLogKeepsTheFirstEndTimeAndDuration) {
  probe.set_result(4242, ProbeResult::kNoSuchProcess);
  const auto path = log("codex_1736000000_4242_ab.log", kCodexStart + "building\n");
  // Two polls a minute apart on a log that cannot be appended to; returns 0 when both agree.
  auto run = [&]() -> int {
    // Sets the entry in the book at 10:05:30. A minute later a freshly computed duration would be
    // 6m30s, so 5m30s in the second card proves that the entry was used again.
    const auto first = cards._build_task_for_log(path, "en-US");
    clock.advance(60);
    const auto second = cards._build_task_for_log(path, "en-US");
    if (!first || !second) return 1;
    if (first->duration != "5m30s" || second->duration != "5m30s") return 2;
    if (second->status != Status::kDone || second->exit_code != 137 || second->message != "[进程已终止]") return 3;
    // The entry has to stay while the log lacks an end line, since it is the only place that
    // remembers when the session ended.
    if (forced_done_of(cards, path) != ForcedDoneEntry{"2025-01-01 10:05:30", "5m30s", 137}) return 4;
    if (testing::read_file(path).find("MONITOR_END") != std::string::npos) return 5;
    return 0;
  };
  // Reading stays possible and only appending fails, so the analyzer sees the same unfinished log
  // at both polls.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(run(), 0);
    return;
  }
  // Root writes to read-only files: run the polls as an unprivileged user in a child process, the
  // owner of the log and its folder, so that only the file's mode stops the append.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Group before user, because the right to change the group goes with the user ID. The status
    // of run tells which of its checks failed, and 90 means that none was reached.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(run());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CardsTest, DeadShellWritesNoEndLineThroughALinkOrIntoASharedFolder) {
  // Either way the card closes the session; only the end line is not written.
  struct Case {
    const char* why;
    bool link_to_outside;
    mode_t dir_mode;
  };
  const Case cases[] = {
      {"a log that is a link to the user's ~/.bashrc", true, 0700},
      {"a log in a folder anyone may write to", false, 0777},
  };
  for (const auto& c : cases) {
    TempDir logs, home;
    const std::string bashrc = home.write(".bashrc", "alias ll='ls -l'\n");
    const std::string path = logs.file("claude_1736000000_4242_ab.log");
    // In the first case the log's name is a link whose target lies in another folder; in the
    // second the log is an ordinary file and only the mode of its folder differs.
    if (c.link_to_outside) {
      std::filesystem::create_symlink(bashrc, path);
    } else {
      logs.write("claude_1736000000_4242_ab.log", kClaudeStart + "thinking\n");
    }
    testing::set_mtime(path, clock.now());
    ASSERT_EQ(::chmod(logs.path().c_str(), c.dir_mode), 0);
    // Each case gets a new probe, book and TaskCards, so that nothing remembered from the first
    // log can affect the second.
    FakeProcessProbe dead(ProbeResult::kNoSuchProcess);
    SessionBook with_dead_book;
  TaskCards with_dead(with_dead_book, analyzer, dead, clock);
    const auto card = with_dead._build_task_for_log(path, "en-US");
    ASSERT_TRUE(card) << c.why;
    EXPECT_EQ(card->status, Status::kDone) << c.why;
    EXPECT_EQ(card->exit_code, 137) << c.why;
    // The link's target must be unchanged byte for byte: an append that followed the link would
    // have ended up in the user's shell file.
    EXPECT_EQ(testing::read_file(bashrc), "alias ll='ls -l'\n") << c.why;
    EXPECT_EQ(count_of(testing::read_file(path), "MONITOR_END:"), 0u) << c.why;
  }
}

TEST_F(CardsTest, DoneFromTheAnalyzerDropsTheForcedEntry) {
  const auto path = log("codex_1736000000_4242_ab.log", kCodexStart + "--- MONITOR_END: 0 | 2025-01-01 10:01:00 ---\n");
  // Planted with a code and a duration that contradict the log. Had the entry been preferred, the
  // card would show 137 and not the 0 of the end line.
  cards.book().record(path).forced_done = ForcedDoneEntry{"2025-01-01 10:00:30", "30s", 137};
  const auto card = cards._build_task_for_log(path, "en-US");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->exit_code, 0);
  EXPECT_FALSE(forced_done_of(cards, path));
}

TEST_F(CardsTest, BuildTasksGivesTheEightNewestNewestFirst) {
  for (int i = 0; i < 9; ++i) {
    const auto p = log("gemini_1736000000_" + std::to_string(100 + i) + "_ab.log",
                       "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\nline " + std::to_string(i) + "\n");
    testing::set_mtime(p, clock.now() - 9 + i);
  }
  const auto tasks = cards.build_tasks(dir.path(), "en-US");
  ASSERT_EQ(tasks.size(), 8u);
  // The last line of each log serves as its message, which makes the order of the cards readable.
  EXPECT_EQ(tasks.front().message, "line 8");
  EXPECT_EQ(tasks.back().message, "line 1");
  EXPECT_TRUE(cards.build_tasks(dir.file("missing"), "en-US").empty());
}

}  // namespace
}  // namespace zorvane::panel

namespace zorvane::panel {
namespace {

// A waiting session in a tmux pane, recorded without an input channel: its card offers the
// dialog's options while tmux says the pane is there. tmux is asked once per state of the log, not
// at every poll.
TEST_F(CardsTest, ASessionInATmuxPaneOffersChoicesWhileThePaneIsThere) {
  // A real socket stands at the path that the header names as the tmux server.
  const std::string server = testing::make_unix_socket(dir.file("default"));
  const std::string header = kClaudeStart + "--- MONITOR_META tty: /dev/pts/9 ---\n--- MONITOR_META tmux: " + server +
                             ",4242,0 ---\n--- MONITOR_META tmux_pane: %3 ---\n";
  FakeProcessRunner runner;
  bool pane_there = true;
  // Takes pane_there by reference, so changing the variable later changes tmux's answer without a
  // new responder.
  runner.set_responder([&](const std::vector<std::string>&, const ProcessOptions&) {
    return pane_there ? FakeProcessRunner::success("%3 $1 /dev/pts/9\n") : FakeProcessRunner::failure(1);
  });
  SessionBook tmux_book;
  TaskCards tmux_cards(tmux_book, analyzer, probe, clock, runner);
  const std::string path =
      log("claude_1736000000_1_tm.log", header + "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n");
  const std::vector<monitor::Choice> both = {{"1", "Yes", 1}, {"2", "No", 2}};
  EXPECT_EQ(tmux_cards._build_task_for_log(path, "en-US")->choices, both);
  EXPECT_EQ(tmux_cards._build_task_for_log(path, "en-US")->choices, both);
  // Two builds but one command: the log did not change in between, so the route kept with its
  // terminal label was used again.
  EXPECT_EQ(runner.commands_ran().size(), 1u);

  pane_there = false;
  clock.advance(1);
  // The extra empty line and the later time give the file a new version while the dialog stays the
  // same. The label memo is replaced, its route goes with it, and tmux is asked for the second
  // time.
  log("claude_1736000000_1_tm.log", header + "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n\n");
  const std::optional<TaskRecord> gone = tmux_cards._build_task_for_log(path, "en-US");
  // The question still stands on the screen, so the card goes on waiting; only the options go when
  // there is no pane to type into.
  EXPECT_EQ(gone->status, Status::kWaiting);
  EXPECT_TRUE(gone->choices.empty());
  EXPECT_EQ(runner.commands_ran().size(), 2u);
  EXPECT_FALSE(gone->to_json().contains("choices"));
}

}  // namespace
}  // namespace zorvane::panel
