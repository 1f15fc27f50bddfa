// What a session's last lines ask of the user: a dialog's question, a text field's request, or the
// closing summary of a Claude session. Plain functions of the lines, no state; the analyzer's
// prompt rungs and the readers of waiting details call them from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::monitor {

// Escape sequences removed, control characters removed, trimmed.
std::string clean_line(std::string_view line);

// The line that asks for a confirmation, cut to line_limit characters, or "".
//
// A dialog's key-hint footer ("enter to confirm · esc to cancel") shows that it waits but is not
// what it asks: the message is then the nearest question above the footer, else the menu, and the
// footer itself only when there is neither.
//
// With `on_screen` the lines are the rows of a screen, where a numbered list that is only text
// (a "Tips for getting started" list, a numbered answer) stays in view for a long time. There, two
// or more numbered lines make a menu only when a mark (❯ › > ● ○ ◉ and the other marks of the menu
// pattern) points at one of them, and the message is the first entry of that menu. Without
// `on_screen` any two numbered lines make a menu and the message is the first of them.
std::string _detect_waiting_prompt_from_lines(const std::vector<std::string>& lines, std::size_t line_limit = 60,
                                              bool on_screen = false);

// The request of a text field that waits for input, found by the hint under it that Enter saves or
// submits it: the topmost line above the hint that asks to enter, paste or type something ("Enter
// Gemini API Key", "Paste or type your API key below."), cut to line_limit characters, or "".
std::string _detect_text_field_request(const std::vector<std::string>& lines, std::size_t line_limit = 60);

// The title of the box that holds the dialog footer `footer` ("(Use Enter to select, … Esc to
// close)"): in the rows of a screen, the first line inside the box whose top edge ("╭") stands in
// the column of the footer's left border, without a leading focus mark ("> Settings" gives
// "Settings"). "" when the footer is not in a box or its top is not among the rows.
std::string _dialog_box_heading(const std::vector<std::string>& rows, std::string_view footer);

// True when the lines end with the closing summary of a Claude session.
bool _detect_summary_completion(const std::vector<std::string>& lines, const std::string& tool_name);

}  // namespace zorvane::monitor
