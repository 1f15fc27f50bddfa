/*
 * Turns a log line into a JSON object, gathers the readable texts and the names of that event, and
 * decides a status from them. `decide_compat_event` ties the parts together: texts from
 * `collect_candidate_texts` go to `extract_waiting_text` first, and only if nothing is pending are
 * the names matched against the token tables. `decide_compat_events` repeats this from the newest
 * line back, taking its objects from `JsonLines`, which parses on demand.
 */
#include "parsers/common.h"

#include <algorithm>

#include "common/text.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::parsers {
namespace {

// The first limit applies to texts that are returned, the second to lines being examined. In an
// event, a phrase that begins after character 200 of its line is therefore not noticed.
constexpr std::size_t kResultLimit = 60;
constexpr std::size_t kLineLimit = 200;

// True when the lower-case `key` is one of `set` (compared in lower case).
bool key_in(std::string_view key, KeySet set) {
  // Only the entries are lowered here. The caller must pass `key` through `lower_name` first, or
  // an upper-case letter in it would never match.
  for (std::string_view entry : set) {
    if (entry.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < entry.size() && same; ++i) {
      char c = entry[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == key[i];
    }
    if (same) return true;
  }
  return false;
}

// In {"params":{"reason":"Network","stage":"x"}} both strings sit at depth 2. With the default
// keys "Network" is kept because of its key, while "x" is dropped: its key is in neither set and
// it holds no blank, line feed or "?".
void collect_into(const Json& obj, int depth, std::string_view key_hint, int max_depth, KeySet text_keys,
                  KeySet non_text_keys, std::vector<std::string>& out) {
  if (depth > max_depth) return;
  if (obj.is_string()) {
    const std::string_view trimmed = text::trim_view(obj.get_ref<const std::string&>());
    if (trimmed.empty()) return;
    const std::string hint = key_hint.empty() ? std::string() : lower_name(key_hint);
    // Checked before the other tests, so a non-text key excludes its string even at depth 1 or
    // when the string contains blanks.
    if (!hint.empty() && key_in(hint, non_text_keys)) return;
    if ((!hint.empty() && key_in(hint, text_keys)) || depth <= 1 ||
        trimmed.find_first_of(" \n?") != std::string_view::npos)
      out.emplace_back(trimmed);
    return;
  }
  if (obj.is_object()) {
    for (const auto& [key, value] : obj.items()) collect_into(value, depth + 1, key, max_depth, text_keys, non_text_keys, out);
    return;
  }
  if (obj.is_array()) {
    // Elements inherit the key of their array, so the strings in "content": ["ok"] are judged as
    // content. Each array level still adds to the depth.
    for (const auto& element : obj) collect_into(element, depth + 1, key_hint, max_depth, text_keys, non_text_keys, out);
  }
  // Numbers, booleans and null hold no text.
}

constexpr Regex::Subject kTrusted = Regex::Subject::kTrusted;

// Every line of every text, clipped to `limit`, empty results dropped. The lines are valid UTF-8
// (texts that are not, which no JSON value can hold, are decoded first), so matching them skips
// the validation.
std::vector<std::string> clipped_lines(const std::vector<std::string>& texts, std::size_t limit) {
  std::vector<std::string> lines;
  for (const auto& t : texts) {
    const bool valid = text::is_valid_utf8(t);
    // Held in a local because the loop below reads through a view of it.
    const std::string decoded = valid ? std::string() : text::decode_lossy(t);
    for (const auto& line : text::split_lines(valid ? std::string_view(t) : std::string_view(decoded))) {
      // The line end is deleted by the clip with the other control characters (or trimmed, for the
      // line and paragraph separators and NEL).
      std::string clipped = clip_text(line, limit);
      if (!clipped.empty()) lines.push_back(std::move(clipped));
    }
  }
  return lines;
}

bool asks_for_confirmation(const std::string& line) {
  // The references are set once, on the first call; the language makes that initialisation
  // thread-safe.
  static const Regex& question = waiting_question_re();
  static const Regex& confirm = waiting_confirm_line_re();
  return question.search(line, kTrusted) || confirm.search(line, kTrusted);
}

}  // namespace

std::string clip_text(std::string_view input, std::size_t limit) {
  // Control characters go first, so that blanks hidden behind them at either end are trimmed too.
  // They leave no gap: "a", a tab and "b" become "ab".
  const std::string without_controls = text::remove_controls(input);
  return text::cut_chars(text::trim_view(without_controls), limit);
}

std::optional<Json> parse_json_object_line(std::string_view line) {
  const std::string_view trimmed = text::trim_view(line);
  if (trimmed.empty()) return std::nullopt;
  // Every candidate starts with "{": a line without one holds no object.
  const std::size_t first_brace = trimmed.find('{');
  if (first_brace == std::string_view::npos) return std::nullopt;

  std::array<std::string_view, 3> candidates;
  std::size_t count = 0;
  // For `data: {"a":1}` the whole line is skipped because it does not start with a brace, and the
  // rest after the tag is parsed. The span from first to last brace is the same text here, so it
  // is not parsed again if that fails.
  candidates[count++] = trimmed;
  if (trimmed.starts_with("data:")) candidates[count++] = text::trim_view(trimmed.substr(5));
  if (!trimmed.starts_with("{")) {
    const std::size_t last_brace = trimmed.rfind('}');
    // Without this order check, a line such as "} {" would make the length below wrap around.
    if (last_brace != std::string_view::npos && last_brace > first_brace)
      candidates[count++] = text::trim_view(trimmed.substr(first_brace, last_brace - first_brace + 1));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view candidate = candidates[i];
    if (candidate.empty() || !candidate.starts_with("{")) continue;
    bool repeat = false;
    for (std::size_t j = 0; j < i; ++j) repeat = repeat || candidates[j] == candidate;
    if (repeat) continue;
    auto value = json_parse(candidate);
    if (value && value->is_object()) return value;
  }
  return std::nullopt;
}

std::vector<std::string> collect_candidate_texts(const Json& obj, int depth, std::string_view key_hint, int max_depth,
                                                 KeySet text_keys, KeySet non_text_keys) {
  // The defaults are filled in once, before the recursion, because `collect_into` takes an empty
  // set literally.
  if (text_keys.empty()) text_keys = DEFAULT_TEXT_KEYS;
  if (non_text_keys.empty()) non_text_keys = DEFAULT_NON_TEXT_KEYS;
  std::vector<std::string> out;
  collect_into(obj, depth, key_hint, max_depth, text_keys, non_text_keys, out);
  return out;
}

WaitingPatterns::WaitingPatterns(const std::vector<std::string>& patterns) {
  compiled_.reserve(patterns.size());
  for (const auto& p : patterns) {
    // Only a pointer is kept, so this relies on the expression returned by reference outliving the
    // object.
    const Regex& re = Regex::get(p, Regex::kCaseless);
    if (re.valid()) compiled_.push_back(&re);
  }
}

std::string extract_waiting_text(const std::vector<std::string>& texts, const std::vector<std::string>& waiting_patterns,
                                 std::size_t line_limit) {
  return extract_waiting_text(texts, WaitingPatterns(waiting_patterns), line_limit);
}

std::string extract_waiting_text(const std::vector<std::string>& texts, const WaitingPatterns& waiting_patterns,
                                 std::size_t line_limit) {
  // A dialog's box borders are not part of its lines: a menu drawn inside a box reads as a menu.
  std::vector<std::string> lines;
  // Clipping comes before the borders are removed, so border characters use up part of
  // `line_limit`.
  for (auto& line : clipped_lines(texts, line_limit)) {
    std::string unboxed = strip_box_borders(line);
    if (!unboxed.empty()) lines.push_back(std::move(unboxed));
  }
  if (lines.empty()) return "";

  // With or without a menu, the first line that asks for a confirmation is the text.
  for (const auto& line : lines)
    if (asks_for_confirmation(line)) return clip_text(line, kResultLimit);
  // A menu (two numbered lines or more) without such a line: its first line stands for it.
  static const Regex& menu = waiting_menu_re();
  // The count runs over the lines of all texts together, and the menu lines need not be adjacent.
  // The text returned is the very first line, often the heading: "Pick one" followed by two
  // numbered lines gives "Pick one".
  std::size_t menu_lines = 0;
  for (const auto& line : lines)
    if (menu.search(line, kTrusted) && ++menu_lines >= 2) return clip_text(lines.front(), kResultLimit);

  if (waiting_patterns.compiled().empty()) return "";
  const std::string joined = text::join(lines, "\n");
  // The order of the patterns matters more than that of the lines: a match of the first pattern on
  // the last line beats a match of the second pattern on the first line.
  for (const Regex* re : waiting_patterns.compiled()) {
    if (!re->search(joined, kTrusted)) continue;
    for (const auto& line : lines)
      if (re->search(line, kTrusted)) return clip_text(line, kResultLimit);
    // The match spans a line end: no single line holds it.
    return clip_text(lines.front(), kResultLimit);
  }
  return "";
}

std::string extract_first_meaningful_text(const std::vector<std::string>& texts, std::string_view dotted_mode) {
  // Both expressions need at least one separator and must match the whole line. "item.started" is
  // skipped in either mode, while "task_started" has no separator and counts as prose.
  static const Regex& dot_only = Regex::get(R"([a-z_]+(?:\.[a-z0-9_]+)+)", Regex::kCaseless);
  static const Regex& slash_or_dot = Regex::get(R"([a-z_]+(?:[./][a-z0-9_]+)+)", Regex::kCaseless);
  const Regex& identifier = dotted_mode == "dot_only" ? dot_only : slash_or_dot;
  for (const auto& t : texts) {
    for (const auto& line : text::split_lines(t)) {
      const std::string clipped = clip_text(line, kLineLimit);
      if (clipped.empty() || identifier.full_match(clipped)) continue;
      return clip_text(clipped, kResultLimit);
    }
  }
  return "";
}

std::string lower_name(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xE2' && i + 2 < input.size() && input[i + 1] == '\x84' && input[i + 2] == '\xAA') {
      out.push_back('k');  // U+212A KELVIN SIGN
      // Together with the loop's own increment this steps over all three bytes of the character.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> collect_names(const Json& obj, std::span<const std::string_view> own_keys,
                                       std::span<const std::string_view> containers,
                                       std::span<const std::string_view> inner_keys) {
  std::vector<std::string> names;
  if (!obj.is_object()) return names;
  // Names follow the order of `keys`, not that of the object. They are compared after lowering, so
  // "Error" in a container adds nothing once "error" has been taken.
  auto take = [&names](const Json& from, std::span<const std::string_view> keys) {
    for (std::string_view key : keys) {
      const auto it = from.find(key);
      if (it == from.end() || !it->is_string()) continue;
      std::string name = lower_name(text::trim_view(it->get_ref<const std::string&>()));
      if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(std::move(name));
    }
  };
  take(obj, own_keys);
  for (std::string_view container : containers) {
    const auto it = obj.find(container);
    if (it != obj.end() && it->is_object()) take(*it, inner_keys);
  }
  return names;
}

// Tokens match anywhere inside a name: "started" is found in "turn/started" and also in
// "restarted". An empty token would match every name.
bool has_any_token(const std::vector<std::string>& values, std::span<const std::string_view> tokens) {
  for (const auto& value : values)
    for (std::string_view token : tokens)
      if (value.find(token) != std::string::npos) return true;
  return false;
}

std::optional<ParsedStatus> decide_compat_event(const Json& obj, const WaitingPatterns& waiting_patterns,
                                                const CompatRules& rules) {
  const std::vector<std::string> texts = collect_candidate_texts(obj, 0, "", 5, rules.text_keys, rules.non_text_keys);
  // Any event whose texts show a pending confirmation decides, whatever its names.
  if (std::string waiting = extract_waiting_text(texts, waiting_patterns, kLineLimit); !waiting.empty())
    return ParsedStatus{monitor::Status::kWaiting, std::move(waiting)};
  // The tables are tried in a fixed order because one name can contain tokens of several. A name
  // that matches both the idle and the running table is reported as idle.
  const std::vector<std::string> names = rules.collect_names(obj);
  if (has_any_token(names, rules.waiting_tokens))
    return ParsedStatus{monitor::Status::kWaiting, monitor::kMsgAwaitingConfirmation};
  if (has_any_token(names, rules.idle_tokens)) return ParsedStatus{monitor::Status::kIdle, monitor::kMsgReplyFinished};
  if (has_any_token(names, rules.error_tokens)) {
    // An error ends the turn: the session waits for the user again.
    std::string prose = extract_first_meaningful_text(texts, rules.prose_mode);
    return ParsedStatus{monitor::Status::kIdle,
                        prose.empty() ? std::string(monitor::kMsgReplyFinished) : std::move(prose)};
  }
  if (has_any_token(names, rules.running_tokens)) {
    std::string prose = extract_first_meaningful_text(texts, rules.prose_mode);
    return ParsedStatus{monitor::Status::kRunning,
                        prose.empty() ? std::string(monitor::kMsgRunning) : std::move(prose)};
  }
  return std::nullopt;
}

std::optional<ParsedStatus> decide_compat_events(JsonLines& lines, const WaitingPatterns& waiting_patterns,
                                                 const CompatRules& rules) {
  // Testing before decrementing lets the unsigned index count down to 0 and skips the loop for an
  // empty window.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const Json* obj = lines.object_at(i);
    if (!obj) continue;
    // Returning at once also saves parsing: lines older than the deciding one are not touched by
    // this walk.
    if (auto decided = decide_compat_event(*obj, waiting_patterns, rules)) return decided;
  }
  return std::nullopt;
}

// `objects_` gets its full size here and never grows, so pointers handed out by `object_at` stay
// valid as long as this object lives.
JsonLines::JsonLines(const std::vector<std::string>& lines)
    : lines_(lines), states_(lines.size(), State::kUnparsed), objects_(lines.size()) {}

const Json* JsonLines::object_at(std::size_t index) {
  if (index >= lines_.size()) return nullptr;
  if (states_[index] == State::kUnparsed) {
    auto object = parse_json_object_line(lines_[index]);
    if (object) {
      objects_[index] = std::move(*object);
      states_[index] = State::kObject;
    } else {
      // The failure is recorded as well, so a plain text line is not parsed again by the next
      // parser that walks the lines.
      states_[index] = State::kNone;
    }
  }
  return states_[index] == State::kObject ? &objects_[index] : nullptr;
}

}  // namespace zorvane::parsers
