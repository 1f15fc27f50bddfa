// Text tools shared by the Codex event parsers: recognising a JSON object on a log line,
// collecting the human-readable texts of an event, finding the text of a pending confirmation and
// finding the first line that is prose rather than an identifier.
//
// Every function here is pure, never throws for any input and may run on any thread. Lengths and
// cuts count code points; texts are split into lines at every Unicode line boundary.
//
// The three waiting patterns (numbered menu line, confirmation phrase, proceed/continue line) are
// the shared ones of monitor/waiting_patterns.h; they are not repeated here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/regex.h"
#include "monitor/status.h"

namespace zorvane::parsers {

// Keys whose string values are always human-readable text.
inline constexpr std::array<std::string_view, 16> DEFAULT_TEXT_KEYS = {
    "body",   "line",   "text",   "delta",   "error",   "title",   "detail",   "output",
    "prompt", "reason", "content", "message", "summary", "question", "subtitle", "description"};

// Keys whose string values are never text.
inline constexpr std::array<std::string_view, 8> DEFAULT_NON_TEXT_KEYS = {"id",     "kind",   "name",    "type",
                                                                          "event",  "method", "jsonrpc", "event_type"};

// A set of keys, compared in lower case. An empty set stands for the default set of its kind.
using KeySet = std::span<const std::string_view>;

// What a parser decides for a Codex session: a TaskStatus and a one-line message.
struct ParsedStatus {
  monitor::Status status = monitor::Status::kRunning;
  std::string message;
  bool operator==(const ParsedStatus&) const = default;
};

// Control characters (U+0000 to U+001F, U+007F) deleted, white space trimmed at both ends, then cut
// to `limit` characters. The cut is not trimmed again.
std::string clip_text(std::string_view text, std::size_t limit = 60);

// The JSON object on a log line: the trimmed line itself, the rest after a "data:" tag, or the
// text from the first "{" to the last "}" behind some other prefix, tried in this order. A line
// that starts with "{" but is not one JSON object gets no second try. Nothing for anything else,
// including JSON that is invalid, nested too deeply or holds numbers out of range.
std::optional<Json> parse_json_object_line(std::string_view line);

// The texts of a JSON value in document order (depth first, object keys in the order written).
// A string is collected when it is not empty after trimming, its key is not a non-text key, and
// either its key is a text key, it sits at depth 0 or 1, or it holds a blank, a line feed or "?".
// Nothing below `max_depth` is looked at. `depth` and `key_hint` serve the recursion.
std::vector<std::string> collect_candidate_texts(const Json& obj, int depth = 0, std::string_view key_hint = "",
                                                 int max_depth = 5, KeySet text_keys = {}, KeySet non_text_keys = {});

// The line of `texts` that asks for a confirmation, clipped to 60 characters, or "". Menus and
// confirmation phrases come first; then each configured waiting pattern (case-insensitive, in
// order; invalid ones are skipped). Every line is first clipped to `line_limit`.
std::string extract_waiting_text(const std::vector<std::string>& texts, const std::vector<std::string>& waiting_patterns,
                                 std::size_t line_limit = 200);

// The first line of `texts` that is not only an identifier such as item.started (and, in
// "slash_or_dot" mode, turn/completed), clipped to 60 characters, or "". `dotted_mode` is
// "slash_or_dot" (also for any unknown value) or "dot_only".
std::string extract_first_meaningful_text(const std::vector<std::string>& texts,
                                          std::string_view dotted_mode = "slash_or_dot");

// Lower case for names and keys: ASCII letters, and the Kelvin sign, the one non-ASCII character
// whose lower-case form is an ASCII letter. Other characters cannot turn into a key or token.
std::string lower_name(std::string_view text);

// The configured waiting patterns compiled once for one analysis. Invalid patterns are left out.
class WaitingPatterns {
 public:
  explicit WaitingPatterns(const std::vector<std::string>& patterns);
  const std::vector<const Regex*>& compiled() const { return compiled_; }

 private:
  std::vector<const Regex*> compiled_;
};

// `extract_waiting_text` with patterns compiled beforehand.
std::string extract_waiting_text(const std::vector<std::string>& texts, const WaitingPatterns& waiting_patterns,
                                 std::size_t line_limit = 200);

// The lines of one analysis with the JSON object of each line parsed at most once, on first use,
// so that several parsers walking the same lines share the work. Keeps a reference to `lines`,
// which must outlive it. Not thread-safe.
class JsonLines {
 public:
  explicit JsonLines(const std::vector<std::string>& lines);
  std::size_t size() const { return lines_.size(); }
  // The object of line `index` (`parse_json_object_line`), or null when the line holds none.
  const Json* object_at(std::size_t index);

 private:
  enum class State : unsigned char { kUnparsed, kNone, kObject };
  const std::vector<std::string>& lines_;
  std::vector<State> states_;
  std::vector<Json> objects_;
};

// The scheme of the two compatibility parsers, which differ only in the names they collect from an
// event, the key sets of its texts, their token tables and the prose mode of their messages.
struct CompatRules {
  std::vector<std::string> (*collect_names)(const Json& obj) = nullptr;
  KeySet text_keys;      // empty: the default set
  KeySet non_text_keys;  // empty: the default set
  std::span<const std::string_view> waiting_tokens;
  std::span<const std::string_view> idle_tokens;
  std::span<const std::string_view> error_tokens;
  std::span<const std::string_view> running_tokens;
  std::string_view prose_mode;
};

// The string values of `own_keys` in `obj`, then, for each of `containers` whose value is an
// object, that object's string values of `inner_keys`; each trimmed, lower-cased (`lower_name`),
// empty ones dropped, repeats dropped after their first occurrence.
std::vector<std::string> collect_names(const Json& obj, std::span<const std::string_view> own_keys,
                                       std::span<const std::string_view> containers,
                                       std::span<const std::string_view> inner_keys);

// Whether one of `tokens` occurs in one of `values`.
bool has_any_token(const std::vector<std::string>& values, std::span<const std::string_view> tokens);

// What one event decides under `rules`: a waiting text in its texts (WAITING with that text), then
// its names against the waiting table (WAITING "等待确认输入"), the idle table (IDLE "AI 已完成回复"),
// the error table (IDLE with the first prose line, else "AI 已完成回复") and the running table
// (RUNNING with the first prose line, else "运行中..."); nothing when none holds.
std::optional<ParsedStatus> decide_compat_event(const Json& obj, const WaitingPatterns& waiting_patterns,
                                                const CompatRules& rules);

// Walks the JSON objects of `lines` from the newest back; the first event that decides wins:
// a waiting text in its texts (WAITING with that text), then its names against the waiting table
// (WAITING "等待确认输入"), the idle table (IDLE "AI 已完成回复"), the error table (IDLE with the
// first prose line, else "AI 已完成回复") and the running table (RUNNING with the first prose
// line, else "运行中..."). Nothing when no event decides.
std::optional<ParsedStatus> decide_compat_events(JsonLines& lines, const WaitingPatterns& waiting_patterns,
                                                 const CompatRules& rules);

}  // namespace zorvane::parsers
