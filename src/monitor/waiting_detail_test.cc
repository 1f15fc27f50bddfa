/*
 * Checks which text waiting_detail() takes from a screen, and that an Analyzer reports it for
 * waiting sessions alone. Screens written out as rows go straight to waiting_detail(), mostly with
 * a tool's patterns from the default configuration. Recorded logs take the longer way, through an
 * Analyzer built from that same configuration, and are checked for status as well as detail. A
 * change to a tool's rule in the default configuration can therefore change the strings expected
 * here. One test parses patterns of its own, which lets it include malformed entries.
 */
#include "monitor/waiting_detail.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

// Looks the rule up by its name in the default configuration. An unknown tool and a rule without
// "details" both end in an empty list, which leaves waiting_detail() only the first menu option to
// report.
std::vector<DetailPattern> tool_details(const std::string& tool) {
  for (const Json& rule : default_config().at("rules").at("tools"))
    if (rule.value("name", "") == tool) return parse_detail_patterns(rule.value("details", Json::array()));
  return {};
}

// One analysis of a recorded session's log, written just now.
StatusResult analyse_fixture(const char* fixture) {
  // The log is copied because its modification time is set below; the recorded fixture itself
  // stays as it is.
  testing::TempDir dir;
  const std::string path = dir.file(std::string(fixture) + ".log");
  std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + fixture + ".log", path);
  FakeClock clock(1'750'000'000.0);
  // The file's time equals the fake clock's, so the log is zero seconds old for the analyzer
  // whatever the real date is.
  testing::set_mtime(path, clock.now());
  Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
  return analyzer.analyze_log(path);
}

// One screen and the detail expected from it. `lines` holds the rows from top to bottom, `tool`
// picks the rule whose patterns apply, `why` is printed when the check fails, and an empty
// `detail` means that nothing may be reported.
struct SyntheticCase {
  const char* why;
  const char* tool;
  std::vector<std::string> lines;
  const char* detail;
};

