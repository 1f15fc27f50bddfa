// The Codex rung inside the status analyzer: recorded Codex sessions are fed into a log one line
// at a time, and the analyzer's decision is checked after every line.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sstream>

#include "common/test_support.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "parsers/analyzer_factory.h"
#include "parsers/codex_structured_status.h"

namespace zorvane::parsers {
namespace {

using monitor::Status;

using monitor::Analyzer;
using monitor::AnalyzerSettings;
using monitor::StatusResult;
using testing::TempDir;

constexpr double kT0 = 1'750'000'000.0;
const std::string kRunningMsg = "运行中...";
const std::string kReplyDone = "AI 已完成回复";

// The default configuration with the session lines read from the log's tail or from its screen.
Json config_reading(bool screen_reader) {
  Json c = default_config();
  c["core"]["screen_reader"] = screen_reader;
  return c;
}

// An analyzer with the Codex stage installed; the switches come from a store over a temporary
// home. The clock stands still and every write stamps the log with it, so the quiet-time and
// output-rate rungs never decide.
struct Harness {
  TempDir home;
  TempDir logs;
  std::ostringstream messages;
  std::unique_ptr<ConfigLoader> store;
  FakeClock clock{kT0};
  std::unique_ptr<Analyzer> analyzer;

  explicit Harness(const std::string& codex_section = "{}", bool screen_reader = false) {
    std::filesystem::create_directories(home.path() + "/.zorvane");
    home.write(".zorvane/config.json", "{\"codex\": " + codex_section + "}");
    store = std::make_unique<ConfigLoader>(home.path(), &messages);
    analyzer = std::make_unique<Analyzer>(AnalyzerSettings::from_json(config_reading(screen_reader)), clock);
    analyzer->set_codex_stage(codex_structured_stage(*store));
  }
  std::string log(const std::string& name, const std::string& content) {
    const auto path = logs.write(name, content);
    testing::set_mtime(path, clock.now());
    return path;
  }
};

struct Step {
  Status status;
  std::string message;
  std::string source;          // the Codex source counted for this analysis
  long long unknown_events;    // unlisted official events counted by this analysis
};

// The fixture's lines, each with its line end.
std::vector<std::string> fixture_lines(const std::string& name) {
  const std::string content = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/codex/" + name);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find("\r\n", start);
    end = end == std::string::npos ? content.size() : end + 2;
    lines.push_back(content.substr(start, end - start));
    start = end;
  }
  return lines;
}

void replay(const std::string& fixture, const std::vector<Step>& steps, bool screen_reader = false) {
  Harness h("{}", screen_reader);
  const auto lines = fixture_lines(fixture);
  ASSERT_EQ(lines.size(), steps.size()) << fixture;
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    content += lines[i];
    const auto path = h.log("codex_1736000000_4242_a1.log", content);
    const auto before = h.analyzer->get_codex_parse_stats();
    const StatusResult r = h.analyzer->analyze_log(path);
    const auto after = h.analyzer->get_codex_parse_stats();
    const Step& want = steps[i];
    SCOPED_TRACE(fixture + " after line " + std::to_string(i + 1) + ": " + lines[i]);
    // A waiting screen's question comes whole beside the message, which is its beginning.
    StatusResult without_question = r;
    without_question.question.clear();
    EXPECT_EQ(without_question, (StatusResult{"codex", want.status, want.message, -1, "", 0}));
    if (!r.question.empty()) {
      EXPECT_EQ(text::cut_chars(r.question, 60), r.message);
    }
    EXPECT_EQ(after.total_codex_samples, before.total_codex_samples + 1);
    EXPECT_EQ(after.last_source, want.source);
    EXPECT_EQ(static_cast<long long>(after.unknown_event_count - before.unknown_event_count), want.unknown_events);
  }
}

