#include "monitor/size_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/clock.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/announcements.h"
#include "monitor/screen_reader.h"

namespace zorvane::monitor {
namespace {

using Lines = std::vector<std::string>;
using testing::TempDir;

TEST(SizeRecord, IsAPrivateOscThatReadsBack) {
  EXPECT_EQ(size_record({200, 50}), "\x1b]7502;size=200x50\x07");
  EXPECT_EQ(parse_size_record_body("7502;size=200x50"), (RecordedSize{200, 50}));
  EXPECT_EQ(size_record({-3, 2000000}), "\x1b]7502;size=0x999999\x07");
}

TEST(SizeRecord, OnlyTheExactFormIsARecord) {
  struct Case {
    std::string body;
    std::optional<RecordedSize> size;
    std::string why;
  };
  const Case cases[] = {
      {"7502;size=80x24", RecordedSize{80, 24}, "the form"},
      {"7502;size=0x0", RecordedSize{0, 0}, "zero is read; the reader keeps its size"},
      {"7502;size=12345678901234567890x1", RecordedSize{999999, 1}, "a huge number is capped, not overflowed"},
      {"7502;size=80x", std::nullopt, "no rows"},
      {"7502;size=x24", std::nullopt, "no columns"},
      {"7502;size=80x24 ", std::nullopt, "trailing text"},
      {"7502;size=-80x24", std::nullopt, "a sign"},
      {"7502;size=80X24", std::nullopt, "upper-case x"},
      {"7501;size=80x24", std::nullopt, "another OSC number"},
      {"17502;size=80x24", std::nullopt, "a longer number"},
      {"", std::nullopt, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size_record_body(c.body), c.size) << c.why;
}

TEST(SizeRecord, TheLastRecordBeforeAPlaceIsFoundEvenIfItEndsAfter) {
  const std::string a = size_record({80, 24}), b = size_record({100, 30});
  const std::string bytes = "x" + a + "text\x1b]7502;size=1x\x07" + b + "\x1b]7502;size=120x40\x1b\\";
  const std::size_t at_b = bytes.find(b);
  EXPECT_EQ(last_size_record(bytes)->size, (RecordedSize{120, 40})) << "ended by ST";
  EXPECT_EQ(last_size_record(bytes, at_b)->size, (RecordedSize{80, 24})) << "malformed records are passed over";
  EXPECT_EQ(last_size_record(bytes, at_b + 1)->size, (RecordedSize{100, 30})) << "begins before, ends after";
  EXPECT_EQ(last_size_record(bytes, at_b + 1)->offset, at_b);
  EXPECT_FALSE(last_size_record(bytes, 1));
  EXPECT_FALSE(last_size_record(bytes, 0));
  EXPECT_FALSE(last_size_record(bytes.substr(0, bytes.find(a) + a.size() - 1))) << "unfinished";
}

TEST(SizeRecord, AnnouncementsPassRecordsOver) {
  const std::string stream = size_record({80, 24}) + "\x1b]0;✳ Claude\x07" + size_record({100, 30});
  const auto found = find_announcements(stream);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].value, "✳ Claude");
}

// A program that draws its prompt on the bottom row, as full-screen clients do.
std::string bottom_line(int rows, const std::string& text) {
  return "\x1b[2J\x1b[" + std::to_string(rows) + ";1H" + text;
}

TEST(ScreenReaderResize, ARecordResizesTheScreenWhereItStands) {
  const std::string log = bottom_line(24, "at 80x24") + size_record({100, 30}) + bottom_line(30, "at 100x30");
  // Fed whole, and a byte at a time: the record works wherever the feeds cut it.
  for (bool bytewise : {false, true}) {
    ScreenReader reader({24, 80});
    if (bytewise) {
      for (char c : log) reader.feed(std::string_view(&c, 1));
    } else {
      reader.feed(log);
    }
    EXPECT_EQ(reader.size().rows, 30);
    EXPECT_EQ(reader.size().columns, 100);
    const Lines lines = reader.lines();
    ASSERT_EQ(lines.size(), 30u) << bytewise;
    EXPECT_EQ(lines.back(), "at 100x30\n");
  }
  // Without the record the new bottom row lies past the screen: the text lands on row 24.
  ScreenReader stale({24, 80});
  stale.feed(bottom_line(24, "at 80x24") + bottom_line(30, "at 100x30"));
  EXPECT_EQ(stale.lines().size(), 24u);
}

TEST(ScreenReaderResize, ARecordSplitsTheTextBeforeAndAfterIt) {
  // 30 characters on a 20-column screen wrap; made 40 wide at the record, the rest goes on row 1.
  ScreenReader reader({5, 20});
  reader.feed("abcdefghij" + size_record({40, 5}) + "klmnopqrstuvwxyz0123");
  EXPECT_EQ(reader.lines(), (Lines{"abcdefghijklmnopqrstuvwxyz0123\n"}));
}

TEST(ScreenReaderResize, OddSizesStayWithinBounds) {
  struct Case {
    RecordedSize record;
    int rows, columns;
    std::string why;
  };
  const Case cases[] = {
      {{0, 0}, 24, 80, "zero keeps the size"},
      {{0, 40}, 40, 80, "zero keeps that side"},
      {{1, 1}, 5, 20, "the smallest screen"},
      {{999999, 999999}, 100, 300, "the largest screen"},
      {{80, 24}, 24, 80, "the same size: nothing to do"},
  };
  for (const auto& c : cases) {
    ScreenReader reader({24, 80});
    reader.feed("before" + size_record(c.record) + size_record(c.record) + "\r\nafter");
    EXPECT_EQ(reader.size().rows, c.rows) << c.why;
    EXPECT_EQ(reader.size().columns, c.columns) << c.why;
    EXPECT_EQ(reader.lines(), (Lines{"before\n", "after\n"})) << c.why;
  }
}

TEST(ScreenReaderResize, ShrinkingDropsTheRowsBelowAndKeepsTheNewScreen) {
  // The old input box at the bottom of a tall screen must not stay once the screen shrinks and the
  // program redraws.
  ScreenReader reader({50, 200});
  reader.feed(bottom_line(50, "old input box") + size_record({100, 30}) + bottom_line(30, "new input box"));
  const Lines lines = reader.lines();
  EXPECT_EQ(lines.back(), "new input box\n");
  for (const auto& line : lines) EXPECT_EQ(line.find("old input box"), std::string::npos);
}

// A screen that grows taller takes back the rows that scrolled off its top, as a terminal does:
// what the program drew stays where it was relative to the bottom row and the cursor, which is
// where a program that redraws in place (erasing lines upward from the cursor) expects it.
TEST(ScreenReaderResize, GrowingTallerTakesBackTheRowsAboveTheScreen) {
  ScreenReader reader({3, 20});
  reader.feed("one\r\n中文ab\r\nthree\r\nfour\r\nfive");
  ASSERT_EQ(reader.scrollback_rows(), 2u);
  // The cursor stays after "five"; the wide characters keep their cells.
  reader.feed(size_record({20, 5}) + "!\x1b[2;7Hz");
  EXPECT_EQ(reader.scrollback_rows(), 0u);
  EXPECT_EQ(reader.lines(), (Lines{"one\n", "中文abz\n", "three\n", "four\n", "five!\n"}));
  // Rows beyond the scrollback are blank rows added below.
  reader.feed(size_record({20, 8}) + "\x1b[8;1Hlast");
  EXPECT_EQ(reader.lines(), (Lines{"one\n", "中文abz\n", "three\n", "four\n", "five!\n", "\n", "\n", "last\n"}));
}

// A program on the alternate screen when the size changes (Codex) finds the main screen's cursor
// where it left it once it leaves: a resize keeps the cursor saved on entering.
TEST(ScreenReaderResize, LeavingTheAlternateScreenRestoresTheCursorSavedOnEntering) {
  for (const RecordedSize size : {RecordedSize{100, 30}, RecordedSize{60, 10}}) {
    ScreenReader reader({24, 80});
    reader.feed("$ codex\r\n\x1b[?1049h\x1b[H\x1b[2Jframe" + size_record(size) +
                "\x1b[2J\x1b[1;1Hframe\x1b[9;1H> input\x1b[?1049lDisconnected.");
    EXPECT_EQ(reader.lines(), (Lines{"$ codex\n", "Disconnected.\n"})) << size.columns << "x" << size.rows;
  }
}

// Each of these once took the emulator past its memory after a resize (a crash, or rows that
// depend on what lay beyond the screen); the screen now reads as a terminal shows it.
TEST(ScreenReaderResize, WhatAShrinkLeavesBehindStaysOnTheScreen) {
  struct Case {
    std::string before, after;
    std::string written, last;
    std::string why;
  };
  const Case cases[] = {
      // The emulator keeps the lower rows and pushes the upper ones to the scrollback; the cursor
      // stays on the first row.
      {"\x1b[10;5Hx\r\n\x1b[1;1H", "\x1b[Ktop\r\n", "top\n", "    x\n", "text below a cursor near the top"},
      {"\x1b[30;5H\x1b" "7", "\x1b" "8here", "    here\n", "    here\n", "a cursor saved below the new last row"},
      {"\x1b[3;30r\x1b[30;1Hbottom", "\x1b[20T\x1b[7;1Hlast", "last\n", "last\n", "a scrolling region past the new last row"},
  };
  for (const auto& c : cases) {
    ScreenReader reader({35, 80});
    reader.feed(c.before + size_record({80, 7}) + c.after);
    const Lines lines = reader.lines();
    EXPECT_EQ(reader.size().rows, 7) << c.why;
    ASSERT_FALSE(lines.empty()) << c.why;
    EXPECT_EQ(lines.back(), c.last) << c.why;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.written), lines.end()) << c.why;
  }
}