TEST(WaitingDetail, ReadsWhatTheDialogAsksAbout) {
  const std::string rule(80, '-');
  const std::string top = "────────────────────────────────────────";
  // Drawn with another character than `top`: in the cases below this one encloses a command or a
  // diff inside the dialog, while `top` opens the dialog itself.
  const std::string dashes = "╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌";
  // Two cases bound how far above the top rule a call may stand: three rows up it still counts
  // ("make -C build test"), ten rows up it is history ("rm -rf build") and the first option is
  // taken instead. In the last case two lines begin with "$", and the one nearer the options has
  // to win over the older "rm -rf old".
  const SyntheticCase cases[] = {
      {"a tool call above the dialog, wrapped over two rows",
       "claude",
       {"● Bash(make -C build test", "      ARGS=-j2)", "  ⎿  Waiting…", top, " Do you want to proceed?", " ❯ 1. Yes",
        "   2. No"},
       "Bash: make -C build test ARGS=-j2"},
      {"the command box when the call scrolled away",
       "claude",
       {top, " Bash command", " Run the tests", dashes, " │ make test", " │  ARGS=-j2", dashes,
        " Do you want to proceed?", " ❯ 1. Yes", "   2. No"},
       "Bash: make test ARGS=-j2"},
      {"an edit dialog names its file",
       "claude",
       {top, " Edit file", " src/calc.py", dashes, " 1 -    return a", " 1 +    return b", dashes,
        " Do you want to make this edit to calc.py?", " ❯ 1. Yes", "   2. No"},
       "Edit: src/calc.py"},
      {"a call far above the dialog belongs to the history",
       "claude",
       {"● Bash(rm -rf build)", "  ⎿  (No content)", "", "one", "two", "three", "four", "five", "six", "seven", top,
        " Select login method:", " ❯ 1. Claude account with subscription", "   2. Console account"},
       "Claude account with subscription"},
      {"a plain numbered choice: its first option without mark and number",
       "gemini",
       {"╭──────────────╮", "│ Do you trust the files in this folder? │", "│ ● 1. Trust folder (proj3) │",
        "│   2. Don't trust │", "╰──────────────╯"},
       "Trust folder (proj3)"},
      {"a bare answer as first option says nothing",
       "claude",
       {top, " Do you want to make this edit?", " ❯ 1. Yes", "   2. No"},
       ""},
      {"options without numbers are not guessed at",
       "claude",
       {top, " Do you want to use this API key?", " ❯ Yes", "   No (recommended)"},
       ""},
      {"no dialog at all", "codex", {"  Overwrite it? (y/n)"}, ""},
      {"a shell command in an inner box",
       "gemini",
       {"╭──────────────╮", "│ ? Shell  Archive notes │", "│ ╭──────────╮ │", "│ │ mkdir -p a && │ │", "│ │ ls a │ │",
        "│ ╰──────────╯ │", "│ Allow execution of [Shell]? │", "│                │", "│ ● 1. Allow once │",
        "│   2. No │", "╰──────────────╯"},
       "Shell: mkdir -p a && ls a"},
      {"a wrapped approval command; options below are not part of it",
       "codex",
       {"  Would you like to run the following command?", "  $ cargo test --workspace", "    --all-features",
        "› 1. Yes, proceed (y)", "  2. No (esc)"},
       "Shell: cargo test --workspace --all-features"},
      {"controls and runs of blanks inside the command",
       "codex",
       {"  $ echo \x07"
        "a\t\t  b\x1b",
        "› 1. Yes, proceed (y)", "  2. No (esc)"},
       "Shell: echo a b"},
      {"the command in the box above the question",
       "copilot",
       {"╭────────────╮", "│ Run the tests │", "│ ────────── │", "│ ╭────────╮ │", "│ │ make test │ │",
        "│ │  ARGS=-j2 │ │", "│ ╰────────╯ │", "│            │", "│ Do you want to run this command? │", "│ ❯ 1. Yes │",
        "│   2. No │", "╰────────────╯"},
       "Shell: make test ARGS=-j2"},
      {"no box above the question: the label alone",
       "copilot",
       {"╭────────────╮", "│ Do you want to run this command? │", "│ ❯ 1. Yes │", "│   2. No │", "╰────╯"},
       "Shell"},
      {"a permission inside a bar-bordered panel, the call in the history above",
       "opencode",
       {"     $ rm -rf old", "  ┃", "  ┃  △ Permission required", "  ┃    # Shell command", "  ┃",
        "  ┃  $ touch notes.txt && ls -la", "  ┃", "  ┃   Allow once   Allow always   Reject"},
       "Shell: touch notes.txt && ls -la"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waiting_detail(c.lines, tool_details(c.tool)), c.detail) << c.why;
  }
}

// The limit includes the label and the ellipsis: "Shell: " takes 7 columns, 32 of the 300 letters
// follow, and "…" fills column 40.
TEST(WaitingDetail, LongDetailIsCutWithAnEllipsis) {
  const std::string command(300, 'x');
  const std::vector<std::string> lines = {"  $ " + command, "› 1. Yes, proceed (y)", "  2. No (esc)"};
  const std::string detail = waiting_detail(lines, tool_details("codex"), 40);
  EXPECT_EQ(detail, "Shell: " + std::string(32, 'x') + "…");
}

// The whole detail has 18 characters but is 24 columns wide, so with a limit of 19 a count of
// characters would leave it uncut.
TEST(WaitingDetail, WideCharactersCountTwoColumns) {
  const std::vector<std::string> lines = {"  $ echo 你好你好你好", "› 1. Yes, proceed (y)", "  2. No (esc)"};
  // "Shell: echo " takes 12 columns; three wide characters fit in 18, the rest is cut.
  EXPECT_EQ(waiting_detail(lines, tool_details("codex"), 19), "Shell: echo 你好你…");
}

