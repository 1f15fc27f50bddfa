// Counters of which source decided each Codex and each Claude result. Each record has a lock of
// its own, held only for one update or while a copy is taken; counts are never reset.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "common/json.h"

namespace zorvane::monitor {

struct CodexParseStatsSnapshot {
  std::uint64_t official_hit_count = 0;
  std::uint64_t compat_hit_count = 0;
  std::uint64_t text_hit_count = 0;
  std::uint64_t unknown_event_count = 0;
  std::uint64_t total_codex_samples = 0;
  std::string last_source;
  double fallback_rate = 0.0;
  Json to_json() const;
};

struct ClaudeParseStatsSnapshot {
  std::uint64_t notify_waiting_hit_count = 0;
  std::uint64_t notify_idle_hit_count = 0;
  std::uint64_t stop_idle_hit_count = 0;
  std::uint64_t text_fallback_hit_count = 0;
  std::uint64_t session_record_hit_count = 0;  // Claude's own record of its live session
  std::uint64_t total_claude_samples = 0;
  std::string last_source;
  double signal_rate = 0.0;
  Json to_json() const;
};

class CodexParseStats {
 public:
  // "official", "compat" or "text" (trimmed, any case); anything else is ignored.
  void record_hit(std::string_view source);
  // Adds a positive count to the unknown events; the total is not changed.
  void record_unknown_events(long long count);
  CodexParseStatsSnapshot snapshot() const;

 private:
  mutable Mutex mutex_;
  CodexParseStatsSnapshot record_ GUARDED_BY(mutex_);
};

class ClaudeParseStats {
 public:
  // "notify_waiting", "notify_idle", "stop_idle", "text_fallback" or "session_record"; anything else
  // is ignored.
  void record_hit(std::string_view source);
  ClaudeParseStatsSnapshot snapshot() const;

 private:
  mutable Mutex mutex_;
  ClaudeParseStatsSnapshot record_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::monitor
