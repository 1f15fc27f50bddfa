/*
 * Runs the status holds from the bottom up: first text cleaning, pattern matching and message
 * choice on plain strings, then line reading and fingerprints on small logs, then the two holds
 * over several simulated polls. Statuses and messages are handed straight to the holds, so the
 * analyzer only supplies the log lines and its own verdict plays no part. A WAITING or IDLE call
 * has to come before the RUNNING it should hold, because that first call creates the entry in the
 * session book. Between polls a test rewrites the log under the same name, then checks both the
 * returned status and the entry left in the book.
 */
#include "panel/status_holds.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "config/config_loader.h"

namespace zorvane::panel {
namespace {

using monitor::Status;

using testing::TempDir;

// The start markers are system lines, so they never show up among the effective lines or in a
// fingerprint expected below.
const std::string kClaudeStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
const std::string kCodexStart = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";

TEST(NormalizeEventText, CleansFoldsAndKeepsTheEnd) {
  std::string long_line;
  // Each pass adds ten characters, nine letters and a digit. Cutting 300 to 120 must leave the
  // text from offset 180, which begins with "abcdefghi8"; keeping the front instead would begin
  // with "abcdefghi0" and fail.
  for (int i = 0; i < 30; ++i) long_line += "abcdefghi" + std::to_string(i % 10);  // 300 characters
  ASSERT_EQ(long_line.size(), 300u);
  EXPECT_EQ(_normalize_event_text(long_line, 120), long_line.substr(180));
  EXPECT_EQ(_normalize_event_text(long_line), long_line.substr(180));
  // A tab is dropped as a control character before blanks are folded, so the two words join
  // instead of being parted by a space. Line breaks behave the same way below.
  EXPECT_EQ(_normalize_event_text("two\twords"), "twowords");
  EXPECT_EQ(_normalize_event_text("line\nbreak\r\n"), "linebreak");
  EXPECT_EQ(_normalize_event_text("three   blanks"), "three blanks");
  // The ideographic space and the no-break space count as white space and fold to a plain blank,
  // while the colour sequences vanish without leaving one.
  EXPECT_EQ(_normalize_event_text("  \x1b[1mbold\x1b[0m\u3000wide\u00a0space  "), "bold wide space");
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, so a byte
  // cut at 2 would split the last one.
  EXPECT_EQ(_normalize_event_text("中文字符串", 2), "符串");
  EXPECT_EQ(_normalize_event_text(""), "");
  EXPECT_EQ(_normalize_event_text("abc", 0), "");
}

TEST(WaitingPatterns, MatchAnyOfTheThree) {
  EXPECT_TRUE(_matches_waiting_patterns("❯ 1. Yes"));
  EXPECT_TRUE(_matches_waiting_patterns("  2) No"));
  EXPECT_TRUE(_matches_waiting_patterns("Do you want to make this edit?"));
  EXPECT_TRUE(_matches_waiting_patterns("Press ENTER to continue"));
  EXPECT_TRUE(_matches_waiting_patterns("› Proceed (y/n)"));
  EXPECT_TRUE(_matches_waiting_patterns("continue?"));
  // The bare proceed pattern must not fire on a longer word that merely starts with it, or
  // ordinary progress output would look like a prompt and keep a WAITING alive.
  EXPECT_FALSE(_matches_waiting_patterns("Proceeding with the build"));
  // A digit and a dot are not enough for a menu line; here a decimal number follows directly.
  EXPECT_FALSE(_matches_waiting_patterns("1.5 seconds"));
}

// The fingerprint is split at the joiner and the parts are tried by rank: a question wins even
// when a menu line stands before it, then the first part that is not a menu line, then the
// fallback. With only menu lines and no fallback the first menu line is used, as in "❯ 1. Yes".
// Blank parts are ignored, and the fallback is cleaned like any other text, so its tab disappears.
TEST(DeriveWaitingMessage, QuestionFirstThenNonMenuThenFallback) {
  const struct {
    std::string fingerprint;
    std::string fallback;
    std::string expected;
  } cases[] = {
      {"❯ 1. Yes | Do you want to proceed? | 2. No", "held", "Do you want to proceed?"},
      {"Edit main.cc | ❯ 1. Yes | 2. No", "held", "Edit main.cc"},
      {"❯ 1. Yes | 2. No", "held", "held"},
      {"❯ 1. Yes | 2. No", "", "❯ 1. Yes"},
      {"Proceed?", "held", "Proceed?"},
      {"", "  fallback\ttext ", "fallbacktext"},
      {"", "", ""},
      {" |  | ", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_derive_waiting_message(c.fingerprint, c.fallback), c.expected) << c.fingerprint;
}

// Gives each test its own directory, book and holds, so no entry carries over from one test to the
// next. Calling log() again with a name already used replaces that log's content, which is how the
// tests play a changed screen between two polls; the path from the first call stays valid.
class HoldsTest : public ::testing::Test {
 protected:
  // Writes a log with the line ends a recorded terminal has (CR LF).
  std::string log(const std::string& name, const std::string& content) {
    std::string crlf;
    for (char c : content) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    return dir.write(name, crlf);
  }
  // The hold entries the book keeps for a log, and how many logs have one.
  static std::optional<HoldEntry> waiting_of(const SessionBook& b, const std::string& path) {
    // A log without a record and a record without a waiting entry both come back as nullopt, so a
    // test cannot tell them apart here.
    const SessionRecord* record = b.find(path);
    return record != nullptr ? record->waiting_hold : std::nullopt;
  }
  std::optional<HoldEntry> waiting_of(const std::string& path) const { return waiting_of(book, path); }
  std::optional<HoldEntry> idle_of(const std::string& path) const {
    const SessionRecord* record = book.find(path);
    return record != nullptr ? record->idle_hold : std::nullopt;
  }
  // Takes a pointer to the member to look at, so one loop over the book's paths counts either
  // waiting or idle entries. The lookup result is dereferenced unchecked because the paths come
  // from the same book.
  std::size_t held_count(std::optional<HoldEntry> SessionRecord::*hold) const {
    std::size_t n = 0;
    for (const auto& path : book.paths()) n += (book.find(path)->*hold).has_value() ? 1 : 0;
    return n;
  }

  TempDir dir;
  // Must stay declared before the holds, as must the book: the holds keep references to both, and
  // members are destroyed in reverse order, so the holds go first.
  monitor::Analyzer analyzer{monitor::AnalyzerSettings::from_json(default_config())};
  SessionBook book;
  StatusHolds holds{book, analyzer};
};

TEST_F(HoldsTest, EffectiveLinesSkipSystemNoiseAndEmptyLines) {
  // One line for each reason to be skipped: two system lines, a line of blanks and a token counter
  // that is display noise. The colour codes, the bell and the carriage returns must be gone from
  // the two lines that remain.
  const auto path = log("claude_1_2_x.log", kClaudeStart +
                                                "--- MONITOR_META tty: ttys001 ---\n"
                                                "\x1b[32mfirst\x1b[0m\n"
                                                "   \n"
                                                "12,345 tokens used\n"
                                                "second\x07\n");
  // The tool name is given with blanks and a capital on purpose; the result must not depend on its
  // exact spelling.
  EXPECT_EQ(_effective_lines(analyzer, path, " Claude "), (std::vector<std::string>{"first", "second"}));
  // Only the last 20 tail lines count.
  std::string many = kCodexStart;
  for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
  const auto busy = log("codex_1_2_y.log", many);
  const auto lines = _effective_lines(analyzer, busy, "codex");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "line 10");
  EXPECT_TRUE(_effective_lines(analyzer, dir.file("missing.log"), "codex").empty());
}

TEST_F(HoldsTest, WaitingFingerprintPartsAndFallbacks) {
  // The first menu line is drawn twice, as a redrawn screen would leave it. The fingerprint keeps
  // it once, at its first position.
  const auto path = log("claude_1_2_x.log", kClaudeStart +
                                                "Do you want to make this edit?\n"
                                                "❯ 1. Yes\n"
                                                "  2. No\n"
                                                "❯ 1. Yes\n");
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, path, "claude", "Edit it?"),
            "Edit it? | Do you want to make this edit? | ❯ 1. Yes | 2. No");
  // A message that equals one of the prompt lines is not repeated in front of them.
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, path, "claude", "Do you want to make this edit?"),
            "Do you want to make this edit? | ❯ 1. Yes | 2. No");
  // A generic waiting message says nothing about which prompt is open, so it is left out as long
  // as real prompt lines exist.
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, path, "claude", "等待确认输入"), "Do you want to make this edit? | ❯ 1. Yes | 2. No");
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, path, "claude", "Edit it?", false),
            "Do you want to make this edit? | ❯ 1. Yes | 2. No");
  const auto quiet = log("claude_1_3_x.log", kClaudeStart + "nothing to see here\n");
  // With no prompt line on screen even a generic message becomes the fingerprint, trimmed. Only
  // switching the fallback off gives an empty one.
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, quiet, "claude", " Need confirmation "), "Need confirmation");
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, quiet, "claude", "Edit it?", false), "");
  // The last six waiting lines, oldest first.
  std::string menu = kClaudeStart;
  // Nine menu lines exceed the six a fingerprint may hold, so options 1 to 3 fall away and 4 to 9
  // remain.
  for (int i = 1; i <= 9; ++i) menu += std::to_string(i) + ". option " + std::to_string(i) + "\n";
  const auto long_menu = log("claude_1_4_x.log", menu);
  EXPECT_EQ(_build_semantic_waiting_fingerprint(analyzer, long_menu, "claude", "", false),
            "4. option 4 | 5. option 5 | 6. option 6 | 7. option 7 | 8. option 8 | 9. option 9");
}

