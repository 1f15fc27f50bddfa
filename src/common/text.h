// UTF-8 text helpers. Every length and cut in the system counts code points, not bytes, and every
// decoder here drops what it cannot decode instead of failing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::text {

// True when `bytes` is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8 and drops every byte that does not belong to a valid sequence.
std::string decode_lossy(std::string_view bytes);

// Decodes bytes read from inside a file: tries strict decoding from offset 0, 1, 2 and 3 so that a
// character cut by the read position is skipped; falls back to `decode_lossy` of everything.
std::string decode_skipping_cut_start(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `limit` code points of `text` (the whole text when it is shorter).
std::string cut_chars(std::string_view text, std::size_t limit);

// Number of code points in text[0, byte_offset).
std::size_t char_offset(std::string_view text, std::size_t byte_offset);

// Splits at every line boundary: LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS. Each line keeps
// its own line end; a final piece without a line end is a line too.
std::vector<std::string> split_lines(std::string_view text);

// Splits at LF, CR LF and CR only, without the line ends.
std::vector<std::string> split_lines_simple(std::string_view text);

// The lines of `text`, each with its own line feed; a last line without one is a line too. Views
// into `text`.
std::vector<std::string_view> lines_with_ends(std::string_view text);

// Every run of Unicode white space (the characters of `is_space`) becomes one blank; both ends
// trimmed.
std::string fold_white_space(std::string_view text);

// Removes Unicode white space at both ends (the characters Python's str.strip removes).
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);
// The text without the leading and the trailing run of code points for which `strip` holds.
std::string_view trim_view_if(std::string_view text, bool (*strip)(char32_t));

// Removes the code points U+0000 to U+001F and U+007F.
std::string remove_controls(std::string_view text);

// Cleans one line for matching: escape sequences are the caller's business; this removes control
// characters and trims.
std::string remove_controls_and_trim(std::string_view text);

// Text to print on a terminal: every terminal control (C0 including ESC and BEL, DEL, and the C1
// controls U+0080 to U+009F, CSI U+009B among them) and every byte that is not UTF-8 removed, so
// that no text read from a log or a file name can move the cursor, set a title or start an escape
// sequence. What an escape sequence carried after its ESC stays as plain text.
std::string without_terminal_controls(std::string_view value);

// True for the code points that `trim` removes.
bool is_space(char32_t cp);

// A whole number read leniently from text: white space around, an optional sign, digits with
// single underscores between them. Nothing when it is not such a number or does not fit.
std::optional<long long> parse_integer(std::string_view text);

// ASCII lower case; other bytes are kept as they are.
std::string to_lower_ascii(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Decodes one code point at text[pos]; advances pos. Returns 0xFFFD and advances one byte on
// invalid input.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace zorvane::text
