// The quoted form of a text in diagnostic lines: readable, one line, and unambiguous about blanks
// and invisible characters.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::text {

// False for the code points that are not printable: controls, format characters, surrogates,
// private-use and unassigned code points, and every separator except the ASCII blank.
bool is_printable(char32_t cp);

// The text between single quotes, or between double quotes when it holds a single quote and no
// double quote. Each backslash is doubled and the enclosing quote character is preceded by a
// backslash; tab, line feed and carriage return are written \t, \n and \r, other characters that
// are not printable as \xhh, \uhhhh or \Uhhhhhhhh, and a byte that is not valid UTF-8 as \xhh.
// Everything else stands as it is.
std::string quoted_form(std::string_view value);

}  // namespace zorvane::text
