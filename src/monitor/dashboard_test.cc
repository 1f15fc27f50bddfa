/*
 * Drives the table formatting, the debounced rescans and the loop of the dashboard under a
 * hand-moved clock, hand-run timers and a string stream, so time passes only when a test says so.
 * The formatting tests compare whole frames or measure line widths. The core tests write real
 * files into a temporary directory, call a rescan or send a file event, advance the clock, run the
 * due timers, and then look at the call count, the cache or the output. The dashboard tests do the
 * same through `start`, `step` and `stop`, with a fake watcher whose handler the test calls
 * directly. `start` must come before a test uses that handler or watcher, because both are handed
 * over there.
 */
#include "monitor/dashboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_util.h"
#include "common/display_width.h"
#include "common/test_support.h"
#include "common/text.h"
#include "config/config_loader.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// The clock's starting time in seconds. File times are set relative to it, which fixes the
// newest-first order wherever a test depends on it.
constexpr double kT0 = 1'750'000'000.0;

// The border pieces spelled out, independently of the code's constants.
const std::string kBar = "\x1b[1m\x1b[36m║\x1b[0m";
// 68 is the width between the borders: four columns of 10, 17, 10 and 26, plus five separating
// blanks. A changed column width must be changed here by hand.
std::string rule(const std::string& l, const std::string& r) {
  std::string s = "\x1b[1m\x1b[36m" + l;
  for (int i = 0; i < 68; ++i) s += "═";
  return s + r + "\x1b[0m";
}

// Analysis by a fake that names each result after its file and counts the calls; with a clock, it
// also notes when each call came.
struct CountingAnalyze {
  // The state is held through shared pointers because `fn()` copies it into the closure that the
  // core keeps. A test can therefore read the count, or replace a result, long after the core was
  // built.
  std::shared_ptr<std::size_t> calls = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::map<std::string, StatusResult>> results = std::make_shared<std::map<std::string, StatusResult>>();
  // Copied as a plain pointer when `fn()` is called, so it must be set before that; setting it
  // afterwards has no effect on a closure already made.
  const Clock* clock = nullptr;
  std::shared_ptr<std::vector<double>> times = std::make_shared<std::vector<double>>();
  AnalyzeFn fn() const {
    return [calls = calls, results = results, clock = clock, times = times](const std::string& path) {
      ++*calls;
      if (clock) times->push_back(clock->now());
      const std::string name = files::base_name(path);
      if (const auto it = results->find(name); it != results->end()) return it->second;
      // A log without a prepared result counts as running. Under a dashboard with a watcher this
      // also selects the short poll interval, so tests about the long one prepare an idle result.
      return StatusResult{name, Status::kRunning, "运行中...", -1, "", 0};
    };
  }
};

// The core keeps references to `timers`, `clock` and `out`, so it is declared last: members are
// destroyed in reverse order, and the core goes before what it refers to.
struct CoreHarness {
  TempDir dir;
  FakeClock clock{kT0};
  ManualTimerService timers{clock};
  std::ostringstream out;
  CountingAnalyze analyze;
  std::unique_ptr<MonitorCore> core;

  explicit CoreHarness(long long max_tasks = 10, bool sound = false)
      : core(std::make_unique<MonitorCore>(dir.path(), max_tasks, sound, analyze.fn(), timers, clock, out,
                                           /*max_wait=*/2.0)) {}

  // Writes the file and then dates it; writing after the dating would replace the modification
  // time that decides the row order.
  std::string log(const std::string& name, double mtime, const std::string& content = "x\n") {
    const std::string path = dir.write(name, content);
    testing::set_mtime(path, mtime);
    return path;
  }
  // Returns what was written since the last call and empties the stream, so a following check for
  // "" proves that nothing was drawn in between.
  std::string take_output() {
    std::string s = out.str();
    out.str("");
    return s;
  }
};