TEST(WaitingDetail, PatternsComeFromTheConfiguration) {
  // Only the first entry is usable. The others have an unclosed group, no pattern, and a string in
  // place of an object; each must be dropped without spoiling the good one.
  const Json config = Json::parse(R"([
    {"pattern": "^Tool (\\w+) wants (.+)$", "label": "$1"},
    {"pattern": "^bad (regex"},
    {"label": "no pattern"},
    "not an object"
  ])");
  const auto patterns = parse_detail_patterns(config);
  // An assertion that stops the test, since the check after it needs exactly this one pattern.
  ASSERT_EQ(patterns.size(), 1u);
  // "$1" in the label becomes the first group, "Fetch", and the text is the last group, the
  // address.
  EXPECT_EQ(waiting_detail({"Tool Fetch wants https://example.org", "> 1. Allow", "  2. Deny"}, patterns),
            "Fetch: https://example.org");
  // A value that is not an array gives an empty list too.
  EXPECT_TRUE(parse_detail_patterns(Json("nope")).empty());
}

// Every permission dialog of the recorded clients yields its command or file; plain choices their
// first option; text fields and unnumbered choices nothing.
TEST(WaitingDetail, RealDialogsOfTheThreeClients) {
  // 156 characters long, so that with either label in front it exceeds kDetailLimit and has to be
  // cut.
  const std::string long_command =
      "mkdir -p notes/archive && touch notes/archive/meeting-2026-12-15.txt notes/archive/meeting-2026-12-16.txt && "
      "ls -la notes/archive && wc -l calc.py README.md";
  // Counts bytes where waiting_detail() counts columns. The two agree only for ASCII text such as
  // long_command; an expected string with other characters, like the "·" of the login entry, must
  // be written out in full. A cut string keeps 119 characters and "…" takes the last column.
  const auto cut = [](const std::string& detail) {
    return detail.size() <= kDetailLimit ? detail : detail.substr(0, kDetailLimit - 1) + "…";
  };
  const std::pair<const char*, std::string> cases[] = {
      {"claude_permission_bash", "Bash: touch notes.txt && ls -la"},
      {"claude_permission_bash_redraw", "Bash: touch notes.txt && ls -la"},
      {"claude_permission_write", "Write: todo.md"},
      {"claude_80x24_zsh_permission_edit", "Edit: calc.py"},
      {"claude_80x24_zsh_permission_long_command", cut("Bash: " + long_command)},
      {"codex_approval_command", "Shell: touch notes.txt && ls"},
      {"codex_approval_command_redraw", "Shell: touch notes.txt && ls"},
      {"codex_200x60_approval_long_command", cut("Shell: " + long_command)},
      {"gemini_confirm_shell", "Shell: touch notes.txt && ls"},
      {"gemini_confirm_shell_redraw", "Shell: touch notes.txt && ls"},
      {"gemini_80x24_confirm_edit", "Edit: calc.py"},
      {"gemini_80x24_confirm_long_command", cut("Shell: " + long_command)},
      {"claude_login_method", "Claude account with subscription · Individual, Team, or Enterprise"},
      {"codex_signin_menu", "Sign in with ChatGPT"},
      {"codex_trust_folder", "Trust and continue"},
      {"gemini_trust_folder", "Trust folder (proj3)"},
      {"gemini_auth_method", "Sign in with Google"},
      {"claude_trust_folder", ""},
      {"claude_api_key", ""},
      {"codex_api_key_entry", ""},
      {"gemini_api_key_entry", ""},
  };
  for (const auto& [fixture, detail] : cases) {
    const StatusResult r = analyse_fixture(fixture);
    // Checked along with the detail because an empty one proves little by itself: a session not
    // recognised as waiting would have none either.
    EXPECT_EQ(r.status, Status::kWaiting) << fixture;
    EXPECT_EQ(r.detail, detail) << fixture;
  }
}

// The reverse of the test above: a session that is not waiting has an empty detail, and its JSON
// leaves the key out altogether instead of holding an empty string.
TEST(WaitingDetail, OnlyWaitingResultsCarryOne) {
  for (const char* fixture : {"claude_running_after_approval", "codex_answer_done", "gemini_idle", "claude_complete_session"}) {
    const StatusResult r = analyse_fixture(fixture);
    EXPECT_NE(r.status, Status::kWaiting) << fixture;
    EXPECT_EQ(r.detail, "") << fixture;
    EXPECT_FALSE(r.to_json().contains("detail")) << fixture;
  }
}

}  // namespace
}  // namespace zorvane::monitor
