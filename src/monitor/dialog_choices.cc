/*
 * Reads the options a terminal dialog offers from its screen rows and finds the one an answer
 * names. dialog_choices cleans each row once and gives the cleaned rows to numbered, then to
 * side_by_side if no list was found and the caller passed patterns. Both walk from the bottom row
 * up, so the lowest match is met first, yet return the options in reading order. find_choice
 * searches such a result.
 */
#include "monitor/dialog_choices.h"

#include <optional>

#include "common/text.h"
#include "monitor/waiting_patterns.h"
#include "monitor/waiting_prompt.h"

namespace zorvane::monitor {
namespace {

// How far above the bottom of the screen the last option may stand: a footer of key hints, a
// blank row or two and the bottom edge of a box may follow it.
constexpr std::size_t kRowsBelowOptions = 6;
// How many lines an option's description may take between two entries.
constexpr std::size_t kRowsBetweenEntries = 3;
constexpr std::size_t kMaxChoices = 20;

std::vector<Choice> numbered(const std::vector<std::string>& cleaned) {
  static const Regex& entry = waiting_menu_entry_re();
  std::vector<Choice> found;  // from the last entry up
  std::size_t written_below = 0;
  std::size_t since_entry = 0;
  long long expected = -1;
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    const std::string& line = cleaned[i];
    if (line.empty()) continue;
    const auto m = entry.find(line, Regex::Subject::kTrusted);
    // At most three digits are converted, which keeps std::stoll and the later cast to int in
    // range; a longer number counts as no entry.
    const long long number =
        m && m->groups.size() > 1 && m->groups[1] && m->groups[1]->size() < 4 ? std::stoll(*m->groups[1]) : -1;
    if (found.empty()) {
      // A list must end in 2 or higher, so a lone "1." counts as text below, like a row without a
      // number (-1).
      if (number < 2) {
        if (++written_below > kRowsBelowOptions) return {};
        continue;
      }
      expected = number;
    }
    if (number != expected) {
      if (++since_entry > kRowsBetweenEntries) return {};
      continue;
    }
    found.push_back(Choice{std::to_string(number), text::trim(without_menu_mark(line)), static_cast<int>(number)});
    since_entry = 0;
    if (number == 1) break;
    --expected;
    if (found.size() > kMaxChoices) return {};
  }
  // The rows can run out before 1 is reached: 1, 3, 4 collects 4 and 3, passes over the 1 while
  // expecting 2, and is dropped here.
  if (found.size() < 2 || found.back().position != 1) return {};
  return std::vector<Choice>(found.rbegin(), found.rend());
}

std::vector<Choice> side_by_side(const std::vector<std::string>& cleaned, const std::vector<const Regex*>& rows) {
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    const std::string& line = cleaned[i];
    std::optional<Regex::Match> m;
    for (auto re = rows.begin(); re != rows.end() && !m; ++re) m = (*re)->find(line, Regex::Subject::kTrusted);
    if (!m) continue;
    // The options are the row's first group when it has one, else the whole row.
    const std::string options = !m->groups.empty() && m->groups[0] ? *m->groups[0] : line;
    std::vector<Choice> choices;
    std::size_t pos = 0;
    while (pos < options.size() && choices.size() < kMaxChoices) {
      const std::size_t gap = options.find("   ", pos);
      std::string label = text::trim(options.substr(pos, gap == std::string::npos ? std::string::npos : gap - pos));
      if (!label.empty()) {
        const int position = static_cast<int>(choices.size()) + 1;
        choices.push_back(Choice{std::to_string(position), std::move(label), position});
      }
      if (gap == std::string::npos) break;
      // Skips the whole gap, however wide: in "Allow once   Reject" the gap is at 10 and the next
      // label starts at 13.
      pos = options.find_first_not_of(' ', gap);
      if (pos == std::string::npos) break;
    }
    // The lowest matching row settles it: if it has fewer than two options, rows above are not
    // tried.
    return choices.size() >= 2 ? choices : std::vector<Choice>{};
  }
  return {};
}

}  // namespace

std::vector<Choice> dialog_choices(const std::vector<std::string>& lines, const std::vector<const Regex*>& rows) {
  std::vector<std::string> cleaned;
  cleaned.reserve(lines.size());
  for (const std::string& line : lines) cleaned.push_back(strip_box_borders(clean_line(line)));
  std::vector<Choice> choices = numbered(cleaned);
  if (choices.empty() && !rows.empty()) choices = side_by_side(cleaned, rows);
  return choices;
}

// The pointer leads into `choices`, so it is valid only while that vector lives unchanged. Keys
// are tried before labels.
const Choice* find_choice(const std::vector<Choice>& choices, std::string_view wanted) {
  const std::string w = text::trim(wanted);
  if (w.empty()) return nullptr;
  for (const Choice& c : choices)
    if (c.key == w) return &c;
  const std::string lower = text::to_lower_ascii(w);
  for (const Choice& c : choices)
    if (text::to_lower_ascii(c.label) == lower) return &c;
  return nullptr;
}

}  // namespace zorvane::monitor
