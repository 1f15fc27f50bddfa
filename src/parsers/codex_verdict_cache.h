// What each of the three Codex parsers makes of one line on its own, and a cache of it for the
// lines seen lately. A log is analysed again and again while it changes by a few lines at a time,
// so most of its detection window has been worked out before. Verdicts are a pure function of the
// line and the waiting patterns: keeping them changes no result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/thread_annotations.h"
#include "parsers/codex_official_schema.h"
#include "parsers/common.h"

namespace zorvane::parsers {

// The walks over the lines only pick the newest line that decides for each parser, so these are
// all a line contributes.
struct LineVerdicts {
  OfficialVerdict official;
  std::optional<ParsedStatus> app_server;
  std::optional<ParsedStatus> codex_event;
};

LineVerdicts verdicts_of(const std::string& line, const WaitingPatterns& waiting);

// The verdicts of recently seen lines under one set of waiting patterns (another set starts the
// cache over). Two generations bound the memory: when the newer one is full it replaces the older
// one, and a line found in the older one moves back into the newer. Each Codex stage owns one
// (parsers/codex_structured_status.h). Thread-safe: one lock, never held while a line is worked out.
class CodexVerdictCache {
 public:
  using Entry = std::shared_ptr<const LineVerdicts>;

  // The verdicts of `lines` under `patterns`, in the order of the lines.
  std::vector<Entry> lookup(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);

 private:
  // Lines longer than this are worked out on every call rather than kept.
  static constexpr std::size_t kMaxCachedLineBytes = 64 * 1024;
  // Bytes of line text in the newer generation before it becomes the older one.
  static constexpr std::size_t kGenerationBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kEntryOverheadBytes = 256;

  void insert_locked(const std::string& line, const Entry& entry) REQUIRES(mutex_);

  Mutex mutex_;
  std::vector<std::string> patterns_ GUARDED_BY(mutex_);
  std::shared_ptr<const WaitingPatterns> waiting_ GUARDED_BY(mutex_);
  // Counts the starts over, so that work begun before one is not kept.
  std::uint64_t epoch_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, Entry> current_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Entry> previous_ GUARDED_BY(mutex_);
  std::size_t current_bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zorvane::parsers
