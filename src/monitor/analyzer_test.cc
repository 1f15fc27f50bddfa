/*
 * Exercises the analyzer that turns a monitored log into a tool name, a status and a message.
 * Harness ties a temporary directory, a fake clock and an Analyzer together: a test writes a log,
 * moves the clock and compares the StatusResult. Log times are set from the fake clock, so quiet
 * time is exactly what the test advanced after its last write. An Analyzer keeps rate histories
 * and hit counters between calls, so the order of writes, clock steps and analyses within a test
 * matters. Most tests read plain tail lines; those that pass default_config() directly read
 * through the screen. Further tests call the parse statistics and the prompt and text helpers
 * without a log.
 */
#include "monitor/analyzer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// A fixed start time makes every later time a known offset, such as the signal time kT0 - 1.5 in
// the stage test.
constexpr double kT0 = 1'750'000'000.0;
const std::string kClaudeStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
const std::string kCodexStart = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";

// The defaults with logs read as tail lines: the ladder's rules over plain lines. Reading through
// the screen is tested on its own.
Json tail_lines_config() {
  Json c = default_config();
  // Switched off in a copy, so the tests that use default_config() directly still get the screen
  // reader.
  c["core"]["screen_reader"] = false;
  return c;
}

// An analyzer over the defaults (or a changed copy) with a clock the test moves.
struct Harness {
  TempDir dir;
  // Must stay declared before the analyzer: members are built in declaration order, and the
  // analyzer is constructed from this clock and sees its later advances.
  FakeClock clock{kT0};
  std::unique_ptr<Analyzer> analyzer;

  explicit Harness(const Json& config = tail_lines_config())
      : analyzer(std::make_unique<Analyzer>(AnalyzerSettings::from_json(config), clock)) {}

  // Writes a log whose modification time is "now" on the fake clock.
  std::string log(const std::string& name, const std::string& content) {
    // Callers pass the whole content each time, also when a log has grown; the part already
    // written has to be repeated.
    const auto path = dir.write(name, content);
    // Without this the file would carry the machine's real time, and its distance from the fake
    // clock would make every quiet time meaningless.
    testing::set_mtime(path, clock.now());
    return path;
  }
  StatusResult analyze(const std::string& path) { return analyzer->analyze_log(path); }
};

// Applies the change to a fresh copy of the tail-line defaults, so one test's settings cannot
// reach another.
Json config_with(const std::function<void(Json&)>& change) {
  Json c = tail_lines_config();
  change(c);
  return c;
}

TEST(Analyzer, EmptyLogIsInitialisingWithTheToolFromTheName) {
  Harness h;
  const auto path = h.log("gemini_1736000000_4242_x7.log", "");
  // The fields are tool, status, message, exit code, duration and signal time. Here -1 means no
  // exit code is known, and 0 that no signal decided.
  EXPECT_EQ(h.analyze(path), (StatusResult{"gemini", Status::kRunning, "初始化...", -1, "", 0}));
  // This file was never written: a missing log reads like an empty one, with the tool still taken
  // from the name before the first underscore.
  EXPECT_EQ(h.analyze(h.dir.file("codex_1_2_x.log")),
            (StatusResult{"codex", Status::kRunning, "初始化...", -1, "", 0}));
  // A log without content is answered before anything is counted, so early polls do not distort
  // the rates.
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().total_codex_samples, 0u);
}

TEST(Analyzer, EndLineGivesDoneWithDurationAndDropsTheHistories) {
  Harness h;
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "working on it\n");
  h.analyze(path);  // takes a rate sample
  EXPECT_EQ(h.analyzer->tracked_file_count(), 1u);
  // The same name is rewritten with an end line. 0 becomes the exit code, and 10:00:00 to 10:01:30
  // is 90 s, printed as "1m30s".
  h.log("codex_1_2_x.log", kCodexStart + "working on it\n--- MONITOR_END: 0 | 2025-01-01 10:01:30 ---\n");
  const auto before = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(h.analyze(path), (StatusResult{"codex", Status::kDone, "任务完成", 0, "1m30s", 0}));
  // The end line decides by itself, so the count is the same as before the call and no text hit is
  // recorded.
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().total_codex_samples, before.total_codex_samples);
  // Dropping the entry of a finished log keeps the tracked files from growing with every task that
  // ends.
  EXPECT_EQ(h.analyzer->tracked_file_count(), 0u);
}

TEST(Analyzer, DonePatternsSelectTheRuleByAliasAndKeepTheToolName) {
  Harness h;
  // The header says "mvn", an alias: the build rule is found through it, yet the result reports
  // "mvn" and not the rule's own name.
  const auto path = h.log("mvn_1_2_x.log", "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n[INFO] BUILD SUCCESS\n[INFO] Total time: 3 s\n");
  EXPECT_EQ(h.analyze(path), (StatusResult{"mvn", Status::kIdle, "✅ 构建成功", -1, "", 0}));
  // The header has no time here and still names the tool; the lower-case text has to match the
  // failure pattern too.
  const auto failed = h.log("gradlew_1_2_x.log", "--- MONITOR_START: gradlew ---\nbuild failed\n");
  EXPECT_EQ(h.analyze(failed).message, "❌ 构建失败");  // case-insensitive
}