TEST_F(HoldsTest, IdleFingerprintIsTheLastSixLinesOrTheFallback) {
  std::string content = kCodexStart;
  for (int i = 1; i <= 8; ++i) content += "step " + std::to_string(i) + "\n";
  const auto path = log("codex_1_2_x.log", content);
  // Unlike the waiting fingerprint, the message is not put in front when there are lines; it
  // serves only when there are none, as with the missing log below.
  EXPECT_EQ(_build_semantic_idle_fingerprint(analyzer, path, "codex", "等待输入"), "step 3 | step 4 | step 5 | step 6 | step 7 | step 8");
  EXPECT_EQ(_build_semantic_idle_fingerprint(analyzer, dir.file("missing.log"), "codex", " 等待\t输入 "), "等待输入");
}

TEST_F(HoldsTest, NewEffectiveOutputIgnoresPromptsGenericAndCachedLines) {
  // Each line is excluded for a different reason: the first equals the cached message, the second
  // is a menu prompt, the third a generic running message. Changing the cached message therefore
  // makes "All done" count as new.
  const auto same = log("codex_1_2_x.log", kCodexStart + "All done\n❯ 1. Yes\nRunning...\n");
  EXPECT_FALSE(_has_new_effective_output(analyzer, same, "codex", "All done"));
  EXPECT_TRUE(_has_new_effective_output(analyzer, same, "codex", "something else"));
  EXPECT_TRUE(_has_new_effective_output(analyzer, same, "codex", ""));
  // A log that cannot be read yields no lines and so no new output, which lets a hold survive a
  // failed read.
  EXPECT_FALSE(_has_new_effective_output(analyzer, dir.file("missing.log"), "codex", ""));
}