// The analyzer's screen of a log with size records: the first sight, the wake of a resting screen
// and a growth too large to replay start at the size in force where their replay starts, however
// long ago the size was recorded.
struct RecordedLog {
  TempDir dir;
  FakeClock clock{1'750'000'000.0};
  Analyzer analyzer{AnalyzerSettings::from_json(default_config()), clock};
  std::string path = dir.write("gemini_1_2_x.log",
                               "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n"
                               "--- MONITOR_META escaped_values: 1 ---\n--- MONITOR_META columns: 80 ---\n"
                               "--- MONITOR_META lines: 24 ---\n--- MONITOR_META size_records: 1 ---\n");
  void append(const std::string& bytes) {
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
    testing::set_mtime(path, clock.now());
  }
  Lines fresh_lines() {
    Analyzer fresh(AnalyzerSettings::from_json(default_config()), clock);
    return fresh.session_lines(path);
  }
};

// Output that scrolls past: more than the window that a first sight replays.
std::string filler(std::size_t bytes) {
  std::string out;
  for (int n = 0; out.size() < bytes; ++n) out += "build output line " + std::to_string(n) + "\r\n";
  return out;
}

TEST(AnalyzerScreenResize, ARecordBeforeTheReplayedWindowStillApplies) {
  RecordedLog log;
  log.append("\x1b[?1049h" + size_record({100, 30}) + filler(kFirstSightBytes + 100'000) +
             bottom_line(30, "gemini > waiting at 100x30"));
  const Lines first = log.analyzer.session_lines(log.path);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "gemini > waiting at 100x30\n");
  EXPECT_EQ(screen_size_of_log(log.path, 0).rows, 24) << "the header's size at the start";
  EXPECT_EQ(screen_size_of_log(log.path, 1'000'000'000).rows, 30);

  // A resting screen woken by new output replays the window again, at the recorded size.
  log.clock.advance(kScreenRestSeconds + 1);
  log.analyzer.analyze_log(log.path);
  log.append(bottom_line(30, "gemini > woken at 100x30"));
  EXPECT_EQ(log.analyzer.session_lines(log.path).back(), "gemini > woken at 100x30\n");
  EXPECT_EQ(log.analyzer.session_lines(log.path), log.fresh_lines());

  // A growth larger than the window, with a resize in the part passed over.
  log.append(filler(1000) + size_record({120, 40}) + filler(kFirstSightBytes + 1000) +
             bottom_line(40, "gemini > after the gap at 120x40"));
  const Lines after_gap = log.analyzer.session_lines(log.path);
  EXPECT_EQ(after_gap.back(), "gemini > after the gap at 120x40\n");
  EXPECT_EQ(after_gap, log.fresh_lines());
}

TEST(AnalyzerScreenResize, WithoutTheHeaderLineRecordsAreNotLookedFor) {
  // Records in a log that does not promise them still act where they are replayed, but no reader
  // reads back for them (a script(1) log of megabytes costs no extra reads).
  TempDir dir;
  const std::string path = dir.write("codex_1_2_x.log", "--- MONITOR_START: codex ---\n--- MONITOR_META columns: 80 ---\n"
                                                        "--- MONITOR_META lines: 24 ---\n" +
                                                            size_record({100, 30}) + filler(1000));
  EXPECT_EQ(screen_size_of_log(path, 2000).rows, 24);
}

}  // namespace
}  // namespace zorvane::monitor

namespace zorvane::monitor {
namespace {

// Real recordings made at 80x24, as if the terminal had been 200x50 when the session started and
// was made 80x24 before the client drew: with the size record the reader sees what the recording
// showed; without it (the size at the start alone, as script(1) recorded) it does not.
TEST(AnalyzerScreenResize, RealClientsReadTheSameAfterAResize) {
  struct Case {
    const char* fixture;
    bool wrong_without_record;  // the replay at the size of the start alone shows other rows
  };
  const Case cases[] = {
      {"claude_80x24_zsh_permission_edit", true},
      {"claude_80x24_zsh_permission_long_command", true},
      {"claude_80x24_zsh_trust_folder", false},
      {"claude_80x24_zsh_idle", false},
  };
  for (const auto& [fixture, wrong_without_record] : cases) {
    const std::string original = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + fixture + ".log");
    const std::size_t script_line = original.find("\nScript started on ");
    ASSERT_NE(script_line, std::string::npos) << fixture;
    const std::size_t transcript = original.find('\n', script_line + 1) + 1;
    std::string head = original.substr(0, transcript);
    head.replace(head.find("columns: 80 "), 12, "columns: 200 ");
    head.replace(head.find("lines: 24 "), 10, "lines: 50 ");
    head.insert(head.find("Script started on "), "--- MONITOR_META size_records: 1 ---\n");
    TempDir dir;
    FakeClock clock{1'750'000'000.0};
    const std::string at_80 = dir.write("claude_1_2_a.log", original);
    const std::string resized = dir.write("claude_1_2_b.log", head + size_record({80, 24}) + original.substr(transcript));
    const std::string unrecorded = dir.write("claude_1_2_c.log", head + original.substr(transcript));
    auto read = [&](const std::string& path) {
      Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
      return std::make_pair(analyzer.analyze_log(path), analyzer.session_lines(path));
    };
    const auto [want_status, want_lines] = read(at_80);
    const auto [status, lines] = read(resized);
    EXPECT_EQ(lines, want_lines) << fixture;
    EXPECT_EQ(status.status, want_status.status) << fixture;
    EXPECT_EQ(status.message, want_status.message) << fixture;
    EXPECT_EQ(status.detail, want_status.detail) << fixture;
    EXPECT_EQ(read(unrecorded).second != want_lines, wrong_without_record) << fixture << ": the fault a size record mends";
  }
}

}  // namespace
}  // namespace zorvane::monitor
