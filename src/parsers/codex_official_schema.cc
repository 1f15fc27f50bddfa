/*
 * Reduces JSON log lines to one session state. Each object becomes a normalised method with a
 * pointer to its data, and the method table then makes it not official, unlisted or listed. The
 * walk over the lines skips the first kind, counts the second and stops at the third. The overload
 * taking strings wraps them in JsonLines and forwards to that walk.
 */
#include "parsers/codex_official_schema.h"

#include "common/text.h"
#include "parsers/codex_status_mapper.h"

namespace zorvane::parsers {

std::optional<OfficialEvent> _extract_method_and_payload(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  const auto method = obj.find("method");
  if (method == obj.end() || !method->is_string()) return std::nullopt;
  std::string key = normalize_method(std::string_view(method->get_ref<const std::string&>()));
  if (key.empty()) return std::nullopt;
  bool official = false;
  // The prefixes end in a slash and must start the key, so "turn" and "x-turn/completed" both
  // fail.
  for (std::string_view prefix : kOfficialMethodPrefixes) official = official || key.starts_with(prefix);
  if (!official) return std::nullopt;
  const Json* payload = &obj;
  // Only null is passed over, not an odd type: with "params":"text" the string is the payload even
  // if "result" holds an object.
  for (const char* name : {"params", "result", "payload"}) {
    const auto it = obj.find(name);
    if (it != obj.end() && !it->is_null()) {
      payload = &*it;
      break;
    }
  }
  return OfficialEvent{std::move(key), payload};
}

OfficialVerdict official_verdict(const Json& obj, const WaitingPatterns& waiting_patterns) {
  const auto event = _extract_method_and_payload(obj);
  if (!event) return {};
  auto status = map_official_method_to_status(event->method, *event->payload, waiting_patterns);
  if (!status) return OfficialVerdict{OfficialVerdict::Kind::kUnlisted, {}};
  return OfficialVerdict{OfficialVerdict::Kind::kListed, std::move(*status)};
}

OfficialStatus parse_codex_official_status(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& waiting_patterns) {
  JsonLines parsed(lines);
  return parse_codex_official_status(parsed, WaitingPatterns(waiting_patterns));
}

OfficialStatus parse_codex_official_status(JsonLines& lines, const WaitingPatterns& waiting_patterns) {
  OfficialStatus out;
  try {
    // The test comes before the decrement, so three lines give 2, 1, 0 and an empty list never
    // wraps the unsigned index.
    for (std::size_t i = lines.size(); i-- > 0;) {
      const Json* obj = lines.object_at(i);
      if (!obj) continue;
      OfficialVerdict verdict = official_verdict(*obj, waiting_patterns);
      if (verdict.kind == OfficialVerdict::Kind::kNotOfficial) continue;
      if (verdict.kind == OfficialVerdict::Kind::kListed) {
        out.result = std::move(verdict.status);
        return out;
      }
      ++out.unknown_event_count;
    }
  } catch (...) {
    // Nothing here fails outward: an unexpected failure decides nothing.
    return OfficialStatus{};
  }
  return out;
}

}  // namespace zorvane::parsers
