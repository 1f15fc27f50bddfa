// The three waiting patterns: a numbered menu line, a confirmation phrase and a proceed/continue
// line. The on-screen prompt detection, the structured-event helpers and the status holds all use
// these same values.
#pragma once

#include <string>
#include <string_view>

#include "common/regex.h"

namespace zorvane {

// The pointer marks before a menu entry: ❯ › > • * - and the radio marks ● ○ ◉ of dialogs.
inline constexpr const char* kWaitingMenuPattern = R"(^\s*(?:[❯›>•*\-●○◉]\s*)?\d+[.)]\s+\S+)";
inline constexpr const char* kWaitingQuestionPattern =
    R"((?:do you want to|would you like to|confirm\b|choose\b|select\b|save file to continue|press enter|apply changes\?))";
inline constexpr const char* kWaitingConfirmLinePattern =
    R"(^\s*(?:[❯›>•*\-●○◉]\s*)?(?:proceed|continue)\s*(?:\?|\:|\((?:y/n|yes/no)\)|\[(?:y/n|yes/no)\])\s*$)";

// A menu entry with its parts: group 1 the mark before the number (absent when there is none),
// group 2 the number. Matches the same lines as kWaitingMenuPattern.
inline constexpr const char* kWaitingMenuEntryPattern = R"(^\s*(?:([❯›>•*\-●○◉])\s*)?(\d+)[.)]\s+\S+)";

// Case-sensitive.
inline const Regex& waiting_menu_re() { return Regex::get(kWaitingMenuPattern); }
// Case-insensitive.
inline const Regex& waiting_question_re() { return Regex::get(kWaitingQuestionPattern, Regex::kCaseless); }
// Case-insensitive.
inline const Regex& waiting_confirm_line_re() { return Regex::get(kWaitingConfirmLinePattern, Regex::kCaseless); }

// Case-sensitive.
inline const Regex& waiting_menu_entry_re() { return Regex::get(kWaitingMenuEntryPattern); }

// True for a cleaned line that only names keys and what they do, the footer of a dialog:
// "enter to confirm · esc to cancel", "Esc to cancel", "↑/↓ to navigate",
// "(Press Enter to submit, Esc to cancel, Ctrl+C to clear stored key)". Such a line shows that a
// dialog waits, but it is not what the dialog asks.
bool is_key_hint_line(std::string_view cleaned);

// True for a cleaned line that asks something: a word directly followed by "?" ("Is this a project
// you trust?", "Allow execution of [Shell]?"). A "?" that starts a line ("? for shortcuts") does
// not ask.
bool is_question_line(std::string_view cleaned);

// A menu entry without its mark and number ("❯ 1. Yes" gives "Yes"); other lines as they are.
std::string without_menu_mark(std::string_view line);

// Removes a leading and a trailing run of box-drawing characters (│ ┃ ║ ╎ and the rest of the
// box-drawing block) and blanks, so that a menu drawn inside a dialog box reads as a menu. Every
// line cleaned for the waiting patterns passes through here first.
std::string strip_box_borders(std::string_view line);

}  // namespace zorvane
