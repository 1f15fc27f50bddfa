// What the rungs of the status analyzer's ladder read in a log's lines and bytes: which line shows
// the work, whether a program draws a full screen, where a build's prompt stands. Plain functions
// without state; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.h"

namespace zorvane::monitor {

// Whether any of the patterns is found in the text.
bool found_any(const std::vector<const Regex*>& patterns, std::string_view text);

// A row that holds nothing but box-drawing and block characters (U+2500 to U+259F) and blanks.
bool is_drawing_only(std::string_view line);

// Whether recent output draws a screen rather than writing lines: the alternate screen, or cursor
// moves up or to a position (CSI … A, H, f, d), with which full-screen programs redraw in place.
bool draws_full_screen(std::string_view bytes);

// The line that shows the work, cleaned and cut to `limit` characters: the newest line that begins
// with a spinner or status glyph ("✻ Clauding… (3s · esc to interrupt)", "⠙ Thinking... (esc to
// cancel, 1s)", "◦ Working (2s • esc to interrupt)") or carries an elapsed time, else the newest
// line with `busy` text, never a footer (key hints, modes and paths drawn below a client's input),
// and only up to the wide gap before what is drawn at the right end of its row. "" when there is
// none.
std::string busy_line(const std::vector<const Regex*>& busy, const std::vector<std::string>& lines, std::size_t limit);

// The newest line that begins (after blanks and box-drawing borders) with a braille spinner frame
// and goes on with text, cleaned, without its borders, and cut to `limit` characters; "" when
// there is none.
std::string spinner_line(const std::vector<std::string>& lines, std::size_t limit);

// Whether the lines show that a client is at work, whatever its window title says: a braille spinner
// at the start of a line, "esc to interrupt" or "esc to cancel" (said only while there is work to
// stop), a status line whose glyph and verb end in "…" and go on with its elapsed time ("✻
// Compacting conversation… (12s)"), or a retry ("retrying in 4s · attempt 2/10",
// "Reconnecting... 2/5"). Returns the line that says best what goes on (see busy_line), cut to
// `limit` characters; "" when there is no such sign.
std::string working_sign_line(const std::vector<const Regex*>& busy, const std::vector<std::string>& lines,
                              std::size_t limit);

// The newest line that says a client has run out of quota or credit ("■ Quota exceeded. Check your
// plan and billing details.", "Credit balance too low · Add funds:", "You have exhausted your daily
// quota") when it is the last output above the rule of the client's input box, cleaned, without its
// borders and leading marks, cut to `limit` characters; "" when there is none.
std::string quota_line(const std::vector<std::string>& lines, std::size_t limit);

// A waiting line cut to `limit` characters keeps what it asks: when the line is longer, the
// sentence that holds the prompt found at byte `begin` (or the question that ends just before it:
// "Overwrite it? (y/n)") with "…" in front of it.
std::string cut_keeping_question(const std::string& line, std::size_t begin, std::size_t limit);

// The newest row that is not blank and not display noise of `tool` (for Gradle, its progress
// area); `noise_below`, when given, tells whether noise stood below it.
std::optional<std::size_t> newest_output_row(const std::vector<std::string>& lines, const std::string& tool,
                                             bool* noise_below);

// Whether the log's bytes end in a line that was not ended: the cursor stays after a prompt.
bool ends_in_unfinished_line(std::string_view bytes);

}  // namespace zorvane::monitor