TEST(Analyzer, ClaudeMenuPromptIsWaitingAndCountsATextFallback) {
  Harness h;
  const auto path = h.log("claude_1_2_x.log", kClaudeStart + "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n");
  // After the six basic fields come an empty one, the question and the options. The "❯" in front
  // of the first option marks the selection and is not part of its label.
  EXPECT_EQ(h.analyze(path), (StatusResult{"claude",
                                           Status::kWaiting,
                                           "Do you want to make this edit?",
                                           -1,
                                           "",
                                           0,
                                           "",
                                           "Do you want to make this edit?",
                                           {{"1", "Yes", 1}, {"2", "No", 2}}}));
  const auto stats = h.analyzer->get_claude_parse_stats();
  EXPECT_EQ(stats.text_fallback_hit_count, 1u);
  EXPECT_EQ(stats.total_claude_samples, 1u);
  EXPECT_EQ(stats.last_source, "text_fallback");
}

TEST(Analyzer, WordsDrawnByCursorMovesStillFormAPrompt) {
  Harness h;
  // "\x1b[4G" moves to column 4. "Do" fills columns 1 and 2, so column 3 stays unwritten and is
  // the only gap before "you". Merely deleting the escapes would give "Doyouwant" and no phrase
  // would match; the moves have to become spaces.
  const std::string screen =
      "\x1b[2J\x1b[1;1H\x1b[1G\x1b[1mDo\x1b[4Gyou\x1b[8Gwant\x1b[13Gto\x1b[16Guse\x1b[20Gthis\x1b[25GAPI\x1b[29Gkey?\x1b[0m\r\n"
      "\x1b[3G\x1b[36m❯\x1b[5G1.\x1b[8GYes\x1b[0m\r\n"
      "\x1b[5G2.\x1b[8GNo\x1b[39m\r\n";
  const auto path = h.log("claude_1_2_x.log", kClaudeStart + screen);
  const auto r = h.analyze(path);
  EXPECT_EQ(r.status, Status::kWaiting);
  EXPECT_EQ(r.message, "Do you want to use this API key?");
}

TEST(Analyzer, ASingleNumberedLineIsNoPrompt) {
  Harness h;
  // Numbered lines are common in ordinary answers, so one alone must not pass for a menu. The log
  // stays running and its last line is the message.
  const auto path = h.log("claude_1_2_x.log", kClaudeStart + "Here is the plan:\n1. Yes\n");
  EXPECT_EQ(h.analyze(path), (StatusResult{"claude", Status::kRunning, "1. Yes", -1, "", 0}));
  EXPECT_EQ(h.analyzer->get_claude_parse_stats().total_claude_samples,
            0u);  // the ladder's still-running end counts nothing
}

TEST(Analyzer, ConfiguredWaitingPatternsDecideForEveryTool) {
  Harness h;
  // The waiting patterns are common to the tools, so a build tool's log is caught as well, and the
  // line that matched becomes the message.
  const auto path = h.log("maven_1_2_x.log", "--- MONITOR_START: maven ---\nCopying files\nOverwrite file? (y/n)\n");
  EXPECT_EQ(h.analyze(path), (StatusResult{"maven", Status::kWaiting, "Overwrite file? (y/n)", -1, "", 0}));

  // A match that spans a line end is no single line's: the last line is the message.
  Harness spanning(config_with([](Json& c) { c["rules"]["common"]["waiting"] = Json::array({"Apply\\s+changes"}); }));
  const auto path2 = spanning.log("maven_1_2_x.log", "--- MONITOR_START: maven ---\nApply\nchanges now\n");
  EXPECT_EQ(spanning.analyze(path2), (StatusResult{"maven", Status::kWaiting, "changes now", -1, "", 0}));
}

TEST(Analyzer, IdleTextCountsOnlyAfterTheLastBusyText) {
  Harness h;
  // Both texts are present in this log and the next one; only their order differs. The prompt
  // after "Generating answer" means idle, the prompt before it does not.
  const auto idle = h.log("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\nGenerating answer\nDone.\ngemini > ");
  EXPECT_EQ(h.analyze(idle), (StatusResult{"gemini", Status::kIdle, "等待输入", -1, "", 0}));
  const auto busy = h.log("gemini_1_3_x.log", "--- MONITOR_START: gemini ---\ngemini > \nGenerating answer\n");
  EXPECT_EQ(h.analyze(busy).status, Status::kRunning);
  // The upper-half-block busy pattern is written as \u2580 in the configuration. It counts on a
  // line with other text; a row of nothing but block characters is a drawing (Gemini's banner and
  // the edges of its input box), not work.
  const auto block = h.log("gemini_1_4_x.log", "--- MONITOR_START: gemini ---\nenter selection\n▀▀▀ 40%\n");
  EXPECT_EQ(h.analyze(block).status, Status::kRunning);
  const auto drawing = h.log("gemini_1_5_x.log", "--- MONITOR_START: gemini ---\nenter selection\n▀▀▀\n");
  EXPECT_EQ(h.analyze(drawing).status, Status::kIdle);
}

TEST(Analyzer, ClaudeCostLineIsNotIdleText) {
  Harness h;
  // A cost line alone is ordinary output. The summary rule needs more of its lines, as
  // ClaudeSummaryIsIdle shows.
  const auto path = h.log("claude_1_2_x.log", kClaudeStart + "Working on the change\nCost: $0.01\n");
  EXPECT_EQ(h.analyze(path), (StatusResult{"claude", Status::kRunning, "Cost: $0.01", -1, "", 0}));
}

