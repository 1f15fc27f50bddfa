// Sessions of other machines, with SSH as the transport: no daemon, no port and no trust of our
// own. The configuration's top level names the hosts as the user's `ssh` understands them
// ("devbox", "ssh://me@build.example.org:2222"), so ~/.ssh/config, keys, agents and jump hosts
// work as in a terminal:
//
//   "remote_hosts": ["devbox", "ssh://me@build.example.org:2222"]
//
// For each host one `ssh -o BatchMode=yes -- HOST zorvane tasks --json --follow` keeps running:
// the other machine reads its own logs and prints its task list as one JSON line each time it
// changes, and a heartbeat line when nothing did for a while; this side only merges lines. The
// cards of a host carry its name (`host`) and a task key of their own ("HOST:LOG"), so that they
// never meet a card of this machine.
//
// A host that cannot be reached is one quiet line (with the reason ssh gave), tried again after
// 1, 2, 4 ... and at most REMOTE_RETRY_MAX_SECONDS seconds; one that says nothing for
// REMOTE_SILENCE_SECONDS (three heartbeats) is dropped and tried again. A host without zorvane on
// the PATH of its non-interactive shells says so.
//
// Acting on a remote session (refresh, remove, answer, focus) runs the matching zorvane command on
// the host over the same kind of ssh call; every word of the remote command goes single-quoted, so
// a log's name is never read by the remote shell.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process_runner.h"
#include "panel/task_cards.h"

namespace zorvane::panel {

inline constexpr double REMOTE_SILENCE_SECONDS = 45;
inline constexpr double REMOTE_RETRY_MAX_SECONDS = 60;
// A connection that lasted this long starts its retries again from the shortest pause.
inline constexpr double REMOTE_STABLE_SECONDS = 60;
inline constexpr double REMOTE_COMMAND_TIMEOUT_SECONDS = 20;
inline constexpr std::size_t REMOTE_REASON_LIMIT = 200;
// A line longer than this is not a task list; it is dropped, and so is the rest of it.
inline constexpr std::size_t REMOTE_LINE_LIMIT = 4 * 1024 * 1024;
// The zorvane command on the other machine.
inline constexpr const char* REMOTE_PROGRAM = "zorvane";

// Why `host` is not a destination handed to ssh, or nothing when it is: empty, beginning with "-"
// (ssh would take it as an option), holding a blank or a control character.
std::optional<std::string> ssh_destination_problem(std::string_view host);

// The hosts of the configuration's "remote_hosts" (null: none), in order, once each; what is not
// usable is left out with a message in `problems`.
std::vector<std::string> remote_hosts_from_json(const Json& value, std::vector<std::string>* problems = nullptr);

// `word` for a POSIX shell: between single quotes, each single quote written '\''.
std::string shell_word(std::string_view word);

// ssh's argument vector that runs `remote_argv` on `host`: no password prompt, a time limit for
// the connection, keep-alives, and the remote words quoted.
std::vector<std::string> ssh_argv(const std::string& ssh, const std::string& host,
                                  const std::vector<std::string>& remote_argv);

// The task key of a session of `host`.
std::string remote_task_key(std::string_view host, std::string_view log_file);

// Why a one-off remote command failed, for a line or a card: its time limit, ssh's last words, or
// its exit status.
std::string remote_failure(const std::string& host, const ProcessResult& result);
// The last line of a remote command's output that is a JSON object; nothing when none is.
std::optional<Json> last_json_object(std::string_view out);
// What `zorvane answer` and `zorvane focus` print: {"success": …, "provider": …, "reason": …}.
struct RemoteReply {
  bool success = false;
  std::string provider;  // "" when absent or not a text
  std::string reason;    // "" when absent or not a text
};
// The reply in a remote command's output: its last JSON object, when "success" there is true or
// false; nothing otherwise.
std::optional<RemoteReply> remote_reply(std::string_view out);

enum class HostState { kConnecting, kConnected, kUnreachable, kNotInstalled };
std::string_view host_state_name(HostState state);

// What the panel shows of one host.
struct HostView {
  std::string host;
  HostState state = HostState::kConnecting;
  std::string reason;              // unreachable or not installed: why, in ssh's words
  std::vector<TaskRecord> tasks;   // its cards as the last list gave them; none while not connected
  std::vector<std::string> known;  // the identities of its last cards, also while not connected
  long long lists = 0;             // task lists taken since the start
  double retry_at = 0;             // unreachable: when it is tried again

