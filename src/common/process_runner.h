// Running outside programs. Every program the system starts (ps, osascript, open, wezterm, the
// claude CLI) goes through one `ProcessRunner`, so tests replace it with `FakeProcessRunner` and
// never need those programs.
//
// Programs run from an argument vector, never through a shell; the first element is looked up on
// PATH when it holds no "/".
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

struct ProcessResult {
  bool started = false;    // false when the program could not be started (not found, not executable)
  int exit_code = -1;      // the exit status; 128 + signal number when a signal ended it; -1 when not started
  bool timed_out = false;  // the time limit ran out and the program was stopped
  std::string out;         // standard output as text (invalid UTF-8 kept as bytes)
  std::string err;         // standard error as text; the reason when it could not be started

  bool ok() const { return started && !timed_out && exit_code == 0; }
};

struct ProcessOptions {
  std::optional<double> timeout_seconds;  // stop the program (SIGTERM, then SIGKILL) after this long
  std::string stdin_text;                 // written to its standard input, which is then closed
  // Start the program and return at once, without waiting for its end (an opener whose file
  // manager stays in the foreground): `started` says whether it started, `exit_code` stays -1. Its
  // standard streams are /dev/null; it is reaped on a thread of its own. The other options do not
  // apply.
  bool detach = false;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `argv` to its end (or to the time limit) and returns what it printed. Thread-safe.
  virtual ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) = 0;
};

// The real runner: posix_spawn with pipes. Both output pipes are drained together, so a program
// that prints a lot to both never blocks; no descriptor of the caller leaks into the child; the
// child is always reaped.
class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) override;
};

// The process-wide real runner.
ProcessRunner& default_process_runner();

// The first regular, executable file named `name` in the folders of `search_path` (a PATH value),
// or "" when there is none. Empty entries, which would mean the current folder, are passed over.
std::string find_executable(std::string_view name, std::string_view search_path);
// The same on the process's PATH ("/bin:/usr/bin" when PATH is unset).
std::string find_executable(std::string_view name);

// A runner for tests: records every argument vector and answers from a script.
class FakeProcessRunner final : public ProcessRunner {
 public:
  using Responder = std::function<ProcessResult(const std::vector<std::string>& argv, const ProcessOptions& options)>;

  ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) override;

  // Results handed out in order; once they are used up, `fallback` answers (by default: not started).
  void push_result(ProcessResult result);
  void set_responder(Responder responder);
  static ProcessResult success(std::string out = "");
  static ProcessResult failure(int exit_code = 1, std::string err = "");

  std::vector<std::vector<std::string>> commands_ran() const;
  std::vector<ProcessOptions> options_given() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_ran_;
  std::vector<ProcessOptions> options_given_;
  std::vector<ProcessResult> scripted_;
  std::size_t next_ = 0;
  Responder responder_;
};

}  // namespace zorvane