// What the analyzer decides after each line of exec_json.log: the JSON lines that `codex exec
// --json` prints, between shell prompts and log lines with colours and labels.
std::vector<Step> exec_json_steps() {
  const std::string thread = "0199a213-81c0-7800-8aa1-bbab2a035a53";
  const Step header{Status::kRunning, kRunningMsg, "text", 0};
  return {
      header,
      header,
      header,
      header,
      // Ordinary terminal output: no structured event, the text rungs end in RUNNING.
      {Status::kRunning, "dev@box:~/demo$ codex exec --json \"Summarize the README and ", "text", 0},
      // The thread id is a string at depth 1, so it is the first prose text.
      {Status::kRunning, thread, "compat", 0},
      // No prose at all: the last visible line.
      {Status::kRunning, R"({"type":"turn.started"})", "compat", 0},
      {Status::kRunning, "bash -lc 'cat README.md'", "compat", 0},
      // "completed" in item.completed is an idle token of the compatibility parsers.
      {Status::kIdle, kReplyDone, "compat", 0},
      // A log line without JSON: the newest event still decides.
      {Status::kIdle, kReplyDone, "compat", 0},
      {Status::kIdle, kReplyDone, "compat", 0},
      {Status::kRunning, "bash -lc 'make test'", "compat", 0},
      // Behind a coloured log label; the todo texts are the prose.
      {Status::kRunning, "Run the unit tests", "compat", 0},
      {Status::kIdle, kReplyDone, "compat", 0},
      {Status::kIdle, kReplyDone, "compat", 0},
      // The agent asks: its text decides WAITING before any name is looked at.
      {Status::kWaiting, "Do you want to apply the fix?", "compat", 0},
      {Status::kIdle, kReplyDone, "compat", 0},
      {Status::kIdle, kReplyDone, "compat", 0},
      {Status::kRunning, thread, "compat", 0},
      {Status::kRunning, R"({"type":"turn.started"})", "compat", 0},
      // Errors give IDLE with their message.
      {Status::kIdle, "stream error: connection reset by peer; retrying 1/5 in 200m", "compat", 0},
      {Status::kIdle, "unexpected status 401 Unauthorized: Missing bearer authentic", "compat", 0},
      {Status::kIdle, "unexpected status 401 Unauthorized: Missing bearer authentic", "compat", 0},
  };
}

// What the analyzer decides after each line of app_server.log: app-server notifications, most
// behind a "data:" tag, between ordinary terminal output.
std::vector<Step> app_server_steps() {
  const std::string thread = "019a3c1e-7d2b-7f10-9c55-2f0d6b1c4e88";
  const Step header{Status::kRunning, kRunningMsg, "text", 0};
  return {
      header,
      header,
      header,
      header,
      {Status::kRunning, "dev@box:~/demo$ codex app-server --trace", "text", 0},
      // A response without a method or a state word decides nothing.
      {Status::kRunning, R"({"jsonrpc":"2.0","id":1,"result":{"userAgent":"codex_cli_rs/)", "text", 0},
      // thread/started is official but unlisted: counted, then read by the app-server parser.
      {Status::kRunning, R"(data: {"jsonrpc":"2.0","method":"thread/started","params":{")", "compat", 1},
      {Status::kRunning, thread, "official", 0},
      {Status::kRunning, thread, "official", 0},
      // Unlisted deltas are counted; the older item/started decides.
      {Status::kRunning, thread, "official", 1},
      {Status::kRunning, thread, "official", 2},
      {Status::kRunning, thread, "official", 2},
      // The token-usage update's only text is the turn id "0".
      {Status::kRunning, "0", "official", 0},
      // An approval request is not a listed method: the older token-usage update decides.
      {Status::kRunning, "0", "official", 1},
      {Status::kWaiting, "Do you want to run make test outside the sandbox?", "official", 0},
      // item/completed keeps the turn RUNNING.
      {Status::kRunning, "make test", "official", 0},
      {Status::kIdle, kReplyDone, "official", 0},
      {Status::kIdle, kReplyDone, "official", 0},
      {Status::kIdle, kReplyDone, "official", 1},
      // codex/event/... lies outside the official namespaces and is not counted.
      {Status::kIdle, kReplyDone, "official", 1},
      {Status::kIdle, "Model stream ended unexpectedly; please try again later", "official", 0},
  };
}

TEST(CodexAnalyzer, ExecJsonSession) { replay("exec_json.log", exec_json_steps()); }
TEST(CodexAnalyzer, AppServerSession) { replay("app_server.log", app_server_steps()); }

// The same sessions read as the screen a user saw (200 columns here). Disabled: a JSON line wider
// than the screen is cut into rows, and no row holds a whole object, so four events of
// exec_json.log are missed. Enable once the screen lines join rows that the terminal wrapped.
TEST(CodexAnalyzer, ExecJsonSessionOnTheScreen) { replay("exec_json.log", exec_json_steps(), true); }
TEST(CodexAnalyzer, AppServerSessionOnTheScreen) { replay("app_server.log", app_server_steps(), true); }

