// JSON edited without touching its numbers.
//
// A parsed value holds numbers as 64-bit integers and doubles: 12345678901234567890123 would come
// back as 1.2345678901234568e+22, 1.50 as 1.5, -0 as 0, and 1e400 does not parse at all. A file
// that belongs to another program (Claude Code's settings) must keep them as they were. So, before
// the text is parsed, each of its numbers is swapped for a string that stands for it: a tag drawn
// at random for this document, and the number's index. The edit sees those strings where the
// numbers were (it reads and changes only keys, strings and structure), and the writer puts each
// number's text back where its stand-in ends up. A document in which any string already holds the
// tag gets another tag, so a stand-in is never taken for a string of the file's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zorvane {

class ExactJson {
 public:
  // Nothing when `text` is not one JSON value (json_parse's rules, nesting limit included); an
  // invalid number stays invalid.
  static std::optional<ExactJson> parse(std::string_view text, int max_depth = 512);

  // The parsed value, with stand-ins for the numbers.
  Json& value() { return value_; }
  const Json& value() const { return value_; }

  // `value` (this document's value or one made from it) as json_pretty writes it, each stand-in
  // replaced by its number's text.
  std::string pretty(const Json& value) const;

 private:
  ExactJson() = default;

  Json value_;
  std::string tag_;
  std::vector<std::string> numbers_;
};

}  // namespace zorvane
