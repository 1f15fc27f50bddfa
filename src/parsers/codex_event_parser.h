// Compatibility reader of the typed events of Codex's own JSON event stream (what `codex exec
// --json` prints): the state is read from the words in the type, event type, event, name and kind
// of an event and of its "event", "msg", "payload" and "data" objects.
//
// Pure functions; they never throw and may run on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "parsers/common.h"

namespace zorvane::parsers {

inline constexpr std::array<std::string_view, 9> kWaitingTypeTokens = {
    "waiting", "input_required", "needs_input", "approval", "confirm", "prompt", "question", "action_required",
    "review_required"};
inline constexpr std::array<std::string_view, 5> kIdleTypeTokens = {"completed", "finished", "done", "idle",
                                                                      "stopped"};
inline constexpr std::array<std::string_view, 6> kErrorTypeTokens = {"error",    "failed", "failure",
                                                                       "rejected", "denied", "aborted"};
inline constexpr std::array<std::string_view, 9> kRunningTypeTokens = {
    "started", "running", "progress", "delta", "stream", "update", "plan", "diff", "thinking"};

// The non-text keys of these events: "id", "method" and "jsonrpc" strings count as text here.
inline constexpr std::array<std::string_view, 5> kEventNonTextKeys = {"kind", "name", "type", "event",
                                                                         "event_type"};

// The object's own type, event_type, event, name and kind, then the type, event, name and kind of
// its "event", "msg", "payload" and "data" objects: strings only, trimmed, lower-cased, without
// empty ones and repeats.
std::vector<std::string> _collect_event_types(const Json& obj);

// The names, key sets, tables and prose mode of the Codex event parser.
const CompatRules& codex_event_rules();

// The state the newest deciding event among `lines` gives, or nothing.
std::optional<ParsedStatus> parse_codex_structured_status(const std::vector<std::string>& lines,
                                                          const std::vector<std::string>& waiting_patterns = {});
// The same over lines whose objects are parsed (and shared with other parsers).
std::optional<ParsedStatus> parse_codex_structured_status(JsonLines& lines, const WaitingPatterns& waiting_patterns);

}  // namespace zorvane::parsers
