/*
 * Exercises the session log readers on real files written into temporary folders, and the text
 * helpers on plain strings. Most tests walk a table of cases and pass the case's name or input to
 * the assertion, so a failure says which row broke. The parsers take part of their answer from the
 * file name, so the names given to the logs are input just as their contents are. The end-line
 * tests run the whole circle: the line is appended, the tail is read back and parse_end_info takes
 * the code from it. The filter test feeds one log in pieces of several sizes and expects the same
 * output each time.
 */
#include "monitor/log_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/test_support.h"
#include "common/text.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

TEST(TailRead, DropsTheCutFirstLineOnlyWhenTheReadBeganInsideTheFile) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 5000; ++i) big += "line " + std::to_string(i) + " of the session\n";
  big.resize(5000);
  const auto path = dir.write("big.log", big);
  const auto lines = tail_read(path, 4096);
  ASSERT_FALSE(lines.empty());
  std::string joined;
  for (const auto& l : lines) joined += l;
  const std::string window = big.substr(big.size() - 4096);
  // The expected text is worked out from the bytes alone: what follows the first line feed of the
  // window. Comparing the joined lines also shows that each keeps its own line end, since a lost
  // one would shorten the result.
  EXPECT_EQ(joined, window.substr(window.find('\n') + 1));

  const std::string small(4000, 'x');
  // 1999 + 1 + 2000 bytes make 4000, less than the window of 4096, so the read starts at byte 0.
  // The first line is then whole and must stay.
  const auto small_path = dir.write("small.log", small.substr(0, 1999) + "\n" + small.substr(0, 2000));
  EXPECT_EQ(tail_read(small_path, 4096).size(), 2u);
}

TEST(TailRead, SkipsACharacterCutByTheWindowStart) {
  TempDir dir;
  // The window of 10 bytes starts one byte into "中" (3 bytes): its two continuation bytes are
  // skipped and the rest decodes strictly; then the cut first line is dropped.
  const auto path = dir.write("cut.log", std::string("xx中ab\ncd\n"));
  const auto lines = tail_read(path, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "cd\n");
  // Invalid bytes elsewhere are dropped, not fatal.
  const auto bad = dir.write("bad.log", std::string("ok\xff\n\xfe" "fine\n"));
  // The file is shorter than the window, so its first line is kept. The bytes FF and FE occur
  // nowhere in UTF-8; each is left out while the rest of its line and the line feed stay.
  EXPECT_EQ(tail_read(bad, 4096), (std::vector<std::string>{"ok\n", "fine\n"}));
}

TEST(TailRead, FailuresGiveNothing) {
  TempDir dir;
  EXPECT_TRUE(tail_read(dir.file("missing.log")).empty());
  EXPECT_TRUE(tail_read(dir.path()).empty());
  EXPECT_TRUE(tail_read(dir.write("empty.log", "")).empty());
  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A
  // tail_read that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
  EXPECT_TRUE(tail_read(dir.file("fifo.log")).empty());
}

TEST(ParseStartInfo, ReadsTheStartLineOrFallsBackToTheFileName) {
  TempDir dir;
  struct Case {
    std::string name, content, tool, time;
  };
  const Case cases[] = {
      {"a_1_2_x.log", "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\nbody", "claude", "2025-01-01 10:00:00"},
      {"b_1_2_x.log", "--- MONITOR_START: codex ---\r\n", "codex", ""},
      {"gemini_1736000000_4242_x7.log", "", "gemini", ""},
      {"mvn_1_2_x.log", "--- MONITOR_START: unknown | 2025-01-01 10:00:00 ---\n", "mvn", "2025-01-01 10:00:00"},
      {"Gradlew_1_2_x.log", "garbage \xff first line\n--- MONITOR_START: claude ---\n", "Gradlew", ""},
      {"nounderscore.log", "", "nounderscore.log", ""},
      {"_lead.log", "", "unknown", ""},
      {"c_1_2_x.log", "--- MONITOR_START:   Claude|2025-01-01 10:00:00 ---", "Claude", "2025-01-01 10:00:00"},
  };
  for (const auto& c : cases) {
    const auto info = parse_start_info(dir.write(c.name, c.content));
    EXPECT_EQ(info.tool_name, c.tool) << c.name;
    EXPECT_EQ(info.start_time, c.time) << c.name;
  }
  EXPECT_EQ(parse_start_info(dir.file("claude_1_2_x.log")).tool_name, "claude");  // missing file
}