  // {"host", "state", "reason", "sessions", "retry_in"}: the page's line.
  Json to_json(double now) const;
};

// One host's connection, without processes or threads: what the follower saw, in order.
class RemoteHost {
 public:
  explicit RemoteHost(std::string host);

  const std::string& host() const { return host_; }
  void started(double now);
  // One line of the remote's standard output. True when it was a task list.
  bool line(std::string_view text, double now);
  // The ssh process ended with `exit_code` (-1: it could not be started), having written `err` to
  // standard error.
  void ended(int exit_code, std::string_view err, double now);
  // Connected or connecting, and no line for REMOTE_SILENCE_SECONDS.
  bool silent_too_long(double now) const;
  // Not running and due for another try.
  bool due(double now) const;
  bool running() const { return running_; }

  const HostView& view() const { return view_; }
  // A session's card as refreshed or answered meanwhile; `task` already carries the host.
  void replace(const TaskRecord& task);
  // The card of the remote log `log_file` goes until the next list.
  void drop(const std::string& log_file);

 private:
  std::string host_;
  HostView view_;
  bool running_ = false;
  double started_at_ = 0;
  double last_line_ = 0;
  int failures_ = 0;
};

// The remote's records of one task-list line, each with the host set and its task key made
// remote; records whose log is not an absolute path are left out. Nothing when the line is no
// task list.
std::optional<std::vector<TaskRecord>> parse_remote_tasks(std::string_view line, const std::string& host);

// The hosts' followers: one thread that starts the ssh processes, reads their lines and restarts
// them. Thread-safe.
class RemoteSessions {
 public:
  struct Options {
    std::string ssh = "ssh";  // the ssh program
    // What the follower runs on the host.
    std::vector<std::string> follow_command = {REMOTE_PROGRAM, "tasks", "--json", "--follow"};
  };

  // `runner` runs the one-off remote commands of the actions.
  RemoteSessions(std::vector<std::string> hosts, const Clock& clock, ProcessRunner& runner, Options options);
  RemoteSessions(std::vector<std::string> hosts, const Clock& clock, ProcessRunner& runner);
  ~RemoteSessions();
  RemoteSessions(const RemoteSessions&) = delete;
  RemoteSessions& operator=(const RemoteSessions&) = delete;

  // Starts the follower thread.
  void start();
  // Ends it and the ssh processes.
  void stop();

  std::vector<HostView> snapshot() const;
  const std::vector<std::string>& hosts() const { return host_names_; }

  // The host and the current card of a remote task key; nothing when no host lists it.
  struct Found {
    std::string host;
    TaskRecord task;
  };
  std::optional<Found> find(const std::string& task_key) const;
  void replace(const TaskRecord& task);
  void drop(const std::string& host, const std::string& log_file);

  // Runs `remote_argv` on `host` to its end (REMOTE_COMMAND_TIMEOUT_SECONDS at most).
  ProcessResult run_on(const std::string& host, const std::vector<std::string>& remote_argv) const;

  // A line as the follower of `host` would have read it, and the end of its ssh (tests and
  // benchmarks, without ssh).
  void take_line(const std::string& host, std::string_view line);
  void take_end(const std::string& host, int exit_code, std::string_view err);

 private:
  struct Follower;
  void run();
  RemoteHost* host_named(const std::string& host);
  const RemoteHost* host_named(const std::string& host) const;

  const std::vector<std::string> host_names_;
  const Clock& clock_;
  ProcessRunner& runner_;
  const Options options_;

  mutable std::mutex mutex_;  // guards hosts_ and stopping_
  std::vector<RemoteHost> hosts_;
  bool stopping_ = false;
  int wake_[2] = {-1, -1};  // written by stop() to end the thread's wait
  std::thread thread_;
};

}  // namespace zorvane::panel
