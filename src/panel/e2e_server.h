// The automation endpoint: a small local HTTP interface for driving the running panel application
// from scripts (tests above all). Off unless ZORVANE_E2E is "1". It reads the state record, toggles
// the panel as a click on the status item would, sets the unseen count, and focuses a session's
// terminal as a click on its card would.
//
//   GET  /state                      the state record
//   POST /toggle_panel               {"ok", "state"}
//   POST /set_unread?count=N         {"ok", "value", "state"}
//   POST /focus_task?log_file=PATH   {"ok", "state"}
//   anything else                    404 {"ok": false, "error": "not_found"}
//
// What a web page can make a browser send is refused: a Host other than the endpoint's own address
// (its host:port, or localhost:port) and any request with an Origin header get 403 with
// {"ok": false, "error": "forbidden_host"} or "forbidden_origin"; scripts (curl, urllib, the tests)
// send neither. The endpoint listens on a loopback address only: another ZORVANE_E2E_HOST keeps it
// from starting, with one line on the error stream and in the boot log.
//
// Every answer is one line of JSON (", " and ": ", non-ASCII as is) with Content-Type and
// Content-Length, and the connection closes after it. Requests are served on threads of the
// server's pool; `stop` must not be called from one of them.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "common/loopback.h"

namespace httplib {
class Server;
}

namespace zorvane::desktop {
class DesktopShell;
}

namespace zorvane::panel {

class Api;

inline constexpr const char* kE2EDefaultHost = "127.0.0.1";
inline constexpr const char* kE2EDefaultPort = "18787";

// The endpoint's settings, read once at start.
struct E2ESettings {
  bool enabled = false;                 // E2E_MODE: ZORVANE_E2E is exactly "1"
  std::string host = kE2EDefaultHost;   // ZORVANE_E2E_HOST
  std::string port = kE2EDefaultPort;   // ZORVANE_E2E_PORT, as given (read as a whole number on start)
  static E2ESettings from_environment();
};

using zorvane::is_loopback_host;

class E2EServer {
 public:
  // A refusal to start is also written to `err`.
  E2EServer(E2ESettings settings, Api& api, desktop::DesktopShell& shell, std::ostream& err);
  ~E2EServer();

  // `_start_e2e_server`: when enabled and not running, listens and serves on a thread of its own.
  // Writes "E2E server started: http://{host}:{port}" or "E2E server start failed: {error}" to the
  // boot log; a host that is not loopback is refused before anything listens.
  void start();
  // `_stop_e2e_server`: stops the accept loop, waits for it, forgets the server. Any number of times.
  void stop();

  bool running() const;
  int port() const;  // the bound port while running, else 0

 private:
  void install_routes(httplib::Server& server);
  bool host_allowed(std::string_view host) const;

  const E2ESettings settings_;
  Api& api_;
  desktop::DesktopShell& shell_;
  std::ostream& err_;

  mutable std::mutex mutex_;  // guards the three below
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> port_{0};
};

}  // namespace zorvane::panel
