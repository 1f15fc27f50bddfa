#include "monitor/waiting_prompt.h"

#include <optional>
#include <utility>

#include "common/regex.h"
#include "common/text.h"
#include "monitor/log_readers.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {

std::string clean_line(std::string_view line) {
  std::string cleaned = text::trim(text::remove_controls(strip_ansi_text(line)));
  if (!text::is_valid_utf8(cleaned)) cleaned = text::trim(text::decode_lossy(cleaned));
  return cleaned;
}

namespace {

// The number of a menu entry, or -1 when the number is too long to be one.
long long menu_number(const std::string& digits) {
  if (digits.empty() || digits.size() > 6) return -1;
  return std::stoll(digits);
}

// The first entry of the menu that a mark points at: from the first pointed entry back over the
// entries numbered below it (lines between entries, such as option descriptions, are passed
// over) until entry 1 or an entry of another list. Null when no entry carries a mark.
const std::string* first_entry_of_pointed_menu(const std::vector<std::string>& cleaned) {
  static const Regex& entry = waiting_menu_entry_re();
  std::vector<std::pair<std::size_t, long long>> entries;  // (line, number)
  std::optional<std::size_t> pointed;
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    const auto m = entry.find(cleaned[i], Regex::Subject::kTrusted);
    if (!m) continue;
    entries.emplace_back(i, menu_number(m->groups.size() > 1 && m->groups[1] ? *m->groups[1] : ""));
    if (!pointed && !m->groups.empty() && m->groups[0]) pointed = entries.size() - 1;
  }
  if (!pointed) return nullptr;
  std::size_t first = *pointed;
  while (first > 0 && entries[first].second > 1 && entries[first - 1].second >= 0 &&
         entries[first - 1].second < entries[first].second)
    --first;
  return &cleaned[entries[first].first];
}

// Going backwards from `before`, the first line that asks a question and is not a key hint.
const std::string* question_before(const std::vector<std::string>& cleaned, std::size_t before) {
  for (std::size_t i = before; i-- > 0;)
    if (is_question_line(cleaned[i]) && !is_key_hint_line(cleaned[i])) return &cleaned[i];
  return nullptr;
}

// The labels of which a Claude session's closing summary holds at least one.
const std::vector<std::string_view> kSummaryStrongLabelPrefixes = {"total cost", "total duration", "total code changes",
                                                                   "usage by model"};

// How far above a dialog's options its question is looked for.
constexpr std::size_t kDialogHeight = 15;

// The question of the dialog whose options begin at line `options`: among the question lines in
// the rows above them, the topmost that carries one of the asking phrases ("Would you like to run
// the following command?" above its "Reason: Do you want to …?" line), else the nearest question.
const std::string* dialog_question(const std::vector<std::string>& cleaned, const std::vector<bool>& rule_above,
                                   std::size_t options) {
  static const Regex& phrase = waiting_question_re();
  const std::size_t top = options > kDialogHeight ? options - kDialogHeight : 0;
  const std::string* nearest = nullptr;
  const std::string* topmost_phrase = nullptr;
  for (std::size_t i = options; i-- > top;) {
    if (rule_above[i + 1]) break;  // above the dialog's top: history, not the dialog
    const std::string& c = cleaned[i];
    if (!is_question_line(c) || is_key_hint_line(c)) continue;
    if (!nearest) nearest = &c;
    if (phrase.search(c, Regex::Subject::kTrusted)) topmost_phrase = &c;
  }
  return topmost_phrase ? topmost_phrase : nearest;
}

// The heading of a menu that asks no question: the top line of the block of text that a blank row
// separates from the options (a title, with a line or two under it), below any rule or box edge.
// Null when the options follow their text directly or the block is too tall to be a heading.
const std::string* heading_above_options(const std::vector<std::string>& cleaned, const std::vector<bool>& rule_above,
                                         const std::vector<bool>& blank_above, std::size_t options) {
  constexpr std::size_t kHeadingLines = 4;
  if (options == 0 || !blank_above[options] || rule_above[options]) return nullptr;
  std::size_t top = options - 1;
  while (top > 0 && !blank_above[top] && !rule_above[top]) {
    if (options - top >= kHeadingLines) return nullptr;
    --top;
  }
  const std::string& heading = cleaned[top];
  if (is_key_hint_line(heading) || waiting_menu_re().search(heading, Regex::Subject::kTrusted)) return nullptr;
  return &heading;
}

// The newest of the last lines that is a footer of keys to move through a list and choose from it.
std::optional<std::size_t> selection_footer(const std::vector<std::string>& cleaned) {
  constexpr std::size_t kFooterLines = 3;
  static const Regex& choose =
      Regex::get(R"(↑|↓|to navigate|enter to (?:select|confirm|resume|choose|open))", Regex::kCaseless);
  for (std::size_t i = cleaned.size(), n = 0; i-- > 0 && n < kFooterLines; ++n)
    if (choose.search(cleaned[i], Regex::Subject::kTrusted) && is_key_hint_line(cleaned[i])) return i;
  return std::nullopt;
}