TEST_F(HoldsTest, ClaudeWaitingThenRunningWithTheQuestionStillOnScreen) {
  // The question stands once above the menu and once below it; the held message must be the
  // question in both orders.
  for (const std::string& screen : {std::string("Do you want to make this edit?\n❯ 1. Yes\n  2. No\n"),
                                    std::string("❯ 1. Yes\n  2. No\nDo you want to make this edit?\n")}) {
    // Both passes use the same file name, so each needs its own book; otherwise the entry of the
    // first pass would still be there in the second.
    SessionBook h_book;
    StatusHolds h(h_book, analyzer);
    const auto path = log("claude_1_2_x.log", kClaudeStart + "Editing main.cc\n" + screen);
    EXPECT_EQ(h._apply_semantic_waiting_hold(path, "claude", Status::kWaiting, "Edit main.cc?"),
              (HeldStatus{Status::kWaiting, "Edit main.cc?"}));
    ASSERT_TRUE(waiting_of(h_book, path));
    EXPECT_EQ(waiting_of(h_book, path)->message, "Edit main.cc?");
    // The prompts still on screen decide here, although the incoming message is specific and
    // "Editing main.cc" is no prompt. The message is derived anew from the screen and replaces the
    // one stored by the WAITING poll.
    EXPECT_EQ(h._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "Editing main.cc"),
              (HeldStatus{Status::kWaiting, "Do you want to make this edit?"}));
    EXPECT_EQ(waiting_of(h_book, path)->message, "Do you want to make this edit?");
  }
}

