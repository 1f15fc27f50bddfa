#include "monitor/screen_reader.h"

#include <gtest/gtest.h>

#include <random>

#include <filesystem>
#include <thread>

#include "common/test_support.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

Lines screen_of(const std::string& bytes, ScreenSize size = {10, 40}) {
  ScreenReader reader(size);
  reader.feed(bytes);
  return reader.lines();
}

TEST(ScreenReader, RowsAsShownDownToTheLastNonBlankRow) {
  EXPECT_EQ(screen_of("hello\r\nworld   \r\n\r\n"), (Lines{"hello\n", "world\n"}));
  EXPECT_TRUE(screen_of("").empty());
  // Cursor positioning places words on one row: no line feed in the stream at all.
  EXPECT_EQ(screen_of("\x1b[2J\x1b[3;1HDo\x1b[3;4Hyou\x1b[3;8Hwant?\x1b[5;3H❯ 1. Yes"),
            (Lines{"\n", "\n", "Do you want?\n", "\n", "  ❯ 1. Yes\n"}));
}

TEST(ScreenReader, OverwrittenTextIsGone) {
  // A tip drawn and then cleared, a prompt answered and redrawn.
  EXPECT_EQ(screen_of("Tip: choose a model\r\x1b[2KReady\r\n"), (Lines{"Ready\n"}));
  EXPECT_EQ(screen_of("Proceed? (y/n)\x1b[1;1H\x1b[KDone.\r\n"), (Lines{"Done.\n"}));
}

TEST(ScreenReader, WideCharactersCountOnceAndCombiningMarksStay) {
  EXPECT_EQ(screen_of("等待输入 ok\r\n"), (Lines{"等待输入 ok\n"}));
  EXPECT_EQ(screen_of("e\xcc\x81t\xc3\xa9\r\n"), (Lines{"e\xcc\x81t\xc3\xa9\n"}));
}

TEST(ScreenReader, ScrollbackKeepsTheNewestRowsAndTheAlternateScreenIsHonoured) {
  ScreenReader reader({5, 20});
  for (int i = 0; i < 300; ++i) reader.feed("row " + std::to_string(i) + "\r\n");
  Lines lines = reader.lines();
  ASSERT_EQ(lines.size(), kScrollbackRows + 4);  // the cursor sits on the blank fifth row
  EXPECT_EQ(lines.front(), "row " + std::to_string(300 - 4 - kScrollbackRows) + "\n");
  EXPECT_EQ(lines.back(), "row 299\n");

  // A full-screen program: its screen replaces the rows while it runs; the scrollback stays.
  reader.feed("\x1b[?1049h\x1b[H\x1b[2Jfull screen\r\n");
  lines = reader.lines();
  EXPECT_EQ(lines.back(), "full screen\n");
  EXPECT_EQ(lines.size(), kScrollbackRows + 1);
  reader.feed("\x1b[?1049l");
  EXPECT_EQ(reader.lines().back(), "row 299\n");
}

TEST(ScreenReader, TheAlternateScreenCostsMemoryOnlyOnceAskedForEvenAcrossFeeds) {
  ScreenReader reader({50, 200});
  reader.feed("plain output\r\n");
  const std::size_t line_oriented = reader.memory_bytes();
  reader.feed("\x1b[?10");  // the request split between two feeds
  reader.feed("49h\x1b[Hfull screen");
  EXPECT_GT(reader.memory_bytes(), line_oriented + 200 * 50 * 8);
  EXPECT_EQ(reader.lines().back(), "full screen\n");
  reader.feed("\x1b[?1049l");
  EXPECT_EQ(reader.lines().back(), "plain output\n");
}

TEST(ScreenReader, GarbageAndQueriesAreHarmless) {
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  ScreenReader reader({50, 200});
  EXPECT_NO_THROW(reader.feed(garbage));
  reader.feed("\x1b[6n\x1b[c\x1b]11;?\x07");  // queries that expect an answer
  for (const auto& line : reader.lines()) EXPECT_EQ(line.back(), '\n');
  EXPECT_LT(reader.memory_bytes(), 1u << 20);
}

