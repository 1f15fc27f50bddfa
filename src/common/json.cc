/*
 * Writes JSON in an indented and a one-line form, and reads JSON and numbers from text with an
 * empty optional for refusal. The one-line form walks containers itself to control the separators
 * and leaves scalars to the library. Parsing first scans the brackets without recursion, then
 * hands the text to the recursive parser.
 */
#include "common/json.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace zorvane {
namespace {

// Compact, with non-ASCII kept. The library's default error handler would throw on invalid UTF-8;
// this one puts U+FFFD in its place.
std::string dump_scalar(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_line(const Json& value, std::string& out) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out.append(", ");
      first = false;
      // The key is wrapped as a JSON string so that it gets its quotes and the same escaping as a
      // value.
      out.append(dump_scalar(Json(key)));
      out.append(": ");
      write_line(member, out);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.append(", ");
      first = false;
      write_line(element, out);
    }
    out.push_back(']');
  } else {
    out.append(dump_scalar(value));
  }
}

// Deepest nesting of arrays and objects, stopping early once past `limit`. Strings are skipped so
// brackets inside them do not count.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string. Stepping past the
      // end after a last backslash just ends the loop.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // The limit itself is allowed: with a limit of 2, "[[" passes and the third "[" returns
      // false.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // This says nothing about validity: unbalanced brackets and unclosed strings get here too and
  // are left to the parser.
  return true;
}

}  // namespace

std::string json_pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_line(const Json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::optional<Json> json_parse(std::string_view text, int max_depth) {
  // The parser recurses once per level: refuse deep nesting before it can exhaust the stack.
  if (!nesting_within(text, max_depth)) return std::nullopt;
  // With exceptions off, a syntax error or trailing text comes back as a discarded value, tested
  // next.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<double> json_to_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string trimmed = text::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  for (char c : trimmed) {
    // Only decimal forms: no hex, no "inf"/"nan" words beyond what a config would hold.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
          c == 'E' || c == '_'))
      return std::nullopt;
  }
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(trimmed.c_str(), &end);
  // "1-2" passes the character filter, but strtod stops after the 1, so the end test refuses it;
  // "1e999" overflows and is refused by the range test.
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

}  // namespace zorvane
