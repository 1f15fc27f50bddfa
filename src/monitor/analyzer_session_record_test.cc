// The rung of Claude's own record of its live session, and how often that record agrees with the
// state the recorded real sessions were seen in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "common/json.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// As Unix time this is 2026-12-16 09:47:17 UTC, so with the header in kStart read as UTC the
// session is a little over seven minutes old when the tests look at it.
constexpr double kT0 = 1'797'414'437.0;
const std::string kStart = "--- MONITOR_START: claude | 2026-12-16 09:40:00 ---\n";

// The question is 41 characters long, under the 60 that a message may hold, so the tests can
// expect the same text in both message and question.
const std::string kDialog = "● Update(calc.py)\nDo you want to make this edit to calc.py?\n❯ 1. Yes\n  2. No\n";
// The end of a turn: no sign of work, and quiet long enough that the ladder alone calls it idle.
const std::string kIdleScreen = "● OK\n✻ Sautéed for 16s\n> \n  ? for shortcuts\n";
const std::string kWorkingScreen = "● Reading 1 file…\n✻ Choreographing… (16s · esc to interrupt)\n> \n";

// One analyzer on a fake clock, with a stage that hands back whatever `record` holds. The clock is
// declared before the analyzer because it must outlive it. The stage captures `this`, so a harness
// has to stay where it was built.
struct RecordHarness {
  TempDir dir;
  FakeClock clock{kT0};
  std::unique_ptr<Analyzer> analyzer;
  // Read each time the stage runs, not when it is set, so a test can fill it in after
  // construction.
  std::optional<ClaudeSessionRecord> record;  // what the stage finds for the log
  std::vector<std::string> asked;

  // With `with_stage` false no stage is set, the record rung passes, and the result is what the
  // rest of the ladder gives.
  explicit RecordHarness(bool with_stage = true) {
    Json config = default_config();
    // The setting has to change before the analyzer is built, since its settings are const from
    // then on. With the screen reader off, the log's tail lines are read as they stand and no
    // emulator is involved.
    config["core"]["screen_reader"] = false;
    analyzer = std::make_unique<Analyzer>(AnalyzerSettings::from_json(config), clock);
    if (with_stage)
      analyzer->set_claude_session_stage([this](const std::string& path) {
        // Noted before the answer is given, so a call that finds no record is counted as well.
        asked.push_back(path);
        return record;
      });
  }
  // A claude log with this screen, last written `quiet` seconds ago.
  StatusResult analyze(const std::string& screen, double quiet, const std::string& name = "claude_1_2_x.log") {
    const std::string path = dir.write(name, kStart + screen);
    // The file gets its real write time from the system, which has nothing to do with the fake
    // clock. Its age must therefore be set here, before the analysis: `quiet` 120 puts it at kT0 -
    // 120.
    testing::set_mtime(path, clock.now() - quiet);
    return analyzer->analyze_log(path);
  }
};

// Passing nullopt gives a record that exists but has no status, which is a different case from the
// stage finding no record at all.
ClaudeSessionRecord with_status(std::optional<std::string> status, std::string waiting_for = "") {
  ClaudeSessionRecord r;
  r.status = std::move(status);
  r.waiting_for = std::move(waiting_for);
  r.pid = 15070;
  return r;
}

