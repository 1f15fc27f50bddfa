/*
 * Checks which options dialog_choices reads from sample screens and which one find_choice picks
 * for an answer. The first test runs a table of screens and compares each result, flattened to one
 * string by labels, with the expected text. The second looks up answers in a list written by hand,
 * so it does not depend on reading a screen.
 */
#include "monitor/dialog_choices.h"

#include <gtest/gtest.h>

namespace zorvane::monitor {
namespace {

using Lines = std::vector<std::string>;

// Key, label and order all enter the string, so one comparison checks them together; an empty list
// gives "".
std::string labels(const std::vector<Choice>& choices) {
  std::string out;
  for (const Choice& c : choices) out += (out.empty() ? "" : " | ") + c.key + "=" + c.label;
  return out;
}

TEST(DialogChoices, TheOptionsOfTheDialogAtTheBottom) {
  // The lazy group ends before the gap in front of the key hint, so "ctrl+f fullscreen" is not
  // read as a fourth option.
  const Regex& opencode_row = Regex::get(R"(^(.+?)\s{3,}ctrl\+f fullscreen)");
  struct Case {
    const char* why;
    Lines lines;
    std::string choices;
    std::vector<const Regex*> rows{};
  };
  // In the history case the walk up meets a seventh written row before any number and gives up, as
  // six are allowed.
  const Case cases[] = {
      {"a permission under a rule, the footer below",
       {"────────", " Do you want to proceed?", " ❯ 1. Yes", "   2. Yes, and don't ask again for touch commands",
        "   3. No, and tell Claude what to do differently (esc)", "", " Esc to cancel · Tab to amend"},
       "1=Yes | 2=Yes, and don't ask again for touch commands | 3=No, and tell Claude what to do differently (esc)"},
      {"in a box, with a description under each option",
       {"│ Which test framework? │", "│ ❯ 1. pytest │", "│      Plain asserts │", "│   2. unittest │",
        "│      The standard library │", "╰──────╯"},
       "1=pytest | 2=unittest"},
      {"a list higher up, history under it, is no dialog",
       {"1. first tip", "2. second tip", "one", "two", "three", "four", "five", "six", "seven", "> "},
       ""},
      {"a list that does not begin at 1", {"  2. No", "  3. Maybe"}, ""},
      {"one option is no choice", {"Continue?", "› 1. Yes"}, ""},
      {"a gap in the numbers ends the list", {"› 1. Yes", "  3. No", "  4. Later"}, ""},
      {"no dialog", {"$ make", "done"}, ""},
      {"a row of options side by side, as the tool's rule names it",
       {"┃  △ Permission required", "┃  $ touch notes.txt", "┃",
        "┃   Allow once   Allow always   Reject                 ctrl+f fullscreen  ⇆ select  enter confirm"},
       "1=Allow once | 2=Allow always | 3=Reject",
       {&opencode_row}},
      {"without the rule, the row is not read", {"┃   Allow once   Allow always   Reject     ctrl+f fullscreen"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(dialog_choices(c.lines, c.rows)), c.choices) << c.why;
}

TEST(DialogChoices, AChoiceIsNamedByItsKeyOrItsLabel) {
  const std::vector<Choice> choices = {{"1", "Yes", 1}, {"2", "No, and tell Claude", 2}};
  // A null result ends the test here, before the next line would dereference it.
  ASSERT_NE(find_choice(choices, "2"), nullptr);
  EXPECT_EQ(find_choice(choices, "2")->position, 2);
  ASSERT_NE(find_choice(choices, " yes "), nullptr);
  EXPECT_EQ(find_choice(choices, " yes ")->key, "1");
  EXPECT_EQ(find_choice(choices, "3"), nullptr);
  // It starts with the offered "Yes", but only a whole label counts.
  EXPECT_EQ(find_choice(choices, "Yes, allow always"), nullptr) << "nothing the dialog does not offer";
  EXPECT_EQ(find_choice(choices, ""), nullptr);
}

}  // namespace
}  // namespace zorvane::monitor