// A line without the mark that points at it ("❯  Search models…" gives "Search models…").
std::string without_mark(const std::string& line) {
  static const Regex& mark = Regex::get(R"(^(?:❯|›|>)\s+)");
  if (const auto m = mark.find(line, Regex::Subject::kTrusted)) return line.substr(m->end);
  return line;
}

// The first line under the nearest rule above `below` (Claude opens its pickers with one).
const std::string* heading_under_rule(const std::vector<std::string>& cleaned, const std::vector<bool>& rule_above,
                                      std::size_t below) {
  for (std::size_t i = below; i-- > 0;) {
    if (rule_above[i]) return is_key_hint_line(cleaned[i]) ? nullptr : &cleaned[i];
  }
  return nullptr;
}

// A text field that waits for input ("Press enter to save", "(Press Enter to submit, Esc to
// cancel…)" under it): the topmost line above the hint that asks for it ("Enter Gemini API Key",
// "Paste or type your API key below."). Null when there is no such field.
const std::string* text_field_request(const std::vector<std::string>& cleaned) {
  static const Regex& submit = Regex::get(R"(\benter\s+to\s+(?:save|submit)\b)", Regex::kCaseless);
  static const Regex& request = Regex::get(R"(^(?:please\s+)?(?:enter|paste|type|provide|input)\b)", Regex::kCaseless);
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    if (!submit.search(cleaned[i], Regex::Subject::kTrusted)) continue;
    const std::size_t top = i > kDialogHeight ? i - kDialogHeight : 0;
    const std::string* found = nullptr;
    for (std::size_t j = i; j-- > top;)
      if (request.search(cleaned[j], Regex::Subject::kTrusted) && !is_key_hint_line(cleaned[j])) found = &cleaned[j];
    return found;
  }
  return nullptr;
}

}  // namespace

std::string _detect_text_field_request(const std::vector<std::string>& lines, std::size_t line_limit) {
  std::vector<std::string> cleaned;
  for (const auto& line : lines) {
    std::string c = strip_box_borders(clean_line(line));
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  const std::string* request = text_field_request(cleaned);
  return request ? text::cut_chars(*request, line_limit) : "";
}

std::string _detect_waiting_prompt_from_lines(const std::vector<std::string>& lines, std::size_t line_limit,
                                              bool on_screen) {
  std::vector<std::string> cleaned;
  // rule_above[i]: a horizontal rule or a box's edge stands between cleaned[i - 1] and cleaned[i],
  // the top of a dialog (Claude draws a full-width rule above each; Gemini boxes them).
  std::vector<bool> rule_above;
  // blank_above[i]: an empty row stands between cleaned[i - 1] and cleaned[i].
  std::vector<bool> blank_above;
  bool rule = false;
  bool blank = false;
  for (const auto& line : lines) {
    const std::string whole = clean_line(line);
    std::string c = strip_box_borders(whole);
    if (c.empty()) {
      // A rule, not a blank row inside a box: a run of horizontal lines.
      const bool is_rule = whole.find("───") != std::string::npos || whole.find("━━━") != std::string::npos ||
                           whole.find("═══") != std::string::npos;
      rule = rule || is_rule;
      blank = blank || !is_rule;
      continue;
    }
    cleaned.push_back(std::move(c));
    rule_above.push_back(rule);
    blank_above.push_back(blank);
    rule = false;
    blank = false;
  }
  if (cleaned.empty()) return "";
  static const Regex& menu = waiting_menu_re();
  static const Regex& hint = waiting_question_re();
  static const Regex& confirm = waiting_confirm_line_re();
  const std::string* first_menu = nullptr;
  std::size_t menu_count = 0;
  for (const auto& c : cleaned) {
    if (menu.search(c, Regex::Subject::kTrusted)) {
      if (!first_menu) first_menu = &c;
      ++menu_count;
    }
  }
  if (on_screen && menu_count >= 2) first_menu = first_entry_of_pointed_menu(cleaned);
  const bool is_menu = menu_count >= 2 && first_menu != nullptr;
  // On a screen, a dialog's message is its question, not an option or a line below the options.
  if (on_screen && is_menu) {
    const std::size_t options = static_cast<std::size_t>(first_menu - cleaned.data());
    if (const std::string* question = dialog_question(cleaned, rule_above, options))
      return text::cut_chars(*question, line_limit);
    // A menu without a question ("Update Model Permissions", "Usage limit reached for all Pro
    // models."): its heading.
    if (const std::string* heading = heading_above_options(cleaned, rule_above, blank_above, options))
      return text::cut_chars(*heading, line_limit);
  }
  if (on_screen) {
    if (const std::string* request = text_field_request(cleaned)) return text::cut_chars(*request, line_limit);
  }
  // The nearest line with a phrase or a confirm line; a key-hint footer only when nothing else has one.
  std::optional<std::size_t> footer;
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    const std::string& c = cleaned[i];
    if (!hint.search(c, Regex::Subject::kTrusted) && !confirm.search(c, Regex::Subject::kTrusted)) continue;
    if (!is_key_hint_line(c)) return text::cut_chars(c, line_limit);
    if (!footer) footer = i;
  }
  if (footer) {
    if (const std::string* question = question_before(cleaned, *footer)) return text::cut_chars(*question, line_limit);
    if (is_menu) return text::cut_chars(*first_menu, line_limit);
    // A picker opened by a rule: what stands under the rule (its search field, "❯  Search models…").
    if (on_screen && selection_footer(cleaned) == footer)
      if (const std::string* heading = heading_under_rule(cleaned, rule_above, *footer))
        return text::cut_chars(without_mark(*heading), line_limit);
    return text::cut_chars(cleaned[*footer], line_limit);
  }
  if (is_menu) return text::cut_chars(*first_menu, line_limit);
  // A picker: a list whose entries carry no numbers, under a footer of keys that move and choose
  // ("↑/↓ to navigate · enter to resume"). It waits for a choice; its heading stands under the
  // rule that opens it.
  if (on_screen) {
    if (const auto footer = selection_footer(cleaned)) {
      if (const std::string* heading = heading_under_rule(cleaned, rule_above, *footer))
        return text::cut_chars(without_mark(*heading), line_limit);
      // A list with its question above it and no rule (opencode's questions).
      const std::vector<std::string> dialog(
          cleaned.begin() + static_cast<std::ptrdiff_t>(*footer > kDialogHeight ? *footer - kDialogHeight : 0),
          cleaned.begin() + static_cast<std::ptrdiff_t>(*footer));
      if (const std::string* question = question_before(dialog, dialog.size()))
        return text::cut_chars(*question, line_limit);
      return text::cut_chars(cleaned[*footer], line_limit);
    }
  }
  return "";
}

