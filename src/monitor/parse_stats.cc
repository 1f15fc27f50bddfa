/*
 * Turns the name of a deciding source into counter updates and hands out copies of the counters,
 * with a rate added, for reporting as JSON. The name is matched first; then its counter, the total
 * and the last source change under one lock, so a snapshot cannot catch them half updated. Rates
 * are computed only on the copy, and the stored record's rate field stays 0.
 */
#include "monitor/parse_stats.h"

#include <algorithm>

#include "common/text.h"

namespace zorvane::monitor {

// Writes the fields as they stand, so fallback_rate is filled in only on a copy that came from
// snapshot().
Json CodexParseStatsSnapshot::to_json() const {
  return Json{{"official_hit_count", official_hit_count},   {"compat_hit_count", compat_hit_count},
              {"text_hit_count", text_hit_count},           {"unknown_event_count", unknown_event_count},
              {"total_codex_samples", total_codex_samples}, {"last_source", last_source},
              {"fallback_rate", fallback_rate}};
}

Json ClaudeParseStatsSnapshot::to_json() const {
  return Json{{"notify_waiting_hit_count", notify_waiting_hit_count},
              {"notify_idle_hit_count", notify_idle_hit_count},
              {"stop_idle_hit_count", stop_idle_hit_count},
              {"text_fallback_hit_count", text_fallback_hit_count},
              {"session_record_hit_count", session_record_hit_count},
              {"total_claude_samples", total_claude_samples},
              {"last_source", last_source},
              {"signal_rate", signal_rate}};
}

void CodexParseStats::record_hit(std::string_view raw) {
  const std::string source = text::to_lower_ascii(text::trim(raw));
  // A pointer to the chosen counter lets one locked block below serve every source; an unknown
  // name returns before the lock and changes nothing, not even last_source.
  std::uint64_t CodexParseStatsSnapshot::*count = nullptr;
  if (source == "official") count = &CodexParseStatsSnapshot::official_hit_count;
  else if (source == "compat") count = &CodexParseStatsSnapshot::compat_hit_count;
  else if (source == "text") count = &CodexParseStatsSnapshot::text_hit_count;
  else return;
  MutexLock lock(mutex_);
  ++(record_.*count);
  // Raised with each hit, so the total equals the sum of the three hit counters; unknown events
  // stay outside it.
  ++record_.total_codex_samples;
  record_.last_source = source;
}

void CodexParseStats::record_unknown_events(long long count) {
  // Must come before the cast, which would turn -1 into a huge unsigned count.
  if (count <= 0) return;
  MutexLock lock(mutex_);
  record_.unknown_event_count += static_cast<std::uint64_t>(count);
}

CodexParseStatsSnapshot CodexParseStats::snapshot() const {
  CodexParseStatsSnapshot copy;
  {
    MutexLock lock(mutex_);
    copy = record_;
  }
  // With 6 official, 3 compat and 1 text hits this is 4 / 10 = 0.4. The divisor is at least 1, so
  // the rate is 0 before the first hit.
  copy.fallback_rate = static_cast<double>(copy.compat_hit_count + copy.text_hit_count) /
                       static_cast<double>(std::max<std::uint64_t>(1, copy.total_codex_samples));
  return copy;
}

void ClaudeParseStats::record_hit(std::string_view raw) {
  // The normalised name is also what last_source keeps, so " Stop_Idle " is stored as "stop_idle".
  const std::string source = text::to_lower_ascii(text::trim(raw));
  std::uint64_t ClaudeParseStatsSnapshot::*count = nullptr;
  if (source == "notify_waiting") count = &ClaudeParseStatsSnapshot::notify_waiting_hit_count;
  else if (source == "notify_idle") count = &ClaudeParseStatsSnapshot::notify_idle_hit_count;
  else if (source == "stop_idle") count = &ClaudeParseStatsSnapshot::stop_idle_hit_count;
  else if (source == "text_fallback") count = &ClaudeParseStatsSnapshot::text_fallback_hit_count;
  else if (source == "session_record")
    count = &ClaudeParseStatsSnapshot::session_record_hit_count;
  else return;
  MutexLock lock(mutex_);
  ++(record_.*count);
  ++record_.total_claude_samples;
  record_.last_source = source;
}

// Text fallback hits count only in the divisor: 2 notify_waiting, 1 session_record and 1
// text_fallback give a signal_rate of 3 / 4 = 0.75.
ClaudeParseStatsSnapshot ClaudeParseStats::snapshot() const {
  ClaudeParseStatsSnapshot copy;
  {
    MutexLock lock(mutex_);
    copy = record_;
  }
  // The exact signals: the hooks' and the client's own record of its session.
  copy.signal_rate = static_cast<double>(copy.notify_waiting_hit_count + copy.notify_idle_hit_count +
                                         copy.stop_idle_hit_count + copy.session_record_hit_count) /
                     static_cast<double>(std::max<std::uint64_t>(1, copy.total_claude_samples));
  return copy;
}

}  // namespace zorvane::monitor