TEST(ScreenSize, FromMetadataThenScriptHeaderThenDefault) {
  TempDir dir;
  struct Case {
    std::string content;
    int rows, columns;
  };
  const Case cases[] = {
      {"--- MONITOR_START: codex ---\n--- MONITOR_META columns: 120 ---\n--- MONITOR_META lines: 40 ---\n", 40, 120},
      {"--- MONITOR_START: codex ---\nScript started on 2025-01-01 10:00:00+00:00 [TERM=\"xterm\" TTY=\"/dev/pts/1\" "
       "COLUMNS=\"132\" LINES=\"43\"]\n",
       43, 132},
      {"--- MONITOR_START: codex ---\n", 50, 200},
      {"--- MONITOR_META columns: 99999 ---\n--- MONITOR_META lines: 1 ---\n", 5, 300},
      {"--- MONITOR_META columns: 0 ---\n", 50, 200},
      // A folder named like a size line does not set the size: only whole lines count.
      {"--- MONITOR_START: codex ---\n--- MONITOR_META cwd: /tmp/--- MONITOR_META columns: 30 --- ---\n"
       "--- MONITOR_META columns: 120 ---\n--- MONITOR_META lines: 40 ---\n",
       40, 120},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto size = screen_size_of_log(dir.write("s" + std::to_string(n++) + ".log", c.content));
    EXPECT_EQ(size.rows, c.rows) << c.content;
    EXPECT_EQ(size.columns, c.columns) << c.content;
  }
  EXPECT_EQ(screen_size_of_log(dir.file("missing.log")).columns, 200);
}

TEST(ScreenReader, FirstSightStartsAtABoundary) {
  EXPECT_EQ(first_sight_start("abc\ndef", false), 4u);
  EXPECT_EQ(first_sight_start("ab\x1b[2Jdef\n", false), 2u);
  EXPECT_EQ(first_sight_start("abc", false), 3u);
  EXPECT_EQ(first_sight_start("abc\ndef", true), 0u);
  const std::string head = "--- MONITOR_START: codex ---\n--- MONITOR_META tty: x ---\nScript started on now\n";
  EXPECT_EQ(first_sight_start(head + "body", true), head.size());
  EXPECT_EQ(first_sight_start("--- MONITOR_START: codex ---", true), 28u);
}

