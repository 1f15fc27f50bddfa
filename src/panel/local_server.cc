#include "panel/local_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "panel/http_support.h"

namespace zorvane::panel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Longest a header may grow before the gate hands it on as it is (the library then refuses it).
constexpr std::size_t kGateHeadBytes = 64u << 10;
// The answer to one client may take this long to write, from its first byte.
constexpr std::chrono::seconds kWriteDeadline{10};
// The library ignores SIGPIPE when a server is created, so a send to a closed peer fails with EPIPE.
constexpr int kSendFlags = MSG_DONTWAIT;

// Milliseconds to wait for `deadline`, rounded up, for poll.
int poll_ms_until(SteadyClock::time_point deadline, SteadyClock::time_point now) {
  if (deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// A short answer written without waiting (an empty send buffer takes it whole), then the close.
void answer_and_close(int fd, int status, std::string_view reason, std::string_view error) {
  const std::string body = R"({"error": ")" + std::string(error) + "\"}";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, answer.data(), answer.size(), kSendFlags);
  close_connection(fd);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether `bytes` hold a whole request for the gate: the header up to its blank line, and the body
// that its Content-Length announces when that is at most kGateBodyBytes. A header the gate cannot
// judge (a chunked body, a length that is not a number, a larger body) counts as whole once the
// header is there: the library reads and judges the rest. So does one whose client waits for
// "100 Continue" before it sends the body, which the library answers.
bool request_arrived(std::string_view bytes) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return false;
  const std::size_t head_end = blank + 4;
  std::optional<std::size_t> body;
  std::string_view head = bytes.substr(0, blank);
  for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Transfer-Encoding") || same_name(name, "Expect")) return true;
    if (!same_name(name, "Content-Length")) continue;
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string_view::npos)
      return true;
    body = static_cast<std::size_t>(std::stoul(std::string(value)));
  }
  if (!body || *body > kGateBodyBytes) return true;
  return bytes.size() >= head_end + *body;
}

enum class Arrival { kWaiting, kWhole, kGone };

// Takes in what the client has sent so far.
Arrival take_in(int fd, std::string& bytes) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
      if (request_arrived(bytes) || bytes.size() >= kGateHeadBytes + kGateBodyBytes) return Arrival::kWhole;
      continue;
    }
    // A client that ends its side after part of a request gets the library's answer to that part.
    if (n == 0) return bytes.empty() ? Arrival::kGone : Arrival::kWhole;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::kWaiting;
    return Arrival::kGone;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

// The connection as the library's request parsing reads it: first what the gate took in, then the
// socket, until the request's deadline; each answer is written within kWriteDeadline.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string arrived, SteadyClock::time_point read_deadline)
      : fd_(fd), buffer_(std::move(arrived)), read_deadline_(read_deadline) {}

  bool is_readable() const override { return pos_ < buffer_.size() || wait_for(POLLIN, read_deadline_); }
  bool is_writable() const override { return wait_for(POLLOUT, write_deadline()); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buffer_.size()) {
      const ssize_t n = refill();
      if (n <= 0) return n;
    }
    const std::size_t count = std::min(size, buffer_.size() - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, count);
    pos_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!wait_for(POLLOUT, write_deadline())) return -1;
      const ssize_t n = ::send(fd_, ptr, size, kSendFlags);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Reads what the socket has into the emptied buffer: the count, 0 at the client's end, -1 when
  // the deadline passed or the read failed.
  ssize_t refill() {
    buffer_.clear();
    pos_ = 0;
    char chunk[4096];
    while (wait_for(POLLIN, read_deadline_)) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) buffer_.assign(chunk, static_cast<std::size_t>(n));
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    return -1;
  }

  SteadyClock::time_point write_deadline() const {
    if (!write_deadline_) write_deadline_ = SteadyClock::now() + kWriteDeadline;
    return *write_deadline_;
  }

  // Whether the socket is ready for `events` before `deadline`.
  bool wait_for(short events, SteadyClock::time_point deadline) const {
    for (;;) {
      const auto now = SteadyClock::now();
      if (now >= deadline) return false;
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, poll_ms_until(deadline, now));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  const int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  const SteadyClock::time_point read_deadline_;
  mutable std::optional<SteadyClock::time_point> write_deadline_;
};

}  // namespace

// The library's queue for accepted connections: each is handed straight back to the server, which
// admits it to the gate or refuses it on the accept thread. Made when the accept loop starts and
// shut down when it ends, it starts and joins the server's threads.
class LocalServer::Dispatch final : public httplib::TaskQueue {
 public:
  explicit Dispatch(LocalServer& server) : server_(server) { server_.start_threads(); }
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { server_.stop_threads(); }

 private:
  LocalServer& server_;
};

