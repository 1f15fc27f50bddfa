/*
 * Maps a notification method to a session state and picks a message to go with it. The method
 * alone fixes the state; the payload can only change the message. Names are normalised on entry,
 * so raw and already normalised ones give the same answer. Payload texts are collected and then
 * searched either for waiting wording or for prose, and an empty find falls back to the fixed
 * message of the state.
 */
#include "parsers/codex_status_mapper.h"

#include "common/text.h"

namespace zorvane::parsers {
namespace {

using monitor::kMsgAwaitingConfirmation;
using monitor::kMsgReplyFinished;
using monitor::kMsgRunning;
using enum monitor::Status;

// Compares exactly, so callers must normalise first: "Turn/Started" would find no row.
std::optional<monitor::Status> state_of(std::string_view normalized) {
  for (const auto& [method, state] : kOfficialMethodMap)
    if (method == normalized) return state;
  return std::nullopt;
}

}  // namespace

std::string normalize_method(std::string_view method) { return lower_name(text::trim_view(method)); }

std::string normalize_method(const Json& method) {
  if (method.is_null()) return "";
  if (method.is_string()) return normalize_method(std::string_view(method.get_ref<const std::string&>()));
  return normalize_method(std::string_view(json_line(method)));
}

bool is_known_official_method(std::string_view method) { return state_of(normalize_method(method)).has_value(); }

std::optional<ParsedStatus> map_official_method_to_status(std::string_view method, const Json& payload,
                                                          const std::vector<std::string>& waiting_patterns) {
  return map_official_method_to_status(method, payload, WaitingPatterns(waiting_patterns));
}

std::optional<ParsedStatus> map_official_method_to_status(std::string_view method, const Json& payload,
                                                          const WaitingPatterns& waiting_patterns) {
  const std::string key = normalize_method(method);
  const auto state = state_of(key);
  // An unlisted method leaves before the payload is looked at.
  if (!state) return std::nullopt;
  if (*state == kWaiting) {
    std::string text = _extract_waiting_text(payload, waiting_patterns);
    return ParsedStatus{kWaiting, text.empty() ? std::string(kMsgAwaitingConfirmation) : std::move(text)};
  }
  if (*state == kIdle) {
    // The other idle methods ignore their payload: "turn/completed" with the message "Everything
    // is done, see the summary" still gives the fixed text, while "turn/failed" with the reason
    // "Quota exceeded" shows that reason.
    if (key == "turn/error" || key == "turn/failed") {
      std::string text = _extract_meaningful_text(payload);
      if (!text.empty()) return ParsedStatus{kIdle, std::move(text)};
    }
    return ParsedStatus{kIdle, kMsgReplyFinished};
  }
  std::string text = _extract_meaningful_text(payload);
  return ParsedStatus{kRunning, text.empty() ? std::string(kMsgRunning) : std::move(text)};
}

std::string _extract_waiting_text(const Json& payload, const WaitingPatterns& waiting_patterns) {
  return extract_waiting_text(collect_candidate_texts(payload), waiting_patterns, 200);
}

std::string _extract_waiting_text(const Json& payload, const std::vector<std::string>& waiting_patterns) {
  return _extract_waiting_text(payload, WaitingPatterns(waiting_patterns));
}

std::string _extract_meaningful_text(const Json& payload) {
  // In this mode names such as "turn/started" and "item.started" are not taken as prose, which
  // keeps event names out of the message.
  return extract_first_meaningful_text(collect_candidate_texts(payload), "slash_or_dot");
}

}  // namespace zorvane::parsers