TEST(Analyzer, QuietTime) {
  Harness h;
  // Claude with busy text in its last lines stays RUNNING however long it is quiet.
  const auto claude = h.log("claude_1_2_x.log", kClaudeStart + "✻ Thinking… (esc to interrupt)\n");
  h.clock.advance(3600);
  EXPECT_EQ(h.analyze(claude).status, Status::kRunning);

  // Codex: quiet for more than 12 s becomes IDLE even with busy text.
  const auto codex = h.log("codex_1_2_x.log", kCodexStart + "• Working(3s • esc to interrupt)\n");
  h.clock.advance(12);
  // At exactly 12 s the log is still running: the limit must be exceeded, which the next half
  // second does.
  EXPECT_EQ(h.analyze(codex).status, Status::kRunning);
  h.clock.advance(0.5);
  EXPECT_EQ(h.analyze(codex), (StatusResult{"codex", Status::kIdle, "等待输入", -1, "", 0}));

  // Claude without busy text: more than 30 s (the larger of its 10 s and 30 s). Weak idle is
  // switched off here so that only the quiet time can decide.
  Harness q(config_with([](Json& c) { c["rules"]["tools"][0]["weak_idle_seconds"] = 0; }));
  const auto quiet_claude = q.log("claude_1_3_x.log", kClaudeStart + "Edited one file.\n");
  q.clock.advance(30);
  EXPECT_EQ(q.analyze(quiet_claude).status, Status::kRunning);
  q.clock.advance(0.5);
  EXPECT_EQ(q.analyze(quiet_claude), (StatusResult{"claude", Status::kIdle, "等待输入", -1, "", 0}));
  // The running look at 30 s counted nothing, so the idle one is the single hit.
  EXPECT_EQ(q.analyzer->get_claude_parse_stats().text_fallback_hit_count, 1u);
}

TEST(Analyzer, ClaudeWeakIdleNeedsUnchangedOutputForThreeSeconds) {
  Harness h;
  const auto path = h.log("claude_1_2_x.log", kClaudeStart + "Edited one file.\n");
  EXPECT_EQ(h.analyze(path).status, Status::kRunning);  // first sight: stable for 0 s
  // Stops just short of the limit. Unlike the quiet time, this limit is inclusive: the next step
  // reaches 3 s and is already idle.
  h.clock.advance(2.9);
  EXPECT_EQ(h.analyze(path).status, Status::kRunning);
  h.clock.advance(0.1);
  EXPECT_EQ(h.analyze(path), (StatusResult{"claude", Status::kIdle, "等待输入", -1, "", 0}));
  // New output starts the count again.
  h.log("claude_1_2_x.log", kClaudeStart + "Edited one file.\nAnd another.\n");
  // The clock has not moved since the rewrite, so the changed content is again stable for 0 s.
  EXPECT_EQ(h.analyze(path).status, Status::kRunning);
}

TEST(Analyzer, OutputRateStallMakesCodexIdleButNeverClaude) {
  // Both tools get the same sizes and times, so the different outcome comes from the tool alone.
  for (const std::string tool : {"codex", "claude"}) {
    Harness h;
    const std::string start = "--- MONITOR_START: " + tool + " ---\n";
    const auto path = h.log(tool + "_1_2_x.log", start + "line\n");
    EXPECT_EQ(h.analyze(path).status, Status::kRunning);
    h.clock.advance(1);
    // The file grows by 501 bytes in 1 s, well over the fast limit. A stall counts only after such
    // a fast stretch.
    h.log(tool + "_1_2_x.log", start + "line\n" + std::string(500, 'x') + "\n");  // 500 B/s
    EXPECT_EQ(h.analyze(path).status, Status::kRunning);
    h.clock.advance(1);
    EXPECT_EQ(h.analyze(path).status, Status::kRunning) << tool;  // stalled for 1 s
    // The stall now lasts 2 s, which is enough for Codex; at 1 s it was not.
    h.clock.advance(1);
    const auto r = h.analyze(path);
    if (tool == "codex") {
      EXPECT_EQ(r, (StatusResult{"codex", Status::kIdle, "AI 已完成回复", -1, "", 0}));
    } else {
      // Only the stall message is ruled out for Claude; its status here is left open.
      EXPECT_NE(r.message, "AI 已完成回复");
    }
  }
}

TEST(Analyzer, TheFastPairLeavesTheHistoryAfterThirtySamples) {
  // Codex's quiet limit is put far out of reach, so that the quiet time cannot decide during the
  // loop.
  Harness h(config_with([](Json& c) { c["rules"]["tools"][1]["idle_threshold"] = 100000; }));
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "a\n");
  h.analyze(path);
  h.clock.advance(1);
  // About 1000 bytes in 1 s makes one fast pair: the old size followed by the new one.
  h.log("codex_1_2_x.log", kCodexStart + "a\n" + std::string(1000, 'y') + "\n");
  // Each analysis adds a sample. These 29 and the direct call below make 30 of the new size; the
  // one sample of the old size has dropped out, and the fast pair with it.
  for (int i = 0; i < 29; ++i) {
    h.clock.advance(0.01);
    h.analyze(path);
  }
  const FileRate before = h.analyzer->track_file_rate(path);  // 30th sample of the new size
  EXPECT_FALSE(before.was_fast);
}

