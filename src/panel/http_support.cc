#include "panel/http_support.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/text.h"

namespace zorvane::panel {
namespace {

// Requests wait on outside programs (a focus runs osascript or wezterm for seconds): enough
// threads that slow requests do not hold up the quick ones.
constexpr std::size_t kRequestThreads = 24;

}  // namespace

std::optional<int> parse_port(const std::string& text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty() || trimmed.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

void configure_server(httplib::Server& server) {
  // The library's default adds SO_REUSEPORT, with which a second server binds a port that is
  // taken and shares its connections: a taken port must fail the start instead.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_keep_alive_max_count(1);
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxRequestBodyBytes);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
}

void refuse_other_methods(httplib::Server& server) {
  const auto not_implemented = [](const httplib::Request&, httplib::Response& res) {
    res.status = 501;
    res.set_content("Unsupported method\n", "text/plain; charset=utf-8");
  };
  server.Put(".*", not_implemented);
  server.Patch(".*", not_implemented);
  server.Delete(".*", not_implemented);
  server.Options(".*", not_implemented);
}

int bind_server(httplib::Server& server, const std::string& host, int port, std::string* error) {
  errno = 0;
  if (port == 0) {
    const int bound = server.bind_to_any_port(host);
    if (bound > 0) return bound;
  } else if (server.bind_to_port(host, port)) {
    return port;
  }
  if (error != nullptr)
    *error = "cannot listen on " + host + ":" + std::to_string(port) + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
  return -1;
}

void wait_until_listening(httplib::Server& server) {
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(json_line(body), "application/json; charset=utf-8");
}

}  // namespace zorvane::panel