TEST(AnalyzerSessionRecord, TheClientsRecordDecidesBeforeTheScreenIsRead) {
  const std::string question = "Do you want to make this edit to calc.py?";
  struct Case {
    const char* why;
    std::optional<ClaudeSessionRecord> record;
    std::string screen;
    double quiet;
    Status want;
    std::string message;
    std::string question;
  } cases[] = {
      {"busy on an idle-looking screen (a streamed answer draws no spinner)", with_status("busy"), kIdleScreen, 120,
       Status::kRunning, "运行中...", ""},
      {"busy shows the line of the work", with_status("busy"), kWorkingScreen, 120, Status::kRunning,
       "✻ Choreographing… (16s · esc to interrupt)", ""},
      {"waiting with a dialog: the screen's question", with_status("waiting", "permission prompt"), kDialog, 1,
       Status::kWaiting, question, question},
      {"waiting with nothing to read on the screen: what the record waits for", with_status("waiting", "dialog open"),
       kIdleScreen, 1, Status::kWaiting, "dialog open", ""},
      {"idle under a dialog of the client's own", with_status("idle"), kDialog, 1, Status::kWaiting, question,
       question},
      {"idle on a screen that still shows work", with_status("idle"), kWorkingScreen, 1, Status::kIdle, "等待输入", ""},
  };
  for (const Case& c : cases) {
    // A new harness for each case starts the hit counts and the log's output history from nothing,
    // which is why exactly one hit can be expected below.
    RecordHarness h;
    h.record = c.record;
    const StatusResult r = h.analyze(c.screen, c.quiet);
    EXPECT_EQ(r.status, c.want) << c.why;
    EXPECT_EQ(r.message, c.message) << c.why;
    EXPECT_EQ(r.question, c.question) << c.why;
    const auto stats = h.analyzer->get_claude_parse_stats();
    EXPECT_EQ(stats.session_record_hit_count, 1u) << c.why;
    EXPECT_EQ(stats.last_source, "session_record") << c.why;
    // One analysis, decided by the record, gives a rate of 1.0: a session record hit counts as a
    // signal and not as a text fallback.
    EXPECT_DOUBLE_EQ(stats.signal_rate, 1.0) << c.why;
  }
  // What the screens alone give, so that each case above shows the record overruling them.
  RecordHarness none(false);
  EXPECT_EQ(none.analyze(kIdleScreen, 120).status, Status::kIdle);
  // A second log name keeps the output history of the first log, which is held per path, out of
  // this result.
  EXPECT_EQ(none.analyze(kWorkingScreen, 1, "claude_3_4_y.log").status, Status::kRunning);
}

TEST(AnalyzerSessionRecord, WithoutAStatusTheLadderGoesOnAsBefore) {
  // Three ways to have no usable status: no record, a record without one, and a word the rung does
  // not know. Each has to pass, not decide.
  const std::optional<ClaudeSessionRecord> records[] = {std::nullopt, with_status(std::nullopt),
                                                        with_status("napping")};
  const std::pair<std::string, double> screens[] = {{kIdleScreen, 120}, {kWorkingScreen, 1}, {kDialog, 1}};
  for (const auto& record : records) {
    for (const auto& [screen, quiet] : screens) {
      RecordHarness with(true), without(false);
      with.record = record;
      // Compares the whole StatusResult, so message, detail, question and choices must match too,
      // not just the status.
      EXPECT_EQ(with.analyze(screen, quiet), without.analyze(screen, quiet)) << screen;
      EXPECT_EQ(with.analyzer->get_claude_parse_stats().session_record_hit_count, 0u);
      // The stage was consulted once even though it decided nothing, so the equal results do not
      // come from skipping it.
      EXPECT_EQ(with.asked.size(), 1u);
    }
  }
}

TEST(AnalyzerSessionRecord, OnlyClaudeLogsAskForARecord) {
  RecordHarness h;
  // This record would make a Claude log RUNNING, so the IDLE below shows that it had no influence
  // here.
  h.record = with_status("busy");
  const std::string path = h.dir.write("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\ngemini > \n");
  testing::set_mtime(path, h.clock.now() - 300);
  EXPECT_EQ(h.analyzer->analyze_log(path).status, Status::kIdle);
  EXPECT_TRUE(h.asked.empty());
}

// The state a record's status stands for; nothing for a record without one.
std::optional<Status> state_of_record(const Json& record) {
  // Looks at the record alone. The analyzer also weighs the screen: an idle record under an open
  // dialog is WAITING there but IDLE here.
  if (!record.contains("status")) return std::nullopt;
  const std::string status = record["status"].get<std::string>();
  if (status == "busy") return Status::kRunning;
  if (status == "waiting") return Status::kWaiting;
  if (status == "idle") return Status::kIdle;
  return std::nullopt;
}

