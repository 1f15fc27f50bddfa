// Asking whether a process exists without touching it: kill() with signal 0, which delivers
// nothing. Behind an interface so that tests decide which processes live.
#pragma once

#include <map>
#include <mutex>
#include <vector>

namespace zorvane {

enum class ProbeResult {
  kExists,         // the process exists and may be signalled
  kNoSuchProcess,  // no process has that ID
  kRefused,        // the process exists but belongs to someone this process may not signal
  kFailed,         // the probe could not be made (an ID outside the range of process IDs among others)
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  // Thread-safe. IDs below 1 or above the largest process ID are never probed (kill would address
  // process groups or fail) and give kFailed.
  virtual ProbeResult probe(long long pid) = 0;
};

// The largest process ID the system's pid_t can carry.
long long max_process_id();

// The real probe: kill(pid, 0).
class SignalZeroProbe final : public ProcessProbe {
 public:
  ProbeResult probe(long long pid) override;
};

// The process-wide real probe.
ProcessProbe& default_process_probe();

// A probe for tests: answers `default_result` unless a result was set for the ID, and records
// every ID it was asked about.
class FakeProcessProbe final : public ProcessProbe {
 public:
  explicit FakeProcessProbe(ProbeResult default_result = ProbeResult::kExists) : default_result_(default_result) {}
  ProbeResult probe(long long pid) override;
  void set_result(long long pid, ProbeResult result);
  std::vector<long long> probed() const;

 private:
  mutable std::mutex mutex_;
  ProbeResult default_result_;
  std::map<long long, ProbeResult> results_;
  std::vector<long long> probed_;
};

}  // namespace zorvane
