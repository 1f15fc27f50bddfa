#include "monitor/waiting_patterns.h"

#include "common/text.h"

namespace zorvane {
namespace {

bool is_border_or_blank(char32_t cp) {
  return (cp >= 0x2500 && cp <= 0x257F) || cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x3000;
}

// A key or a pair of keys ("↑/↓", "shift+tab", "ctrl+c", "^c").
constexpr const char* kKey =
    R"((?:enter|return|esc|escape|tab|shift\+tab|space|backspace|delete|(?:ctrl|alt|shift|cmd|option)\+\S|\^\S|)"
    R"([↑↓←→]+|up|down|left|right|arrow keys|arrows|y/n))";
// "press enter to confirm", "esc back", "shift+tab group: recommended": the key, then what it does
// in a few words.
std::string key_hint_segment(bool needs_to) {
  const std::string keys = std::string(kKey) + R"((?:\s*/\s*)" + kKey + ")*";
  const std::string words = R"([\p{L}\p{N}'’/+\-]+:?(?:\s+[\p{L}\p{N}'’/+\-]+:?){0,6})";
  return R"((?:(?:press|use|hit)\s+)?)" + keys + (needs_to ? R"(\s+to\s+)" : R"((?:\s+to)?\s+)") + words;
}

const Regex& key_hint_re() {
  // One hint with "to" ("Esc to cancel"), or two or more joined by · • , ; | or set apart by a gap of
  // blanks ("enter continue · esc back", "↑↓ select  enter submit  esc dismiss").
  static const Regex& re =
      Regex::get(R"(^\(?\s*(?:)" + key_hint_segment(true) + "|" + key_hint_segment(false) +
                     R"((?:(?:\s*(?:[·•,;|]|\bor\b|\band\b)\s*|\s{2,}))" + key_hint_segment(false) + R"()+)\s*\)?\.?$)",
                 Regex::kCaseless);
  return re;
}

}  // namespace

bool is_key_hint_line(std::string_view cleaned) { return key_hint_re().search(cleaned); }

bool is_question_line(std::string_view cleaned) {
  static const Regex& re = Regex::get(R"([\p{L}\p{N}][)\]"'’]?\?(?:\s|$))");
  return re.search(cleaned);
}

std::string without_menu_mark(std::string_view line) {
  static const Regex& mark = Regex::get(R"(^\s*(?:[❯›>•*\-●○◉]\s*)?\d+[.)]\s+)");
  if (const auto m = mark.find(line, Regex::Subject::kTrusted)) return std::string(line.substr(m->end));
  return std::string(line);
}

std::string strip_box_borders(std::string_view line) {
  return std::string(text::trim_view_if(line, &is_border_or_blank));
}

}  // namespace zorvane
