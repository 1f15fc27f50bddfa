/*
 * Remembers, per log path, recent size samples and when the current last lines were first seen,
 * and derives from them a fast-growth flag, a stall time and a stable time. The two maps share one
 * lock but are cleared separately, so a path leaves tracked_paths() only once both of its entries
 * are gone. Samples are taken only when a caller asks, so growth between two calls shows only as
 * their average.
 */
#include "monitor/output_history.h"

#include <algorithm>

#include "common/text.h"
#include "monitor/waiting_prompt.h"

namespace zorvane::monitor {
namespace {

constexpr std::size_t kSignatureLines = 4;

}  // namespace

std::string output_signature(const std::vector<std::string>& lines) {
  std::vector<std::string> cleaned;
  for (const auto& line : lines) {
    std::string c = clean_line(line);
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  // Six cleaned lines give first = 2, so the last four are joined; the size test keeps the
  // unsigned subtraction from wrapping when there are fewer.
  const std::size_t first = cleaned.size() > kSignatureLines ? cleaned.size() - kSignatureLines : 0;
  return text::join(std::vector<std::string>(cleaned.begin() + static_cast<std::ptrdiff_t>(first), cleaned.end()),
                    " | ");
}

OutputHistory::OutputHistory(const Clock& clock, double rate_high_threshold)
    : clock_(clock), rate_high_threshold_(rate_high_threshold) {}

FileRate OutputHistory::track_rate(const std::string& filepath, const std::optional<files::FileStat>& st) {
  const double now = clock_.now();
  if (!st) return {};
  std::deque<std::pair<double, std::uint64_t>> samples;
  {
    MutexLock lock(mutex_);
    auto& history = rate_history_[filepath];
    history.emplace_back(now, st->size);
    while (history.size() > RATE_HISTORY_SIZE) history.pop_front();
    // The copy lets the loops below run without holding the lock.
    samples = history;
  }
  if (samples.size() < 2) return {};
  FileRate rate;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double dt = samples[i].first - samples[i - 1].first;
    const double dsize = static_cast<double>(samples[i].second) - static_cast<double>(samples[i - 1].second);
    // Two samples at the same time are skipped, which avoids dividing by zero. Sizes are
    // subtracted as doubles so that a shrunken log gives a negative step, not a huge unsigned one.
    if (dt > 0 && dsize / dt > rate_high_threshold_) rate.was_fast = true;
  }
  const std::uint64_t newest_size = samples.back().second;
  double stall_start = samples.back().first;
  // Walks back over the equal sizes at the end: samples (10, 500), (12, 800), (15, 800) give a
  // start of 12, so 3 seconds of stall at 15.
  for (auto it = samples.rbegin(); it != samples.rend() && it->second == newest_size; ++it) stall_start = it->first;
  rate.stall_duration = now - stall_start;
  rate.is_stalled = rate.stall_duration > 0;
  return rate;
}

void OutputHistory::clear_rate(const std::string& filepath) {
  MutexLock lock(mutex_);
  rate_history_.erase(filepath);
}

double OutputHistory::track_signature(const std::string& filepath, const std::string& signature) {
  const double now = clock_.now();
  MutexLock lock(mutex_);
  if (signature.empty()) {
    stability_.erase(filepath);
    return 0;
  }
  auto it = stability_.find(filepath);
  if (it == stability_.end() || it->second.signature != signature) {
    stability_[filepath] = Stability{signature, now};
    return 0;
  }
  // A clock that stepped back gives 0, not a negative age.
  return std::max(0.0, now - it->second.stable_since);
}

void OutputHistory::clear_signature(const std::string& filepath) {
  MutexLock lock(mutex_);
  stability_.erase(filepath);
}

std::unordered_set<std::string> OutputHistory::tracked_paths() const {
  MutexLock lock(mutex_);
  std::unordered_set<std::string> paths;
  for (const auto& [path, samples] : rate_history_) paths.insert(path);
  for (const auto& [path, record] : stability_) paths.insert(path);
  return paths;
}

}  // namespace zorvane::monitor
