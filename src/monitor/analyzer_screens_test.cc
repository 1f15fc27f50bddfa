// The analyzer's screens: how much of a log they replay, and when they are let go.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

struct Logs {
  TempDir dir;
  FakeClock clock{1'750'000'000.0};
  Analyzer analyzer{AnalyzerSettings::from_json(default_config()), clock};

  std::string write(const std::string& name, const std::string& content) { return dir.write(name, content); }
  void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
  }
};

TEST(AnalyzerScreens, AGrowthOfMegabytesReplaysOnlyItsLastWindow) {
  Logs logs;
  const std::string path = logs.write("gemini_1_2_a.log", "--- MONITOR_START: gemini ---\nstarted\r\n");
  ASSERT_FALSE(logs.analyzer.session_lines(path).empty());
  // A progress bar drawn without a line end, then numbered lines: one text run of megabytes
  // overflowed the emulator's stack when fed whole.
  std::string growth(3u << 20, '=');
  int n = 0;
  while (n < 400) growth += "\r\nbuild output line " + std::to_string(n++);
  logs.append(path, growth + "\r\n\x1b[2J\x1b[Hgemini > ");
  const auto lines = logs.analyzer.session_lines(path);
  ASSERT_EQ(lines.size(), kScrollbackRows + 1);
  EXPECT_EQ(lines.back(), "gemini >\n");
  // The rows that scrolled off before the screen was cleared (50 stayed on it).
  EXPECT_EQ(lines[kScrollbackRows - 1], "build output line " + std::to_string(n - kDefaultScreenRows) + "\n");
  EXPECT_EQ(logs.analyzer.analyze_log(path).status, Status::kIdle);
  // Later growth follows on from there.
  logs.append(path, "\r\nnext");
  EXPECT_EQ(logs.analyzer.session_lines(path, 2), (std::vector<std::string>{"gemini >\n", "next\n"}));
}

// The panel sees a log as soon as the wrapper creates it, often before the header is whole: the
// rest of the header, when it comes, is passed over like a header seen at once, never replayed
// (its bytes, a folder's name among them, could draw on the screen or set its title).
TEST(AnalyzerScreens, AHeaderWrittenAfterTheFirstLookIsNotReplayed) {
  const std::string header = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n"
                             "--- MONITOR_META tty: /dev/pts/3 ---\n"
                             "--- MONITOR_META cwd: /tmp/FORGED\x1b]0;\xe2\x9c\xb3 Claude Code\x07\x1b[2J ---\n"
                             "Script started on 2025-01-01 10:00:00+00:00 [COMMAND=\"exec 'claude'\"]\n";
  const std::string body = "first row\r\nsecond row\r\n";
  for (const std::size_t seen : {std::size_t{0}, std::size_t{20}, header.find("cwd"), header.size(), header.size() + 3}) {
    Logs logs;
    const std::string path = logs.write("claude_1_2_a.log", (header + body).substr(0, seen));
    logs.analyzer.session_lines(path);
    logs.append(path, (header + body).substr(seen));
    EXPECT_EQ(logs.analyzer.session_lines(path), (std::vector<std::string>{"first row\n", "second row\n"}))
        << "first seen after " << seen << " bytes";
  }
}

// The emulator decodes these into code points past Unicode; the patterns take screen rows as
// checked text, and a debug build stops at any that is not UTF-8.
TEST(AnalyzerScreens, BytesThatAreNotUtf8NeverReachThePatterns) {
  Logs logs;
  const std::string path = logs.write(
      "claude_1_2_a.log", "--- MONITOR_START: claude ---\n\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf4\xfe\xa3\xa4\x8e\r\n"
                          "Do you want to proceed? \xfd\xbf\xbf\xbf\xbf\xbf\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\n");
  const StatusResult result = logs.analyzer.analyze_log(path);
  EXPECT_EQ(result.status, Status::kWaiting);
  EXPECT_EQ(result.message, "Do you want to proceed?");
}

TEST(AnalyzerScreens, OnlyTheScreensOfTheLogsShownAreKept) {
  Logs logs;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i)
    paths.push_back(logs.write("codex_1_" + std::to_string(i) + "_a.log", "--- MONITOR_START: codex ---\nout\r\n"));
  for (const auto& p : paths) logs.analyzer.analyze_log(p);
  for (const auto& p : paths) EXPECT_GT(logs.analyzer.screen_memory(p), 0u);

  logs.analyzer.retain_screens({paths[1], logs.dir.file("never_read.log")});
  EXPECT_EQ(logs.analyzer.screen_memory(paths[0]), 0u);
  EXPECT_GT(logs.analyzer.screen_memory(paths[1]), 0u);
  EXPECT_EQ(logs.analyzer.screen_memory(paths[2]), 0u);
  EXPECT_EQ(logs.analyzer.screen_memory(), logs.analyzer.screen_memory(paths[1]));
  // A log shown again gets its screen back from the file.
  EXPECT_EQ(logs.analyzer.analyze_log(paths[0]).message, "out");
  logs.analyzer.retain_screens({});
  EXPECT_EQ(logs.analyzer.screen_memory(), 0u);
}

