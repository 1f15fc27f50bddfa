// The sessions recorded by `zorvane record` while their tmux pane was resized (tests/fixtures/real,
// "Resizes" in its README): each log, replayed, shows the screen that tmux showed in the pane when
// the log was copied, at the size the pane had then.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/screen_reader.h"
#include "monitor/session_lines.h"

namespace zorvane::monitor {
namespace {

using Lines = std::vector<std::string>;

std::string fixture_path(const std::string& name, const char* extension) {
  return std::string(ZORVANE_FIXTURES_DIR) + "/real/" + name + extension;
}

// Rows without their line ends and trailing blanks, blank rows at the end dropped.
Lines visible(Lines rows) {
  for (std::string& row : rows) {
    while (!row.empty() && (row.back() == '\n' || row.back() == ' ')) row.pop_back();
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The text of a `tmux capture-pane -p -e`: its rows without the escape sequences of colours, links
// and character sets.
Lines pane_text(const std::string& capture) {
  std::string text;
  for (std::size_t i = 0; i < capture.size(); ++i) {
    if (capture[i] != '\x1b') {
      text.push_back(capture[i]);
    } else if (i + 1 < capture.size() && capture[i + 1] == '[') {
      i += 2;
      while (i < capture.size() && !(capture[i] >= '@' && capture[i] <= '~')) ++i;
    } else if (i + 1 < capture.size() && capture[i + 1] == ']') {
      while (i < capture.size() && capture[i] != '\a' && !(capture[i] == '\\' && capture[i - 1] == '\x1b')) ++i;
    } else {
      i += (i + 1 < capture.size() && (capture[i + 1] == '(' || capture[i + 1] == ')')) ? 2 : 1;
    }
  }
  Lines rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(text.substr(start, end - start));
  if (start < text.size()) rows.push_back(text.substr(start));
  return visible(rows);
}

// The rows that differ, numbered from `first_row`, as "replayed" / "pane" pairs.
std::string row_differences(const Lines& replayed, const Lines& pane, int first_row) {
  std::string out;
  for (std::size_t row = 0; row < std::max(replayed.size(), pane.size()); ++row) {
    const std::string a = row < replayed.size() ? replayed[row] : "(none)";
    const std::string b = row < pane.size() ? pane[row] : "(none)";
    if (a != b) out += "\n  row " + std::to_string(row + static_cast<std::size_t>(first_row)) + " replayed [" + a + "]\n         pane     [" + b + "]";
  }
  return out;
}

struct Replayed {
  ScreenSize size;
  Lines screen;  // the screen's rows, without the scrollback
  Lines lines;   // all that lines() gives
};

// The log replayed from its start, as the analyzer replays a log it sees for the first time.
Replayed replay(const std::string& path) {
  const std::string whole = testing::read_file(path);
  const std::size_t start = first_sight_start(whole, true);
  ScreenReader reader(screen_size_of_log(path, start));
  reader.feed(std::string_view(whole).substr(start));
  Replayed r;
  r.size = reader.size();
  r.lines = reader.lines();
  r.screen = visible(Lines(r.lines.begin() + static_cast<std::ptrdiff_t>(reader.scrollback_rows()), r.lines.end()));
  return r;
}

// Rows padded with blank ones to the screen's height.
Lines full_height(Lines rows, int height) {
  rows.resize(std::max(rows.size(), static_cast<std::size_t>(height)));
  return rows;
}

TEST(RealScreens, AResizedSessionReplaysAsThePaneShowedIt) {
  struct Case {
    const char* fixture;
    ScreenSize size;
    // Top rows where the pane keeps text that the replay does not: tmux splits a row wider than
    // the narrowed pane into two (reflow), and Gemini, erasing its old frame by the rows it drew,
    // leaves the split halves above its new frame; the emulator cuts such a row at the new width.
    // The rows below, with the frame that is read, are the same.
    int top_rows_apart = 0;
  };
  const Case cases[] = {
      {"claude_resize_80x24_idle", {24, 80}},
      {"claude_resize_80x24_permission_bash", {24, 80}},
      {"claude_resize_200x50_permission_bash", {50, 200}},
      {"claude_resize_100x30_permission_bash", {30, 100}},
      {"claude_resize_100x30_answer_done", {30, 100}},
      {"codex_resize_80x24_trust_folder", {24, 80}},
      {"codex_resize_80x24_idle", {24, 80}},
      {"codex_resize_80x24_approval_command", {24, 80}},
      {"codex_resize_200x50_approval_command", {50, 200}},
      {"codex_resize_100x30_approval_command", {30, 100}},
      {"codex_resize_100x30_answer_done", {30, 100}},
      {"gemini_resize_80x24_idle", {24, 80}},
      {"gemini_resize_80x24_confirm_shell", {24, 80}},
      // Grown from 80x24: the rows that scrolled off come back on top, in the pane as in the replay.
      {"gemini_resize_200x50_confirm_shell", {50, 200}},
      {"gemini_resize_100x30_confirm_shell", {30, 100}, 16},
      {"gemini_resize_100x30_answer_done", {30, 100}, 10},
  };
  for (const auto& c : cases) {
    const Replayed r = replay(fixture_path(c.fixture, ".log"));
    EXPECT_EQ(r.size.columns, c.size.columns) << c.fixture;
    EXPECT_EQ(r.size.rows, c.size.rows) << c.fixture;
    Lines replayed = full_height(r.screen, c.size.rows);
    Lines pane = full_height(pane_text(testing::read_file(fixture_path(c.fixture, ".screen.txt"))), c.size.rows);
    ASSERT_EQ(pane.size(), static_cast<std::size_t>(c.size.rows)) << c.fixture;
    replayed.erase(replayed.begin(), replayed.begin() + c.top_rows_apart);
    pane.erase(pane.begin(), pane.begin() + c.top_rows_apart);
    EXPECT_TRUE(replayed == pane) << c.fixture << ":" << row_differences(replayed, pane, c.top_rows_apart + 1);
  }
}

// What `zorvane analyze --screen` prints and the analyzer reads is that same replay.
TEST(RealScreens, TheAnalyzerReadsTheSameReplay) {
  for (const char* fixture : {"claude_resize_100x30_permission_bash", "codex_resize_100x30_approval_command",
                              "gemini_resize_200x50_confirm_shell"}) {
    testing::TempDir dir;
    const std::string path = dir.file(std::string(fixture) + ".log");
    std::filesystem::copy_file(fixture_path(fixture, ".log"), path);
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    EXPECT_EQ(read_session_lines(analyzer, path, 64 * 1024), replay(path).lines) << fixture;
  }
}

}  // namespace
}  // namespace zorvane::monitor