TEST(Analyzer, TrackFileRateSamples) {
  Harness h;
  const auto path = h.log("x_1_2_y.log", "abc");
  // The first sample has nothing to be compared with, so it is neither fast nor stalled.
  FileRate r = h.analyzer->track_file_rate(path);
  EXPECT_FALSE(r.was_fast);
  EXPECT_FALSE(r.is_stalled);
  h.clock.advance(2);
  // Same size 2 s later: stalled for those 2 s, but not fast, because no growth has been seen.
  r = h.analyzer->track_file_rate(path);
  EXPECT_FALSE(r.was_fast);
  EXPECT_TRUE(r.is_stalled);
  EXPECT_DOUBLE_EQ(r.stall_duration, 2);
  // Exactly the threshold is not fast: strictly greater.
  h.dir.write("x_1_2_y.log", "abc" + std::string(400, 'z'));
  h.clock.advance(2);
  r = h.analyzer->track_file_rate(path);
  EXPECT_FALSE(r.was_fast);
  EXPECT_FALSE(r.is_stalled);
  // A missing file gives a zero result and leaves no history behind: after the clear below, the
  // tracked count is 0.
  EXPECT_EQ(h.analyzer->track_file_rate(h.dir.file("missing.log")).stall_duration, 0);
  h.analyzer->clear_rate_history(path);
  EXPECT_EQ(h.analyzer->tracked_file_count(), 0u);
}

TEST(Analyzer, ClaudeSummaryIsIdle) {
  Harness h;
  // Three different summary lines together mean that the session has ended. The leading "⎿" and
  // the indentation do not hinder the match.
  const auto path = h.log("claude_1_2_x.log", kClaudeStart +
                                                  "⎿ Total cost: $0.12\n"
                                                  "  Total duration (API): 1m 2s\n"
                                                  "  Total code changes: 3 lines added, 0 lines removed\n");
  EXPECT_EQ(h.analyze(path), (StatusResult{"claude", Status::kIdle, "等待输入", -1, "", 0}));
  // Two summary lines are not enough.
  const auto two = h.log("claude_1_3_x.log", kClaudeStart + "Total cost: $0.12\nTotal duration (API): 1m 2s\n");
  EXPECT_EQ(h.analyze(two).status, Status::kRunning);
}

TEST(Analyzer, MessagesFromTheDisplayWindow) {
  Harness h;
  // Five lines follow "first" that are blank once the escape is removed. They fill the display
  // window, so the general text is shown instead of an old line.
  const auto blank = h.log("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\nfirst\n\n \n\x1b[0m\n  \n\n");
  EXPECT_EQ(h.analyze(blank).message, "运行中...");
  // A line of 70 characters is cut to the message limit of 60.
  const std::string long_line(70, 'w');
  const auto longer = h.log("gemini_1_3_x.log", "--- MONITOR_START: gemini ---\n" + long_line + "\n");
  EXPECT_EQ(h.analyze(longer).message, std::string(60, 'w'));
  // This line holds 210 NUL bytes. They leave no visible text, so it counts as blank.
  const auto chinese = h.log("gemini_1_4_x.log", "--- MONITOR_START: gemini ---\n" + std::string(70 * 3, '\0') + "\n");
  EXPECT_EQ(h.analyze(chinese).message, "运行中...");
}

TEST(Analyzer, CodexStatusWithABlankBeforeTheParenthesisIsBusy) {
  Harness h;
  // Idle text above the status line: the status line is the later text and keeps the log running.
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "? for shortcuts\n• Working (3s • esc to interrupt)\n");
  EXPECT_EQ(h.analyze(path).status, Status::kRunning);
  const auto old_form = h.log("codex_1_3_x.log", kCodexStart + "? for shortcuts\n• Working(3s • esc to interrupt)\n");
  EXPECT_EQ(h.analyze(old_form).status, Status::kRunning);
  // The same two texts in reverse order: now the idle text is the later one and decides.
  const auto idle = h.log("codex_1_4_x.log", kCodexStart + "• Working (3s • esc to interrupt)\n? for shortcuts\n");
  EXPECT_EQ(h.analyze(idle), (StatusResult{"codex", Status::kIdle, "等待输入", -1, "", 0}));
}

TEST(Analyzer, NonNumericThresholdFallsBackToTheBehaviorSection) {
  // Codex's own limit becomes unreadable. Still running after 59 s shows that the usual 12 s no
  // longer apply, and idle at 61 s that the fallback does.
  Harness h(config_with([](Json& c) { c["rules"]["tools"][1]["idle_threshold"] = "abc"; }));
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "• Working(3s)\n");
  h.clock.advance(59);
  EXPECT_EQ(h.analyze(path).status, Status::kRunning);
  h.clock.advance(2);
  EXPECT_EQ(h.analyze(path).status, Status::kIdle);
}

TEST(Analyzer, WrongShapedConfigurationNeverFailsTheAnalysis) {
  const Json odd = config_with([](Json& c) {
    // Replacing the section also loses the screen_reader setting of tail_lines_config(); the check
    // of tail_bytes below shows the defaults standing in.
    c["core"] = Json::array({1});
    c["behavior"] = "fast";
    // The number and the broken expression are skipped one by one; the valid third pattern must
    // survive them.
    c["rules"]["common"]["waiting"] = Json::array({1, "([bad", "Proceed\\?"});
    c["rules"]["common"]["idle"] = 42;
    // An array where done patterns should be a mapping yields no rules, so "BUILD SUCCESS" does
    // not decide and the waiting pattern can.
    Json maven = Json{{"name", "maven"}, {"alias", "mvn"}, {"done_patterns", Json::array()}};
    maven["busy_patterns"] = Json{{"a", 1}};
    maven["idle_threshold"] = nullptr;
    Json claude = Json{{"name", "claude"}};
    // The broken key is dropped while "ok$" still works. Its message is a number, and it is shown
    // as the text "7".
    claude["done_patterns"] = Json{{"([", "never"}, {"ok$", 7}};
    c["rules"]["tools"] = Json::array({Json("stray"), maven, claude});
  });
  Harness h(odd);
  const auto mvn = h.log("mvn_1_2_x.log", "--- MONITOR_START: mvn ---\nBUILD SUCCESS\nProceed?\n");
  EXPECT_EQ(h.analyze(mvn), (StatusResult{"mvn", Status::kWaiting, "Proceed?", -1, "", 0}));
  const auto claude = h.log("claude_1_2_x.log", kClaudeStart + "all ok\n");
  EXPECT_EQ(h.analyze(claude), (StatusResult{"claude", Status::kIdle, "7", -1, "", 0}));
  EXPECT_EQ(h.analyzer->settings().tail_bytes, 4096u);
}