TEST_F(HoldsTest, OnlyMenuLinesLeftKeepTheHeldMessage) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "Applying patch\n❯ 1. Yes\n  2. No\n");
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "codex", Status::kWaiting, "Apply the patch?").status,
            Status::kWaiting);
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "codex", Status::kRunning, "运行中..."),
            (HeldStatus{Status::kWaiting, "Apply the patch?"}));
  // After the hold the stored fingerprint consists of the screen's prompt lines alone; the message
  // that was held is not part of it.
  EXPECT_EQ(waiting_of(path)->fingerprint, "❯ 1. Yes | 2. No");
}

TEST_F(HoldsTest, WaitingWithAnEmptyMessageHoldsTheGenericMessage) {
  const auto path = log("claude_1_2_x.log", kClaudeStart + "thinking\n");
  // The caller gets the empty message back as it is, while the entry stores the generic one, so a
  // later hold has something to show.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kWaiting, "  "),
            (HeldStatus{Status::kWaiting, ""}));
  EXPECT_EQ(*waiting_of(path), (HoldEntry{"等待确认输入", ""}));
  // No prompt and no new output: held with the generic message.
  log("claude_1_2_x.log", kClaudeStart + "运行中...\n");
  // The rewritten log holds only a generic running line, which does not count as output. Had
  // "thinking" remained, it would have been new output and ended the hold.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, ""),
            (HeldStatus{Status::kWaiting, "等待确认输入"}));
}

TEST_F(HoldsTest, NoNewOutputHoldsWaitingAndLeavesTheEntry) {
  // This question matches none of the waiting patterns. If it did, a prompt on screen would hold
  // the state by itself and the release further down could not happen.
  const auto path = log("claude_1_2_x.log", kClaudeStart + "Allow the command?\n");
  holds._apply_semantic_waiting_hold(path, "claude", Status::kWaiting, "Allow the command?");
  const HoldEntry before = *waiting_of(path);
  // The incoming message equals the held one and the screen shows nothing new.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "Allow the command?"),
            (HeldStatus{Status::kWaiting, "Allow the command?"}));
  // A hold that rests on the absence of new output leaves the entry alone, whereas one that rests
  // on prompts on screen refreshes message and fingerprint.
  EXPECT_EQ(*waiting_of(path), before);
  // A non-generic incoming message that differs from the held one releases even without new lines.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "Compiling"),
            (HeldStatus{Status::kRunning, "Compiling"}));
  EXPECT_FALSE(waiting_of(path));
}

TEST_F(HoldsTest, NewOutputReleasesAndTheNextRunningIsNotHeld) {
  const auto path = log("claude_1_2_x.log", kClaudeStart + "Do you want to run npm test?\n❯ 1. Yes\n  2. No\n");
  holds._apply_semantic_waiting_hold(path, "claude", Status::kWaiting, "Do you want to run npm test?");
  std::string content = kClaudeStart;
  for (int i = 0; i < 20; ++i) content += "test " + std::to_string(i) + " passed\n";
  // The new content has no prompt left and twenty lines that differ from the held question, so
  // neither ground for holding remains.
  log("claude_1_2_x.log", content);
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "test 19 passed"),
            (HeldStatus{Status::kRunning, "test 19 passed"}));
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 0u);
  // The release also removed the entry, so a generic RUNNING passes through until another WAITING
  // creates a new one.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "运行中..."),
            (HeldStatus{Status::kRunning, "运行中..."}));
}

TEST_F(HoldsTest, GenericRunningMessageWithNewOutputReleases) {
  const auto path = log("claude_1_2_x.log", kClaudeStart + "Allow it?\n");
  holds._apply_semantic_waiting_hold(path, "claude", Status::kWaiting, "Allow it?");
  // "Allow it?" equals the held message and is skipped, which leaves "writing files" as the line
  // that releases. The generic message on the next poll neither holds nor releases on its own.
  log("claude_1_2_x.log", kClaudeStart + "Allow it?\nwriting files\n");
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kRunning, "初始化..."),
            (HeldStatus{Status::kRunning, "初始化..."}));
}