// A log unchanged for kScreenRestSeconds keeps the text of its screen, not the emulator; new output
// wakes it, and it then reads as a first sight of the log would.
TEST(AnalyzerScreens, AQuietLogsScreenRestsAsTextAndWakesOnNewOutput) {
  for (const char* fixture : {"claude_permission_bash", "codex_idle", "gemini_idle", "gemini_80x24_confirm_edit",
                              "claude_80x24_zsh_permission_edit"}) {
    Logs logs;
    const std::string whole = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + fixture + ".log");
    const std::string path = logs.write(std::string(fixture) + ".log", whole.substr(0, whole.size() / 2));
    testing::set_mtime(path, logs.clock.now());
    const auto first_look = [&] {
      Analyzer fresh(AnalyzerSettings::from_json(default_config()), logs.clock);
      return fresh.analyze_log(path);
    };
    logs.analyzer.analyze_log(path);
    const std::vector<std::string> lines = logs.analyzer.session_lines(path);
    const std::size_t awake = logs.analyzer.screen_memory(path);
    EXPECT_GT(awake, 50'000u) << fixture;

    logs.clock.advance(kScreenRestSeconds - 1);
    logs.analyzer.analyze_log(path);
    EXPECT_EQ(logs.analyzer.screen_memory(path), awake) << fixture << ": not quiet long enough";
    logs.clock.advance(1);
    EXPECT_EQ(logs.analyzer.analyze_log(path), first_look()) << fixture;
    EXPECT_LT(logs.analyzer.screen_memory(path), awake / 8) << fixture << ": resting";
    EXPECT_EQ(logs.analyzer.session_lines(path), lines) << fixture;
    EXPECT_EQ(logs.analyzer.session_lines(path, 3), std::vector<std::string>(lines.end() - 3, lines.end())) << fixture;

    // The rest of the session is written: the screen wakes and reads what a first look reads.
    logs.append(path, whole.substr(whole.size() / 2));
    testing::set_mtime(path, logs.clock.now());
    EXPECT_EQ(logs.analyzer.analyze_log(path), first_look()) << fixture;
    EXPECT_EQ(logs.analyzer.session_lines(path), [&] {
      Analyzer fresh(AnalyzerSettings::from_json(default_config()), logs.clock);
      return fresh.session_lines(path);
    }()) << fixture;
    EXPECT_GT(logs.analyzer.screen_memory(path), awake / 2) << fixture << ": awake again";
  }
}

TEST(AnalyzerScreens, TheScreensKeptAreBoundedDroppingTheLeastRecentlyRead) {
  struct Case {
    std::string head;
    std::size_t logs;
    std::string why;
  };
  const Case cases[] = {
      {"--- MONITOR_META columns: 20 ---\n--- MONITOR_META lines: 5 ---\n", kMaxScreens + 3, "small screens: by count"},
      {"--- MONITOR_META columns: 300 ---\n--- MONITOR_META lines: 100 ---\n\x1b[?1049h", 40,
       "large screens with the alternate screen: by bytes"},
  };
  for (const auto& c : cases) {
    Logs logs;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.logs; ++i) {
      paths.push_back(logs.write("claude_1_" + std::to_string(i) + "_a.log",
                                 "--- MONITOR_START: claude ---\n" + c.head + "session " + std::to_string(i)));
      ASSERT_FALSE(logs.analyzer.session_lines(paths.back()).empty()) << c.why;
      logs.analyzer.session_lines(paths[0]);  // the first log is read all along
      EXPECT_LE(logs.analyzer.screen_memory(), kMaxScreenBytes) << c.why;
    }
    std::size_t kept = 0;
    for (const auto& p : paths) kept += logs.analyzer.screen_memory(p) > 0 ? 1 : 0;
    EXPECT_LE(kept, kMaxScreens) << c.why;
    EXPECT_LT(kept, c.logs) << c.why;
    EXPECT_GT(logs.analyzer.screen_memory(paths[0]), 0u) << c.why;
    EXPECT_EQ(logs.analyzer.screen_memory(paths[1]), 0u) << c.why;  // the least recently read
    EXPECT_GT(logs.analyzer.screen_memory(paths.back()), 0u) << c.why;
  }
}

// A log rewritten in place at the same size, its modification time put back: only the change time
// tells, and the reading must not stay with the old content.
TEST(AnalyzerScreens, ARewriteThatPutsTheModificationTimeBackIsReadAgain) {
  Logs logs;
  const std::string start = "--- MONITOR_START: claude ---\n";
  const std::string waiting = "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\n";
  std::string working = "Reading files\r\n";
  working.resize(waiting.size(), ' ');
  const std::string path = logs.write("claude_1_2_a.log", start + working);
  testing::set_mtime(path, logs.clock.now() - 1);
  ASSERT_EQ(logs.analyzer.analyze_log(path).status, Status::kRunning);
  const auto seen = files::stat_file(path);
  ASSERT_TRUE(seen);
  // Written again until the file system's clock has moved on (it ticks in milliseconds).
  for (auto now = seen; now && now->ctime == seen->ctime; now = files::stat_file(path)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << start << waiting;
    testing::set_mtime(path, seen->mtime);
  }
  const auto after = files::stat_file(path);
  ASSERT_EQ(after->size, seen->size);
  ASSERT_EQ(after->mtime, seen->mtime);
  const StatusResult result = logs.analyzer.analyze_log(path);
  EXPECT_EQ(result.status, Status::kWaiting);
  EXPECT_EQ(result.message, "Do you want to proceed?");
}

}  // namespace
}  // namespace zorvane::monitor