TEST(CodexAnalyzer, StageCountsAndMessages) {
  Harness h;
  const std::string start = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";
  // Official decision; the unlisted newer event is added to the counter.
  const auto path = h.log("codex_1_2_a.log", start + R"({"method":"turn/completed"})" "\n" R"({"method":"turn/x"})" "\n");
  EXPECT_EQ(h.analyzer->analyze_log(path), (StatusResult{"codex", Status::kIdle, kReplyDone, -1, "", 0}));
  auto stats = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(stats.official_hit_count, 1u);
  EXPECT_EQ(stats.unknown_event_count, 1u);
  EXPECT_EQ(stats.total_codex_samples, 1u);
  EXPECT_DOUBLE_EQ(stats.fallback_rate, 0.0);

  // A RUNNING decision without prose takes the last visible line, cut to 60 by the analyzer.
  const std::string long_line(90, 'w');
  const auto running = h.log("codex_1_2_b.log", start + R"({"type":"task_started"})" "\n" + long_line + "\n");
  EXPECT_EQ(h.analyzer->analyze_log(running),
            (StatusResult{"codex", Status::kRunning, std::string(60, 'w'), -1, "", 0}));
  stats = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(stats.compat_hit_count, 1u);
  EXPECT_EQ(stats.last_source, "compat");
  EXPECT_DOUBLE_EQ(stats.fallback_rate, 0.5);

  // Unlisted events are counted even when the stage decides nothing.
  const auto none = h.log("codex_1_2_c.log", start + R"({"method":"item/x"})" "\n" R"({"method":"item/y"})" "\n");
  EXPECT_EQ(h.analyzer->analyze_log(none).status, Status::kRunning);
  stats = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(stats.unknown_event_count, 3u);
  EXPECT_EQ(stats.text_hit_count, 1u);
  EXPECT_EQ(stats.last_source, "text");
  EXPECT_DOUBLE_EQ(stats.fallback_rate, 2.0 / 3.0);

  // The stage belongs to codex alone.
  const auto claude = h.log("claude_1_2_d.log", "--- MONITOR_START: claude ---\n" R"({"method":"turn/completed"})" "\n");
  EXPECT_EQ(h.analyzer->analyze_log(claude).status, Status::kRunning);
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().total_codex_samples, 3u);
}

TEST(CodexAnalyzer, TheEndLineComesBeforeTheStage) {
  Harness h;
  const std::string start = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";
  const auto ended = h.log("codex_1_2_e.log", start + R"({"method":"turn/started"})" "\n"
                                                      "--- MONITOR_END: 0 | 2025-01-01 10:00:05 ---\n");
  EXPECT_EQ(h.analyzer->analyze_log(ended), (StatusResult{"codex", Status::kDone, "任务完成", 0, "5s", 0}));
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().total_codex_samples, 0u);
}

TEST(CodexAnalyzer, StrictModeFromTheStore) {
  Harness h(R"({"strict_mode": true})");
  const auto path = h.log("codex_1_2_f.log", "--- MONITOR_START: codex ---\nWorking on it\n? for shortcuts\n");
  // Without strict mode the idle text would decide; strict mode keeps it RUNNING.
  EXPECT_EQ(h.analyzer->analyze_log(path), (StatusResult{"codex", Status::kRunning, "? for shortcuts", -1, "", 0}));
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().text_hit_count, 1u);
  h.home.write(".zorvane/config.json", R"({"codex": {"strict_mode": false}})");
  h.store->load();
  EXPECT_EQ(h.analyzer->analyze_log(path), (StatusResult{"codex", Status::kIdle, "等待输入", -1, "", 0}));
}

// The analyzer every command builds has both stages: Codex's events, and Claude's signals from the
// signal directory (QUELBY_DIR when set, looked up at each reading).
TEST(CodexAnalyzer, TheCommandsAnalyzerHasBothStages) {
  TempDir home;
  TempDir logs;
  TempDir other;
  std::ostringstream messages;
  const ConfigLoader config(home.path(), &messages);
  testing::ScopedEnv quelby("QUELBY_DIR", logs.path());
  const std::unique_ptr<monitor::Analyzer> analyzer = make_analyzer(config);

  const std::string codex = logs.write("codex_1_2_g.log", "--- MONITOR_START: codex ---\n"
                                                          R"(data: {"method":"turn/approval_required","params":{}})" "\n");
  EXPECT_EQ(analyzer->analyze_log(codex), (StatusResult{"codex", Status::kWaiting, "等待确认输入", -1, "", 0}));
  EXPECT_EQ(analyzer->get_codex_parse_stats().official_hit_count, 1u);

  const std::string claude = logs.write("claude_1_2_h.log", "--- MONITOR_START: claude ---\nthinking\n");
  const std::string record = R"({"state": "WAITING", "message": "Allow Bash?", "session_id": "claude_1_2_h", "ts": )" +
                             std::to_string(static_cast<long long>(std::time(nullptr))) + "}\n";
  logs.write("_claude_notify_signal_claude_1_2_h", record);
  EXPECT_EQ(analyzer->analyze_log(claude).message, "Allow Bash?");
  // The directory is looked up again at each reading.
  ::setenv("QUELBY_DIR", other.path().c_str(), 1);
  EXPECT_NE(analyzer->analyze_log(claude).message, "Allow Bash?");
}

}  // namespace
}  // namespace zorvane::parsers