// The state is looked at before the exit code: a waiting session with code 3 still gets the
// waiting label. Among finished ones 0 and 137 have their own words, another positive code is
// shown in brackets, and negative codes such as -1 and -5 share the "ended" label.
TEST(Dashboard, StateLabels) {
  EXPECT_EQ(format_status(Status::kWaiting, 3), "\x1b[5m\x1b[33m🟡 待确认\x1b[0m");
  EXPECT_EQ(format_status(Status::kIdle), "\x1b[36m🔵 等待输入\x1b[0m");
  EXPECT_EQ(format_status(Status::kRunning), "\x1b[32m🟢 运行中\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 0), "\x1b[90m⚪ 已完成\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 137), "\x1b[90m⚪ 已关闭\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 2), "\x1b[90m🔴 异常退出(2)\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, -1), "\x1b[90m⚪ 已结束\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, -5), "\x1b[90m⚪ 已结束\x1b[0m");
}

// The limit is 24 characters, but a longer text is cut to 21 so that the three dots bring it back
// to 24: 24 letters stay whole, 25 become 21 and "...".
TEST(Dashboard, MessageCell) {
  EXPECT_EQ(message_cell(std::string(30, 'm')), std::string(21, 'm') + "...");
  EXPECT_EQ(message_cell(std::string(24, 'm')), std::string(24, 'm'));
  EXPECT_EQ(message_cell(std::string(25, 'm')), std::string(21, 'm') + "...");
  // Characters are counted here, not bytes or terminal columns: 26 ideographs are over the limit
  // and leave 21. Fitting them to the column is the work of the overload that takes a width.
  EXPECT_EQ(message_cell("等待确认输入等待确认输入等待确认输入等待确认输入等待"), "等待确认输入等待确认输入等待确认输入等待确...");
  // Two steps clean this: the colour sequences go as whole units, so no "[1;31m" is left behind,
  // and then the tab and the delete character are dropped.
  EXPECT_EQ(message_cell("\x1b[1;31mred\x1b[0m\tok\x7f"), "redok");
  // The bytes c2 9b encode a single C1 control character, which is dropped while the harmless "2J"
  // stays. The literal is split because a hex escape takes in as many hex digits as follow, and
  // the 2 would become part of it.
  EXPECT_EQ(message_cell("c1\xc2\x9b" "2J"), "c12J");
}

std::string sp(std::size_t n) { return std::string(n, ' '); }

// The part of the detail after ": " is searched for in the message. "make test" is missing from
// the generic question, so the detail is shown; "calc.py" is already in the second question, so
// that question stays. An empty detail, or a state other than waiting, leaves the message as it
// is.
TEST(Dashboard, WaitingOutputSaysWhatIsAskedWhenTheQuestionDoesNot) {
  const auto waiting = [](const char* message, const char* detail) {
    StatusResult r{"claude", Status::kWaiting, message, -1, "", 0};
    r.detail = detail;
    return r;
  };
  EXPECT_EQ(output_of(waiting("Do you want to proceed?", "Bash: make test")), "Bash: make test");
  EXPECT_EQ(output_of(waiting("Do you want to make this edit to calc.py?", "Edit: calc.py")),
            "Do you want to make this edit to calc.py?");
  EXPECT_EQ(output_of(waiting("Select login method:", "")), "Select login method:");
  StatusResult running{"claude", Status::kRunning, "✻ Clauding…", -1, "", 0};
  running.detail = "Bash: make test";
  EXPECT_EQ(output_of(running), "✻ Clauding…");
}

// Two ideographs count as two, so eight blanks follow, although the result takes 12 terminal
// columns. A text longer than the width comes back unchanged.
TEST(Dashboard, PaddingCountsCodePoints) {
  EXPECT_EQ(pad_chars("工具", 10), "工具        ");
  EXPECT_EQ(pad_chars("toolong-name", 4), "toolong-name");
}

TEST(Dashboard, EmptyTableFrame) {
  // The time takes 19 columns, which leaves the title 68 - 19 - 5 = 44; the title itself takes 19
  // and 25 blanks fill the rest. The no-task line has 66 columns after its two leading blanks: 46
  // of text and 20 of filling.
  const std::string frame = format_table({}, "2025-01-01 10:00:00", false, "Polling", "/tmp/x");
  // Inside the borders every line is 68 columns; the wide characters take two each.
  const std::string expected =
      rule("╔", "╗") + "\n" +
      kBar + "  🛡️  CLI 任务监控看板" + sp(25) + " \x1b[2m2025-01-01 10:00:00\x1b[0m  " + kBar + "\n" +
      rule("╠", "╣") + "\n" +
      kBar + " 工具" + sp(6) + " 状态" + sp(13) + " 耗时" + sp(6) + " 最新输出" + sp(18) + " " + kBar + "\n" +
      rule("╠", "╣") + "\n" +
      kBar + "  \x1b[2m暂无活跃任务... 在其他终端运行被监控的命令即可" + sp(20) + "\x1b[0m" + kBar + "\n" +
      rule("╚", "╝") + "\n" +
      "  \x1b[2m模式: Polling | 按 Ctrl+C 退出 | /tmp/x\x1b[0m\n";
  EXPECT_EQ(frame, expected);
  // The shield is two code points.
  EXPECT_NE(frame.find("\xF0\x9F\x9B\xA1\xEF\xB8\x8F"), std::string::npos);
}

// An empty duration is drawn as a dash of one column with nine blanks. The failed label takes 14
// columns (two for the emoji, one blank, eight for the ideographs, three for "(2)"), so three
// blanks fill its 17.
TEST(Dashboard, RowsFrame) {
  const std::vector<StatusResult> tasks = {
      {"gemini", Status::kRunning, "hello", -1, "", 0},
      {"mvn", Status::kDone, "任务完成", 2, "1m30s", 0},
  };
  const std::string frame = format_table(tasks, "T", false, "Event-Driven", "/d");
  // The state label is 9 columns ("🟢" two, each ideograph two), filled to 17 inside its colour.
  const std::string row1 = kBar + " gemini" + sp(4) + " \x1b[32m🟢 运行中" + sp(8) + "\x1b[0m —" + sp(9) + " hello" +
                           sp(21) + " " + kBar + "\n";
  const std::string row2 = kBar + " mvn" + sp(7) + " \x1b[90m🔴 异常退出(2)" + sp(3) + "\x1b[0m 1m30s" + sp(5) +
                           " 任务完成" + sp(18) + " " + kBar + "\n";
  // The rows are searched together with the rules around them, which also proves their order and
  // that nothing stands between the heading and the bottom border.
  EXPECT_NE(frame.find(rule("╠", "╣") + "\n" + row1 + row2 + rule("╚", "╝") + "\n"), std::string::npos) << frame;
  EXPECT_TRUE(frame.ends_with("  \x1b[2m模式: Event-Driven | 按 Ctrl+C 退出 | /d\x1b[0m\n"));
  EXPECT_EQ(frame.find('\a'), std::string::npos);
}

// Every line of the box, from the top border to the bottom one, as wide as the others.
void expect_lined_up(const std::string& frame, const std::string& why) {
  // Widths are measured in terminal columns, so the colour sequences and the bell in a line must
  // count as none for the comparison to hold.
  std::vector<std::size_t> widths;
  for (const std::string& line : text::split_lines_simple(frame)) {
    if (line.empty() || line.starts_with("  ")) continue;  // the footer is outside the box
    widths.push_back(text::display_width(line));
  }
  // Guards the loop below: a frame that produced no lines would otherwise pass without comparing
  // anything.
  ASSERT_GE(widths.size(), 6u) << why;
  // 70 is the 68 columns inside plus one for each of the two borders.
  for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(widths[i], 70u) << why << ", line " << i << "\n" << frame;
}

// The cases mix texts whose byte, character and column counts differ. The long ideograph message
// is cut twice: to 21 characters and dots, which is 45 columns, and then to at most 23 columns and
// dots for its column of 26. Exit code 123456 makes the Chinese label 19 columns wide, two more
// than its column, and "1234h59m59s" is one over its ten.
TEST(Dashboard, EveryRightBorderStandsInOneColumnInBothLanguages) {
  struct Case {
    StatusResult result;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"claude", Status::kWaiting, "Allow?", -1, "", 0}, "the waiting label"},
      {{"codex", Status::kIdle, "AI 已完成回复", -1, "", 0}, "the idle label, a message of wide characters"},
      {{"mvn", Status::kDone, "❌ 构建失败", 255, "12h34m56s", 0}, "the longest exit code, emoji in the message"},
      {{"gradle", Status::kDone, "ok", 137, "", 0}, "closed"},
      {{"gradlew", Status::kDone, "e\xcc\x81te\xcc\x81 🛡️ done", 0, "3s", 0},
       "combining marks and a variation selector"},
      {{"claude", Status::kRunning, "等待确认输入等待确认输入等待确认输入等待确认输入等待确认", -1, "", 0},
       "a message of 29 ideographs, cut to its column"},
      {{"averyveryverylongtool", Status::kDone, "x", 123456, "1234h59m59s", 0},
       "values wider than their columns are cut"},
  };
  for (const char* lang : {"zh-CN", "en-US"}) {
    const DashboardTexts& texts = dashboard_texts(lang);
    expect_lined_up(format_table({}, "2025-01-01 10:00:00", false, "Polling", "/d", texts),
                    std::string(lang) + ": empty table");
    std::vector<StatusResult> all;
    for (const Case& c : cases) {
      expect_lined_up(format_table({c.result}, "2025-01-01 10:00:00", false, "Polling", "/d", texts),
                      std::string(lang) + ": " + c.why);
      all.push_back(c.result);
    }
    // The rows are drawn together once more, now with the bell, whose control character stands at
    // the start of the bottom border's line and must not widen it.
    expect_lined_up(format_table(all, "2025-01-01 10:00:00", true, "Polling", "/d", texts), std::string(lang) + ": all");
  }
}

// The exact strings pin the English wording. The later loop over code points catches an
// untranslated text that no exact comparison names.
TEST(Dashboard, EnglishTextsForEveryLabelHeadingAndLine) {
  const DashboardTexts& en = dashboard_texts("en-US");
  EXPECT_EQ(format_status(Status::kWaiting, -1, en), "\x1b[5m\x1b[33m🟡 Needs Action\x1b[0m");
  EXPECT_EQ(format_status(Status::kIdle, -1, en), "\x1b[36m🔵 Awaiting Input\x1b[0m");
  EXPECT_EQ(format_status(Status::kRunning, -1, en), "\x1b[32m🟢 Running\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 0, en), "\x1b[90m⚪ Completed\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 137, en), "\x1b[90m⚪ Closed\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, 2, en), "\x1b[90m🔴 Failed(2)\x1b[0m");
  EXPECT_EQ(format_status(Status::kDone, -1, en), "\x1b[90m⚪ Ended\x1b[0m");
  const std::string frame = format_table({}, "T", false, "Polling", "/d", en);
  // The blanks around the headings are part of the pieces: they show that a heading stands as a
  // cell of its own and not inside another word.
  for (const char* piece : {"CLI Task Dashboard", " Tool ", " Status ", " Duration ", " Latest output ",
                            "No active tasks... run a monitored command in another terminal",
                            "Mode: Polling | Ctrl+C to quit | /d"})
    EXPECT_NE(frame.find(piece), std::string::npos) << piece;
  EXPECT_EQ(start_line("Polling", en), "🛡️  Monitoring started | Mode: Polling\n");
  EXPECT_EQ(goodbye_text(en), "\n\x1b[32m✅ Monitoring stopped.\x1b[0m\n");
  // No Chinese is left in any English text.
  const std::string all = frame + start_line("x", en) + goodbye_text(en) + en.no_log_dir;
  for (std::size_t pos = 0; pos < all.size();) {
    // `next_code_point` moves `pos` forward itself, which is why the loop header has no step.
    const char32_t cp = text::next_code_point(all, pos);
    EXPECT_FALSE(cp >= 0x4E00 && cp <= 0x9FFF) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  // Any code but en-US is the default, zh-CN.
  EXPECT_EQ(&dashboard_texts("fr"), &dashboard_texts("zh-CN"));
}

// The bell follows the last row's newline and precedes the bottom border, so it sits outside the
// cells and takes no part in their padding.
TEST(Dashboard, BellSitsAfterTheRowsWhenAsked) {
  const std::string frame =
      format_table({{"claude", Status::kWaiting, "Allow?", -1, "", 0}}, "T", true, "Polling", "/d");
  EXPECT_NE(frame.find(kBar + "\n\a" + rule("╚", "╝")), std::string::npos);
}

// Without the removal, a tool name could set the terminal title or erase the screen. Dropping the
// escape and bell characters leaves "ev]0;xil[2J", eleven printable characters, of which the
// column keeps ten.
TEST(Dashboard, ToolNamesCannotCarryTerminalControls) {
  const std::string frame =
      format_table({{"ev\x1b]0;x\x07il\x1b[2J", Status::kRunning, "m", -1, "", 0}}, "T", false, "Polling", "/d");
  // What is left is cut to the tool column's ten columns.
  EXPECT_NE(frame.find(" ev]0;xil[2 "), std::string::npos);
  EXPECT_EQ(frame.find("\x1b]"), std::string::npos);
  const std::string bytes =
      format_table({{"bad\xff\xc3name", Status::kRunning, "m", -1, "", 0}}, "T", false, "Polling", "/d");
  // The two bytes that are not valid UTF-8 disappear: seven letters remain, followed by three
  // blanks of filling and the separator.
  EXPECT_NE(bytes.find(" badname    "), std::string::npos);
}

// The redraw flag is true from construction. Without that, an empty directory would never be
// drawn, since its empty result equals the empty cache.
TEST(Dashboard, EmptyDirectoryDrawsTheNoTaskLineAndFooter) {
  CoreHarness h;
  h.core->_analyze_all();
  ASSERT_TRUE(h.core->render());
  const std::string out = h.take_output();
  EXPECT_TRUE(out.starts_with("\x1b[H\x1b[J"));
  EXPECT_NE(out.find("暂无活跃任务"), std::string::npos);
  EXPECT_NE(out.find("模式: Polling | 按 Ctrl+C 退出 | " + h.dir.path()), std::string::npos);
  EXPECT_NE(out.find(format_local_time(kT0, "%Y-%m-%d %H:%M:%S")), std::string::npos);
}

// Three things lead to a drawing here: the initial flag, a rescan with different results and a
// changed mode. Drawing clears the flag, so a second `render` returns false and writes nothing,
// not even the sequence that clears the screen.
TEST(Dashboard, RendersOnlyWhenSomethingChanged) {
  CoreHarness h;
  EXPECT_TRUE(h.core->needs_render()) << "true at start";
  h.core->_analyze_all();
  EXPECT_TRUE(h.core->render());
  EXPECT_FALSE(h.core->render());
  // Throws away the first frame so that the check for empty output below concerns the second
  // rescan alone.
  h.take_output();
  h.core->_analyze_all();  // same results
  EXPECT_FALSE(h.core->render());
  EXPECT_EQ(h.take_output(), "");
  h.log("gemini_1_2_a.log", kT0);
  h.core->_analyze_all();
  EXPECT_TRUE(h.core->render());
  h.core->set_mode(kModeEventDriven);
  EXPECT_TRUE(h.core->render());
  EXPECT_NE(h.take_output().find("模式: Event-Driven"), std::string::npos);
}

// Names are filtered before the list is cut to the limit. In the other order the newer
// ".hidden.log" could take one of the ten places and "t2.log" would be missing.
TEST(Dashboard, NewestLogsFirstUpToMaxTasks) {
  CoreHarness h(10);
  for (int i = 0; i < 12; ++i) h.log("t" + std::to_string(i) + ".log", kT0 - 100 + i);
  h.log(".hidden.log", kT0);
  h.log("notes.txt", kT0);
  // The name filter would accept this directory, so the listing itself has to leave it out.
  std::filesystem::create_directory(h.dir.file("sub.log"));
  h.core->_analyze_all();
  std::vector<std::string> names;
  for (const auto& r : h.core->tasks_cache()) names.push_back(r.tool_name);
  EXPECT_EQ(names, (std::vector<std::string>{"t11.log", "t10.log", "t9.log", "t8.log", "t7.log", "t6.log", "t5.log",
                                             "t4.log", "t3.log", "t2.log"}));
  // Twelve logs qualify but ten are analysed: the cut comes before the analysis, so older logs
  // cost nothing.
  EXPECT_EQ(*h.analyze.calls, 10u);

  // A limit of 0 keeps no log at all; it does not mean "without limit".
  CoreHarness none(0);
  none.log("a.log", kT0);
  none.core->_analyze_all();
  EXPECT_TRUE(none.core->tasks_cache().empty());
}

// The second rescan finds the same results and changes no cache, yet the callback is told again.
// The paths come newest first and already cut to the limit of two.
TEST(Dashboard, EachRescanNamesTheLogsOfTheTable) {
  CoreHarness h(2);
  for (int i = 0; i < 3; ++i) h.log("t" + std::to_string(i) + ".log", kT0 - 100 + i);
  std::vector<std::vector<std::string>> told;
  h.core->set_shown_logs_callback([&](const std::vector<std::string>& paths) { told.push_back(paths); });
  h.core->_analyze_all();
  h.core->_analyze_all();
  const std::vector<std::string> shown{h.dir.file("t2.log"), h.dir.file("t1.log")};
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{shown, shown}));
}

TEST(Dashboard, ALogThatVanishesBeforeItsAnalysisIsSkipped) {
  TempDir dir;
  FakeClock clock(kT0);
  ManualTimerService timers(clock);
  std::ostringstream out;
  const std::string gone = dir.write("gone.log", "x\n");
  dir.write("stays.log", "x\n");
  MonitorCore core(
      dir.path(), 10, false,
      [&](const std::string& path) {
        // Removing the file inside its own analysis puts the deletion exactly between the listing
        // and the existence check that follows the analysis. The result returned for it is then
        // thrown away.
        if (path == gone) std::filesystem::remove(gone);
        return StatusResult{files::base_name(path), Status::kRunning, "初始化...", -1, "", 0};
      },
      timers, clock, out, 2.0);
  core._analyze_all();
  ASSERT_EQ(core.tasks_cache().size(), 1u);
  EXPECT_EQ(core.tasks_cache()[0].tool_name, "stays.log");
}

// A new event cancels the pending timer and starts another. The events at 0 and 0.05 s move the
// due time from 0.1 to 0.15 s, so nothing runs at 0.11 s.
TEST(Dashboard, FileEventsAreDebouncedIntoOneRescan) {
  CoreHarness h;
  h.log("a.log", kT0);
  h.core->on_file_change(h.dir.file("a.log"));
  h.clock.advance(0.05);
  h.core->on_file_change(h.dir.file("a.log"));
  h.clock.advance(0.06);  // 0.11 s after the first event, 0.06 s after the second
  EXPECT_EQ(h.timers.run_due(), 0u);
  EXPECT_EQ(*h.analyze.calls, 0u);
  h.clock.advance(0.04);  // 0.1 s after the second
  EXPECT_EQ(h.timers.run_due(), 1u);
  EXPECT_EQ(*h.analyze.calls, 1u) << "one rescan of the one log";
  EXPECT_EQ(h.core->timer_count(), 0u) << "a path leaves the timers when its rescan ran";

  // Events of several logs share one rescan: each rescan reads every log anyway.
  h.log("b.log", kT0);
  h.core->on_file_change(h.dir.file("a.log"));
  h.core->on_file_change(h.dir.file("b.log"));
  h.core->on_file_change(h.dir.file("a.log"));
  // Three events but two distinct paths: the burst holds a set of paths and one timer for all of
  // them.
  EXPECT_EQ(h.core->timer_count(), 2u);
  EXPECT_EQ(h.core->pending_rescans(), 1u);
  h.clock.advance(0.1);
  EXPECT_EQ(h.timers.run_due(), 1u);
  EXPECT_EQ(*h.analyze.calls, 3u) << "one rescan of the two logs";
  EXPECT_EQ(h.core->timer_count(), 0u);

  // Four busy logs, written in turn every 50 ms for 2 s: one rescan (of the four) per max_wait for
  // all of them, not one per log.
  h.log("c.log", kT0);
  h.log("d.log", kT0);
  const std::size_t before = *h.analyze.calls;
  // Each write would move the rescan 0.1 s further, but the first one fixed the deadline at 2 s.
  // The single rescan reads four logs, hence four calls.
  for (int tick = 0; tick < 40; ++tick) {
    h.core->on_file_change(h.dir.file(std::string(1, static_cast<char>('a' + tick % 4)) + ".log"));
    h.clock.advance(0.05);
    h.timers.run_due();
  }
  // Takes the clock clearly past the deadline, in case 40 steps of 0.05 s add up to slightly less
  // than 2 s. No event follows, so this cannot begin a second burst.
  h.clock.advance(0.1);
  h.timers.run_due();
  EXPECT_EQ(*h.analyze.calls - before, 4u);
}

TEST(Dashboard, OtherFilesNeitherListedNorRescanned) {
  CoreHarness h;
  h.log("_claude_notify_signal_x", kT0);
  h.core->on_file_change(h.dir.file("_claude_notify_signal_x"));
  h.core->on_file_change(h.dir.file("notes.txt"));
  // The name is checked before anything else happens, so these events do not even start a timer.
  EXPECT_EQ(h.timers.started(), 0u);
  h.core->_analyze_all();
  EXPECT_TRUE(h.core->tasks_cache().empty());
}

// The bell belongs to a drawing, not to the waiting itself: it needs a redraw, a waiting row and
// the sound option at once. A changed message rings again because it makes the results differ
// while the row still waits.
TEST(Dashboard, BellRingsAtEachRedrawWhileSomethingWaits) {
  CoreHarness h(10, /*sound=*/true);
  h.log("w.log", kT0);
  (*h.analyze.results)["w.log"] = StatusResult{"claude", Status::kWaiting, "Allow?", -1, "", 0};
  h.core->_analyze_all();
  ASSERT_TRUE(h.core->render());
  EXPECT_NE(h.take_output().find('\a'), std::string::npos);
  h.core->_analyze_all();
  EXPECT_FALSE(h.core->render()) << "unchanged results: no redraw, no bell";
  EXPECT_EQ(h.take_output(), "");
  (*h.analyze.results)["w.log"].message = "Allow now?";
  h.core->_analyze_all();
  ASSERT_TRUE(h.core->render());
  EXPECT_NE(h.take_output().find('\a'), std::string::npos);
  (*h.analyze.results)["w.log"].status = Status::kRunning;
  h.core->_analyze_all();
  ASSERT_TRUE(h.core->render());
  EXPECT_EQ(h.take_output().find('\a'), std::string::npos);

  CoreHarness quiet(10, /*sound=*/false);
  quiet.log("w.log", kT0);
  (*quiet.analyze.results)["w.log"] = StatusResult{"claude", Status::kWaiting, "Allow?", -1, "", 0};
  quiet.core->_analyze_all();
  ASSERT_TRUE(quiet.core->render());
  EXPECT_EQ(quiet.take_output().find('\a'), std::string::npos);
}

// A move is handled as two halves: the old path counts as gone if it names a log, and the new path
// is passed on for debouncing. Renaming "c.tmp" to "c.log" therefore asks for no immediate rescan,
// while renaming "a.log" to "b.log" does both.
TEST(Dashboard, LogEventHandlerDebouncesLogsThatCameAndRescansForLogsThatWent) {
  struct Case {
    const char* why;
    std::function<void(FileEventHandler&)> event;
    std::vector<std::string> debounced;
    int rescans;
  };
  const std::vector<Case> cases = {
      {"created", [](FileEventHandler& e) { e.on_created("/d/a.log"); }, {"/d/a.log"}, 0},
      {"modified", [](FileEventHandler& e) { e.on_modified("/d/b.log"); }, {"/d/b.log"}, 0},
      {"moved in from outside", [](FileEventHandler& e) { e.on_moved("", "/d/c.log"); }, {"/d/c.log"}, 0},
      {"renamed to a log", [](FileEventHandler& e) { e.on_moved("/d/c.tmp", "/d/c.log"); }, {"/d/c.log"}, 0},
      {"deleted log", [](FileEventHandler& e) { e.on_deleted("/d/a.log"); }, {}, 1},
      {"deleted other file", [](FileEventHandler& e) { e.on_deleted("/d/notes.txt"); }, {}, 0},
      {"log moved out", [](FileEventHandler& e) { e.on_moved("/d/a.log", ""); }, {}, 1},
      {"log renamed within", [](FileEventHandler& e) { e.on_moved("/d/a.log", "/d/b.log"); }, {"/d/b.log"}, 1},
      {"events lost", [](FileEventHandler& e) { e.on_events_lost(); }, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> seen;
    int rescans = 0;
    LogEventHandler handler([&](const std::string& p) { seen.push_back(p); }, [&] { ++rescans; });
    c.event(handler);
    EXPECT_EQ(seen, c.debounced);
    EXPECT_EQ(rescans, c.rescans);
  }
}

// A watcher whose step waits until it is interrupted or ended by the test.
class FakeWatcher final : public DirectoryWatcher {
 public:
  // Stops in this destructor and not later, because the mutex and the condition variable that
  // `step` waits on are already destroyed when the base class's destructor runs.
  ~FakeWatcher() override { stop(); }
  bool step(int) override {
    std::unique_lock lock(mutex_);
    // The flags are tested under the lock, so an interrupt that came before the wait is not lost
    // and a spurious wake-up does not end it.
    wake_.wait(lock, [&] { return woken_ || ended_; });
    // Used up here, so that one interrupt lets one step through and the next step waits again.
    woken_ = false;
    return !ended_;
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    // Marked on the test's own thread, so a dashboard step right after `end()` already finds the
    // watch ended and need not wait for another thread to notice.
    mark_ended();
    wake_.notify_all();
  }

 protected:
  void interrupt() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool ended_ = false;
};

struct DashboardHarness {
  TempDir dir;
  FakeClock clock{kT0};
  ManualTimerService timers{clock};
  std::ostringstream out;
  CountingAnalyze analyze;
  // Not owned: the dashboard owns the watcher. The pointer is null until `start` and dangles once
  // a step has dropped an ended watcher; `stop` keeps the object, so it may still be asked
  // afterwards.
  FakeWatcher* watcher = nullptr;
  FileEventHandler* handler = nullptr;
  std::unique_ptr<Dashboard> dashboard;

  explicit DashboardHarness(bool with_watcher, double refresh_rate = 2.0) {
    // Must precede the call of `analyze.fn()` below, which copies this pointer into the closure.
    analyze.clock = &clock;
    DashboardOptions options{dir.path(), 10, false, refresh_rate};
    WatcherFactory factory = [this, with_watcher](const std::string&, FileEventHandler& h) {
      handler = &h;
      if (!with_watcher) return WatcherResult{nullptr, "no watcher here"};
      auto w = std::make_unique<FakeWatcher>();
      // Taken before the move, which leaves `w` empty.
      watcher = w.get();
      return WatcherResult{std::move(w), ""};
    };
    dashboard = std::make_unique<Dashboard>(options, analyze.fn(), timers, clock, out, factory);
    // Written after construction but before `start`, since the directory is first read there. The
    // file keeps its real writing time.
    dir.write("a.log", "x\n");
  }
};

// The mode is set before the first drawing, so one frame suffices and its footer already names it.
// A redraw after the start line would clear the screen and wipe that line away.
TEST(Dashboard, StartDrawsOnceThenNamesTheMode) {
  DashboardHarness h(true);
  h.dashboard->start();
  const std::string out = h.out.str();
  EXPECT_TRUE(out.starts_with("\x1b[H\x1b[J"));
  EXPECT_TRUE(out.ends_with("\x1b[0m\n🛡️  监控已启动 | 模式: Event-Driven\n")) << out;
  EXPECT_NE(out.find("模式: Event-Driven | 按 Ctrl+C 退出"), std::string::npos);
  EXPECT_EQ(*h.analyze.calls, 1u);
  EXPECT_TRUE(h.dashboard->event_driven());
  h.dashboard->step();
  EXPECT_TRUE(h.out.str().ends_with("模式: Event-Driven\n")) << "no redraw: the start line stays below the table";
}

// The comparison is strict: exactly 2.0 s after the last rescan nothing happens, 2.1 s does. The
// rescan then restarts the count, so one more second is again too early.
TEST(Dashboard, PollsEveryRefreshRateWithoutAWatcher) {
  DashboardHarness h(false);
  h.dashboard->start();
  EXPECT_FALSE(h.dashboard->event_driven());
  EXPECT_EQ(h.dashboard->watcher_error(), "no watcher here");
  EXPECT_TRUE(h.out.str().ends_with("🛡️  监控已启动 | 模式: Polling\n"));
  EXPECT_NE(h.out.str().find("模式: Polling | 按 Ctrl+C 退出"), std::string::npos);
  EXPECT_EQ(*h.analyze.calls, 1u);
  h.clock.advance(2.0);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 1u) << "not more than 2 s yet";
  h.clock.advance(0.1);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 2u);
  h.clock.advance(1.0);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 2u);
  h.clock.advance(1.1);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 3u);
}

