// The choices a waiting dialog offers, read from its screen in the order the user sees them: the
// numbered options of the list nearest the bottom ("❯ 1. Yes", "2. Yes, and don't ask again for
// touch", "3. No"), or a row of options side by side that a tool's rule names ("Allow once   Allow
// always   Reject"). What an answer from outside may choose, and nothing else.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace zorvane::monitor {

struct Choice {
  std::string key;    // what the dialog shows before the option ("1"), or its place in a row
  std::string label;  // the option's text as shown, without its mark and number
  int position = 0;   // 1 for the first option

  Json to_json() const { return Json{{"key", key}, {"label", label}}; }
  bool operator==(const Choice&) const = default;
};

// The options of the dialog at the bottom of `lines` (screen rows, colours removed, blanks kept): a
// numbered list counted from 1 without a gap, at least two entries, the last of them among the
// bottom rows; lines between entries (an option's description) are passed over. Else the options of
// the newest row that one of `rows` matches, parted by gaps of three or more blanks. Else none.
std::vector<Choice> dialog_choices(const std::vector<std::string>& lines, const std::vector<const Regex*>& rows = {});

// The choice that `wanted` names: its key, else its label (case and surrounding blanks aside).
const Choice* find_choice(const std::vector<Choice>& choices, std::string_view wanted);

}  // namespace zorvane::monitor