std::string _dialog_box_heading(const std::vector<std::string>& rows, std::string_view footer) {
  // The column of a row's first character that is not a blank, in characters.
  const auto first_column = [](std::string_view row, char32_t* first) {
    std::size_t column = 0;
    for (std::size_t pos = 0; pos < row.size(); ++column) {
      const char32_t cp = text::next_code_point(row, pos);
      if (cp != U' ') {
        *first = cp;
        return column;
      }
    }
    *first = 0;
    return column;
  };
  for (std::size_t f = rows.size(); f-- > 0;) {
    if (strip_box_borders(clean_line(rows[f])) != footer) continue;
    char32_t border = 0;
    const std::size_t column = first_column(rows[f], &border);
    if (border != U'│') return "";
    for (std::size_t top = f; top-- > 0;) {
      char32_t edge = 0;
      if (first_column(rows[top], &edge) != column || edge == U'│') continue;
      if (edge != U'╭') return "";
      for (std::size_t i = top + 1; i < f; ++i) {
        std::string heading = strip_box_borders(clean_line(rows[i]));
        if (heading.empty()) continue;
        if (heading.starts_with("> ")) heading = text::trim(heading.substr(2));
        return heading;
      }
      return "";
    }
    return "";
  }
  return "";
}

bool _detect_summary_completion(const std::vector<std::string>& lines, const std::string& tool_name) {
  if (text::to_lower_ascii(text::trim(tool_name)) != "claude") return false;
  static const Regex& leading = Regex::get(R"(^[\s⎿│╰╯╭╮└┘]+)");
  static const Regex& value_line = Regex::get(R"(^[a-z0-9][a-z0-9 /()_.+\-]{0,40}:\s+\S)", Regex::kCaseless);
  static const Regex& section_line = Regex::get(R"(^[a-z0-9][a-z0-9 /()_.+\-]{0,40}:\s*$)", Regex::kCaseless);
  // Only the last 10 remaining lines count, so walk from the end and stop once they are found.
  std::vector<std::string> kept;
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < 10; ++it) {
    std::string c = clean_line(*it);
    if (c.empty()) continue;
    if (const auto m = leading.find(c, Regex::Subject::kTrusted)) c = text::trim(std::string_view(c).substr(m->end));
    if (c.empty() || is_system_output_line(c) || is_display_noise_line(c, "claude")) continue;
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return false;
  int summary = 0, strong = 0;
  for (const auto& line : kept) {
    if (!value_line.search(line, Regex::Subject::kTrusted) && !section_line.search(line, Regex::Subject::kTrusted))
      continue;
    ++summary;
    const std::string label = text::to_lower_ascii(text::trim(std::string_view(line).substr(0, line.find(':'))));
    for (auto prefix : kSummaryStrongLabelPrefixes) {
      if (label.starts_with(prefix)) {
        ++strong;
        break;
      }
    }
  }
  return summary >= 3 && strong >= 1;
}

}  // namespace zorvane::monitor