TEST(Analyzer, BadInputNeverThrows) {
  Harness h;
  std::string garbage;
  // A fixed sequence rather than random bytes, so a failure can be repeated. 7919 is odd, so any
  // 256 bytes in a row contain each byte value once.
  for (int i = 0; i < 20000; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
  const auto binary = h.log("claude_1_2_x.log", garbage);
  EXPECT_NO_THROW(h.analyze(binary));
  const auto one_line = h.log("codex_1_2_x.log", kCodexStart + std::string(1 << 20, 'a'));
  const auto r = h.analyze(one_line);
  EXPECT_EQ(r.status, Status::kRunning);  // the only line is cut by the read window and dropped
  EXPECT_EQ(r.message, "初始化...");
  // A directory in place of a log is answered like an empty log.
  EXPECT_EQ(h.analyze(h.dir.path()).message, "初始化...");
  const auto invalid_utf8 = h.log("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\nok \xff\xfe line\n\xc0\xaf\n");
  // The invalid bytes are removed and the spaces around them stay, hence two spaces. The last line
  // is left empty by this, so the one before it is the message.
  EXPECT_EQ(h.analyze(invalid_utf8).message, "ok  line");
}

TEST(Analyzer, AHundredMegabyteLogIsReadFromItsEndOnly) {
  Harness h;
  const auto path = h.log("claude_1_2_x.log", kClaudeStart);
  // Growing the file this way fills it with zero bytes after the header, so the header lies far
  // outside the part read from the end.
  ASSERT_EQ(::truncate(path.c_str(), 100 << 20), 0);  // sparse: cheap to make
  testing::set_mtime(path, h.clock.now());
  {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // The leading newline ends the run of zero bytes; without it the question would be the tail of
    // a huge line. The block closes the stream, so all is written before the time is set again.
    out << "\nDo you want to proceed?\n❯ 1. Yes\n  2. No\n";
  }
  testing::set_mtime(path, h.clock.now());
  const auto r = h.analyze(path);
  EXPECT_EQ(r.tool_name, "claude");
  EXPECT_EQ(r.status, Status::kWaiting);
  EXPECT_EQ(r.message, "Do you want to proceed?");
}

TEST(Analyzer, StagesDecideTheirRungs) {
  Harness h;
  int codex_calls = 0;
  // The stage receives the lines without the start header, the waiting patterns and the last line.
  // It gets no statistics object, so the analyzer counts by the source name it returns.
  h.analyzer->set_codex_stage([&](const std::vector<std::string>& lines, const std::vector<std::string>& waiting,
                                  const std::string& last_line) {
    ++codex_calls;
    EXPECT_EQ(waiting.size(), 10u);
    EXPECT_EQ(last_line, "{\"type\":\"turn.started\"}");
    EXPECT_EQ(lines.size(), 1u);
    // The message of 80 characters shows that stage messages are cut to 60 as well. The 2 is the
    // number of unknown events and ends up in the statistics.
    return CodexStageOutput{CodexStageResult{Status::kRunning, std::string(80, 'm'), "official"}, 2};
  });
  h.analyzer->set_claude_stage([](const std::string&, std::optional<double>, ClaudeParseStats& stats) {
    // The Claude stage counts its own hit through the record it is given, unlike the Codex stage.
    stats.record_hit("notify_waiting");
    return ClaudeStageResult{Status::kWaiting, "Claude needs your permission", kT0 - 1.5};
  });
  const auto codex = h.log("codex_1_2_x.log", kCodexStart + "{\"type\":\"turn.started\"}\n");
  EXPECT_EQ(h.analyze(codex), (StatusResult{"codex", Status::kRunning, std::string(60, 'm'), -1, "", 0}));
  const auto stats = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(stats.official_hit_count, 1u);
  EXPECT_EQ(stats.unknown_event_count, 2u);
  EXPECT_EQ(stats.last_source, "official");
  EXPECT_DOUBLE_EQ(stats.fallback_rate, 0.0);

  // The hook decides, but the question on the screen is the message; the hook's own text only
  // when the screen asks nothing.
  const auto claude = h.log("claude_1_2_x.log", kClaudeStart + "Do you want to proceed?\n1. Yes\n2. No\n");
  EXPECT_EQ(h.analyze(claude), (StatusResult{"claude",
                                             Status::kWaiting,
                                             "Do you want to proceed?",
                                             -1,
                                             "",
                                             kT0 - 1.5,
                                             "",
                                             "Do you want to proceed?",
                                             {{"1", "Yes", 1}, {"2", "No", 2}}}));
  const auto blank = h.log("claude_1_3_x.log", kClaudeStart + "reading calc.py\n");
  EXPECT_EQ(h.analyze(blank),
            (StatusResult{"claude", Status::kWaiting, "Claude needs your permission", -1, "", kT0 - 1.5}));
  EXPECT_EQ(h.analyzer->get_claude_parse_stats().notify_waiting_hit_count, 2u);
  // Reading the question off the screen does not count as a text fallback, because the stage had
  // already decided.
  EXPECT_EQ(h.analyzer->get_claude_parse_stats().text_fallback_hit_count, 0u);
  // The two Claude logs must not have reached the Codex stage.
  EXPECT_EQ(codex_calls, 1);
}

TEST(Analyzer, CodexTextRungsCountTextHits) {
  Harness h;
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "Would you like to run this command?\n");
  EXPECT_EQ(h.analyze(path).status, Status::kWaiting);
  // For Codex the still-running end counts as a text hit too; for Claude it counts nothing. Hence
  // 2 hits in 2 samples and a rate of 1.0.
  const auto path2 = h.log("codex_1_3_x.log", kCodexStart + "thinking about it\n");
  EXPECT_EQ(h.analyze(path2).status, Status::kRunning);
  const auto stats = h.analyzer->get_codex_parse_stats();
  EXPECT_EQ(stats.text_hit_count, 2u);
  EXPECT_EQ(stats.total_codex_samples, 2u);
  EXPECT_DOUBLE_EQ(stats.fallback_rate, 1.0);
}