TEST(Dashboard, PollsEverySixtySecondsWithAWatcher) {
  DashboardHarness h(true);
  (*h.analyze.results)["a.log"] = StatusResult{"claude", Status::kIdle, "等待输入", -1, "", 0};
  h.dashboard->start();
  EXPECT_EQ(h.dashboard->poll_interval(), 60.0);
  h.clock.advance(59.9);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 1u);
  h.clock.advance(0.2);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 2u);
}

TEST(Dashboard, WhileASessionWorksOrWaitsTimeAloneRescans) {
  // With a watcher, a shown session that works or waits is rescanned at the refresh rate: it may
  // go idle without writing a byte. Once every shown session is idle or done, events suffice.
  DashboardHarness h(true);
  (*h.analyze.results)["a.log"] = StatusResult{"claude", Status::kRunning, "✻ Clauding…", -1, "", 0};
  h.dashboard->start();
  EXPECT_EQ(h.dashboard->poll_interval(), 2.0);
  h.clock.advance(2.1);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 2u);
  (*h.analyze.results)["a.log"] = StatusResult{"claude", Status::kWaiting, "Do you want to proceed?", -1, "", 0};
  h.clock.advance(2.1);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 3u);
  EXPECT_EQ(h.dashboard->poll_interval(), 2.0);
  (*h.analyze.results)["a.log"] = StatusResult{"claude", Status::kIdle, "等待输入", -1, "", 0};
  // The interval comes from the cached state, not from the log's present one. The cache still says
  // waiting, so the short interval applies once more, and only the rescan that finds the session
  // idle lengthens it.
  h.clock.advance(2.1);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 4u);
  EXPECT_EQ(h.dashboard->poll_interval(), 60.0);
  h.clock.advance(30);
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 4u);
}

