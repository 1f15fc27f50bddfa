#include "monitor/waiting_detail.h"

#include <optional>
#include <vector>

#include "common/display_width.h"
#include "common/text.h"
#include "monitor/analyzer.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {
namespace {

// How far above a dialog's options its subject is looked for, in screen rows.
constexpr std::size_t kSearchRows = 40;
// How many rows above a dialog's top rule a pattern marked "above" may match.
constexpr std::size_t kRowsAboveTop = 6;
// How many rows a text may go on over.
constexpr std::size_t kMaxMoreRows = 8;

struct Row {
  std::string whole;  // cleaned, borders kept
  std::string text;   // cleaned, borders removed
  std::size_t indent = 0;
};

bool is_vertical_bar_or_blank(char32_t cp) {
  return cp == U' ' || cp == U'\t' || cp == U'│' || cp == U'┃' || cp == U'║' || cp == U'╎' || cp == U'╏' ||
         cp == U'┆' || cp == U'┊';
}

// A row that draws a line across: a rule ("────", "╌╌╌╌"), the top or bottom edge of a box,
// also inside an outer box ("│ ╭────╮ │"). A blank row inside a box is not one.
bool is_rule(const Row& row) {
  if (!row.text.empty()) return false;
  bool drawn = false;
  for (std::size_t pos = 0; pos < row.whole.size();) {
    const char32_t cp = text::next_code_point(row.whole, pos);
    if (is_vertical_bar_or_blank(cp)) continue;
    if (cp < 0x2500 || cp > 0x257F) return false;
    drawn = true;
  }
  return drawn;
}

// The top of the dialog whose options begin at `options`: the nearest rule above them that spans
// the row (Claude's full-width rule, the top edge of Gemini's box). Inner rules (Claude's "╌╌╌"
// around a command, the edges of an inner box) are passed over.
std::optional<std::size_t> dialog_top(const std::vector<Row>& rows, std::size_t options, std::size_t lowest) {
  for (std::size_t i = options; i-- > lowest;) {
    if (!is_rule(rows[i])) continue;
    const std::string_view whole = rows[i].whole;
    if (whole.rfind("─", 0) == 0 || whole.rfind("╭", 0) == 0 || whole.rfind("━", 0) == 0 ||
        whole.rfind("═", 0) == 0)
      return i;
  }
  return std::nullopt;
}

// Where the dialog's options begin: the first entry of the menu nearest the bottom, when a mark
// points into it (a numbered list of tips is no choice); else the bottom row.
std::size_t options_row(const std::vector<Row>& rows, const Row** first_option) {
  static const Regex& entry = waiting_menu_entry_re();
  *first_option = nullptr;
  std::optional<std::size_t> found;
  bool pointed = false;
  long long expected = -1;
  for (std::size_t i = rows.size(); i-- > 0;) {
    const auto m = entry.find(rows[i].text, Regex::Subject::kTrusted);
    if (!m) {
      if (found && !rows[i].text.empty() && rows[i].indent <= rows[*found].indent) break;
      continue;
    }
    const long long number = m->groups.size() > 1 && m->groups[1] && m->groups[1]->size() < 7 ? std::stoll(*m->groups[1]) : -1;
    if (found && number != expected) break;
    found = i;
    pointed = pointed || (!m->groups.empty() && m->groups[0]);
    expected = number - 1;
    if (number == 1) break;
  }
  if (!found || !pointed) return rows.size();
  *first_option = &rows[*found];
  return *found;
}

std::string join_more(std::string text, const std::string& next) {
  if (next.empty()) return text;
  if (text.empty()) return next;
  return text + " " + next;
}

// The text of a match at `at`, gone on as the pattern says.
std::string continued(const std::vector<Row>& rows, std::size_t at, std::size_t end, const DetailPattern& p,
                      std::string text) {
  switch (p.more) {
    case DetailPattern::More::kNone:
      return text;
    case DetailPattern::More::kParen: {
      for (std::size_t i = at + 1; i < end && i <= at + kMaxMoreRows; ++i) {
        if (text::trim(text).ends_with(")")) break;
        if (rows[i].text.empty() || rows[i].indent <= rows[at].indent || rows[i].text.rfind("⎿", 0) == 0) break;
        text = join_more(text, rows[i].text);
      }
      std::string trimmed = text::trim(text);
      if (trimmed.ends_with(")")) trimmed.pop_back();
      return trimmed;
    }
    case DetailPattern::More::kWrapped:
      for (std::size_t i = at + 1; i < end && i <= at + kMaxMoreRows; ++i) {
        if (rows[i].text.empty() || rows[i].indent <= rows[at].indent) break;
        text = join_more(text, rows[i].text);
      }
      return text;
    case DetailPattern::More::kBlock: {
      // The box or the rules right below the line (a description may stand between them).
      std::size_t i = at + 1;
      while (i < end && i <= at + 3 && !is_rule(rows[i])) ++i;
      if (i >= end || !is_rule(rows[i])) return text;
      std::string block;
      for (++i; i < end && i <= at + 3 + kMaxMoreRows && !is_rule(rows[i]); ++i) block = join_more(block, rows[i].text);
      return block.empty() ? text : block;
    }
    case DetailPattern::More::kBlockAbove: {
      // The box or the rules right above the line, a blank row or two between them.
      std::size_t i = at;
      while (i > 0 && at - i < 3 && !is_rule(rows[i - 1])) --i;
      if (i == 0 || !is_rule(rows[i - 1])) return text;
      std::vector<std::string> block;
      for (--i; i > 0 && at - i <= 3 + kMaxMoreRows && !is_rule(rows[i - 1]); --i) block.push_back(rows[i - 1].text);
      if (i == 0) return text;
      std::string joined;
      for (auto it = block.rbegin(); it != block.rend(); ++it) joined = join_more(joined, *it);
      return joined.empty() ? text : joined;
    }
    case DetailPattern::More::kNext:
      for (std::size_t i = at + 1; i < end && i <= at + 2; ++i)
        if (!rows[i].text.empty()) return rows[i].text;
      return text;
  }
  return text;
}

std::string with_label(const DetailPattern& p, const Regex::Match& m, const std::string& text) {
  std::string label = p.label;
  if (const std::size_t dollar = label.find("$1"); dollar != std::string::npos)
    label.replace(dollar, 2, !m.groups.empty() && m.groups[0] ? *m.groups[0] : "");
  if (text.empty()) return label;
  return label.empty() ? text : label + ": " + text;
}

// Controls out, each run of blanks one space, cut to `limit` terminal columns.
std::string tidy(std::string_view detail, std::size_t limit) {
  std::string out;
  bool blank = false;
  for (std::size_t pos = 0; pos < detail.size();) {
    const std::size_t start = pos;
    const char32_t cp = text::next_code_point(detail, pos);
    if (cp == U' ' || cp == U'\t' || cp == 0xA0) {
      blank = !out.empty();
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
    if (blank) out.push_back(' ');
    blank = false;
    out.append(detail.substr(start, pos - start));
  }
  if (text::display_width(out) <= limit) return out;
  return text::cut_to_width(out, limit > 0 ? limit - 1 : 0) + "…";
}

}  // namespace

std::vector<DetailPattern> parse_detail_patterns(const Json& config) {
  std::vector<DetailPattern> patterns;
  if (!config.is_array()) return patterns;
  for (const Json& entry : config) {
    if (!entry.is_object()) continue;
    const auto pattern = entry.find("pattern");
    if (pattern == entry.end() || !pattern->is_string()) continue;
    const Regex& re = Regex::get(pattern->get<std::string>());
    if (!re.valid()) continue;
    DetailPattern p;
    p.pattern = &re;
    if (const auto label = entry.find("label"); label != entry.end() && label->is_string()) p.label = label->get<std::string>();
    if (const auto more = entry.find("more"); more != entry.end() && more->is_string()) {
      const std::string& m = more->get_ref<const std::string&>();
      if (m == "paren") p.more = DetailPattern::More::kParen;
      else if (m == "wrapped") p.more = DetailPattern::More::kWrapped;
      else if (m == "block") p.more = DetailPattern::More::kBlock;
      else if (m == "block_above")
        p.more = DetailPattern::More::kBlockAbove;
      else if (m == "next") p.more = DetailPattern::More::kNext;
    }
    if (const auto above = entry.find("above"); above != entry.end() && above->is_boolean()) p.above = above->get<bool>();
    patterns.push_back(std::move(p));
  }
  return patterns;
}

std::string waiting_detail(const std::vector<std::string>& lines, const std::vector<DetailPattern>& patterns,
                           std::size_t limit) {
  std::vector<Row> rows;
  rows.reserve(lines.size());
  for (const std::string& line : lines) {
    Row row;
    row.whole = clean_line(line);
    row.text = strip_box_borders(row.whole);
    const std::string plain = text::remove_controls(line);
    while (row.indent < plain.size() && plain[row.indent] == ' ') ++row.indent;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return "";
  const Row* first_option = nullptr;
  const std::size_t options = options_row(rows, &first_option);
  const std::size_t lowest = options > kSearchRows ? options - kSearchRows : 0;
  const std::optional<std::size_t> top = dialog_top(rows, options, lowest);
  const std::size_t inside_from = top ? *top : lowest;
  const std::size_t above_from = top ? (*top > kRowsAboveTop ? *top - kRowsAboveTop : 0) : lowest;
  for (std::size_t i = options; i-- > above_from;) {
    const bool inside = i >= inside_from;
    for (const DetailPattern& p : patterns) {
      if (!inside && !p.above) continue;
      const auto m = p.pattern->find(rows[i].text, Regex::Subject::kTrusted);
      if (!m) continue;
      const std::string text = !m->groups.empty() && m->groups.back() ? *m->groups.back() : "";
      const std::string detail = tidy(with_label(p, *m, text::trim(continued(rows, i, options, p, text))), limit);
      if (!detail.empty()) return detail;
    }
  }
  if (!first_option) return "";
  // A plain choice: its first option, without its mark and number. A bare answer ("Yes",
  // "Allow once", "No, exit") says nothing about what is asked.
  static const Regex& answer = Regex::get(R"(^(?:yes|no|ok|allow|approve|accept|deny|reject|cancel)\b)", Regex::kCaseless);
  const std::string option = without_menu_mark(first_option->text);
  if (answer.search(option, Regex::Subject::kTrusted)) return "";
  return tidy(option, limit);
}

}  // namespace zorvane::monitor