TEST(ParseSessionMeta, ReadsTheHeaderBlockWithinItsLineLimit) {
  TempDir dir;
  std::string head = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n"
                     "--- MONITOR_META tty: ttys003 ---\n"
                     "--- MONITOR_META cwd:   /Users/me/my project   ---\n"
                     "--- MONITOR_META unknown_key: x ---\n"
                     "--- MONITOR_META term_program: iTerm.app ---\n";
  // Line 25 and on: beyond what earlier wrappers wrote, within the limit.
  for (int i = 6; i <= 24; ++i) head += "--- MONITOR_META columns: 80 ---\n";
  head += "--- MONITOR_META tmux_pane: %3 ---\n";  // line 25
  std::string content = head;
  for (std::size_t i = 26; i <= kSessionMetaMaxLines; ++i) content += "--- MONITOR_META lines: 24 ---\n";
  content += "--- MONITOR_META wezterm_pane_id: 7 ---\n";  // the first line beyond the limit
  const auto meta = parse_session_meta(dir.write("claude_1736000000_04242_x7.log", content));
  // The map has one entry per known key whatever the log holds, so unknown_key, columns and lines
  // must not make it longer.
  ASSERT_EQ(meta.size(), SESSION_META_KEYS.size());
  EXPECT_EQ(meta.front().first, "term_program");
  EXPECT_EQ(meta_value(meta, "tty"), "/dev/ttys003");
  EXPECT_EQ(meta_value(meta, "cwd"), "/Users/me/my project");
  EXPECT_EQ(meta_value(meta, "term_program"), "iTerm.app");
  EXPECT_EQ(meta_value(meta, "tmux_pane"), "%3");
  EXPECT_EQ(meta_value(meta, "wezterm_pane_id"), "");
  // No shell_pid line was written, so the value comes from the third field of the file name.
  // "04242" reads as a number and comes back without its leading zero.
  EXPECT_EQ(meta_value(meta, "shell_pid"), "4242");
  // A limit of 24 lines, as before, leaves line 25 out.
  const auto old_limit = parse_session_meta(dir.write("claude_1736000000_04242_x8.log", content), 24);
  EXPECT_EQ(meta_value(old_limit, "tmux_pane"), "");
  EXPECT_EQ(meta_value(old_limit, "term_program"), "iTerm.app");
}

// The session's own program writes into the same file after the header: what it prints must not
// change which terminal or editor the session is taken to run in.
TEST(ParseSessionMeta, OnlyTheWrappersHeaderBlockCounts) {
  TempDir dir;
  const std::string start = "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n";
  const std::string iterm = "--- MONITOR_META term_program: iTerm.app ---\n";
  const std::string cursor = "--- MONITOR_META term_program: Cursor ---\n";
  struct Case {
    std::string why, content, term_program;
  };
  // Each row puts a metadata line where the block has already ended or never began. The CR LF rows
  // matter because a terminal normally turns a program's line feed into CR LF, while the header
  // has bare line feeds: that tells printed text from the header even directly after it. The row
  // with a 9000-byte cwd has its term_program line behind that value, so reading a small fixed
  // piece of the file's head would miss it.
  const Case cases[] = {
      {"header read", start + iterm + "Script started on now\n", "iTerm.app"},
      {"meta after the recorder line ignored", start + iterm + "Script started on now\n" + cursor, "iTerm.app"},
      {"meta after the recorder line fills no gap", start + "Script started on now\n" + cursor, ""},
      {"duplicate key: the first wins", start + iterm + cursor, "iTerm.app"},
      {"meta after a blank line ignored", start + "\n" + cursor, ""},
      {"meta after another line ignored", start + "--- MONITOR_META tty: x ---\nhello\n" + cursor, ""},
      {"meta after a malformed meta line ignored", start + "--- MONITOR_META term_program: x\n" + cursor, ""},
      {"a CR LF line is terminal output, not the wrapper's",
       start + "--- MONITOR_META term_program: Cursor ---\r\n", ""},
      {"output right after the header, as BSD script writes it",
       start + iterm + "--- MONITOR_META vscode_pid: 1 ---\r\n--- MONITOR_META term_program: x ---\n", "iTerm.app"},
      {"no start line: no header", iterm, ""},
      {"start line not on line 1", "hello\n" + start + iterm, ""},
      {"a line without its line feed is not read", start + "--- MONITOR_META term_program: iTerm.app ---", ""},
      {"indented meta line is not the wrapper's", start + " " + iterm, ""},
      {"a header of many kilobytes is read to its end",
       start + "--- MONITOR_META cwd: /" + std::string(9000, 'd') + " ---\n" + iterm + std::string(70000, 'o'),
       "iTerm.app"},
      {"output of many kilobytes after the header is not",
       start + iterm + "Script started on now\n" + std::string(9000, 'o') + "\n" + cursor, "iTerm.app"},
  };
  for (const auto& c : cases) {
    const auto meta = parse_session_meta(dir.write("mvn_1736000000_4242_x7.log", c.content));
    EXPECT_EQ(meta_value(meta, "term_program"), c.term_program) << c.why;
  }
  // This header has metadata but no vscode_pid of its own. Keeping the first value of a key would
  // not help here; only the end of the block at the recorder's line keeps 99 out.
  const auto after = parse_session_meta(dir.write(
      "mvn_1736000000_4242_x8.log", start + iterm + "Script started on now\n--- MONITOR_META vscode_pid: 99 ---\n"));
  EXPECT_EQ(meta_value(after, "vscode_pid"), "") << "a key the header lacks stays empty";
}

