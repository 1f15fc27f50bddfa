// Compatibility reader of app-server style notifications in any namespace: the state is read from
// the words in the method, event, type, name and kind of a notification and of its "notification",
// "params", "payload", "data" and "result" objects (these also by their status, state and phase).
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

inline constexpr std::array<std::string_view, 8> kWaitingMethodTokens = {
    "waiting", "input", "approval", "confirm", "question", "prompt", "action_required", "needs_input"};
inline constexpr std::array<std::string_view, 5> kIdleMethodTokens = {"completed", "finished", "done", "idle",
                                                                        "stopped"};
inline constexpr std::array<std::string_view, 6> kErrorMethodTokens = {"error",   "failed", "failure",
                                                                         "aborted", "rejected", "denied"};
inline constexpr std::array<std::string_view, 11> kRunningMethodTokens = {
    "started", "start", "running", "progress", "updated", "update", "diff", "plan", "stream", "tokenusage",
    "token_usage"};

// The object's own method, event, type, name and kind, then those of its "notification",
// "params", "payload", "data" and "result" objects with their status, state and phase: strings
// only, trimmed, lower-cased, without empty ones and repeats.
std::vector<std::string> _collect_methods(const Json& obj);

// Whether one of `tokens` occurs in one of `values`.
bool _has_token(const std::vector<std::string>& values, std::span<const std::string_view> tokens);

// The names, key sets, tables and prose mode of the app-server parser.
const CompatRules& app_server_rules();

// The state the newest deciding notification among `lines` gives, or nothing.
std::optional<ParsedStatus> parse_app_server_status(const std::vector<std::string>& lines,
                                                    const std::vector<std::string>& waiting_patterns = {});
// The same over lines whose objects are parsed (and shared with other parsers).
std::optional<ParsedStatus> parse_app_server_status(JsonLines& lines, const WaitingPatterns& waiting_patterns);

}  // namespace zorvane::parsers
