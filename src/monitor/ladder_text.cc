#include "monitor/ladder_text.h"

#include <algorithm>

#include "common/text.h"
#include "monitor/log_readers.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {
namespace {

// A screen line up to the wide gap that separates what a client draws at the right end of the same
// row (a key hint, a path), trimmed and cut to `limit` characters.
std::string first_column(std::string_view line, std::size_t limit) {
  const std::size_t gap = line.find("   ");
  return text::cut_chars(text::trim(line.substr(0, gap)), limit);
}

// Key hints, modes and paths drawn below a client's input: never the line that shows the work.
bool is_footer_line(std::string_view line) {
  static const Regex& footer = Regex::get("shift\\+tab|for shortcuts|^[⏵⏸]", Regex::kCaseless);
  return footer.search(line);
}

}  // namespace

bool found_any(const std::vector<const Regex*>& patterns, std::string_view text) {
  for (const Regex* re : patterns)
    if (re->search(text, Regex::Subject::kTrusted)) return true;
  return false;
}

bool is_drawing_only(std::string_view line) {
  bool drawing = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t cp = text::next_code_point(line, pos);
    if (cp <= U' ') continue;  // blanks and the line's end
    if (cp < 0x2500 || cp > 0x259F) return false;
    drawing = true;
  }
  return drawing;
}

bool draws_full_screen(std::string_view bytes) {
  if (bytes.find("\x1b[?1049h") != std::string_view::npos) return true;
  for (std::size_t pos = 0; (pos = bytes.find("\x1b[", pos)) != std::string_view::npos;) {
    std::size_t end = pos + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end < bytes.size() && (bytes[end] == 'A' || bytes[end] == 'H' || bytes[end] == 'f' || bytes[end] == 'd'))
      return true;
    pos = end;
  }
  return false;
}

std::string busy_line(const std::vector<const Regex*>& busy, const std::vector<std::string>& lines, std::size_t limit) {
  static const Regex& status = Regex::get("^[\\x{2801}-\\x{28FF}✻✶✳✢✽*·◦•]\\s+\\S|\\(\\d+[ms]\\b|\\b\\d+s\\)");
  std::string busy_match;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string cleaned = strip_box_borders(text::remove_controls(text::trim(*it)));
    if (cleaned.empty()) continue;
    // Gemini draws "? for shortcuts" at the right end of its status line: the signs of a status
    // line count before those of a footer.
    if (status.search(cleaned)) return first_column(cleaned, limit);
    if (busy_match.empty() && !is_footer_line(cleaned) && found_any(busy, cleaned)) busy_match = cleaned;
  }
  return busy_match.empty() ? "" : first_column(busy_match, limit);
}

std::string spinner_line(const std::vector<std::string>& lines, std::size_t limit) {
  // Inside a box too: "│ ⠋ Waiting for authentication... │".
  static const Regex& spinner = Regex::get("^[\\s\\x{2500}-\\x{257F}]*[\\x{2801}-\\x{28FF}]\\s+\\S");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string cleaned = text::remove_controls(text::trim(*it));
    if (!spinner.search(cleaned)) continue;
    return text::cut_chars(strip_box_borders(cleaned), limit);
  }
  return "";
}

std::string working_sign_line(const std::vector<const Regex*>& busy, const std::vector<std::string>& lines,
                              std::size_t limit) {
  static const Regex& sign = Regex::get(
      "^[\\s\\x{2500}-\\x{257F}]*[\\x{2801}-\\x{28FF}]\\s+\\S"  // a braille spinner, in a box too
      "|\\besc to (?:interrupt|cancel)\\b"
      "|^[✻✶✳✢✽·*]\\s+\\S[^()]*…\\s*\\("  // "✻ Clauding… (3s"
      "|\\bretrying in \\d|\\bretrying\\b|\\breconnecting\\b|\\battempt \\d+\\s*/\\s*\\d+",
      Regex::kCaseless);
  const std::string* sign_line = nullptr;
  for (auto it = lines.rbegin(); it != lines.rend() && !sign_line; ++it)
    if (sign.search(text::remove_controls(text::trim(*it)))) sign_line = &*it;
  if (!sign_line) return "";
  std::string line = busy_line(busy, lines, limit);
  if (!line.empty()) return line;
  return first_column(strip_box_borders(text::remove_controls(text::trim(*sign_line))), limit);
}

std::string quota_line(const std::vector<std::string>& lines, std::size_t limit) {
  static const Regex& quota =
      Regex::get(R"(\bquota (?:exceeded|reached)|\bexceeded your (?:current )?quota|\bexhausted your (?:\w+ )?quota|)"
                 R"(\bcredit balance (?:is )?too low|\busage limit reached|\binsufficient[_ ]quota)",
                 Regex::kCaseless);
  // The marks before the words: "■ ", "✕ [API Error: …]", "⎿ ".
  static const Regex& lead = Regex::get(R"(^(?:[■✕⎿∷ℹ●•!\[]\s*)+)");
  // The words must be the last output: the rule that opens the client's input box follows them,
  // after at most one more line of theirs (a link). Words further up belong to an earlier turn.
  const auto is_rule = [](const std::string& line) { return line.find("───") != std::string::npos; };
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string cleaned = strip_box_borders(text::remove_controls(text::trim(lines[i])));
    if (!quota.search(cleaned)) continue;
    if (!((i + 1 < lines.size() && is_rule(lines[i + 1])) || (i + 2 < lines.size() && is_rule(lines[i + 2])))) break;
    if (const auto m = lead.find(cleaned)) {
      if (cleaned.find('[') < m->end && cleaned.ends_with("]")) cleaned.pop_back();
      cleaned.erase(0, m->end);
    }
    return text::cut_chars(text::trim(cleaned), limit);
  }
  return "";
}

std::string cut_keeping_question(const std::string& line, std::size_t begin, std::size_t limit) {
  if (text::char_count(line) <= limit) return line;
  std::size_t before = std::min(begin, line.size());
  while (before > 0 && line[before - 1] == ' ') --before;
  if (before > 0 && line[before - 1] == '?') --before;  // the question the prompt answers
  std::size_t sentence = 0;
  for (std::size_t i = before; i-- > 0;) {
    if ((line[i] == '.' || line[i] == '?' || line[i] == '!' || line[i] == ';') && i + 1 < line.size() &&
        line[i + 1] == ' ') {
      sentence = i + 2;
      break;
    }
  }
  if (sentence == 0) return text::cut_chars(line, limit);
  const std::string kept = text::trim(std::string_view(line).substr(sentence));
  if (text::char_count(kept) + 1 > limit) return "…" + text::cut_chars(kept, limit > 1 ? limit - 1 : 0);
  return "…" + kept;
}

std::optional<std::size_t> newest_output_row(const std::vector<std::string>& lines, const std::string& tool,
                                             bool* noise_below) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (text::trim_view(lines[i]).empty()) continue;
    if (is_display_noise_line(lines[i], tool)) {
      if (noise_below) *noise_below = true;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

bool ends_in_unfinished_line(std::string_view bytes) {
  const std::size_t newline = bytes.rfind('\n');
  const std::string_view last = newline == std::string_view::npos ? bytes : bytes.substr(newline + 1);
  if (last.find("MONITOR_") != std::string_view::npos) return false;
  return !text::trim(text::remove_controls(strip_ansi_text(last))).empty();
}

}  // namespace zorvane::monitor
