// The panel page and its bridge, served on loopback: the window of a desktop backend (or any
// browser) opens http://127.0.0.1:PORT/#token=TOKEN, and the page calls the Api's operations by
// name.
//
//   GET  /                 panel.html from the resource folder
//   POST /api/<operation>  body: a JSON array of the arguments; header X-Zorvane-Token: TOKEN
//                          200 and the operation's JSON result; 500 {"error"} when it failed
//
// Refused: a Host other than 127.0.0.1:PORT or localhost:PORT, and on the bridge a missing or
// wrong token (403); an unknown operation (404); a body that is not a JSON array, or the wrong
// number of arguments (400); a body over 1 MiB (413). The token is random for each run unless
// ZORVANE_PANEL_TOKEN gives one, and is compared in constant time; the port is ZORVANE_PANEL_PORT,
// by default any free one. Each request runs on a server thread, as a web view's bridge calls
// would on the toolkit's worker threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace zorvane::panel {

class Api;

inline constexpr const char* kPanelHost = "127.0.0.1";
inline constexpr const char* kTokenHeader = "X-Zorvane-Token";

struct PageServerSettings {
  std::string port = "0";  // ZORVANE_PANEL_PORT
  std::string token;       // ZORVANE_PANEL_TOKEN; empty: a random one
  static PageServerSettings from_environment();
};

// 32 bytes from the system's random source, as 64 lower-case hex digits.
std::string random_token();

// Whether `a` and `b` are equal, in a time that depends only on their lengths.
bool same_token(std::string_view a, std::string_view b);

class PageServer {
 public:
  // `page_file` is panel.html; it is read for every GET /, so that a new page shows on reload.
  PageServer(PageServerSettings settings, Api& api, std::string page_file);
  ~PageServer();

  // Listens on 127.0.0.1 and serves on a thread of its own. False, with the reason, when the port
  // cannot be had.
  bool start(std::string* error);
  void stop();

  int port() const;
  const std::string& token() const { return token_; }
  // http://127.0.0.1:PORT/#token=TOKEN
  std::string url() const;

 private:
  void install_routes(httplib::Server& server);
  bool host_allowed(std::string_view host) const;

  const PageServerSettings settings_;
  Api& api_;
  const std::string page_file_;
  const std::string token_;

  mutable std::mutex mutex_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> port_{0};
};

}  // namespace zorvane::panel