TEST_F(HoldsTest, CodexIdleThenRunningWithoutNewLinesStaysIdle) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "Patched src/lib.rs\nAll 12 tests pass\n");
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "All 12 tests pass"),
            (HeldStatus{Status::kIdle, "All 12 tests pass"}));
  EXPECT_EQ(idle_of(path)->fingerprint, "Patched src/lib.rs | All 12 tests pass");
  // The unchanged fingerprint holds this, not the output check: "Patched src/lib.rs" differs from
  // the held message and would count as new output. The next call varies the tool's case and the
  // message, and the stored message still comes back.
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kRunning, "All 12 tests pass"),
            (HeldStatus{Status::kIdle, "All 12 tests pass"}));
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "Codex", Status::kRunning, "运行中..."),
            (HeldStatus{Status::kIdle, "All 12 tests pass"}));
}

TEST_F(HoldsTest, CodexIdleWithAnEmptyMessageHoldsAwaitingInput) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "Finished\n");
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "");
  EXPECT_EQ(idle_of(path)->message, "等待输入");
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kRunning, ""),
            (HeldStatus{Status::kIdle, "等待输入"}));
}

TEST_F(HoldsTest, CodexIdleThenRunningWithNewLinesIsReleased) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "Patched src/lib.rs\nAll 12 tests pass\n");
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "All 12 tests pass");
  // The third line changes the end of the screen and is new output as well, so both grounds for
  // keeping IDLE fall.
  log("codex_1_2_x.log", kCodexStart + "Patched src/lib.rs\nAll 12 tests pass\nRunning cargo build\n");
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kRunning, "运行中..."),
            (HeldStatus{Status::kRunning, "运行中..."}));
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 0u);
}

// "claude" is among the tools for the waiting hold but not among those for the idle hold, so its
// IDLE leaves no entry and the following RUNNING passes unchanged.
TEST_F(HoldsTest, ClaudeIsNeverHeldIdle) {
  const auto path = log("claude_1_2_x.log", kClaudeStart + "Done.\n");
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "claude", Status::kIdle, "AI 已完成回复"),
            (HeldStatus{Status::kIdle, "AI 已完成回复"}));
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 0u);
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "claude", Status::kRunning, "Done."),
            (HeldStatus{Status::kRunning, "Done."}));
  // Nor does the waiting hold keep an IDLE.
  EXPECT_EQ(holds._apply_semantic_waiting_hold(path, "claude", Status::kIdle, "x"), (HeldStatus{Status::kIdle, "x"}));
}

TEST_F(HoldsTest, OtherToolsAreNeverHeldButComeBackNormalised) {
  // The log shows a question and a menu line, which would keep a supported tool in WAITING; only
  // the tool name prevents it here.
  const auto path = log("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\nDo you want to proceed?\n1. Yes\n");
  for (const char* tool : {"gemini", "maven", "gradle", ""}) {
    EXPECT_EQ(holds._apply_semantic_waiting_hold(path, tool, Status::kWaiting, "  Proceed?  "),
              (HeldStatus{Status::kWaiting, "Proceed?"}));
    EXPECT_EQ(holds._apply_semantic_waiting_hold(path, tool, Status::kRunning, " x "),
              (HeldStatus{Status::kRunning, "x"}));
    EXPECT_EQ(holds._apply_semantic_idle_hold(path, tool, Status::kIdle, " y "), (HeldStatus{Status::kIdle, "y"}));
    EXPECT_EQ(holds._apply_semantic_idle_hold(path, tool, Status::kRunning, " z "),
              (HeldStatus{Status::kRunning, "z"}));
  }
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 0u);
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 0u);
  // An empty path is never held either.
  EXPECT_EQ(holds._apply_semantic_waiting_hold("  ", "claude", Status::kWaiting, "q"),
            (HeldStatus{Status::kWaiting, "q"}));
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 0u);
}

