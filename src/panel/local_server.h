// The HTTP server under the page bridge and the automation endpoint: cpp-httplib's parsing and
// routing of a request, with the connections handled here so that no local client can hold the
// server.
//
// The library gives each accepted connection a thread of its pool, which then waits on the client;
// its read timeout bounds each read, not the request, so a client that sends a byte of its header
// every few hundred milliseconds keeps that thread as long as it likes, and a few dozen of them
// keep every thread. Here instead:
//   - one gate thread waits on all connections at once until a request has wholly arrived (the
//     header, and a body of up to kGateBodyBytes), and only then hands it to a worker thread, which
//     runs the handlers; a slow client costs a descriptor, never a thread;
//   - a connection whose request has not arrived within `request_deadline` of its accept is
//     answered 408 and closed; a larger body, read by the worker, is held to the same deadline;
//   - at most `max_connections` are open at once: one more is answered 503 and closed at once,
//     never queued;
//   - the listening socket's queue is the system's longest (SOMAXCONN) rather than the library's 5,
//     so that a burst of connections waits to be accepted instead of being dropped.
// One request per connection: the connection closes after the answer.
//
// Threads. The gate and the workers start when the accept loop (`listen_after_bind`) starts and are
// joined before it returns; `stop` (the library's) ends the loop. Connections still waiting for
// their request are then closed unanswered.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::panel {

// The largest body the gate waits for; a larger one is read by the worker.
inline constexpr std::size_t kGateBodyBytes = 64u << 10;

struct ConnectionLimits {
  std::size_t max_connections = 256;                 // open at once, per server
  std::chrono::milliseconds request_deadline{5000};  // from the accept to the whole request
  // Threads that run the handlers. Requests wait on outside programs (a focus runs osascript or
  // wezterm for seconds): enough of them that slow requests do not hold up the quick ones.
  std::size_t workers = 24;
};

class LocalServer final : public httplib::Server {
 public:
  // Also sets up what both servers share: one request per connection, bodies up to
  // kMaxRequestBodyBytes, no request log, no SO_REUSEPORT.
  explicit LocalServer(ConnectionLimits limits = {});
  ~LocalServer() override;

  // Binds to `host`:`port` (0: any free port) with the long listening queue. The bound port, or -1
  // with the reason in `error`.
  int bind(const std::string& host, int port, std::string* error);

  // Blocks until the accept loop runs (at most about two seconds), so that a stop that follows
  // cannot come before the loop and leave it running.
  void wait_until_listening() const;

 private:
  class Dispatch;
  struct Connection {
    int fd = -1;
    std::string bytes;  // what has arrived of the request
    std::chrono::steady_clock::time_point deadline;
  };

  // Called by the accept loop for each accepted connection: admits it to the gate or refuses it.
  bool process_and_close_socket(socket_t sock) override;

  void start_threads();
  void stop_threads();
  void gate_loop();
  void worker_loop();
  void serve(Connection connection);
  void wake_gate() const;
  void forget(int fd);

  const ConnectionLimits limits_;

  std::mutex mutex_;  // guards the members below
  std::condition_variable ready_cv_;
  bool running_ = false;
  bool stopping_ = false;
  std::size_t open_ = 0;              // admitted and not yet closed
  std::vector<Connection> admitted_;  // accepted, not yet taken up by the gate
  std::deque<Connection> ready_;      // a whole request, waiting for a worker
  std::set<int> serving_;             // held by a worker

  int wake_pipe_[2] = {-1, -1};  // written to wake the gate; set up before its threads start
  std::thread gate_;
  std::vector<std::thread> workers_;
};

}  // namespace zorvane::panel