TEST(ParseStats, FreshRecordsAreZeroAndUnknownSourcesAreIgnored) {
  CodexParseStats codex;
  const auto fresh = codex.snapshot();
  EXPECT_EQ(fresh.total_codex_samples, 0u);
  EXPECT_EQ(fresh.last_source, "");
  EXPECT_DOUBLE_EQ(fresh.fallback_rate, 0.0);
  // Source names are trimmed and lower-cased before they are looked up, so this counts as
  // "compat".
  codex.record_hit(" Compat ");
  // An unknown source changes neither the total nor last_source.
  codex.record_hit("bogus");
  // Negative and zero amounts are ignored, so the counter cannot go down.
  codex.record_unknown_events(-3);
  codex.record_unknown_events(0);
  const auto after = codex.snapshot();
  EXPECT_EQ(after.compat_hit_count, 1u);
  EXPECT_EQ(after.total_codex_samples, 1u);
  EXPECT_EQ(after.unknown_event_count, 0u);
  EXPECT_EQ(after.last_source, "compat");
  // The whole text is compared, so key order and spacing are fixed. The rate is 1.0 because a
  // "compat" hit is a fallback as well: 1 of 1 samples.
  EXPECT_EQ(json_line(after.to_json()),
            R"({"official_hit_count": 0, "compat_hit_count": 1, "text_hit_count": 0, "unknown_event_count": 0, "total_codex_samples": 1, "last_source": "compat", "fallback_rate": 1.0})");

  ClaudeParseStats claude;
  claude.record_hit("stop_idle");
  claude.record_hit("TEXT_FALLBACK");
  claude.record_hit("nope");
  const auto c = claude.snapshot();
  EXPECT_EQ(c.total_claude_samples, 2u);
  // One signal hit and one text fallback: 1 / 2 = 0.5. The ignored "nope" is not in the divisor.
  EXPECT_DOUBLE_EQ(c.signal_rate, 0.5);
  EXPECT_EQ(c.last_source, "text_fallback");
}

TEST(NormalizeRunningMessage, Rules) {
  EXPECT_EQ(_normalize_running_status_message(Status::kRunning, "", "last"), "last");
  // The general running text says no more than an empty message, so the last line replaces it too.
  EXPECT_EQ(_normalize_running_status_message(Status::kRunning, "运行中...", "last"), "last");
  EXPECT_EQ(_normalize_running_status_message(Status::kRunning, "msg", "last"), "msg");
  // Outside the running state the last line is not used; an empty message becomes the general
  // text.
  EXPECT_EQ(_normalize_running_status_message(Status::kIdle, "", "last"), "运行中...");
}

TEST(StatusResult, JsonKeysInOrder) {
  EXPECT_EQ(
      json_line(StatusResult{"claude", Status::kDone, "任务完成", 3, "1s", 0}.to_json()),
      R"({"tool": "claude", "status": "DONE", "message": "任务完成", "exit_code": 3, "duration": "1s", "signal_ts": 0})");
  // With signal_ts at the very end, the question and the options add no keys when they are empty.
  EXPECT_TRUE(
      json_line(StatusResult{"claude", Status::kIdle, "x", -1, "", 1.5}.to_json()).ends_with(R"("signal_ts": 1.5})"));
}

TEST(Analyzer, ConcurrentAnalysesOfOneLog) {
  Harness h;
  const auto path = h.log("codex_1_2_x.log", kCodexStart + "busy\n");
  std::vector<std::thread> threads;
  // Four threads share one analyzer and one log, so the rate history and the counters are used at
  // the same time.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) h.analyzer->analyze_log(path);
    });
  for (auto& t : threads) t.join();
  // 4 threads times 200 calls. Each call is one text hit, so a lost update would show as a smaller
  // number.
  EXPECT_EQ(h.analyzer->get_codex_parse_stats().text_hit_count, 800u);
}

}  // namespace
}  // namespace zorvane::monitor

