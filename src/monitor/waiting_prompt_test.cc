// What a session's last lines ask: a dialog's question, a menu, a key-hint footer's question.
#include "monitor/waiting_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvane::monitor {
namespace {

TEST(WaitingPrompt, Rules) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"1. Yes", "2. No"}), "1. Yes");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Proceed? (y/n)"}), "");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"  › Continue [y/n]  "}), "› Continue [y/n]");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Please select an option", "nothing"}), "Please select an option");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"a confirmation", "chooses", "selected"}), "");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{std::string(70, 'x') + " choose"}, 10), std::string(10, 'x'));
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"", "\x1b[0m"}), "");
}

TEST(WaitingPrompt, MenusInsideADialogBox) {
  using Lines = std::vector<std::string>;
  const Lines dialog = {"╭──────────────────────────────────────╮", "│ Do you trust this folder?            │",
                        "│ ● 1. Trust folder (proj3)            │", "│   2. Trust parent folder (rc)        │",
                        "│   3. Don't trust                     │", "╰──────────────────────────────────────╯"};
  // No confirmation phrase: the first entry of the menu is the message.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(dialog), "● 1. Trust folder (proj3)");
  Lines with_phrase = dialog;
  with_phrase[1] = "│ Do you want to trust this folder?     │";
  EXPECT_EQ(_detect_waiting_prompt_from_lines(with_phrase), "Do you want to trust this folder?");
  const Lines no_question = {"┃ ○ 1. Yes ┃", "┃ ◉ 2. No ┃"};
  EXPECT_EQ(_detect_waiting_prompt_from_lines(no_question), "○ 1. Yes");
}

TEST(WaitingPrompt, OnAScreenANumberedListIsAMenuOnlyWhenAMarkPointsIntoIt) {
  using Lines = std::vector<std::string>;
  const Lines tips = {"Tips for getting started:", "1. Create GEMINI.md files to customize your interactions",
                      "2. /help for more information", "3. Ask coding questions, edit code or run commands",
                      "4. Be specific for the best results", " >   Type your message or @path/to/file"};
  // A list that is only text stays in view on a screen; read as lines it is still a menu.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(tips, 60, true), "");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(tips, 60, false), "1. Create GEMINI.md files to customize your interactions");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"1. Yes", "2. No"}, 60, true), "");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"1. Yes", "2. No"}), "1. Yes");

  // The menu a mark points at is the message, not the list above it.
  Lines dialog = tips;
  for (const char* row : {"╭────────────────────────────────╮", "│ Do you trust the files here    │",
                          "│ ● 1. Trust folder (proj3)      │", "│   2. Trust parent folder (rc)  │",
                          "│   3. Don't trust               │", "╰────────────────────────────────╯"})
    dialog.push_back(row);
  EXPECT_EQ(_detect_waiting_prompt_from_lines(dialog, 60, true), "● 1. Trust folder (proj3)");
  // The mark moved to the second entry: the menu still starts at its first.
  dialog[8] = "│   1. Trust folder (proj3)      │";
  dialog[9] = "│ ● 2. Trust parent folder (rc)  │";
  EXPECT_EQ(_detect_waiting_prompt_from_lines(dialog, 60, true), "1. Trust folder (proj3)");
  // Descriptions between the entries do not end the menu.
  const Lines described = {"1. Sign in with ChatGPT", "Usage included with Plus", "> 2. Sign in with Device Code",
                            "Sign in from another device", "3. Sign in another way"};
  EXPECT_EQ(_detect_waiting_prompt_from_lines(described, 60, true), "1. Sign in with ChatGPT");
  // A phrase still wins over the menu.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Do you want to proceed?", "1. Yes", "2. No"}, 60, true),
            "Do you want to proceed?");
  // One pointed entry among fewer than two numbered lines is no menu.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"❯ 1. Yes"}, 60, true), "");
}

TEST(WaitingPrompt, AKeyHintFooterGivesWayToTheQuestion) {
  using Lines = std::vector<std::string>;
  const Lines api_key = {"Detected a custom API key in your environment", "ANTHROPIC_API_KEY: sk-ant-...0000",
                         "Do you want to use this API key?", "  Yes", "❯ No (recommended)",
                         "enter to confirm · esc to cancel"};
  EXPECT_EQ(_detect_waiting_prompt_from_lines(api_key), "Do you want to use this API key?");
  // No phrase but the footer's: the nearest question above it.
  const Lines trust = {"Accessing workspace:", "/tmp/proj3",
                       "Quick safety check: Is this a project you created or one you trust? (Like your own code",
                       "Claude Code'll be able to read, edit, and execute files here.", "❯ No, exit",
                       "  Yes, I trust this folder", "enter to confirm · esc to cancel"};
  EXPECT_EQ(_detect_waiting_prompt_from_lines(trust, 60, true),
            "Quick safety check: Is this a project you created or one you");
  // No question: the menu, else the footer itself (the dialog still waits).
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Pick one", "❯ 1. Red", "2. Blue", "Esc to cancel · enter to select"}),
            "❯ 1. Red");
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"? for shortcuts", "❯ Red", "  Blue", "enter to confirm · esc to cancel"}),
            "enter to confirm · esc to cancel");
  // A question below the footer is not the dialog's.
  EXPECT_EQ(_detect_waiting_prompt_from_lines(Lines{"Make auto mode your default?", "❯ Yes", "No",
                                                    "enter to confirm · esc to decline", "what does calc.py do?"}),
            "Make auto mode your default?");
}