LocalServer::LocalServer(ConnectionLimits limits) : limits_(limits) {
  // The library's default adds SO_REUSEPORT, with which a second server binds a port that is
  // taken and shares its connections: a taken port must fail the start instead.
  set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_keep_alive_max_count(1);
  set_tcp_nodelay(true);
  set_payload_max_length(kMaxRequestBodyBytes);
  new_task_queue = [this] { return new Dispatch(*this); };
  if (::pipe(wake_pipe_) == 0) {
    for (const int fd : wake_pipe_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  } else {
    wake_pipe_[0] = wake_pipe_[1] = -1;
  }
}

LocalServer::~LocalServer() {
  for (const int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
}

int LocalServer::bind(const std::string& host, int port, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr)
      *error = "cannot listen on " + host + ":" + std::to_string(port) + (why.empty() ? "" : ": " + why);
    return -1;
  };
  if (wake_pipe_[0] < 0) return fail("no pipe for the server's threads");
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = bind_to_any_port(host);
  } else if (bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) return fail(errno != 0 ? std::strerror(errno) : "");
  // The library listens with a queue of 5 connections; listening again on the bound socket only
  // sets the queue's length.
  if (::listen(svr_sock_, SOMAXCONN) != 0) return fail(std::strerror(errno));
  return bound;
}

void LocalServer::wait_until_listening() const {
  for (int i = 0; i < 2000 && !is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool LocalServer::process_and_close_socket(socket_t sock) {
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  bool admitted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && !stopping_ && open_ < limits_.max_connections) {
      ++open_;
      admitted_.push_back(Connection{sock, {}, SteadyClock::now() + limits_.request_deadline});
      admitted = true;
    }
  }
  if (!admitted) {
    answer_and_close(sock, 503, "Service Unavailable", "too many connections");
    return false;
  }
  wake_gate();
  return true;
}

void LocalServer::start_threads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    stopping_ = false;
  }
  gate_ = std::thread([this] { gate_loop(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

void LocalServer::stop_threads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    // A worker still reading a body stops at once; one that writes its answer goes on.
    for (const int fd : serving_) ::shutdown(fd, SHUT_RD);
  }
  wake_gate();
  ready_cv_.notify_all();
  if (gate_.joinable()) gate_.join();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Connection& c : admitted_) close_connection(c.fd);
  for (const Connection& c : ready_) close_connection(c.fd);
  open_ -= admitted_.size() + ready_.size();
  admitted_.clear();
  ready_.clear();
  running_ = false;
}

void LocalServer::wake_gate() const {
  const char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);  // a full pipe already wakes it
}

void LocalServer::gate_loop() {
  std::vector<Connection> waiting;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      for (Connection& c : admitted_) waiting.push_back(std::move(c));
      admitted_.clear();
    }
    const auto now = SteadyClock::now();
    int timeout = -1;
    polled.assign(1, pollfd{wake_pipe_[0], POLLIN, 0});
    for (const Connection& c : waiting) {
      polled.push_back(pollfd{c.fd, POLLIN, 0});
      const int ms = poll_ms_until(c.deadline, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of memory: try again
    }
    if (polled[0].revents != 0) {
      char drain[64];
      while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
      }
    }

    const auto after = SteadyClock::now();
    std::vector<Connection> still_waiting;
    std::vector<Connection> whole;
    std::size_t closed = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Connection& c = waiting[i];
      const Arrival arrival = polled[i + 1].revents != 0 ? take_in(c.fd, c.bytes) : Arrival::kWaiting;
      if (arrival == Arrival::kWhole) {
        whole.push_back(std::move(c));
      } else if (arrival == Arrival::kGone) {
        close_connection(c.fd);
        ++closed;
      } else if (after >= c.deadline) {
        answer_and_close(c.fd, 408, "Request Timeout", "the request did not arrive in time");
        ++closed;
      } else {
        still_waiting.push_back(std::move(c));
      }
    }
    waiting.swap(still_waiting);
    if (whole.empty() && closed == 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ -= closed;
      for (Connection& c : whole) ready_.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < whole.size(); ++i) ready_cv_.notify_one();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Connection& c : waiting) close_connection(c.fd);
  open_ -= waiting.size();
}

void LocalServer::worker_loop() {
  for (;;) {
    Connection connection;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      if (stopping_) return;  // what is still queued is closed by stop_threads
      connection = std::move(ready_.front());
      ready_.pop_front();
      serving_.insert(connection.fd);
    }
    serve(std::move(connection));
  }
}

void LocalServer::serve(Connection connection) {
  const int fd = connection.fd;
  DeadlineStream stream(fd, std::move(connection.bytes), connection.deadline);
  bool connection_closed = false;
  try {
    process_request(stream, true, connection_closed, nullptr);
  } catch (...) {
    // A failure inside a handler ends that request without an answer; the server goes on.
  }
  forget(fd);
}

void LocalServer::forget(int fd) {
  {
    // Out of `serving_` before the close, so that a stop never shuts down a reused descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    serving_.erase(fd);
    --open_;
  }
  close_connection(fd);
}

}  // namespace zorvane::panel
