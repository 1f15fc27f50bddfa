#include "panel/session_book.h"

#include <algorithm>

#include "common/text.h"
#include "monitor/analyzer.h"

namespace zorvane::panel {

Json LastFocusResult::to_json() const {
  Json out = Json::object();
  out["success"] = success;
  out["provider"] = provider;
  out["reason"] = reason;
  return out;
}

SessionRecord* SessionBook::find(const std::string& log_file) {
  const auto it = records_.find(log_file);
  return it != records_.end() ? &it->second : nullptr;
}

const SessionRecord* SessionBook::find(const std::string& log_file) const {
  const auto it = records_.find(log_file);
  return it != records_.end() ? &it->second : nullptr;
}

std::vector<std::string> SessionBook::paths() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& [path, record] : records_) out.push_back(path);
  return out;
}

void SessionBook::forget_analysis(const std::string& log_file) {
  if (analyzer_ == nullptr) return;
  analyzer_->clear_rate_history(log_file);
  analyzer_->clear_effective_output_stability(log_file);
  analyzer_->clear_screen(log_file);
}

void SessionBook::forget(const std::string& log_file) {
  clear_unread(log_file);
  records_.erase(log_file);
  forget_analysis(log_file);
}

void SessionBook::prune(const std::set<std::string>& live) {
  for (auto it = records_.begin(); it != records_.end();) {
    if (live.count(it->first) != 0) {
      ++it;
      continue;
    }
    unread_total_ = std::max(0LL, unread_total_ - it->second.unread);
    forget_analysis(it->first);
    it = records_.erase(it);
  }
}

void SessionBook::count_unread(const std::string& log_file) {
  const std::string log = text::trim(log_file);
  if (log.empty()) return;
  unread_total_ += 1;
  records_[log].unread += 1;
}

long long SessionBook::clear_unread(const std::string& log_file) {
  const std::string log = text::trim(log_file);
  SessionRecord* record = log.empty() ? nullptr : find(log);
  if (record == nullptr || record->unread <= 0) return 0;
  const long long removed = record->unread;
  record->unread = 0;
  unread_total_ = std::max(0LL, unread_total_ - removed);
  return removed;
}

void SessionBook::clear_all_unread() {
  unread_total_ = 0;
  for (auto& [path, record] : records_) record.unread = 0;
}

}  // namespace zorvane::panel