namespace zorvane::monitor {
namespace {

TEST(Analyzer, OnAScreenBusyTextAtTheBottomOutweighsTheFooterDrawnUnderIt) {
  // A full-screen program: status line, input box, footer. The footer's "? for shortcuts" is idle
  // text that always stands after the status line.
  const std::string screen = kCodexStart + "\x1b[?1049h\x1b[1;1H• Working (3s • esc to interrupt)\n\n› Ask Codex to do anything\n"
                             "  model · ~/proj\n  ? for shortcuts\n";
  Harness on(default_config());
  EXPECT_EQ(on.analyze(on.log("codex_1_2_w.log", screen)).status, Status::kRunning);
  // Once the status line is gone, the footer is idle text again.
  Harness done(default_config());
  EXPECT_EQ(
      done.analyze(done.log("codex_1_2_w.log", kCodexStart + "› Ask Codex to do anything\n  ? for shortcuts\n")).status,
      Status::kIdle);
  // Busy text further up the screen than its bottom rows does not count against the idle text.
  std::string scrolled = kCodexStart + "• Working (3s • esc to interrupt)\n";
  // Ten rows push the status line out of the bottom rows, so the later idle text decides again.
  for (int i = 0; i < 10; ++i) scrolled += "output line " + std::to_string(i) + "\n";
  scrolled += "  ? for shortcuts\n";
  Harness far(default_config());
  EXPECT_EQ(far.analyze(far.log("codex_1_2_w.log", scrolled)).status, Status::kIdle);
  // Read as tail lines, the ladder's rule holds: the idle text after the busy text decides.
  Harness tail;
  // The same bytes as in the first check, with the screen reader off, give the opposite status.
  EXPECT_EQ(tail.analyze(tail.log("codex_1_2_w.log", screen)),
            (StatusResult{"codex", Status::kIdle, "等待输入", -1, "", 0}));
  // A program that writes lines has no screen bottom: its order alone decides, as read from tail
  // lines ("Generating", the answer, then the prompt).
  const std::string lines = "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\nGenerating\nThe answer.\ngemini > ";
  Harness line_oriented(default_config());
  EXPECT_EQ(line_oriented.analyze(line_oriented.log("gemini_1_2_l.log", lines)).status, Status::kIdle);
  // Gemini's "\u2580" busy pattern: the half-block edges of its input box are drawing, not work;
  // a half block beside text still counts.
  const std::string gemini = "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n\x1b[1;1HThe answer.\n";
  Harness box(default_config());
  // The second row mixes lower and upper half blocks with spaces and still counts as drawing,
  // since it has no other text.
  EXPECT_EQ(box.analyze(box.log("gemini_1_2_b.log", gemini + "▀▀▀▀▀▀▀▀▀▀\n ▄▄▄▄ ▀▀▀▀\ngemini > ")).status,
            Status::kIdle);
  Harness bar(default_config());
  // The word beside the blocks makes it busy text. It stands in the bottom rows, so it outweighs
  // the prompt drawn under it.
  EXPECT_EQ(bar.analyze(bar.log("gemini_1_2_c.log", gemini + "▀▀▀▀ loading\ngemini > ")).status, Status::kRunning);
}

TEST(WaitingPatterns, KeyHintLinesAndQuestionLines) {
  // A hint names a key together with what it does. Letter case, brackets and separators vary
  // between the programs.
  for (const char* footer :
       {"enter to confirm · esc to cancel", "enter to confirm · esc to decline", "Esc to cancel", "↑/↓ to navigate",
        "Press enter to confirm or esc to cancel", "(Use Enter to select)", "Press enter to continue",
        "(Press Enter to submit, Esc to cancel, Ctrl+C to clear stored key)", "enter continue · esc back · ^c quit"})
    EXPECT_TRUE(is_key_hint_line(footer)) << footer;
  // Near misses that must stay available as questions: "Press Enter" names a key without an
  // action, and the others mention keys or choices in ordinary sentences.
  for (const char* other : {"Enter Gemini API Key", "Do you want to use this API key?", "Please select an option",
                            "Select login method:", "Press Enter", "Confirm? (y/n)", "Choose how you want to use Codex.",
                            "Existing API key detected. Select \"Gemini API Key\" option to use it."})
    EXPECT_FALSE(is_key_hint_line(other)) << other;
  // Text may follow the question mark, as when a long question is broken across rows.
  EXPECT_TRUE(is_question_line("Is this a project you trust? (Like your own code"));
  EXPECT_TRUE(is_question_line("Allow execution of [Shell]?"));
  // A line that starts with the mark has no question before it; this is a footer hint.
  EXPECT_FALSE(is_question_line("? for shortcuts"));
  EXPECT_FALSE(is_question_line("  ? Get started"));
}

TEST(StripBoxBorders, RemovesOnlyTheOuterRuns) {
  EXPECT_EQ(strip_box_borders("│ ● 1. Trust folder │"), "● 1. Trust folder");
  // Frame characters and blanks are taken from both ends until other text is met, so the bar
  // between "a" and "b" stays.
  EXPECT_EQ(strip_box_borders("║╎ a │ b ╎║"), "a │ b");
  // A line made only of frame characters leaves nothing.
  EXPECT_EQ(strip_box_borders("──────"), "");
  EXPECT_EQ(strip_box_borders("plain"), "plain");
  EXPECT_EQ(strip_box_borders(""), "");
}

}  // namespace
}  // namespace zorvane::monitor

