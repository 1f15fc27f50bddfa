// How many terminal columns text takes, the way terminals and tmux lay it out: East Asian wide
// and fullwidth characters (CJK, and the emoji shown as pictures, such as 🟢) take two columns,
// combining marks, zero-width joiners and variation selectors none, control characters none,
// everything else one. An emoji that is text by default (🛡) stays one column even with the
// variation selector U+FE0F after it, as tmux and the C library count it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane::text {

int code_point_width(char32_t cp);

// The columns of UTF-8 `text`; terminal escape sequences (ESC "[" ... final byte) take none.
// Invalid bytes count as U+FFFD, one column each.
std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` columns; a wider text is returned as it is.
std::string pad_to_width(std::string_view text, std::size_t width);

// The longest start of `text` (escape-free) that fits in `width` columns, never splitting a code
// point and keeping the zero-width marks that follow the last character kept.
std::string cut_to_width(std::string_view text, std::size_t width);

}  // namespace zorvane::text
