#include "common/exact_json.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace zorvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of `text` when all of `text` is one:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && is_digit(text[i])) ++i;
    return i > from;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

std::string random_tag() {
  std::random_device device;
  const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  char tag[64];
  std::snprintf(tag, sizeof tag, "zorvane-number-%016llx-", static_cast<unsigned long long>(bits));
  return tag;
}

// `text` with each valid number outside the strings replaced by "<tag><index>", the numbers'
// texts appended to `numbers`.
std::string with_stand_ins(std::string_view text, const std::string& tag, std::vector<std::string>& numbers) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (is_json_number(token)) {
        out.append("\"").append(tag).append(std::to_string(numbers.size())).append("\"");
        numbers.emplace_back(token);
      } else {
        out.append(token);
      }
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// What the tag turned up in a parsed document.
struct TagCheck {
  std::size_t stand_ins = 0;  // string values that are stand-ins
  bool as_key = false;        // a stand-in as a key: a number stood where JSON allows none
  bool elsewhere = false;     // the tag in a string of the document's own
};

// The index of the stand-in `text`, or nothing when it is not one.
std::optional<std::size_t> stand_in_index(std::string_view text, const std::string& tag, std::size_t count) {
  if (!text.starts_with(tag)) return std::nullopt;
  const std::string_view digits = text.substr(tag.size());
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::size_t index = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  if (index >= count || std::to_string(index) != digits) return std::nullopt;
  return index;
}

void check_tag(const Json& value, const std::string& tag, std::size_t count, TagCheck& check) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find(tag) == std::string::npos) return;
    if (stand_in_index(text, tag, count)) {
      ++check.stand_ins;
    } else {
      check.elsewhere = true;
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (stand_in_index(key, tag, count)) {
        check.as_key = true;
      } else if (key.find(tag) != std::string::npos) {
        check.elsewhere = true;
      }
      check_tag(member, tag, count, check);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) check_tag(element, tag, count, check);
  }
}

}  // namespace

std::optional<ExactJson> ExactJson::parse(std::string_view text, int max_depth) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ExactJson doc;
    doc.tag_ = random_tag();
    std::optional<Json> parsed = json_parse(with_stand_ins(text, doc.tag_, doc.numbers_), max_depth);
    if (!parsed) return std::nullopt;
    TagCheck check;
    check_tag(*parsed, doc.tag_, doc.numbers_.size(), check);
    if (check.as_key) return std::nullopt;
    // The document's own strings hold the tag (or are stand-ins themselves): another tag.
    if (check.elsewhere || check.stand_ins != doc.numbers_.size()) continue;
    doc.value_ = std::move(*parsed);
    return doc;
  }
  return std::nullopt;
}

std::string ExactJson::pretty(const Json& value) const {
  const std::string dumped = json_pretty(value);
  if (numbers_.empty()) return dumped;
  const std::string quoted_tag = "\"" + tag_;
  std::string out;
  out.reserve(dumped.size());
  std::size_t from = 0;
  for (std::size_t at = dumped.find(quoted_tag); at != std::string::npos; at = dumped.find(quoted_tag, from)) {
    std::size_t end = at + quoted_tag.size();
    std::size_t index = 0;
    while (end < dumped.size() && is_digit(dumped[end])) index = index * 10 + static_cast<std::size_t>(dumped[end++] - '0');
    if (end >= dumped.size() || dumped[end] != '"' || index >= numbers_.size()) {
      // Not a stand-in of this document's (parse made sure none is): written as it is.
      out.append(dumped, from, end - from);
      from = end;
      continue;
    }
    out.append(dumped, from, at - from);
    out.append(numbers_[index]);
    from = end + 1;
  }
  out.append(dumped, from, std::string::npos);
  return out;
}

}  // namespace zorvane