// A menu that asks no question waits under its heading; a picker (entries without numbers) waits
// under the heading its rule opens, found by its footer of keys that move and choose.
TEST(WaitingPrompt, MenusAndPickersWaitUnderTheirHeading) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* why;
    Lines lines;
    std::string message;
  };
  const Case cases[] = {
      {"a heading parted from the options by a blank row",
       {"• Done: the change is in place.", "", "  Update Model Permissions", "",
        "  1. Ask for approval   Read and edit", "  2. Approve for me     Only ask", "› 3. Read Only (current)", "",
        "  enter select · esc back"},
       "Update Model Permissions"},
      {"a heading of two lines in a box",
       {"╭──────────────────────────╮", "│ Usage limit reached.     │", "│ /model to switch models. │",
        "│                          │", "│ ● 1. Keep trying         │", "│   2. Stop                │",
        "╰──────────────────────────╯"},
       "Usage limit reached."},
      {"no blank row: the text above is the dialog's, not a heading",
       {"│ Do you trust the files here │", "│ ● 1. Trust folder │", "│   2. Don't trust │"},
       "● 1. Trust folder"},
      {"a block too tall to be a heading is history",
       {"one", "two", "three", "four", "five", "", "› 1. Red", "  2. Blue"},
       "› 1. Red"},
      {"a picker under a rule",
       {"● earlier answer", "────────────────────", "  Resume session", "  ⌕ type to search",
        "  ❯ what does calc.py do?", "    8 seconds ago · master", "    please edit calc.py",
        "  ↑/↓ to navigate · space to preview · enter to resume · ctrl+a to show all projects"},
       "Resume session"},
      {"a picker without a rule: its footer",
       {"  ❯ first", "    second", "  ↑/↓ to navigate · enter to select"},
       "↑/↓ to navigate · enter to select"},
      {"no footer of choosing keys: nothing waits",
       {"────────────", "❯ ", "────────────", "  ⏸ manual mode on · ? for shortcuts"},
       ""},
      {"a working footer is no picker", {"● Reading", "────", "❯ ", "────", "  esc to interrupt"}, ""},
      {"a question over a list whose footer sets its keys apart by blanks",
       {"┃  Which test framework should calc.py use?", "┃", "┃  1. pytest", "┃     Plain asserts", "┃  2. unittest",
        "┃", "┃  ↑↓ select  enter submit  esc dismiss"},
       "Which test framework should calc.py use?"},
      {"a picker whose search field stands under the rule, its footer naming a group",
       {"  Unavailable models", "  claude-haiku-4.5", "────────────", "❯  Search models…", "────────────",
        "↑/↓ to navigate · shift+tab group: recommended · ctrl+r rescan providers · enter to select · esc to cancel"},
       "Search models…"},
  };
  for (const Case& c : cases) EXPECT_EQ(_detect_waiting_prompt_from_lines(c.lines, 60, true), c.message) << c.why;
}

// A dialog as tall as the screen: its footer is found near the bottom, its title at the top of the
// box that holds the footer, over inner boxes of its own.
TEST(WaitingPrompt, TheTitleOfTheBoxThatHoldsTheFooter) {
  const std::string footer = "(Use Enter to select, Esc to close)";
  const std::vector<std::string> rows = {" > /settings",
                                         "╭──────────────────────╮",
                                         "│                      │",
                                         "│  > Settings          │",
                                         "│ ╭──────────────────╮ │",
                                         "│ │ Search to filter │ │",
                                         "│ ╰──────────────────╯ │",
                                         "│  ● Vim Mode   false  │",
                                         "│  " + footer + " │",
                                         "╰──────────────────────╯"};
  EXPECT_EQ(_dialog_box_heading(rows, footer), "Settings");
  // The box's top is not among the rows: no title.
  EXPECT_EQ(_dialog_box_heading(std::vector<std::string>(rows.begin() + 4, rows.end()), footer), "");
  // A footer outside any box, or not on the screen.
  EXPECT_EQ(_dialog_box_heading({"Pick one", "  " + footer}, footer), "");
  EXPECT_EQ(_dialog_box_heading(rows, "enter to confirm"), "");
}

}  // namespace
}  // namespace zorvane::monitor