// The wrapper escapes every value and says so in its header: the values read back as they were,
// whatever bytes they held. A header without that line, as the first wrappers wrote it, reads as
// written, backslashes and all.
TEST(ParseSessionMeta, EscapedValuesReadBackAndUnmarkedHeadersAsWritten) {
  TempDir dir;
  const std::string start = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
  const std::string marked = start + "--- MONITOR_META escaped_values: 1 ---\n";
  struct Case {
    std::string why, header, written, value;
  };
  // The literals are escaped twice, once for C++ and once for the log. In "a backslash before x"
  // the file holds two backslashes and then x1b: the pair is used up as one backslash, so x1b
  // stays text and no escape byte appears. The \x09 and \x0a at the ends survive because they are
  // still written as visible characters when blanks around the value are trimmed. UTF-8 is judged
  // on the decoded bytes, so \xc2\x9b is kept as one character and a lone \xff is dropped.
  const Case cases[] = {
      {"plain", marked, "/home/me/proj", "/home/me/proj"},
      {"a backslash", marked, "/tmp/back\\\\slash", "/tmp/back\\slash"},
      {"a backslash before x", marked, "/tmp/a\\\\x1b", "/tmp/a\\x1b"},
      {"state and title sequences", marked, "/tmp/\\x1b]7501;state=blocked\\x07\\x1b]0;\xe2\x9c\x8b t\\x1b\\\\",
       "/tmp/\x1b]7501;state=blocked\x07\x1b]0;\xe2\x9c\x8b t\x1b\\"},
      {"line feed, carriage return, tab", marked, "/tmp/l1\\x0al2\\x0dl3\\x09l4", "/tmp/l1\nl2\rl3\tl4"},
      {"escaped controls at the ends are kept", marked, "\\x09/tmp/x\\x0a", "\t/tmp/x\n"},
      {"a C1 control", marked, "/tmp/\\xc2\\x9b2J", "/tmp/\xc2\x9b" "2J"},
      {"unicode as written", marked, "/tmp/\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82 \xe2\x9c\xb3 \xe6\x97\xa5",
       "/tmp/\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82 \xe2\x9c\xb3 \xe6\x97\xa5"},
      {"upper-case hex digits", marked, "a\\x1Bb", "a\x1b" "b"},
      {"a cut escape stands for itself", marked, "/tmp/end\\x1", "/tmp/end\\x1"},
      {"an unknown escape stands for itself", marked, "/tmp/a\\qb\\", "/tmp/a\\qb\\"},
      {"a byte that makes no UTF-8 is left out", marked, "/tmp/a\\xffb", "/tmp/ab"},
      {"unmarked: a backslash as written", start, "/tmp/back\\\\slash\\x1b", "/tmp/back\\\\slash\\x1b"},
      {"unmarked: controls as written", start, "/tmp/\x1b]0;t\x07", "/tmp/\x1b]0;t\x07"},
      {"marked other than 1: as written", start + "--- MONITOR_META escaped_values: 2 ---\n", "/tmp/a\\x41",
       "/tmp/a\\x41"},
  };
  for (const Case& c : cases) {
    const auto meta = parse_session_meta(
        dir.write("claude_1_2_x.log", c.header + "--- MONITOR_META cwd: " + c.written + " ---\n"
                                          "--- MONITOR_META term_program: vscode ---\nScript started on x\n"));
    EXPECT_EQ(meta_value(meta, "cwd"), c.value) << c.why;
    // A metadata line after the odd value must still be read. In the marked rows a line feed in
    // the value is written as \x0a, so it cannot split its line and end the block early.
    EXPECT_EQ(meta_value(meta, "term_program"), "vscode") << c.why;
  }
}

