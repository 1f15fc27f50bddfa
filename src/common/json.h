// JSON helpers. `Json` keeps the order of object keys as written or inserted, which the
// configuration, the records and the files the system writes all depend on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvane {

using Json = nlohmann::ordered_json;

// Indented by two spaces, non-ASCII characters written as they are, no line end after the last
// brace. Invalid UTF-8 in strings is replaced, never thrown about.
std::string json_pretty(const Json& value);

// One line with ", " between members and ": " between key and value, non-ASCII unescaped: the form
// the command line prints.
std::string json_line(const Json& value);

// Parses one JSON value that must make up the whole text. Nothing on any failure, including nesting
// deeper than `max_depth`.
std::optional<Json> json_parse(std::string_view text, int max_depth = 512);

// A number as a double when the value is a number (or a boolean, as 1 or 0), or a string that reads
// wholly as a decimal number with optional surrounding white space; nothing otherwise.
std::optional<double> json_to_number(const Json& value);

}  // namespace zorvane
