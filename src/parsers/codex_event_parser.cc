/*
 * Reads Codex's typed events with the shared compatibility routine, supplying this format's key
 * lists, word tables and prose mode. Both entry points end in the same decision; the one for raw
 * strings only wraps its input first.
 */
#include "parsers/codex_event_parser.h"

namespace zorvane::parsers {
namespace {

constexpr std::array<std::string_view, 5> kOwnKeys = {"type", "event_type", "event", "name", "kind"};
// "event" is also an own key: a string there is taken as a name, an object is searched with the
// inner keys.
constexpr std::array<std::string_view, 4> kContainers = {"event", "msg", "payload", "data"};
constexpr std::array<std::string_view, 4> kInnerKeys = {"type", "event", "name", "kind"};

}  // namespace

// The words are matched inside names, so {"type":"task_started"} gives RUNNING through "started".
const CompatRules& codex_event_rules() {
  static const CompatRules r{
      .collect_names = &_collect_event_types,
      .text_keys = {},
      .non_text_keys = kEventNonTextKeys,
      .waiting_tokens = kWaitingTypeTokens,
      .idle_tokens = kIdleTypeTokens,
      .error_tokens = kErrorTypeTokens,
      .running_tokens = kRunningTypeTokens,
      .prose_mode = "dot_only",
  };
  return r;
}

std::vector<std::string> _collect_event_types(const Json& obj) {
  return collect_names(obj, kOwnKeys, kContainers, kInnerKeys);
}

std::optional<ParsedStatus> parse_codex_structured_status(const std::vector<std::string>& lines,
                                                          const std::vector<std::string>& waiting_patterns) {
  JsonLines parsed(lines);
  return parse_codex_structured_status(parsed, WaitingPatterns(waiting_patterns));
}

std::optional<ParsedStatus> parse_codex_structured_status(JsonLines& lines, const WaitingPatterns& waiting_patterns) {
  try {
    // Takes lines that other parsers may share, so their objects need not be parsed again for this
    // one.
    return decide_compat_events(lines, waiting_patterns, codex_event_rules());
  } catch (...) {
    return std::nullopt;  // nothing here fails outward
  }
}

}  // namespace zorvane::parsers
