// What a waiting session asks about, read from its screen: the command of a shell permission
// ("Bash: touch notes.txt && ls -la"), the file of an edit or a write ("Edit: calc.py"), else the
// first option of a plain choice ("Trust folder (proj3)"). It goes under the question on cards and in notifications, so
// that the user need not switch to the terminal to learn what the assistant wants to do.
//
// Each tool's rule holds its patterns ("details"), tried on every line from the dialog's options
// upwards, nearest first:
//   {"pattern": "^● Bash\\((.*)$", "label": "Bash", "more": "paren", "above": true}
//     pattern  searched in the line without its colours, controls and box borders; the text is the
//              pattern's last group ("" when it has none), "$1" in the label is its first group
//     more     how the text goes on: "paren" over the following indented lines up to the closing
//              ")", "wrapped" over the following lines indented deeper than the matched one,
//              "block" the lines between the next two rules below the line (a command box),
//              "block_above" those between the two rules above it (the box over a question),
//              "next" the next line; nothing: the line alone
//     above    the line may stand a few lines above the dialog's top rule (Claude draws the tool
//              call above its permission dialog); otherwise only lines inside the dialog count
// A rule without "details" gets those of the default configuration's rule of the same name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace zorvane::monitor {

struct DetailPattern {
  const Regex* pattern = nullptr;
  std::string label;
  enum class More { kNone, kParen, kWrapped, kBlock, kBlockAbove, kNext };
  More more = More::kNone;
  bool above = false;
};

// From a rule's "details" value; malformed entries are passed over.
std::vector<DetailPattern> parse_detail_patterns(const Json& config);

// Widest detail, in terminal columns (wide characters count two); a wider one is cut with "…".
inline constexpr std::size_t kDetailLimit = 120;

// The detail of the waiting dialog in `lines` (screen rows or tail lines, colours removed, blanks
// kept): "LABEL: TEXT" from the nearest pattern that matches, else the first option of the menu on
// screen unless it is a bare answer ("Yes", "Allow once"), else "". Controls are removed and runs
// of blanks become one.
std::string waiting_detail(const std::vector<std::string>& lines, const std::vector<DetailPattern>& patterns,
                           std::size_t limit = kDetailLimit);

}  // namespace zorvane::monitor