// The two ways to a rescan differ: a modified log goes through the timer, while lost events set a
// flag that the next `step` takes and clears. With 0.1 s passed, the polling interval plays no
// part in either.
TEST(Dashboard, FileEventsFromTheWatcherLeadToADebouncedRescan) {
  DashboardHarness h(true);
  h.dashboard->start();
  ASSERT_NE(h.handler, nullptr);
  h.handler->on_modified(h.dir.file("a.log"));
  h.clock.advance(0.1);
  EXPECT_EQ(h.timers.run_due(), 1u);
  EXPECT_EQ(*h.analyze.calls, 2u);
  h.handler->on_events_lost();
  h.dashboard->step();
  EXPECT_EQ(*h.analyze.calls, 3u) << "lost events are made up by a rescan at the next step";
}

// Writes of a.log every `period_ms` from 0 on, driven through the watcher's handler one millisecond
// at a time, the way the command's loop and the timer thread would see them.
struct WriteRun {
  const char* why;
  int count;
  // May be 0 when there is a single write; the loop tests for it before dividing.
  int period_ms;
  double refresh_rate;
  std::vector<int> rescans_ms;  // when a.log was analysed, after the start
};

TEST(Dashboard, ABusyLogIsRescannedAtLeastOncePerRefreshIntervalAndAQuietOneOnceAfterTheDebounce) {
  // In the 2 s case the write at 2000 ms still joins the first burst, so the next burst starts at
  // 2050 and is due at 4050. The third starts at 4100, but the writes end at 4950, and the
  // debounce ends it at 5050, before its deadline of 6100.
  const std::vector<WriteRun> runs = {
      {"one write: one rescan 0.1 s after it", 1, 0, 2.0, {100}},
      {"a burst faster than the debounce, then quiet: one rescan 0.1 s after the last write", 10, 20, 2.0, {280}},
      {"writes further apart than the debounce: one rescan after each", 3, 150, 2.0, {100, 250, 400}},
      {"steady writes every 50 ms for 5 s: the refresh interval bounds the wait", 100, 50, 2.0, {2000, 4050, 5050}},
      {"steady writes, a refresh interval of 1 s", 100, 50, 1.0, {1000, 2050, 3100, 4150, 5050}},
      {"a refresh interval of 0 waits at most the debounce, it does not rescan at every write", 10, 50, 0.0,
       {100, 250, 400, 550}},
  };
  constexpr int kTolerance = 2;  // ms: deadlines are sums of fractions of a second
  for (const auto& run : runs) {
    SCOPED_TRACE(run.why);
    DashboardHarness h(true, run.refresh_rate);
    // An idle session: only the writes make rescans here (a working one is polled as well).
    (*h.analyze.results)["a.log"] = StatusResult{"gemini", Status::kIdle, "等待输入", -1, "", 0};
    h.dashboard->start();
    // Forgets the analysis made by `start`, so the recorded times belong to the writes alone.
    h.analyze.times->clear();
    const int last_write = (run.count - 1) * run.period_ms;
    std::vector<int> writes;
    // One further second after the last write leaves room for the final debounce and would expose
    // a surplus rescan.
    for (int ms = 0; ms <= last_write + 1000; ++ms) {
      // Set from the start time in each round and not advanced, so rounding errors do not add up
      // over thousands of steps.
      h.clock.set(kT0 + ms / 1000.0);
      if (ms <= last_write && (run.period_ms == 0 ? ms == 0 : ms % run.period_ms == 0)) {
        h.handler->on_modified(h.dir.file("a.log"));
        writes.push_back(ms);
      }
      // Runs after the write of the same millisecond, so a write that arrives exactly at the
      // deadline is still covered by that rescan.
      h.timers.run_due();
      h.dashboard->step();
    }
    std::vector<int> rescans;
    for (double t : *h.analyze.times) rescans.push_back(static_cast<int>(std::lround((t - kT0) * 1000)));
    // The equal size has to be established first, because the loop below indexes both lists
    // together.
    ASSERT_EQ(rescans.size(), run.rescans_ms.size()) << ::testing::PrintToString(rescans);
    for (std::size_t i = 0; i < rescans.size(); ++i) {
      EXPECT_GE(rescans[i], run.rescans_ms[i]) << ::testing::PrintToString(rescans);
      EXPECT_LE(rescans[i], run.rescans_ms[i] + kTolerance) << ::testing::PrintToString(rescans);
    }
    // The rule itself: no write waits longer than the refresh interval (or the debounce) for a rescan.
    const int longest_wait = static_cast<int>(std::max(run.refresh_rate, MonitorCore::debounce_ms) * 1000);
    for (int write : writes) {
      // The first rescan at or after the write. One in the same millisecond counts, since the loop
      // delivers the write before it runs the timers.
      const auto after = std::lower_bound(rescans.begin(), rescans.end(), write);
      ASSERT_NE(after, rescans.end()) << "write at " << write << " ms never rescanned";
      EXPECT_LE(*after - write, longest_wait + kTolerance) << "write at " << write << " ms";
    }
    EXPECT_EQ(h.dashboard->core().timer_count(), 0u);
  }
}