// The block at the head passes over in whatever pieces it comes: a log seen while the wrapper
// was still writing its header shows none of it.
TEST(HeaderBlockFilter, PassesOnWhatFollowsTheBlockInAnyPieces) {
  const std::string header = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n"
                             "--- MONITOR_META cwd: /tmp/\x1b]7501;state=blocked\x07 ---\n"
                             "Script started on 2025-01-01 [COMMAND=\"exec 'codex'\"]\n";
  struct Case {
    std::string why, log, output;
  };
  // "--- MONITOR_STOP" shares its first 14 bytes with the start line's prefix, so fed byte by byte
  // it is held for a while and must then come out complete. In the unfinished header the tty line
  // has no line feed yet and stays held, giving no output. In the last row the cwd line alone is
  // longer than kMaxBytes, so it is released from its first byte and the filter takes nothing more
  // as header.
  const Case cases[] = {
      {"header then output", header + "\x1b]0;title\x07work\r\n", "\x1b]0;title\x07work\r\n"},
      {"no header", "plain output\n--- MONITOR_META x: y ---\n", "plain output\n--- MONITOR_META x: y ---\n"},
      {"a framing line after output is output", header + "out\n--- MONITOR_META x: y ---\n",
       "out\n--- MONITOR_META x: y ---\n"},
      {"a line that only begins like one", "--- MONITOR_STOP\n", "--- MONITOR_STOP\n"},
      {"a header still unfinished", header + "--- MONITOR_META tty: /dev/pts/1", ""},
      {"nothing yet", "", ""},
      {"a line that would take the block too far is output, and all after it",
       header + "--- MONITOR_META cwd: " + std::string(HeaderBlockFilter::kMaxBytes, 'd') + " ---\nout\n",
       "--- MONITOR_META cwd: " + std::string(HeaderBlockFilter::kMaxBytes, 'd') + " ---\nout\n"},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 5 bytes cut the prefixes themselves, 64 cuts inside the lines, and the size
    // of the log plus one hands it over in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, c.log.size() + 1}) {
      HeaderBlockFilter filter;
      std::string output;
      for (std::size_t at = 0; at < c.log.size(); at += piece) output += filter.pass(std::string_view(c.log).substr(at, piece));
      EXPECT_EQ(output, c.output) << c.why << ", pieces of " << piece;
    }
  }
  HeaderBlockFilter finished;
  finished.finish();
  EXPECT_EQ(finished.pass(header), header) << "a reader that starts after the head has no block to pass over";
}

TEST(ParseSessionMeta, TtyAndPidRules) {
  TempDir dir;
  const std::string kStart = "--- MONITOR_START: a | 2025-01-01 10:00:00 ---\n";
  struct Case {
    std::string name, content, tty, pid;
  };
  // A tty that names no device becomes "", and a shell_pid in the header wins over the one in the
  // name, 99 over 2. The name's field must be a number, but a sign is accepted and there is no
  // upper bound: the twenty nines stay as text because the map holds strings.
  const Case cases[] = {
      {"a_1_2_x.log", kStart + "--- MONITOR_META tty: not a tty ---\n", "", "2"},
      {"b_1_2_x.log", kStart + "--- MONITOR_META tty: ? ---\n", "", "2"},
      {"c_1_2_x.log", kStart + "--- MONITOR_META tty: /dev/pts/4 ---\n--- MONITOR_META shell_pid: 99 ---\n",
       "/dev/pts/4", "99"},
      {"d_1_abc_x.log", "", "", ""},
      {"e_1.log", "", "", ""},
      {"claude_1_99999999999999999999_x.log", "", "", "99999999999999999999"},
      {"f_1_-7_x.log", "", "", "-7"},
  };
  for (const auto& c : cases) {
    const auto meta = parse_session_meta(dir.write(c.name, c.content));
    EXPECT_EQ(meta_value(meta, "tty"), c.tty) << c.name;
    EXPECT_EQ(meta_value(meta, "shell_pid"), c.pid) << c.name;
  }
  // The file does not exist, yet the pid is still found, since the fallback needs only the path.
  const auto missing = parse_session_meta(dir.file("x_1_31337_y.log"));
  EXPECT_EQ(meta_value(missing, "shell_pid"), "31337");
}

