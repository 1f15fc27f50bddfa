#include "common/process_probe.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>

namespace zorvane {

long long max_process_id() { return static_cast<long long>(std::numeric_limits<pid_t>::max()); }

ProbeResult SignalZeroProbe::probe(long long pid) {
  // Has to come before the cast: with a 32-bit pid_t, 4294967297 would narrow to 1 and probe
  // another process.
  if (pid < 1 || pid > max_process_id()) return ProbeResult::kFailed;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProbeResult::kExists;
  if (errno == ESRCH) return ProbeResult::kNoSuchProcess;
  if (errno == EPERM) return ProbeResult::kRefused;
  return ProbeResult::kFailed;
}

ProcessProbe& default_process_probe() {
  static SignalZeroProbe probe;
  return probe;
}

ProbeResult FakeProcessProbe::probe(long long pid) {
  std::lock_guard lock(mutex_);
  // Recorded before the range check, so tests also see IDs that were refused.
  probed_.push_back(pid);
  if (pid < 1 || pid > max_process_id()) return ProbeResult::kFailed;
  const auto it = results_.find(pid);
  return it != results_.end() ? it->second : default_result_;
}

void FakeProcessProbe::set_result(long long pid, ProbeResult result) {
  std::lock_guard lock(mutex_);
  results_[pid] = result;
}

std::vector<long long> FakeProcessProbe::probed() const {
  std::lock_guard lock(mutex_);
  return probed_;
}

}  // namespace zorvane
