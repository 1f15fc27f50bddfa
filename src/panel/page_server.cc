/*
 * Serves the panel page and turns POSTs into Api calls. Construction fixes the token; start() then
 * registers the routes, binds the port and runs the listener on one thread, and stop() ends and
 * joins it. A request passes the Host check first, then, for an operation, the token, name and
 * body checks before it reaches the Api. Handlers take no lock: they read constant members and the
 * atomic port, while the mutex guards the server and thread handles.
 */
#include "panel/page_server.h"

#include <httplib.h>
#include <sys/random.h>

#include <cstdlib>
#include <stdexcept>

#include "common/file_util.h"
#include "common/text.h"
#include "panel/api.h"
#include "panel/http_support.h"
#include "panel/local_server.h"

namespace zorvane::panel {
namespace {

// 8 MiB, or 8388608 bytes.
constexpr std::size_t kMaxPageBytes = 8u << 20;

Json error_body(const std::string& message) { return Json{{"error", message}}; }

}  // namespace

PageServerSettings PageServerSettings::from_environment() {
  PageServerSettings settings;
  // An empty variable counts as unset, so the port stays "0".
  if (const char* port = std::getenv("ZORVANE_PANEL_PORT"); port != nullptr && *port != '\0') settings.port = port;
  if (const char* token = std::getenv("ZORVANE_PANEL_TOKEN")) settings.token = token;
  return settings;
}

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it already has.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the panel token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High half first: byte 0xa7 gives index 10, 'a', then index 7, '7'.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference; any differing bit
  // stays set in diff.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// token_ is built from settings_, not from the moved-from parameter, which relies on settings_
// being declared before it.
PageServer::PageServer(PageServerSettings settings, Api& api, std::string page_file)
    : settings_(std::move(settings)),
      api_(api),
      page_file_(std::move(page_file)),
      token_(settings_.token.empty() ? random_token() : settings_.token) {}

PageServer::~PageServer() { stop(); }

bool PageServer::host_allowed(std::string_view host) const {
  const std::string port = std::to_string(this->port());
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

void PageServer::install_routes(httplib::Server& server) {
  // A page of another site that a browser lets reach this port by a name of its own (DNS
  // rebinding) carries that name as Host: nothing is served to it.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (host_allowed(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    send_json(res, 403, error_body("forbidden host"));
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    std::string error;
    const std::optional<std::string> page = files::read_small_file(page_file_, kMaxPageBytes, &error);
    if (!page) {
      res.status = 404;
      res.set_content("panel.html is missing: " + error + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(*page, "text/html; charset=utf-8");
  });
  // Names outside letters and underscores don't match here and fall to the catch-all 404, before
  // any token check.
  server.Post(R"(/api/([A-Za-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!same_token(req.get_header_value(kTokenHeader), token_)) {
      send_json(res, 403, error_body("missing or wrong token"));
      return;
    }
    const std::string operation = req.matches[1];
    const auto& names = Api::operation_names();
    if (std::find(names.begin(), names.end(), operation) == names.end()) {
      send_json(res, 404, error_body("no operation " + operation));
      return;
    }
    std::optional<Json> arguments = json_parse(req.body, 64);
    if (!arguments || !arguments->is_array()) {
      send_json(res, 400, error_body("the body must be a JSON array of the arguments"));
      return;
    }
    try {
      send_json(res, 200, api_.call(operation, *arguments));
    } catch (const BadArguments& e) {
      send_json(res, 400, error_body(e.what()));
    } catch (const std::exception& e) {
      send_json(res, 500, error_body(e.what()));
    }
  });
  const auto not_found = [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 404, error_body("not found"));
  };
  // Routes are tried in order of registration, so the catch-alls must come after the real ones.
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  refuse_other_methods(server);
}

// Returns true at once when already running. After stop() it can start again, with the same token
// but perhaps another port.
bool PageServer::start(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (server_) return true;
  const std::optional<int> port = parse_port(settings_.port);
  if (!port) {
    if (error != nullptr) *error = "ZORVANE_PANEL_PORT is not a port number: " + settings_.port;
    return false;
  }
  auto server = std::make_unique<LocalServer>();
  install_routes(*server);
  const int bound = server->bind(kPanelHost, *port, error);
  if (bound < 0) return false;
  // Set before the thread starts, because host_allowed() compares against it from the first
  // request on; with port 0 the bound number differs from the setting.
  port_ = bound;
  // The thread keeps this plain pointer while ownership moves to server_; stop() joins before the
  // server is destroyed.
  LocalServer* raw = server.get();
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  raw->wait_until_listening();
  server_ = std::move(server);
  return true;
}

// Takes both handles under the lock and joins outside it. A second call finds them empty and does
// nothing.
void PageServer::stop() {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    server = std::move(server_);
    thread = std::move(thread_);
  }
  if (server) server->stop();
  if (thread.joinable()) thread.join();
}

int PageServer::port() const { return port_.load(); }

std::string PageServer::url() const {
  // Browsers don't send the part after '#', so the page itself has to put the token in the header.
  return std::string("http://") + kPanelHost + ":" + std::to_string(port()) + "/#token=" + token_;
}

}  // namespace zorvane::panel
