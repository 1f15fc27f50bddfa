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

// Case-sensitive.
inline const Regex& waiting_menu_re() { return Regex::get(kWaitingMenuPattern); }
// Case-insensitive.
inline const Regex& waiting_question_re() { return Regex::get(kWaitingQuestionPattern, Regex::kCaseless); }
// Case-insensitive.
inline const Regex& waiting_confirm_line_re() { return Regex::get(kWaitingConfirmLinePattern, Regex::kCaseless); }

// Removes a leading and a trailing run of box-drawing characters (│ ┃ ║ ╎ and the rest of the
// box-drawing block) and blanks, so that a menu drawn inside a dialog box reads as a menu. Every
// line cleaned for the waiting patterns passes through here first.
std::string strip_box_borders(std::string_view line);

}  // namespace zorvane
