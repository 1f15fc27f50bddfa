// Unicode-aware lower-casing of UTF-8 text. The terminal markers that a session records (program
// names, editor paths, IDE names) are compared in lower case; they may hold any script.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::text {

// Lower-cases every code point by the Unicode lowercase mapping (the full mapping, so "İ" becomes
// "i" followed by U+0307). Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

}  // namespace zorvane::text