// Feeds the waiting hold first and the idle hold second. Each hold creates its entry on its own
// status and drops it on the other, so a stale WAITING cannot come back after an IDLE, nor the
// reverse.
TEST_F(HoldsTest, DoneDropsBothEntriesAndEachStatusDropsTheOther) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "Do you want to apply?\n1. Yes\n");
  holds._apply_semantic_waiting_hold(path, "codex", Status::kWaiting, "Do you want to apply?");
  holds._apply_semantic_idle_hold(path, "codex", Status::kWaiting, "Do you want to apply?");
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 1u);
  // IDLE drops the waiting entry and creates the idle entry.
  holds._apply_semantic_waiting_hold(path, "codex", Status::kIdle, "done");
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "done");
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 0u);
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 1u);
  // WAITING drops the idle entry.
  holds._apply_semantic_waiting_hold(path, "codex", Status::kWaiting, "Do you want to apply?");
  holds._apply_semantic_idle_hold(path, "codex", Status::kWaiting, "Do you want to apply?");
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 0u);
  // The waiting hold is not told of this IDLE, since it would drop its entry; that way DONE has
  // both entries to remove.
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "done");
  // DONE drops both, and a later RUNNING is not held.
  holds._apply_semantic_waiting_hold(path, "codex", Status::kDone, "任务完成");
  holds._apply_semantic_idle_hold(path, "codex", Status::kDone, "任务完成");
  EXPECT_EQ(held_count(&SessionRecord::waiting_hold), 0u);
  EXPECT_EQ(held_count(&SessionRecord::idle_hold), 0u);
  // The output of the waiting hold is the input of the idle hold, so a RUNNING turned into WAITING
  // by the first would reach the second as WAITING.
  const HeldStatus w = holds._apply_semantic_waiting_hold(path, "codex", Status::kRunning, "运行中...");
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", w.status, w.message),
            (HeldStatus{Status::kRunning, "运行中..."}));
}

TEST_F(HoldsTest, UnreadableTailKeepsTheHold) {
  const auto path = log("codex_1_2_x.log", kCodexStart + "ok\n");
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "ok");
  // With the log gone there are no lines to contradict the IDLE, so the stored status and message
  // are kept.
  std::filesystem::remove(path);
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kRunning, "运行中..."),
            (HeldStatus{Status::kIdle, "ok"}));
}

TEST_F(HoldsTest, IdleFingerprintsCompareOnlyTheirLast200Characters) {
  std::string content = kCodexStart;
  // Each line is 111 characters, below the cut at 120. Six of them with five joiners make 681, and
  // the last 200 cover the final line, one joiner and 86 characters of the line before, so a
  // change in the oldest line lies far outside the comparison.
  const std::string filler(110, 'f');
  for (int i = 0; i < 6; ++i) content += filler + std::to_string(i) + "\n";
  const auto path = log("codex_1_2_x.log", content);
  holds._apply_semantic_idle_hold(path, "codex", Status::kIdle, "idle");
  // Change the oldest fingerprint line only: the last 200 characters stay equal, so it holds even
  // though the incoming message is not generic.
  std::string changed = kCodexStart + "prefix changed\n";
  for (int i = 1; i < 6; ++i) changed += filler + std::to_string(i) + "\n";
  log("codex_1_2_x.log", changed);
  EXPECT_EQ(holds._apply_semantic_idle_hold(path, "codex", Status::kRunning, "something new"),
            (HeldStatus{Status::kIdle, "idle"}));
}

}  // namespace
}  // namespace zorvane::panel

namespace zorvane::panel {
namespace {

// The box borders must be stripped before the patterns are tried, or the menu numbers would not be
// recognised behind them. The question in this dialog matches no waiting pattern, so only the two
// options come back. The tool is not one that gets held, yet its waiting lines can still be read.
TEST(HoldsWaitingLines, MenusInsideADialogBox) {
  testing::TempDir dir;
  monitor::Analyzer analyzer(monitor::AnalyzerSettings::from_json(default_config()));
  const auto path = dir.write("gemini_1_2_x.log",
                              "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n"
                              "╭──────────────────────────────╮\r\n"
                              "│ Do you trust this folder?    │\r\n"
                              "│ ● 1. Trust folder (proj3)    │\r\n"
                              "│   2. Don't trust             │\r\n"
                              "╰──────────────────────────────╯\r\n");
  EXPECT_EQ(_waiting_lines(analyzer, path, "gemini"), (std::vector<std::string>{"● 1. Trust folder (proj3)", "2. Don't trust"}));
}

}  // namespace
}  // namespace zorvane::panel
