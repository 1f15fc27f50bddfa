/*
 * Reads app-server notifications by handing key lists and word tables to the decision routine
 * shared with the Codex event parser. Plain lines are first wrapped as parsed lines, then take the
 * same path as lines already parsed for several parsers.
 */
#include "parsers/app_server_event_parser.h"

namespace zorvane::parsers {
namespace {

constexpr std::array<std::string_view, 5> kOwnKeys = {"method", "event", "type", "name", "kind"};
constexpr std::array<std::string_view, 5> kContainers = {"notification", "params", "payload", "data", "result"};
// Status, state and phase count only inside a container: {"params":{"status":"Completed"}} yields
// "completed", while a status at the top level yields no name.
constexpr std::array<std::string_view, 8> kInnerKeys = {"method", "event", "type",  "name",
                                                        "kind",   "status", "state", "phase"};

}  // namespace

// Built once on first use and kept for the program's life, so callers may hold the reference.
const CompatRules& app_server_rules() {
  static const CompatRules r{
      .collect_names = &_collect_methods,
      .text_keys = {},
      .non_text_keys = {},
      .waiting_tokens = kWaitingMethodTokens,
      .idle_tokens = kIdleMethodTokens,
      .error_tokens = kErrorMethodTokens,
      .running_tokens = kRunningMethodTokens,
      .prose_mode = "slash_or_dot",
  };
  return r;
}

std::vector<std::string> _collect_methods(const Json& obj) { return collect_names(obj, kOwnKeys, kContainers, kInnerKeys); }

bool _has_token(const std::vector<std::string>& values, std::span<const std::string_view> tokens) {
  return has_any_token(values, tokens);
}

std::optional<ParsedStatus> parse_app_server_status(const std::vector<std::string>& lines,
                                                    const std::vector<std::string>& waiting_patterns) {
  // Needs a name of its own, because the overload takes the lines by non-const reference.
  JsonLines parsed(lines);
  return parse_app_server_status(parsed, WaitingPatterns(waiting_patterns));
}

std::optional<ParsedStatus> parse_app_server_status(JsonLines& lines, const WaitingPatterns& waiting_patterns) {
  try {
    return decide_compat_events(lines, waiting_patterns, app_server_rules());
  } catch (...) {
    return std::nullopt;  // nothing here fails outward
  }
}

}  // namespace zorvane::parsers