// The analyzer reading a log through its screen.
struct ScreenHarness {
  TempDir dir;
  FakeClock clock{1'750'000'000.0};
  Analyzer analyzer{AnalyzerSettings::from_json(default_config()), clock};
  std::string path;

  explicit ScreenHarness(const std::string& head) { path = dir.write("codex_1_2_x.log", head); }
  void append(const std::string& bytes) {
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
    testing::set_mtime(path, clock.now());
  }
};

TEST(AnalyzerScreen, AFullScreenProgramWithoutLineFeedsIsRead) {
  ScreenHarness h("--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n--- MONITOR_META columns: 80 ---\n"
                  "--- MONITOR_META lines: 24 ---\n");
  // More than the tail window of text drawn by positioning alone, ending in the idle hint.
  std::string screen = "\x1b[?1049h\x1b[2J";
  for (int i = 0; i < 200; ++i) screen += "\x1b[" + std::to_string(i % 20 + 1) + ";1H\x1b[Kworking on step " + std::to_string(i);
  screen += "\x1b[2J\x1b[10;3H› Write tests for the parser\x1b[22;3H? for shortcuts\x1b[22;60H100% context left";
  h.append(screen);
  EXPECT_EQ(h.analyzer.analyze_log(h.path).status, Status::kIdle);

  // The same log read as tail lines sees one cut line and nothing else.
  Json off = default_config();
  off["core"]["screen_reader"] = false;
  Analyzer tail_only(AnalyzerSettings::from_json(off), h.clock);
  EXPECT_EQ(tail_only.analyze_log(h.path).message, "初始化...");
}

TEST(AnalyzerScreen, IncrementalFeedSeesOnlyWhatIsOnScreenNow) {
  ScreenHarness h("--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n");
  h.append("\x1b[2J\x1b[1;1HWould you like to run the command?\x1b[3;1H› 1. Yes\x1b[4;1H  2. No");
  auto r = h.analyzer.analyze_log(h.path);
  EXPECT_EQ(r.status, Status::kWaiting);
  EXPECT_EQ(r.message, "Would you like to run the command?");
  // The prompt is answered and the screen redrawn: its text is still in the file, not on screen.
  h.append("\x1b[2J\x1b[1;1HRunning cargo test");
  r = h.analyzer.analyze_log(h.path);
  EXPECT_EQ(r.status, Status::kRunning);
  EXPECT_EQ(r.message, "Running cargo test");
  EXPECT_GT(h.analyzer.screen_memory(h.path), 0u);
  EXPECT_LT(h.analyzer.screen_memory(h.path), 1u << 20);
}

TEST(AnalyzerScreen, AShrunkOrReplacedLogStartsOverAndTheEndLineDropsTheScreen) {
  ScreenHarness h("--- MONITOR_START: codex ---\n");
  h.append("first screen text\r\n");
  EXPECT_EQ(h.analyzer.analyze_log(h.path).message, "first screen text");
  h.dir.write("codex_1_2_x.log", "--- MONITOR_START: codex ---\nnew\r\n");  // shorter: starts over
  EXPECT_EQ(h.analyzer.analyze_log(h.path).message, "new");
  std::filesystem::remove(h.path);
  h.dir.write("codex_1_2_x.log", "--- MONITOR_START: codex ---\nreplaced file, same name\r\n");
  EXPECT_EQ(h.analyzer.analyze_log(h.path).message, "replaced file, same name");
  h.append("--- MONITOR_END: 0 | 2025-01-01 10:00:05 ---\n");
  EXPECT_EQ(h.analyzer.analyze_log(h.path).status, Status::kDone);
  EXPECT_EQ(h.analyzer.screen_memory(h.path), 0u);
  EXPECT_EQ(h.analyzer.tracked_file_count(), 0u);
  std::filesystem::remove(h.path);
  EXPECT_EQ(h.analyzer.analyze_log(h.path).message, "初始化...");
}

TEST(AnalyzerScreen, FirstSightReplaysOnlyTheLastWindow) {
  ScreenHarness h("--- MONITOR_START: gemini ---\n");
  std::string big;
  int n = 0;
  while (big.size() < 2 * kFirstSightBytes) big += "build output line " + std::to_string(n++) + "\r\n";
  h.append(big + "\x1b[2J\x1b[Hgemini > ");
  const auto lines = h.analyzer.session_lines(h.path);
  ASSERT_EQ(lines.size(), kScrollbackRows + 1);
  EXPECT_EQ(lines.back(), "gemini >\n");
  // The rows that scrolled off are the newest ones before the screen was cleared.
  auto number_of = [](const std::string& row) { return std::stoi(row.substr(row.rfind(' ') + 1)); };
  EXPECT_GT(number_of(lines[kScrollbackRows - 1]), n - 60);
  EXPECT_EQ(number_of(lines[kScrollbackRows - 1]) - number_of(lines[0]), static_cast<int>(kScrollbackRows) - 1);
  EXPECT_EQ(h.analyzer.analyze_log(h.path), (StatusResult{"gemini", Status::kIdle, "等待输入", -1, "", 0}));
}

}  // namespace
}  // namespace zorvane::monitor

