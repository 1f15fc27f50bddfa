/*
 * Works out what each of the three parsers makes of a single line and remembers it for the current
 * waiting patterns. `lookup` takes the lock once to collect known verdicts and again to store the
 * ones it computed in between, with the epoch linking the two steps.
 */
#include "parsers/codex_verdict_cache.h"

#include <utility>

#include "parsers/app_server_event_parser.h"
#include "parsers/codex_event_parser.h"

namespace zorvane::parsers {

LineVerdicts verdicts_of(const std::string& line, const WaitingPatterns& waiting) {
  LineVerdicts v;
  const auto obj = parse_json_object_line(line);
  // A line without an object yields empty verdicts, which are cached like any others.
  if (!obj) return v;
  v.official = official_verdict(*obj, waiting);
  v.app_server = decide_compat_event(*obj, waiting, app_server_rules());
  v.codex_event = decide_compat_event(*obj, waiting, codex_event_rules());
  return v;
}

std::vector<CodexVerdictCache::Entry> CodexVerdictCache::lookup(const std::vector<std::string>& lines,
                                                                const std::vector<std::string>& patterns) {
  std::vector<Entry> out(lines.size());
  std::vector<std::size_t> missing;
  std::shared_ptr<const WaitingPatterns> waiting;
  std::uint64_t epoch = 0;
  {
    MutexLock lock(mutex_);
    if (!waiting_ || patterns != patterns_) {
      patterns_ = patterns;
      waiting_ = std::make_shared<const WaitingPatterns>(patterns);
      current_.clear();
      previous_.clear();
      current_bytes_ = 0;
      ++epoch_;
    }
    waiting = waiting_;
    epoch = epoch_;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (auto it = current_.find(lines[i]); it != current_.end()) {
        out[i] = it->second;
      } else if (auto old = previous_.find(lines[i]); old != previous_.end()) {
        out[i] = old->second;
        // Passes out[i] rather than old->second: the insertion may replace `previous_`, which
        // would leave `old` dangling.
        insert_locked(lines[i], out[i]);
      } else {
        missing.push_back(i);
      }
    }
  }
  if (missing.empty()) return out;
  // New lines are worked out without the lock held.
  for (std::size_t i : missing) out[i] = std::make_shared<const LineVerdicts>(verdicts_of(lines[i], *waiting));
  MutexLock lock(mutex_);
  // If another call changed the patterns meanwhile, these verdicts are still right for this caller
  // but must not enter the new cache.
  if (epoch == epoch_)
    for (std::size_t i : missing) insert_locked(lines[i], out[i]);
  return out;
}

void CodexVerdictCache::insert_locked(const std::string& line, const Entry& entry) {
  if (line.size() > kMaxCachedLineBytes) return;
  // A line repeated in the window, or already stored by another thread, is not counted twice.
  if (!current_.emplace(line, entry).second) return;
  current_bytes_ += line.size() + kEntryOverheadBytes;
  if (current_bytes_ > kGenerationBytes) {
    previous_ = std::move(current_);
    // A moved-from map has unspecified contents, so it is emptied explicitly.
    current_.clear();
    current_bytes_ = 0;
  }
}

}  // namespace zorvane::parsers
