/*
 * Runs two of the ladder's line readers over small tables of screens, oldest line first, and
 * compares the exact text that comes back, an empty string meaning that nothing was recognised.
 * Real signs stand beside near misses, so a pattern made too wide or too narrow fails in a named
 * row.
 */
#include "monitor/ladder_text.h"

#include <gtest/gtest.h>

namespace zorvane::monitor {
namespace {

using Lines = std::vector<std::string>;

TEST(LadderText, SignsOfWork) {
  // This pattern matches the table's last row, which still expects nothing: busy text alone must
  // not count as work.
  const std::vector<const Regex*> busy = {&Regex::get("Thinking")};
  struct Case {
    const char* why;
    Lines lines;
    std::string line;
  };
  // In the first row the status line wins over the newer footer; in the second the footer is the
  // sole sign left and comes back without its indent.
  const Case cases[] = {
      {"a status line with its time, over the footer",
       {"✻ Clauding… (3s · ↓ 12 tokens)", "────", "❯ ", "────", "  ⏸ manual mode on · esc to interrupt"},
       "✻ Clauding… (3s · ↓ 12 tokens)"},
      {"only the footer says it",
       {"● Paragraph 3", "────", "❯ ", "────", "  ⏸ manual mode on · esc to interrupt"},
       "⏸ manual mode on · esc to interrupt"},
      {"a retry",
       {"✻ API error · retrying in 1s · attempt 1/10", "────", "❯ "},
       "✻ API error · retrying in 1s · attempt 1/10"},
      {"Codex reconnecting, its reason under it",
       {"• Reconnecting... 1/5 (3s • esc to interrupt)", "  └ Unexpected status 503", "› Ask Codex to do anything"},
       "• Reconnecting... 1/5 (3s • esc to interrupt)"},
      {"a braille spinner in a box", {"│ ⠋ Waiting for authentication... │"}, "⠋ Waiting for authentication..."},
      {"a finished turn is no sign", {"✻ Crunched for 4s · done 5:46 AM", "────", "❯ ", "  ? for shortcuts"}, ""},
      {"Codex's finished turn is no sign", {"▸ Worked for 9s • 05:50", "› Ask Codex to do anything"}, ""},
      {"busy text alone is no sign", {"Thinking about it, the answer is 4.", "> "}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(working_sign_line(busy, c.lines, 60), c.line) << c.why;
}

TEST(LadderText, TheClientsOwnWordsForAnExhaustedQuota) {
  struct Case {
    const char* why;
    Lines lines;
    std::string line;
  };
  // Gemini's expected text is exactly 60 characters without "✕ [", so the marks go before the cut;
  // cutting first would leave 57.
  const Case cases[] = {
      {"Codex",
       {"› quota check", "■ Quota exceeded. Check your plan and billing details.", "────", "› Ask Codex"},
       "Quota exceeded. Check your plan and billing details."},
      {"Claude, with its link under it",
       {"❯ quota check", "  ⎿  Credit balance too low · Add funds:", "     https://example.org/billing", "────", "❯ "},
       "Credit balance too low · Add funds:"},
      {"Gemini's bracketed error",
       {"✕ [API Error: You have exhausted your daily quota on this model.]", "────"},
       "API Error: You have exhausted your daily quota on this model"},  // cut at 60
      {"an earlier turn's words are not the last output",
       {"■ Quota exceeded. Check your plan and billing details.", "› overload again", "• OK", "────", "› Ask"},
       ""},
      {"no such words", {"• OK", "────", "› Ask"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quota_line(c.lines, 60), c.line) << c.why;
}

}  // namespace
}  // namespace zorvane::monitor