namespace zorvane::monitor {
namespace {

// Rows are read from the emulator again only when a feed changed them: whatever the pieces a log
// arrives in, the lines are those of a fresh replay of everything fed so far.
TEST(ScreenReader, ReadingOnlyChangedRowsGivesTheSameLinesAsAFreshReplay) {
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVANE_FIXTURES_DIR) + "/real")) {
    if (entry.path().extension() != ".log") continue;
    const std::string whole = testing::read_file(entry.path().string());
    const std::string body = whole.substr(first_sight_start(whole, true));
    const ScreenSize size = screen_size_of_log(entry.path().string());
    ScreenReader incremental(size);
    std::size_t at = 0, step = 0;
    while (at < body.size()) {
      // Pieces of uneven sizes, cut anywhere, also inside escape sequences and characters.
      const std::size_t piece = std::min(body.size() - at, std::size_t{1} + (step * 7919) % 3000);
      incremental.feed(std::string_view(body).substr(at, piece));
      at += piece;
      if (++step % 5 == 0 || at == body.size()) {
        const Lines got = (step % 2 == 0) ? incremental.lines() : incremental.lines(30);
        ScreenReader fresh(size);
        fresh.feed(std::string_view(body).substr(0, at));
        const Lines want = (step % 2 == 0) ? fresh.lines() : fresh.lines(30);
        ASSERT_EQ(got, want) << entry.path().filename() << " after " << at << " bytes";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

// Scrolls move whole rows and the text kept for them moves along: lines asked for between feeds of
// scrolling, scroll regions, inserted and deleted lines and characters are those read afresh.
TEST(ScreenReader, RowsMovedByScrollsKeepTheirText) {
  const std::vector<std::string> steps = {
      "line\r\n",      "\x1b[5;12r",  "\x1b[r",      "\x1b[3L",     "\x1b[2M",       "\x1b[2S",     "\x1b[3T",
      "\x1b[4@",        "\x1b[3P",     "\x1b[8;3H",   "\x1bM",       "\x1b[20;1H\n", "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[2J",        "\x1b[K",      "\x1b[1;1H",   "\x1b[?69h\x1b[5;30s", "\x1b[?69l", "wide 中文 text", "\n\n\n"};
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    ScreenReader reader({20, 40});
    for (int n = 0; n < 200; ++n) {
      std::string piece = steps[random() % steps.size()];
      if (random() % 3 == 0) piece += "row " + std::to_string(n) + " of round " + std::to_string(round);
      reader.feed(piece);
      if (random() % 4 != 0) continue;
      const Lines kept = reader.lines();
      reader.reread();
      ASSERT_EQ(kept, reader.lines()) << "round " << round << " step " << n;
    }
  }
}

TEST(ScreenReader, ACharacterCutBetweenTwoFeedsIsShownWhole) {
  ScreenReader reader({5, 20});
  const std::string text = "等待 ok\r\n";
  reader.feed(text.substr(0, 1));
  reader.feed(text.substr(1, 3));
  EXPECT_EQ(reader.lines(), (Lines{"等\n"}));
  reader.feed(text.substr(4));
  EXPECT_EQ(reader.lines(), (Lines{"等待 ok\n"}));
}

TEST(ScreenReader, ALimitGivesTheLastLines) {
  ScreenReader reader({5, 20});
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += "row " + std::to_string(i) + "\r\n";
  reader.feed(bytes);
  const Lines all = reader.lines();
  ASSERT_EQ(all.size(), 12u);  // 8 rows of scrollback, 4 on screen, then the blank cursor row
  EXPECT_EQ(reader.lines(3), (Lines{"row 9\n", "row 10\n", "row 11\n"}));
  EXPECT_EQ(reader.lines(0), Lines{});
  EXPECT_EQ(reader.lines(100), all);
}

}  // namespace
}  // namespace zorvane::monitor

