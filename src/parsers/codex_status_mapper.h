// The table of official Codex notification methods and what each means for the session: the
// method decides the TaskStatus, the payload may supply the message.
//
// Pure functions; they never throw and may run on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "parsers/common.h"

namespace zorvane::parsers {

// The 18 listed methods, in lower case, and their states. "item/completed" is RUNNING: an item
// ends inside a turn that goes on.
inline constexpr std::array<std::pair<std::string_view, monitor::Status>, 18> kOfficialMethodMap = {{
    {"turn/input_required", monitor::Status::kWaiting},
    {"turn/waiting_for_input", monitor::Status::kWaiting},
    {"turn/approval_required", monitor::Status::kWaiting},
    {"turn/confirm_required", monitor::Status::kWaiting},
    {"turn/completed", monitor::Status::kIdle},
    {"turn/finished", monitor::Status::kIdle},
    {"turn/stopped", monitor::Status::kIdle},
    {"turn/interrupted", monitor::Status::kIdle},
    {"turn/error", monitor::Status::kIdle},
    {"turn/failed", monitor::Status::kIdle},
    {"turn/started", monitor::Status::kRunning},
    {"turn/plan/updated", monitor::Status::kRunning},
    {"turn/diff/updated", monitor::Status::kRunning},
    {"item/started", monitor::Status::kRunning},
    {"item/updated", monitor::Status::kRunning},
    {"item/completed", monitor::Status::kRunning},
    {"thread/tokenusage/updated", monitor::Status::kRunning},
    {"thread/token_usage/updated", monitor::Status::kRunning},
}};

// Trimmed and lower-cased.
std::string normalize_method(std::string_view method);
// The same for any JSON value: null gives "", a string its text, anything else its JSON form.
std::string normalize_method(const Json& method);
inline std::string normalize_method(const char* method) { return normalize_method(std::string_view(method)); }
inline std::string normalize_method(const std::string& method) { return normalize_method(std::string_view(method)); }

// Whether the normalised method is a row of the table.
bool is_known_official_method(std::string_view method);

// The state of a listed method with its message; nothing for a method the table does not hold.
// WAITING takes a waiting text of the payload, else "等待确认输入"; "turn/error" and
// "turn/failed" take the first prose line of the payload, else "AI 已完成回复", as every other
// IDLE method does; RUNNING takes the first prose line, else "运行中...".
std::optional<ParsedStatus> map_official_method_to_status(std::string_view method, const Json& payload,
                                                          const std::vector<std::string>& waiting_patterns = {});
std::optional<ParsedStatus> map_official_method_to_status(std::string_view method, const Json& payload,
                                                          const WaitingPatterns& waiting_patterns);

// The waiting text of the payload's texts, or "".
std::string _extract_waiting_text(const Json& payload, const WaitingPatterns& waiting_patterns);
std::string _extract_waiting_text(const Json& payload, const std::vector<std::string>& waiting_patterns);
// The first prose line of the payload's texts ("slash_or_dot" mode), or "".
std::string _extract_meaningful_text(const Json& payload);

}  // namespace zorvane::parsers
