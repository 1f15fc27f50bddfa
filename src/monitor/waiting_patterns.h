// The three waiting patterns: a numbered menu line, a confirmation phrase and a proceed/continue
// line. The on-screen prompt detection, the structured-event helpers and the status holds all use
// these same values.
#pragma once

#include "common/regex.h"

namespace zorvane {

inline constexpr const char* kWaitingMenuPattern = R"(^\s*(?:[❯›>•*\-]\s*)?\d+[.)]\s+\S+)";
inline constexpr const char* kWaitingQuestionPattern =
    R"((?:do you want to|would you like to|confirm\b|choose\b|select\b|save file to continue|press enter|apply changes\?))";
inline constexpr const char* kWaitingConfirmLinePattern =
    R"(^\s*(?:[❯›>•*\-]\s*)?(?:proceed|continue)\s*(?:\?|\:|\((?:y/n|yes/no)\)|\[(?:y/n|yes/no)\])\s*$)";

// Case-sensitive.
inline const Regex& waiting_menu_re() { return Regex::get(kWaitingMenuPattern); }
// Case-insensitive.
inline const Regex& waiting_question_re() { return Regex::get(kWaitingQuestionPattern, Regex::kCaseless); }
// Case-insensitive.
inline const Regex& waiting_confirm_line_re() { return Regex::get(kWaitingConfirmLinePattern, Regex::kCaseless); }

}  // namespace zorvane