// The state the fixtures' README gives each fixture in its table row ("| `name` | steps | STATE | …").
std::map<std::string, std::string> readme_states() {
  std::ifstream in(std::string(ZORVANE_FIXTURES_DIR) + "/real/README.md");
  // The lazy middle part skips cells until one holds exactly a state word, so "| `a` | steps |
  // IDLE | x |" gives a and IDLE. Headings and other text do not match and are passed over.
  static const std::regex row(R"(^\| `([^`]+)` \|.*?\| (RUNNING|WAITING|IDLE|DONE) \|)");
  std::map<std::string, std::string> states;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // emplace keeps the first row when a name appears twice. If the README cannot be opened the
    // map stays empty, and the test below stops at its first record.
    if (std::regex_search(line, m, row)) states.emplace(m[1].str(), m[2].str());
  }
  return states;
}

TEST(AnalyzerSessionRecord, RecordsOfTheRealSessionsAgreeWithTheStateSeen) {
  // The fixtures whose record's status gives the state the session was seen in. The resume
  // picker's record has no status (the screen shows a list to choose from).
  const std::map<std::string, std::string> kAgreeing = {
      {"claude348_120x40_ask_question", "WAITING"},
      {"claude348_120x40_model_menu", "WAITING"},
      {"claude348_120x40_permission_edit", "WAITING"},
      {"claude348_120x40_streaming", "RUNNING"},
      {"claude348_200x50_idle", "IDLE"},
      {"claude348_200x50_permission_edit", "WAITING"},
      {"claude348_200x50_streaming", "RUNNING"},
      {"claude348_80x24_accept_edits_working", "RUNNING"},
      {"claude348_80x24_always_fail_gave_up", "IDLE"},
      {"claude348_80x24_always_fail_retrying", "RUNNING"},
      {"claude348_80x24_compacting", "RUNNING"},
      {"claude348_80x24_idle", "IDLE"},
      {"claude348_80x24_overload_answer", "IDLE"},
      {"claude348_80x24_overload_gave_up", "IDLE"},
      {"claude348_80x24_overload_retry", "RUNNING"},
      {"claude348_80x24_permission_edit", "WAITING"},
      {"claude348_80x24_quota", "IDLE"},
      {"claude348_80x24_streaming", "RUNNING"},
      {"claude348_80x24_thinking", "RUNNING"},
      {"claude348_80x24_thinking_later", "RUNNING"},
  };
  const std::map<std::string, std::string> seen = readme_states();
  const std::string suffix = ".claude_session.json";
  int total = 0, agreeing = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVANE_FIXTURES_DIR) + "/real")) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("claude348_") || !file.ends_with(suffix)) continue;
    // "claude348_80x24_idle.claude_session.json" becomes "claude348_80x24_idle", the name used in
    // the README and in kAgreeing.
    const std::string name = file.substr(0, file.size() - suffix.size());
    ++total;
    const std::optional<Json> record = json_parse(testing::read_file(entry.path().string()));
    ASSERT_TRUE(record.has_value()) << name;
    ASSERT_TRUE(seen.count(name)) << name << " has no row in the README";
    const std::optional<Status> state = state_of_record(*record);
    // A record without a known status counts as not agreeing.
    const bool agrees = state && status_name(*state) == seen.at(name);
    agreeing += agrees;
    // Only listed fixtures must agree one by one. An unlisted one that agrees shows up in the
    // count at the end.
    if (const auto it = kAgreeing.find(name); it != kAgreeing.end()) {
      EXPECT_TRUE(agrees) << name;
      EXPECT_EQ(it->second, seen.at(name)) << name;
    }
  }
  // Exact on purpose: adding or removing a recorded session fails here until the numbers are
  // brought up to date. With 20 names listed, one record of the 21 is expected not to agree.
  EXPECT_EQ(total, 21);
  EXPECT_EQ(agreeing, static_cast<int>(kAgreeing.size()));
  std::cout << "session records agreeing with the state seen: " << agreeing << " of " << total << "\n";
}

}  // namespace
}  // namespace zorvane::monitor