namespace zorvane::monitor {
namespace {

// Feeds `bytes` whole, then again one byte at a time: the rewriting follows sequences cut anywhere.
Lines screen_of_each_way(const std::string& bytes, ScreenSize size = {10, 40}) {
  ScreenReader bytewise(size);
  for (const char c : bytes) bytewise.feed(std::string_view(&c, 1));
  Lines whole = screen_of(bytes, size);
  EXPECT_EQ(bytewise.lines(), whole);
  return whole;
}

TEST(ScreenReader, InputsThatCrashTheEmulatorAreRewrittenOnTheWayIn) {
  struct Case {
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {"\x1b[;;;;;;;;;;;;;;;;m", "17 empty parameters: the emulator stores 16 without checking"},
      {"\x1b[0;1;2;3;4;5;7;9;21;22;23;24;25;27;29;53;55m", "an ordinary colour sequence with 17 attributes"},
      {"\x1b[38:2:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17m", "sub-parameters fill the same array"},
      {"\x1b[" + std::string(300, ';') + "H", "hundreds of separators"},
      {"\x1b [" + std::string(20, ';') + "m", "the emulator starts a sequence at [ after an intermediate byte"},
      {"\x1b[?" + std::string(20, ';') + "h", "a private sequence"},
      {"\x1bP$q m\x1b\\", "a status-string request the emulator does not know"},
      {"\x1bP$qzz\x1b\\", "another unknown request"},
      {"\x1b[b", "a repeat before any character never ends"},
      {"\xcc\x81\x1b[3b", "nor does a repeat of a zero-wide character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_of_each_way(c.bytes + "after\r\n").back(), "after\n") << c.why;
  }
}

TEST(ScreenReader, ASequenceKeepsItsFirstParametersAndNumbersStayPastTheEdge) {
  struct Case {
    std::string bytes, same_as, why;
  };
  const Case cases[] = {
      {"\x1b[3;5" + std::string(30, ';') + "Hx", "\x1b[3;5Hx", "the position is taken from the first parameters"},
      {"\x1b[3;5" + std::string(30, ';') + "9;9Hx", "\x1b[3;5Hx", "numbers past the 16th are dropped with it"},
      {"\x1b[2;" + std::string(40, '9') + "Hx", "\x1b[2;99999Hx", "a huge column is still the last one"},
      {"\x1b[" + std::string(30, '8') + "Bx", "\x1b[99999Bx", "a huge count still reaches the bottom"},
      {"\x1b[000000000003;0000000000004Hx", "\x1b[3;4Hx", "leading zeros leave the number as it is"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_of_each_way(c.bytes), screen_of(c.same_as)) << c.why;
}

TEST(ScreenReader, ARepeatOfACharacterWithAWidthIsKept) {
  EXPECT_EQ(screen_of_each_way("x\x1b[3b|"), (Lines{"xxxx|\n"}));
  EXPECT_EQ(screen_of_each_way("\xe2\x94\x80\x1b[4b"), (Lines{"─────\n"}));  // box drawing, as curses draws lines
  EXPECT_EQ(screen_of_each_way("等\x1b[31m\x1b[1b"), (Lines{"等等\n"}));
  EXPECT_EQ(screen_of_each_way("x\x1b]0;t\xcc\x81\x07\x1b[2b|"), (Lines{"x|\n"}));  // not known to be drawn
}

// A repeat of a character that may be two cells wide is written out as the characters. The
// emulator's own repeat steps such a character over the end of a row with one cell left, past the
// screen's memory; written out, the characters wrap as typed ones do.
TEST(ScreenReader, ARepeatOfAWideCharacterIsWrittenOutAsTheCharacters) {
  const auto times = [](int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    std::string bytes, same_as, why;
    ScreenSize size;
  };
  const Case cases[] = {
      {"\x1b[10;6H中\x1b[200b", "\x1b[10;6H" + times(201, "中"), "one cell left at the end of a row", {12, 204}},
      {"\x1b[1;38H中\x1b[2b|", "\x1b[1;38H中中中|", "a character that does not fit goes to the next row", {10, 40}},
      {"中\x1b[31m\x1b[3b|", "中\x1b[31m中中中|", "a pen set in between stays", {10, 40}},
      {"\xe2\x8c\x9a\x1b[2b", "\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a", "an emoji the emulator draws two cells wide", {10, 40}},
      {"中\x1b[b|", "中中|", "no count is one", {10, 40}},
      {"中\x1b[0;5b|", "中中|", "a count of 0 is one; further parameters are not counts", {10, 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_of_each_way(c.bytes, c.size), screen_of(c.same_as, c.size)) << c.why;
}

// A huge count costs no more than filling the screen and the rows kept above it, which it does.
TEST(ScreenReader, AHugeRepeatFillsTheScreenAndTheRowsAboveIt) {
  ScreenReader reader({5, 20});
  reader.feed("before\r\n中\x1b[99999b");
  const Lines lines = reader.lines();
  ASSERT_EQ(lines.size(), kScrollbackRows + 5);
  for (std::size_t row = 0; row + 1 < lines.size(); ++row) EXPECT_EQ(lines[row], std::string("中中中中中中中中中中\n")) << row;
}

TEST(ScreenReader, AFeedOfMegabytesDoesNotOverflowTheStack) {
  // The emulator decodes one write's text into an array on the stack as large as the write.
  std::string text((4u << 20) - 1, 'a');
  text += "等\r\nlast\r\n";  // a character across the 4 KB pieces' boundaries
  Lines lines;
  std::thread([&] {
    ScreenReader reader({5, 20});
    reader.feed(text);
    lines = reader.lines();
  }).join();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "last\n");
  EXPECT_EQ(lines[lines.size() - 2], std::string(((4u << 20) - 1) % 20, 'a') + "等\n");  // the rest of a row
}

TEST(ScreenReader, RowsAreValidUtf8WhateverBytesTheLogHolds) {
  struct Case {
    std::string bytes, why;
  };
  const Case cases[] = {
      {"\xf4\x90\x80\x80", "decoded as U+110000, past the last code point"},
      {"\xf5\x80\x80\x80", "lead byte F5"},
      {"\xf8\x88\x80\x80\x80", "a five-byte form"},
      {"\xfd\xbf\xbf\xbf\xbf\xbf", "a six-byte form"},
      {"\xf4\xfe\xa3\xa4\x8e", "a broken four-byte form"},
      {"\xed\xa0\x80", "a surrogate"},
      {"e\xf4\x90\x80\x80\xcc\x81", "between a character and its combining mark"},
  };
  for (const auto& c : cases) {
    ScreenReader reader({5, 20});
    reader.feed("a" + c.bytes + "b\r\n");
    Lines lines = reader.lines();
    for (int i = 0; i < 8; ++i) reader.feed("\r\n");  // the row moves into the scrollback
    for (const Lines& shown : {lines, reader.lines()}) {
      ASSERT_FALSE(shown.empty()) << c.why;
      const std::string& row = shown.front();
      EXPECT_TRUE(text::is_valid_utf8(row)) << c.why;
      EXPECT_EQ(row.front(), 'a') << c.why;
      EXPECT_NE(row.find('b'), std::string::npos) << c.why;
    }
  }
}

// Every line feed past the point where the screen and the scrollback are blank is cut; the lines
// must be those that replaying every line feed gives, now and after more output.
TEST(ScreenReader, CuttingRunsOfLineFeedsShowsWhatEveryLineFeedShows) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string lf = repeat("\n", 3000), crlf = repeat("\r\n", 3000);
  struct Case {
    std::string bytes, why;
  };
  const Case cases[] = {
      {"top\r\n" + lf + "bottom", "bare line feeds keep the cursor's column"},
      {"top\r\n" + crlf + "bottom", "blank lines as a terminal writes them"},
      {"x" + lf + "\r", "the run ends with a carriage return"},
      {"x" + crlf + lf + "y", "carriage returns, then line feeds only"},
      {"x" + lf + "\r" + lf + "y", "a carriage return in the part cut"},
      {repeat("row\r\n", 30) + "\x1b[3;8r\x1b[8;1H" + lf + "z", "within a scroll region"},
      {"\x1b[3;8r\x1b[9;1H" + lf + "below", "below the scroll region"},
      {"\x1b[?1049hfull\r\n" + crlf + "end", "on the alternate screen"},
      {"\x1b[?69h\x1b[5;15s\x1b[1;10Hmm" + lf + "m", "within left and right margins"},
      {"\x1b[20habc" + lf + "d", "line feeds that also return the carriage"},
      {"abcdefghijklmnopqrst" + lf + "q", "the cursor waits past the last column"},
      {repeat("row\r\n", 250) + repeat("\n", 215) + "w", "a run just short of the cut"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{997}}) {
      ScreenReader cut({10, 20}), every({10, 20}, LineFeedRuns::kKeepAll);
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        const std::string_view part = std::string_view(c.bytes).substr(at, piece);
        cut.feed(part);
        every.feed(part);
        ASSERT_EQ(cut.lines(), every.lines()) << c.why << ", pieces of " << piece << ", at " << at;
      }
      cut.feed("after\r\nmore");
      every.feed("after\r\nmore");
      EXPECT_EQ(cut.lines(), every.lines()) << c.why << ", pieces of " << piece;
    }
  }
}

// The inputs the fuzzer found, in its layout: two bytes for the size, then feeds each after a
// length byte (0: a gap in the log).
TEST(ScreenReader, InputsTheFuzzerFoundAreHarmless) {
  std::size_t replayed = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(ZORVANE_SOURCE_DIR) + "/fuzz/regressions/screen_feed")) {
    const std::string data = testing::read_file(entry.path().string());
    if (data.size() < 2) continue;
    ScreenReader reader({5 + static_cast<unsigned char>(data[0]) % 96, 20 + static_cast<unsigned char>(data[1]) % 281});
    for (std::size_t at = 2; at < data.size();) {
      const std::size_t length = static_cast<unsigned char>(data[at++]);
      if (length == 0) {
        reader.skip_gap();
        continue;
      }
      reader.feed(std::string_view(data).substr(at, length));
      at += length;
      for (const auto& line : reader.lines()) EXPECT_TRUE(text::is_valid_utf8(line)) << entry.path().filename();
    }
    ++replayed;
  }
  EXPECT_GE(replayed, 3u);
}

TEST(ScreenReader, AGapDropsACutCharacterAndCancelsASequence) {
  ScreenReader reader({5, 20});
  reader.feed("ok\r\n\xe7\xad");  // half a character
  reader.feed("\x1b[38;5");        // a sequence left open
  reader.skip_gap();
  reader.feed("next");
  EXPECT_EQ(reader.lines(), (Lines{"ok\n", "next\n"}));
}

}  // namespace
}  // namespace zorvane::monitor
