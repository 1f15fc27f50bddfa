// A program that keeps running while its output is read as it comes: the counterpart of
// `ProcessRunner`, which waits for a program's end. Used for streams that last (an ssh session
// that follows another machine's sessions). Started from an argument vector, never through a
// shell, in a process group of its own, standard input /dev/null, no descriptor of the caller
// inherited. Not thread-safe: one owner reads and stops it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvane {

class ChildProcess {
 public:
  // Starts `argv` (its first element looked up on PATH when it holds no "/"). Nothing, with the
  // reason in `error`, when it could not be started.
  static std::optional<ChildProcess> start(const std::vector<std::string>& argv, std::string* error = nullptr);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops and reaps the program if it still runs.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of its standard output and error (non-blocking), -1 once they reached their end.
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }

  // Reads what is there on `fd` (one of the two above) and appends it to `into`. False when the
  // stream has reached its end (then its descriptor is closed and reads as -1).
  bool read_into(int fd, std::string& into);

  // The exit status once the program has ended (128 + signal number when a signal ended it),
  // without waiting; nothing while it runs.
  std::optional<int> poll_exit();
  // SIGTERM to its group, SIGKILL to what is left of the group after half a second, and the
  // exit status.
  int stop();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace zorvane