TEST(ParseEndInfo, TheLastEndLineDecides) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines lines;
    bool done;
    long long code;
    std::string time;
  };
  // An exit code of -1 alone does not tell how a session stands. It is the default for an open
  // log, for an end line without a code and for a number too large for long long, and it can also
  // be written out. Only is_done separates these, and it is true as soon as an end line is found,
  // readable code or not.
  const Case cases[] = {
      {{"x\n", "--- MONITOR_END: 130 | 2025-01-01 10:05:00 ---\n"}, true, 130, "2025-01-01 10:05:00"},
      {{"--- MONITOR_END: ---"}, true, -1, ""},
      {{"--- MONITOR_END: -1 | 2025-01-01 10:05:00 ---"}, true, -1, "2025-01-01 10:05:00"},
      {{"--- MONITOR_END: 1 ---", "--- MONITOR_END: 2 ---", "tail"}, true, 2, ""},
      {{"--- MONITOR_END: 99999999999999999999999 ---"}, true, -1, ""},
      {{"no end here"}, false, -1, ""},
      {{}, false, -1, ""},
  };
  for (const auto& c : cases) {
    const auto info = parse_end_info(c.lines);
    EXPECT_EQ(info.is_done, c.done);
    EXPECT_EQ(info.exit_code, c.code);
    EXPECT_EQ(info.end_time, c.time);
  }
}

