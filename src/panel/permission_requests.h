// Permission requests that a client's hook hands to the running application, so that a waiting
// session can be allowed or denied from the panel without typing into its terminal.
//
// Claude Code runs its "PermissionRequest" hooks while it shows its permission dialog, and takes
// whichever answer comes first: the user's key in the terminal or the hook's decision. The hook
// (`zorvane claude-hook permission`) connects to the application's socket in the log folder, sends
// one line naming the session and what it asks, and waits for one line back: allow, deny, or
// nothing. The application keeps the connection open while the session's card waits and closes it
// without a decision once the dialog is gone (answered in the terminal, the session ended), so the
// hook never holds anything up: with no application, no answer or any failure it prints nothing
// and the client goes on asking in its terminal as usual.
//
// Only the user's own processes reach the socket: it lives in the log folder (the user's alone,
// mode 0700), has mode 0600, and a peer of another uid is closed unread. A request is taken only
// for a log of the log folder that belongs to the user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "common/thread_annotations.h"

namespace zorvane::panel {

// The socket's name in the log folder.
inline constexpr std::string_view PERMISSION_SOCKET_NAME = "permission.sock";
// How long a hook waits for the application's answer at most; the client's own limit for the hook
// (PERMISSION_HOOK_TIMEOUT_SECONDS, written into its hook entry) is longer, so that the hook ends
// by itself without a decision rather than being stopped.
inline constexpr double PERMISSION_HOOK_WAIT_SECONDS = 600;
inline constexpr int PERMISSION_HOOK_TIMEOUT_SECONDS = 660;
// A request whose card has not been seen waiting this long after it came is let go: its dialog was
// answered before the panel looked, or the session is not one the panel shows.
inline constexpr double PERMISSION_UNSEEN_SECONDS = 15;
// The reason a deny carries; the client shows it under the tool call.
inline constexpr std::string_view PERMISSION_DENY_MESSAGE = "Denied from Zorvane";

// "<log folder>/permission.sock".
std::string permission_socket_path(const std::string& log_dir);

// What the hook sends: one JSON line.
struct PermissionRequest {
  std::string client;   // "claude"
  std::string log;      // the session's log (ZORVANE_LOG_FILE)
  std::string tool;     // the tool the client asks for ("Bash")
  std::string subject;  // its command or file, "" when it names none
  bool operator==(const PermissionRequest&) const = default;
  Json to_json() const;
  static std::optional<PermissionRequest> from_json(const Json& value);
};

// The request a client's hook event stands for: nothing when it is not a permission request or
// the session is not one of ours (no log file).
std::optional<PermissionRequest> permission_request_from_event(std::string_view client, const Json& event,
                                                               const std::string& log_file);

enum class PermissionDecision { kNone, kAllow, kDeny };

// The decision an option of a client's permission dialog stands for: Claude Code's "Yes" allows
// this once and its "No" denies; kNone for every other option (those that also change a setting or
// the mode are typed, as the user would).
PermissionDecision permission_decision_for(std::string_view tool, std::string_view label);

// What the hook prints for Claude Code: its decision object, or "" for none.
std::string claude_permission_output(PermissionDecision decision);

// The hook's side: sends `request` to the application at `socket_path` and waits up to
// `wait_seconds` for its decision. kNone when there is no application, no answer in time, or
// anything fails.
PermissionDecision ask_application(const std::string& socket_path, const PermissionRequest& request,
                                   double wait_seconds);

// One request the application holds, waiting for an answer.
struct PendingPermission {
  std::uint64_t id = 0;
  PermissionRequest request;
  double since = 0;
  bool seen_waiting = false;  // its session's card has waited since it came
};

// The application's side: listens at the socket and holds each request's connection until it is
// decided or withdrawn. Thread-safe: a thread of its own accepts and watches the connections;
// the other operations may be called from any thread.
class PermissionBroker {
 public:
  // Listens at `socket_path`; nothing, with the reason in `error`, when it cannot (see
  // listen_private_socket). Requests for logs outside `log_dir` or not of `allowed` are refused.
  static std::unique_ptr<PermissionBroker> open(const std::string& socket_path, const std::string& log_dir,
                                                uid_t allowed, const Clock& clock, std::string* error);
  // Withdraws every request (the hooks print nothing), stops the thread and removes the socket;
  // later requests find no application. Once; the destructor does it too.
  void shutdown();
  ~PermissionBroker();
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  const std::string& path() const { return path_; }

  // The one request held for `log`; nothing when there is none, or more than one (which request
  // a dialog stands for is then unknown).
  std::optional<PendingPermission> pending_for(const std::string& log) const;
  std::size_t pending_count() const;
  // Sends the decision for request `id` and lets it go. False when it is no longer held or the
  // hook has gone.
  bool decide(std::uint64_t id, PermissionDecision decision);
  // Called at each poll with the logs whose cards wait: a request whose card waited and no longer
  // does, or whose card has not waited within PERMISSION_UNSEEN_SECONDS, is withdrawn.
  void review(const std::set<std::string>& waiting_logs);
  // Requests refused so far (another uid, a bad line, a log that is not ours).
  int refused() const;

 private:
  PermissionBroker(std::string path, std::string log_dir, int listener, uid_t allowed, const Clock& clock);
  void run();
  void stop();
  void accept_one();
  struct Held {
    PendingPermission info;
    int fd = -1;  // the hook's connection
  };
  // Closes the request's connection and lets it go, with a boot-log line.
  void release_locked(std::map<std::uint64_t, Held>::iterator it, std::string_view outcome, std::string_view why)
      REQUIRES(mutex_);

  const std::string path_;
  const std::string log_dir_;
  const int listener_;
  const uid_t allowed_;
  const Clock& clock_;
  int wake_[2] = {-1, -1};  // a pipe: a byte ends the thread's wait

  mutable Mutex mutex_;
  std::map<std::uint64_t, Held> held_ GUARDED_BY(mutex_);
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  int refused_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::once_flag shut_;
  std::thread thread_;
};

}  // namespace zorvane::panel
