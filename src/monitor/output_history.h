// What the status analyzer remembers of each log's output between analyses: the sizes it had at
// recent looks (from which an output rate and a stall follow), and how long the log has shown the
// same last lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "common/clock.h"
#include "common/file_util.h"

namespace zorvane::monitor {

// Samples of a log's size kept for its output rate.
inline constexpr std::size_t RATE_HISTORY_SIZE = 30;

struct FileRate {
  bool was_fast = false;    // some two samples in the history grew faster than the high rate
  bool is_stalled = false;  // the size has stood still since an earlier sample
  double stall_duration = 0;
};

// The last few non-blank cleaned lines joined: what "the same output" compares.
std::string output_signature(const std::vector<std::string>& lines);

// The rate histories and the stable-output records of the logs, keyed by path. Thread-safe: one
// lock, held only while one log's entry is read and changed; nothing is read from a file here.
class OutputHistory {
 public:
  // Bytes a second above which output counts as fast. `clock` must outlive this object.
  OutputHistory(const Clock& clock, double rate_high_threshold);

  // Adds a sample of the log's size `st` (taken now) to its history, and tells whether the output
  // was fast and how long it has stalled. Nothing is recorded when the file could not be read.
  FileRate track_rate(const std::string& filepath, const std::optional<files::FileStat>& st);
  void clear_rate(const std::string& filepath);

  // How long the log has shown `signature`, in seconds: 0 when it changed now, and when it is ""
  // (the record is then dropped).
  double track_signature(const std::string& filepath, const std::string& signature);
  void clear_signature(const std::string& filepath);

  // The logs that have a rate history or a stable-output record.
  std::unordered_set<std::string> tracked_paths() const;

 private:
  struct Stability {
    std::string signature;
    double stable_since = 0;
  };

  const Clock& clock_;
  const double rate_high_threshold_;

  mutable Mutex mutex_;
  // (time, size) samples, oldest first, at most RATE_HISTORY_SIZE.
  std::unordered_map<std::string, std::deque<std::pair<double, std::uint64_t>>> rate_history_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Stability> stability_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::monitor
