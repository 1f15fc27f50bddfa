// Codex's official app-server notifications: JSON objects whose "method" lies in one of nine
// namespaces, with their data under "params" (or "result", or "payload"). The newest notification
// whose method is listed decides; listed methods and their states are in codex_status_mapper.h.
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

// The namespaces of official methods, tested in this order on the trimmed, lower-cased method.
inline constexpr std::array<std::string_view, 9> kOfficialMethodPrefixes = {
    "turn/", "thread/", "item/", "command/", "session/", "config/", "account/", "app/", "mcpserver/"};

// One official notification: its method trimmed and lower-cased, and the value that holds its data
// (a reference into the object it was taken from).
struct OfficialEvent {
  std::string method;
  const Json* payload = nullptr;
};

// The official notification of a JSON object, or nothing when its "method" is not a string with
// text in one of the namespaces. The payload is the first of "params", "result" and "payload" that
// is present and not null, else the whole object.
std::optional<OfficialEvent> _extract_method_and_payload(const Json& obj);

// What one JSON object is to the official parser: no official notification, a notification whose
// method the table does not list, or a listed one with the state and message it maps to.
struct OfficialVerdict {
  enum class Kind { kNotOfficial, kUnlisted, kListed };
  Kind kind = Kind::kNotOfficial;
  ParsedStatus status;  // for kListed
};
OfficialVerdict official_verdict(const Json& obj, const WaitingPatterns& waiting_patterns);

// What the official notifications among `lines` decide, with the number of notifications met
// before the decision whose method is not listed. Walks from the newest line back; the first
// listed method decides. Without a decision the count covers every official notification.
struct OfficialStatus {
  std::optional<ParsedStatus> result;
  long long unknown_event_count = 0;
};
OfficialStatus parse_codex_official_status(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& waiting_patterns = {});
// The same over lines whose objects are parsed (and shared with other parsers).
OfficialStatus parse_codex_official_status(JsonLines& lines, const WaitingPatterns& waiting_patterns);

}  // namespace zorvane::parsers
