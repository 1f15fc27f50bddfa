/*
 * Holds the parts of the process table that do not depend on the system: the shared real table,
 * the search in a raw environment block, and the table for tests. The system tables fetch a block
 * and pass it to the search. The fake keeps processes and environments in two maps under one
 * mutex, and a process must be in the first for its environment to be seen.
 */
#include "common/process_table.h"

namespace zorvane {

const ProcessTable& default_process_table() {
  // Built on the first call; C++ makes that initialization thread-safe.
  static const SystemProcessTable table;
  return table;
}

std::optional<std::string> environment_block_value(std::string_view block, std::string_view name) {
  if (name.empty()) return std::nullopt;
  while (!block.empty()) {
    const std::size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    // The strict size check keeps the index of '=' in range. Requiring '=' right after the name
    // stops "LOG" from matching "LOG_FILE=x".
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<ProcessInfo> FakeProcessTable::info(long long pid) const {
  std::lock_guard lock(mutex_);
  const auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeProcessTable::environment_value(long long pid, std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Counted before any lookup, so reads that find nothing count too.
  ++environment_reads_;
  if (!processes_.count(pid)) return std::nullopt;
  const auto env = environments_.find(pid);
  if (env == environments_.end()) return std::nullopt;
  const auto it = env->second.find(std::string(name));
  if (it == env->second.end()) return std::nullopt;
  return it->second;
}

void FakeProcessTable::set_process(long long pid, ProcessInfo info) {
  std::lock_guard lock(mutex_);
  processes_[pid] = info;
}

void FakeProcessTable::set_environment(long long pid, std::map<std::string, std::string> environment) {
  std::lock_guard lock(mutex_);
  environments_[pid] = std::move(environment);
}

void FakeProcessTable::remove(long long pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
  environments_.erase(pid);
}

int FakeProcessTable::environment_reads() const {
  std::lock_guard lock(mutex_);
  return environment_reads_;
}

}  // namespace zorvane