namespace zorvane::monitor {
namespace {

TEST(AnalyzerDialogs, OnAScreenTheMessageIsTheDialogsQuestion) {
  using Lines = std::vector<std::string>;
  // Fixes the message width at 60 and says that the lines come from a screen; the last check of
  // this test leaves both at their defaults.
  const auto on_screen = [](const Lines& lines) { return _detect_waiting_prompt_from_lines(lines, 60, true); };
  // The topmost asking question of the dialog, not its second question nor an option.
  EXPECT_EQ(on_screen(Lines{"Would you like to run the following command?", "Reason: Do you want to let it run?",
                            "$ touch notes.txt", "› 1. Yes, proceed (y)", "  2. No (esc)"}),
            "Would you like to run the following command?");
  // A question without an asking phrase: the nearest one above the options.
  EXPECT_EQ(on_screen(Lines{"│ Trust this folder? It can read files │", "│ ● 1. Trust folder │", "│   2. Don't trust │"}),
            "Trust this folder? It can read files");
  // A question of the history above the dialog's rule is not the dialog's: the dialog's own
  // reading stands ("Select" asks).
  EXPECT_EQ(on_screen(Lines{"❯ what does calc.py do?", "────────────────────", "Select login method:",
                            "❯ 1. Claude account", "  2. Console account"}),
            "Select login method:");
  // A blank row inside a box is not a rule.
  EXPECT_EQ(on_screen(Lines{"╭──────────╮", "│ Allow execution of [Shell]? │", "│          │", "│ ● 1. Allow once │",
                            "│   2. No │", "╰──────────╯"}),
            "Allow execution of [Shell]?");
  // Off a screen, the old reading holds.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Trust this folder?", "› 1. Trust", "  2. Back"}), "› 1. Trust");
}

TEST(AnalyzerDialogs, ATextFieldAsksForWhatItWants) {
  using Lines = std::vector<std::string>;
  // The line above the box wins over the similar placeholder inside it, and its indentation is
  // removed.
  EXPECT_EQ(_detect_text_field_request(Lines{"> Use your own API key", "  Paste or type your API key below.", "",
                                             "╭API key──────╮", "│Paste or type your API key│", "╰─────────────╯",
                                             "  Press enter to save", "  Press esc to go back"}),
            "Paste or type your API key below.");
  // The title is the topmost line that asks. The sentence below it and the placeholder in the
  // inner box ask as well, but come later.
  EXPECT_EQ(_detect_text_field_request(Lines{"│ Enter Gemini API Key │", "│ Please enter your key. │",
                                             "│ │ Paste your API key here │ │",
                                             "│ (Press Enter to submit, Esc to cancel) │"}),
            "Enter Gemini API Key");
  // Both an asking line and a footer that belongs to a text field are needed. Here the footer only
  // continues; in the next check nothing asks.
  EXPECT_EQ(_detect_text_field_request(Lines{"Enter a value", "Press enter to continue"}), "");
  EXPECT_EQ(_detect_text_field_request(Lines{"some output", "Press enter to save"}), "");
}

// A program that a build runs asks for input on a line it does not end; the build is quiet while it
// waits. A quiet build without such a line is still working.
TEST(Analyzer, BuildPromptsAndQuietBuilds) {
  const std::string maven = "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n";
  struct Case {
    const char* why;
    std::string body;
    double quiet;
    Status status;
    const char* message;
  };
  // Whether the body ends in a newline is what separates a prompt from output. The 3 s limit is
  // inclusive: 3 s waits, 2.5 s does not. The last case needs no quiet time because "(y/n)"
  // matches at once, and its message is cut at the front so the question at the end survives.
  const Case cases[] = {
      {"an unfinished line ending in a colon, quiet for 3 s", "[INFO] Running\nName: ", 3, Status::kWaiting, "Name:"},
      {"an unfinished question", "Continue with the next module?", 4, Status::kWaiting,
       "Continue with the next module?"},
      {"not quiet long enough yet", "[INFO] Running\nName: ", 2.5, Status::kRunning, "Name:"},
      {"a finished line ending in a colon is output, not a prompt", "[INFO] Results:\n", 10, Status::kRunning,
       "[INFO] Results:"},
      {"an unfinished line that asks nothing", "Progress (1): 2.3/4.5 kB", 10, Status::kRunning,
       "Progress (1): 2.3/4.5 kB"},
      {"quiet for two minutes without a prompt: a long test", "[INFO] Running demo.SlowTest\n", 120, Status::kRunning,
       "[INFO] Running demo.SlowTest"},
      {"quiet at a shell-like prompt", "[INFO] Started console\nconsole> \n", 120, Status::kIdle, "等待输入"},
      {"a question that ends a long line keeps the question",
       "inventory.csv already exists (exported 2026-12-15T11:56:05.123456789Z by the nightly job). Overwrite it? "
       "(y/n) ",
       0, Status::kWaiting, "…Overwrite it? (y/n)"},
  };
  for (const Case& c : cases) {
    // A new harness for each case, so no rate history or clock time carries over from the one
    // before.
    Harness h;
    const auto path = h.log("mvn_1_2_x.log", maven + c.body);
    // Moved after the write, so the log is exactly this many seconds old when it is analysed.
    h.clock.advance(c.quiet);
    const StatusResult r = h.analyze(path);
    EXPECT_EQ(r.status, c.status) << c.why;
    EXPECT_EQ(r.message, c.message) << c.why;
  }
  // AI tools keep the quiet rung as it was: Codex quiet for 13 s is idle without a prompt.
  Harness h;
  const auto codex = h.log("codex_1_2_x.log", kCodexStart + "Name: ");
  // 13 s exceeds Codex's limit of 12 s, so the unfinished "Name: " gives idle here, where a build
  // would be waiting.
  h.clock.advance(13);
  EXPECT_EQ(h.analyze(codex).status, Status::kIdle);
}

}  // namespace
}  // namespace zorvane::monitor