// What the watcher reports when logs go, come or are renamed, and the rows that follow: at the next
// step for a log gone (no debounce), after the debounce for one that came.
struct GoneCase {
  const char* why;
  std::function<void(DashboardHarness&, const std::string& outside)> act;
  // Tells a rescan from an unchanged table: deleting a file that is no log must leave the rows
  // alone without analysing anything.
  bool rescan_at_next_step;
  std::vector<std::string> rows_at_next_step;
  std::vector<std::string> rows_after_debounce;
};

std::vector<std::string> row_names(MonitorCore& core) {
  std::vector<std::string> names;
  for (const auto& r : core.tasks_cache()) names.push_back(r.tool_name);
  return names;
}

TEST(Dashboard, RowsOfLogsDeletedOrMovedAwayGoAtTheNextStepAndLogsMovedInComeAfterTheDebounce) {
  const auto rename = [](const std::string& from, const std::string& to) {
    // Moves the file itself and keeps its modification time, so a renamed log keeps its place
    // among the rows. Both directories must lie on one file system for this to succeed.
    std::filesystem::rename(from, to);
  };
  const std::vector<GoneCase> cases = {
      {"a deleted log",
       [](DashboardHarness& h, const std::string&) {
         std::filesystem::remove(h.dir.file("b.log"));
         h.handler->on_deleted(h.dir.file("b.log"));
       },
       true, {"a.log"}, {"a.log"}},
      {"a log moved out of the folder",
       [&](DashboardHarness& h, const std::string& outside) {
         rename(h.dir.file("b.log"), outside + "/b.log");
         h.handler->on_moved(h.dir.file("b.log"), "");
       },
       true, {"a.log"}, {"a.log"}},
      {"a log renamed to a name that is no log's",
       [&](DashboardHarness& h, const std::string&) {
         rename(h.dir.file("b.log"), h.dir.file("b.log.old"));
         // The new name goes to the core as a changed file and is ignored there, as it does not
         // end in ".log"; the rescan comes from the old name.
         h.handler->on_moved(h.dir.file("b.log"), h.dir.file("b.log.old"));
       },
       true, {"a.log"}, {"a.log"}},
      {"a log renamed within the folder: the old row goes at once",
       [&](DashboardHarness& h, const std::string&) {
         rename(h.dir.file("b.log"), h.dir.file("d.log"));
         // The rescan asked for by the old name lists the whole directory, so "d.log" appears with
         // it at the next step, ahead of its own debounced rescan.
         h.handler->on_moved(h.dir.file("b.log"), h.dir.file("d.log"));
       },
       true, {"a.log", "d.log"}, {"a.log", "d.log"}},
      {"a log moved in counts like a created one",
       [&](DashboardHarness& h, const std::string& outside) {
         const std::string c = outside + "/c.log";
         std::ofstream(c) << "x\n";
         // Older than "b.log", which puts the new row last.
         testing::set_mtime(c, kT0 - 20);
         rename(c, h.dir.file("c.log"));
         h.handler->on_moved("", h.dir.file("c.log"));
       },
       false, {"a.log", "b.log"}, {"a.log", "b.log", "c.log"}},
      {"deleting a file that is no log asks for no rescan",
       [](DashboardHarness& h, const std::string&) {
         std::filesystem::remove(h.dir.file("notes.txt"));
         h.handler->on_deleted(h.dir.file("notes.txt"));
       },
       false, {"a.log", "b.log"}, {"a.log", "b.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir outside;
    DashboardHarness h(true);
    testing::set_mtime(h.dir.write("b.log", "x\n"), kT0 - 10);
    h.dir.write("notes.txt", "x\n");
    h.dashboard->start();
    ASSERT_EQ(row_names(h.dashboard->core()), (std::vector<std::string>{"a.log", "b.log"}));
    // The calls made by `start` are taken as the base, so the comparison after the step shows
    // whether that step rescanned.
    const std::size_t calls = *h.analyze.calls;
    c.act(h, outside.path());
    h.dashboard->step();
    EXPECT_EQ(*h.analyze.calls > calls, c.rescan_at_next_step);
    EXPECT_EQ(row_names(h.dashboard->core()), c.rows_at_next_step);
    // Enough for the debounce but far below the 2 s poll interval, so a row that appears now was
    // brought by the event.
    h.clock.advance(MonitorCore::debounce_ms);
    h.timers.run_due();
    h.dashboard->step();
    EXPECT_EQ(row_names(h.dashboard->core()), c.rows_after_debounce);
  }
}

// The two rescans overlap on one thread: the first lists "a.log" alone and, while analysing it,
// starts the second, which finishes first with both logs. The first then carries the lower number
// and its single row is discarded. This also needs analyses to run outside the core's lock, or the
// inner rescan would block.
TEST(Dashboard, ARescanThatBeganEarlierDoesNotOverwriteTheResultsOfALaterOne) {
  TempDir dir;
  FakeClock clock(kT0);
  ManualTimerService timers(clock);
  std::ostringstream out;
  testing::set_mtime(dir.write("a.log", "x\n"), kT0 - 10);
  // Declared before it is built because the analysis function refers to it; that function runs
  // only later, when the pointer is set.
  std::unique_ptr<MonitorCore> core;
  bool overtaken = false;
  core = std::make_unique<MonitorCore>(
      dir.path(), 10, false,
      [&](const std::string& path) {
        // The first, slow rescan is overtaken by a later one that sees a new log.
        if (!overtaken) {
          // Set before the inner rescan, whose own analyses would otherwise start another one
          // without end.
          overtaken = true;
          testing::set_mtime(dir.write("new.log", "x\n"), kT0);
          core->_analyze_all();
        }
        return StatusResult{files::base_name(path), Status::kRunning, "运行中...", -1, "", 0};
      },
      timers, clock, out, 2.0);
  core->_analyze_all();
  EXPECT_EQ(row_names(*core), (std::vector<std::string>{"new.log", "a.log"}));
}

// One step drops the watcher, changes the mode and draws, so the output ends with the new footer
// and no second start line. `h.watcher` is no longer valid after that step.
TEST(Dashboard, AnEndedWatchTurnsToPollingAndSaysSo) {
  DashboardHarness h(true);
  h.dashboard->start();
  h.watcher->end();
  h.dashboard->step();
  EXPECT_FALSE(h.dashboard->event_driven());
  EXPECT_EQ(h.dashboard->poll_interval(), 2.0);
  EXPECT_TRUE(h.out.str().ends_with("  \x1b[2m模式: Polling | 按 Ctrl+C 退出 | " + h.dir.path() + "\x1b[0m\n"));
}

TEST(Dashboard, ADirectoryThatCannotBeWatchedFallsBackToPolling) {
  TempDir root;
  const std::string not_a_dir = root.write("file", "x");
  FakeClock clock(kT0);
  ManualTimerService timers(clock);
  std::ostringstream out;
  // No factory is passed, so the real one is used, and a regular file is what it cannot watch. The
  // temporary analysis object may go at once, since its closure shares ownership of the counters.
  Dashboard dashboard(DashboardOptions{not_a_dir, 10, false, 2.0}, CountingAnalyze().fn(), timers, clock, out);
  dashboard.start();
  EXPECT_FALSE(dashboard.event_driven());
  EXPECT_FALSE(dashboard.watcher_error().empty());
  EXPECT_NE(out.str().find("模式: Polling | 按 Ctrl+C 退出 | " + not_a_dir), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("模式: Polling\n"));
}

// The debounce timer has to be cancelled as well as the watcher stopped: a rescan that was already
// pending would otherwise still run after the goodbye.
TEST(Dashboard, StopClearsTheScreenAndSaysGoodbye) {
  DashboardHarness h(true);
  h.dashboard->start();
  h.handler->on_modified(h.dir.file("a.log"));  // leaves a debounce timer pending
  h.out.str("");
  h.dashboard->stop();
  EXPECT_EQ(h.out.str(), "\x1b[H\x1b[J\n\x1b[32m✅ 监控已退出。\x1b[0m\n");
  EXPECT_FALSE(h.watcher->running());
  EXPECT_FALSE(h.dashboard->event_driven());
  // Well past the 0.1 s at which the pending rescan was due.
  h.clock.advance(1);
  EXPECT_EQ(h.timers.run_due(), 0u) << "pending rescans are cancelled";
}

}  // namespace
}  // namespace zorvane::monitor
