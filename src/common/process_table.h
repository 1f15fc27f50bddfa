// What the system tells about one running process, by its ID: its parent, when it started, whose
// it is, and a variable of the environment it was started with. Behind an interface so that tests
// decide which processes exist and what they carry; the real table reads /proc on Linux and
// sysctl on macOS (one file per system, chosen in CMake).
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

struct ProcessInfo {
  long long ppid = 0;
  // When the process started, as the kernel counts it: on Linux clock ticks since boot (field 22
  // of /proc/<pid>/stat); on macOS microseconds since the epoch. Two processes that reuse one ID
  // differ here.
  unsigned long long start_ticks = 0;
  uid_t uid = 0;  // the real user
  bool operator==(const ProcessInfo&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Thread-safe. Nothing when no process has the ID or it cannot be looked at.
  virtual std::optional<ProcessInfo> info(long long pid) const = 0;
  // The value of `name` in the environment the process was started with (later changes the
  // process makes to its own environment may not show). Nothing when the variable is not there or
  // the environment cannot be read (another user's process, one that is gone).
  virtual std::optional<std::string> environment_value(long long pid, std::string_view name) const = 0;
};

// The real table of this system.
class SystemProcessTable final : public ProcessTable {
 public:
  std::optional<ProcessInfo> info(long long pid) const override;
  std::optional<std::string> environment_value(long long pid, std::string_view name) const override;
};

// The process-wide real table.
const ProcessTable& default_process_table();

// The value of `name` in an environment block of "NAME=value" entries each ended by a NUL byte
// (the last one may lack it); the first entry of that name counts.
std::optional<std::string> environment_block_value(std::string_view block, std::string_view name);

// A table for tests: only the processes set here exist. Counts the environment reads.
class FakeProcessTable final : public ProcessTable {
 public:
  std::optional<ProcessInfo> info(long long pid) const override;
  std::optional<std::string> environment_value(long long pid, std::string_view name) const override;

  void set_process(long long pid, ProcessInfo info);
  // The process's environment; without one, every variable reads as unreadable.
  void set_environment(long long pid, std::map<std::string, std::string> environment);
  void remove(long long pid);
  int environment_reads() const;

 private:
  mutable std::mutex mutex_;
  std::map<long long, ProcessInfo> processes_;
  std::map<long long, std::map<std::string, std::string>> environments_;
  mutable int environment_reads_ = 0;
};

}  // namespace zorvane