TEST(CalculateDuration, Forms) {
  struct Case {
    const char *start, *end, *expected;
  };
  // Hours are the largest unit, so two days read 48h0m0s; that row crosses 29 February 2024. Once
  // a larger unit is written the smaller ones follow even when zero, as in 1h0m5s. An end before
  // its start, a date that does not exist, hour 24 or a time without seconds gives "", while equal
  // times give "0s".
  const Case cases[] = {
      {"2025-01-01 10:00:00", "2025-01-01 11:00:05", "1h0m5s"},
      {"2025-01-01 10:00:00", "2025-01-01 10:00:00", "0s"},
      {"2025-01-01 10:00:00", "2025-01-01 10:01:30", "1m30s"},
      {"2025-01-01 10:00:00", "2025-01-01 09:59:59", ""},
      {"2024-12-31 23:59:59", "2025-01-01 00:00:01", "2s"},
      {"2024-02-28 00:00:00", "2024-03-01 00:00:00", "48h0m0s"},
      {"", "2025-01-01 10:00:00", ""},
      {"2025-02-30 10:00:00", "2025-03-01 10:00:00", ""},
      {"2025-01-01 10:00", "2025-01-01 10:00:01", ""},
      {"2025-01-01 24:00:00", "2025-01-02 10:00:00", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(calculate_duration(c.start, c.end), c.expected) << c.start << " " << c.end;
}

TEST(StripAnsi, RemovesSequencesInOrder) {
  struct Case {
    std::string in, out;
  };
  // A title or link sequence may end with BEL or with ESC and a backslash, and without either it
  // is left in place, so the text behind it is not swallowed. The second row holds colour queries
  // that have lost their escape byte; they are removed as well.
  const Case cases[] = {
      {"\x1b[1;32mOK\x1b[0m", "OK"},
      {"]11;?]10;?x", "x"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b[>4;2mA\x1b[=1uB", "AB"},
      {"\x1b(B\x1b)0plain", "plain"},
      {"\x1b[?25l\x1b[?2004hprompt", "prompt"},
      {"\x1b[2Kline", "line"},
      {"unterminated \x1b]0;title", "unterminated \x1b]0;title"},
      {"lone \x1b[ bracket", "lone \x1b[ bracket"},
      // Removing an inner sequence does not make the outer one removable.
      {"\x1b\x1b[0m[31m", "\x1b[31m"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi_text(c.in), c.out);
}

TEST(StripAnsi, CursorMovesBetweenWordsBecomeBlanks) {
  // How a full-screen program draws "Do you want to use this API key?": words placed by column.
  const std::string captured =
      "\x1b[1G\x1b[38;5;174mDo\x1b[4Gyou\x1b[8Gwant\x1b[13Gto\x1b[16Guse\x1b[20Gthis\x1b[25GAPI\x1b[29Gkey?\x1b[39m";
  // The first move, to column 1, also leaves a blank, so the result starts with one and is trimmed
  // before the comparison. The colour sequences leave nothing.
  EXPECT_EQ(text::trim(strip_ansi_text(captured)), "Do you want to use this API key?");
  // A move gives one blank whatever its distance: 3C skips three columns, but "a" and "b" end up
  // one blank apart.
  EXPECT_EQ(strip_ansi_text("a\x1b[3Cb\x1b[5;1Hc\x1b[2;3fd"), "a b c d");
  EXPECT_EQ(strip_ansi_text("a\x1b[2Ab\x1b[Kc"), "abc");  // up, erase: no blank
}

TEST(SystemAndNoiseLines, Classification) {
  // Leading blanks and escape sequences are passed over before the prefixes are compared. "Script
  // started" fails because the prefix goes on with " on ", and a blank line is no system line
  // although it counts as noise below.
  EXPECT_TRUE(is_system_output_line("  --- MONITOR_META tty: x ---"));
  EXPECT_TRUE(is_system_output_line("\x1b[0mScript started on 2025-01-01"));
  EXPECT_FALSE(is_system_output_line("Script started"));
  EXPECT_FALSE(is_system_output_line("   "));

  struct Case {
    std::string line, tool;
    bool noise;
  };
  // The tool decides for many lines: a build result or a compiler error is noise in an assistant's
  // log but the very content of a gradle or maven one. "CODEX " shows that case and outer blanks
  // of the tool name do not matter. The two Codex banner rows differ only in ">_", and the one
  // that has it is kept.
  const Case cases[] = {
      {"     ", "", true},
      {"Model: gpt", "codex", true},
      {"Model: gpt", "claude", false},
      {"Model: gpt", "CODEX ", true},
      {"BUILD SUCCESSFUL in 3s", "gemini", true},
      {"BUILD SUCCESSFUL in 3s", "gradle", false},
      {"--- MONITOR_END: 0 ---", "", true},
      {"Shell integration loaded", "", true},
      {"]11;?]10;?", "", true},
      {"  12,345 tokens used", "claude", true},
      {"? for shortcuts   1,234 tokens", "claude", true},
      {"╭──────╮", "codex", true},
      {"│ OpenAI Codex (v0.1)", "codex", true},
      {"│ >_ OpenAI Codex (v0.1)", "codex", false},
      {"src/Main.java:12:3: error: missing semicolon", "codex", true},
      {"src/Main.java:12:3: error: missing semicolon", "maven", false},
      {"Do you want to proceed?", "claude", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_display_noise_line(c.line, c.tool), c.noise) << c.line << " / " << c.tool;
}

TEST(ExtractPid, FromTheNameSplitFromTheRight) {
  EXPECT_EQ(_extract_pid_from_log_file("/tmp/x/claude_1736000000_4242_x7.log"), 4242);
  // Counted from the right the fields are r, 77, 1 and my_tool, so an underscore in the tool name
  // does not shift the pid. Counted from the left, the third field would be 1.
  EXPECT_EQ(_extract_pid_from_log_file("my_tool_1_77_r.log"), 77);
  EXPECT_EQ(_extract_pid_from_log_file("claude_1_abc_x.log"), std::nullopt);
  EXPECT_EQ(_extract_pid_from_log_file("claude_1.log"), std::nullopt);
  // Here the pid must fit long long, so twenty nines give nullopt, while parse_session_meta
  // returns the same digits as text.
  EXPECT_EQ(_extract_pid_from_log_file("claude_1_99999999999999999999_x.log"), std::nullopt);
}

TEST(AppendMonitorEnd, AppendsOnceAndNeverToAFinishedLog) {
  TempDir dir;
  const auto path = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\npartial line");
  EXPECT_TRUE(_append_monitor_end_if_missing(path, 137, "2025-01-01 10:05:00"));
  EXPECT_EQ(testing::read_file(path),
            "--- MONITOR_START: claude ---\npartial line--- MONITOR_END: 137 | 2025-01-01 10:05:00 ---\n");
  EXPECT_FALSE(_append_monitor_end_if_missing(path, 137, "2025-01-01 10:06:00"));
  // The end line was appended straight after "partial line", with no line feed between them.
  // parse_end_info must therefore find the marker inside a line and not only at its start.
  EXPECT_EQ(parse_end_info(tail_read(path)).exit_code, 137);

  // An end line further back than 512 bytes is not seen, so the line is appended again.
  const auto old = dir.write("old.log", "--- MONITOR_END: 0 ---\n" + std::string(600, 'x'));
  EXPECT_TRUE(_append_monitor_end_if_missing(old, 137, "t"));

  EXPECT_FALSE(_append_monitor_end_if_missing("", 137, "t"));
  EXPECT_FALSE(_append_monitor_end_if_missing(dir.file("missing.log"), 137, "t"));
  EXPECT_FALSE(_append_monitor_end_if_missing(dir.path(), 137, "t"));
}

// What a log directory shared with others could hold under a log's name, and whether the end line
// may be written.
struct PlantedLogCase {
  const char* why;
  mode_t dir_mode;
  // Puts a log, or a link to `outside`, under `name` in `dir`. `outside` is a full path in another
  // folder, and its content must be the same after the call.
  std::function<void(const TempDir& dir, const std::string& name, const std::string& outside)> plant;
  bool appended;
};

TEST(AppendMonitorEnd, OnlyIntoAPlainLogOfTheUsersOwnInAPrivateFolder) {
  const std::string start = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\nthinking\n";
  // The link rows need different checks: a hard link is a regular file of the user's own and no
  // symbolic link, so neither of those conditions turns it away. In the shared folders the log
  // itself is plain and owned by the user, so only the folder's mode can cause the refusal. The
  // sticky bit keeps others from removing the file, but not from creating names beside it.
  const std::vector<PlantedLogCase> cases = {
      {"a plain log in a private folder", 0700, [&](auto& d, auto& n, auto&) { d.write(n, start); }, true},
      {"a plain log in a folder others may only read", 0755, [&](auto& d, auto& n, auto&) { d.write(n, start); },
       true},
      {"a link to a file outside the folder", 0700,
       [](auto& d, auto& n, auto& outside) { std::filesystem::create_symlink(outside, d.file(n)); }, false},
      {"a hard link to a file outside the folder", 0700,
       [](auto& d, auto& n, auto& outside) { std::filesystem::create_hard_link(outside, d.file(n)); }, false},
      {"a plain log in a folder anyone may write to", 0777, [&](auto& d, auto& n, auto&) { d.write(n, start); },
       false},
      {"a plain log in a folder the group may write to", 0770, [&](auto& d, auto& n, auto&) { d.write(n, start); },
       false},
      {"a plain log in a sticky shared folder like /tmp", 01777, [&](auto& d, auto& n, auto&) { d.write(n, start); },
       false},
  };
  for (const auto& c : cases) {
    // Both folders have to be on one file system, because create_hard_link throws across two.
    TempDir dir, elsewhere;
    const std::string outside = elsewhere.write(".bashrc", "export PATH=/usr/bin\n");
    const std::string name = "claude_1736000000_4242_ab.log";
    c.plant(dir, name, outside);
    // The mode is set after planting and with chmod, which the umask does not touch, so the group
    // and other write bits are really there when the append runs.
    ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0) << c.why;
    EXPECT_EQ(_append_monitor_end_if_missing(dir.file(name), 137, "2025-01-01 10:05:00"), c.appended) << c.why;
    EXPECT_EQ(testing::read_file(outside), "export PATH=/usr/bin\n") << c.why;
    // Holds 0 or 1 for whether the line is there, not how often. In the link rows this read goes
    // through the link, so it looks at the outside file.
    const std::size_t ends = testing::read_file(dir.file(name)).find("MONITOR_END: 137") != std::string::npos;
    EXPECT_EQ(ends, c.appended ? 1u : 0u) << c.why;
  }
}

TEST(AppendMonitorEnd, NeverIntoAnotherUsersLog) {
  // Running as root is also what gives the test its point: root may write to a file of another
  // user, so the system would not stop the append and the refusal has to come from the ownership
  // check.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string path = dir.write("claude_1_2_x.log", "--- MONITOR_START: claude ---\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(_append_monitor_end_if_missing(path, 137, "t"));
  EXPECT_EQ(testing::read_file(path), "--- MONITOR_START: claude ---\n");
}

}  // namespace
}  // namespace zorvane::monitor
