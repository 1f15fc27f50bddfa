#include "panel/e2e_server.h"

#include <httplib.h>

#include <cstdlib>
#include <ostream>

#include "common/boot_log.h"
#include "common/text.h"
#include "desktop/shell.h"
#include "panel/api.h"
#include "panel/http_support.h"
#include "panel/local_server.h"

namespace zorvane::panel {
namespace {

// The query parameter `name`: its first value, nothing when it is missing or empty.
std::optional<std::string> query_value(const httplib::Request& request, const char* name) {
  const auto it = request.params.find(name);
  if (it == request.params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The host as it stands before ":port" in a Host header.
std::string authority_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

E2ESettings E2ESettings::from_environment() {
  E2ESettings settings;
  const char* mode = std::getenv("ZORVANE_E2E");
  settings.enabled = mode != nullptr && std::string_view(mode) == "1";
  if (const char* host = std::getenv("ZORVANE_E2E_HOST")) settings.host = host;
  if (const char* port = std::getenv("ZORVANE_E2E_PORT")) settings.port = port;
  return settings;
}

E2EServer::E2EServer(E2ESettings settings, Api& api, desktop::DesktopShell& shell, std::ostream& err)
    : settings_(std::move(settings)), api_(api), shell_(shell), err_(err) {}

E2EServer::~E2EServer() { stop(); }

bool E2EServer::host_allowed(std::string_view host) const {
  const std::string port = std::to_string(this->port());
  for (const std::string& name : {authority_host(settings_.host), std::string("localhost")}) {
    if (host == name + ":" + port) return true;
    if (port == "80" && host == name) return true;  // the default port goes unnamed
  }
  return false;
}

void E2EServer::install_routes(httplib::Server& server) {
  // Everything is answered before the server would read a body: the endpoint never reads one,
  // and a bare "POST /set_unread" without Content-Length is a request like any other.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A web page can have its browser send requests here, but not without an Origin on a POST, nor
    // with this address as Host once the page's own name points here (DNS rebinding).
    if (!host_allowed(req.get_header_value("Host"))) {
      send_json(res, 403, Json{{"ok", false}, {"error", "forbidden_host"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      send_json(res, 403, Json{{"ok", false}, {"error", "forbidden_origin"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "POST") {
      res.status = 501;
      res.set_content("Unsupported method\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool post = req.method == "POST";
    if (!post && req.path == "/state") {
      send_json(res, 200, api_.debug_get_state());
    } else if (post && req.path == "/toggle_panel") {
      // Without the Api lock: showing the panel on the GUI thread takes it while this thread waits.
      const bool ok = shell_.toggle_panel_from_thread();
      Json body = Json::object();
      body["ok"] = ok;
      body["state"] = api_.debug_get_state();
      send_json(res, 200, body);
    } else if (post && req.path == "/set_unread") {
      const long long value = api_.debug_set_unread_count(Json(query_value(req, "count").value_or("0")));
      Json body = Json::object();
      body["ok"] = value >= 0;
      body["value"] = value;
      body["state"] = api_.debug_get_state();
      send_json(res, 200, body);
    } else if (post && req.path == "/focus_task") {
      const bool ok = api_.focus_task(Json(query_value(req, "log_file").value_or("")));
      Json body = Json::object();
      body["ok"] = ok;
      body["state"] = api_.debug_get_state();
      send_json(res, 200, body);
    } else {
      send_json(res, 404, Json{{"ok", false}, {"error", "not_found"}});
    }
    return httplib::Server::HandlerResponse::Handled;
  });
}

void E2EServer::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!settings_.enabled || server_) return;
  if (!is_loopback_host(settings_.host)) {
    const std::string why =
        "ZORVANE_E2E_HOST=" + settings_.host + " is not a loopback address (127.0.0.1, ::1 or localhost)";
    err_ << "zorvane: the automation endpoint does not start: " << why << "\n" << std::flush;
    _log("E2E server start failed: " + why);
    return;
  }
  const std::optional<int> port = parse_port(settings_.port);
  if (!port) {
    _log("E2E server start failed: invalid port: " + settings_.port);
    return;
  }
  auto server = std::make_unique<LocalServer>();
  install_routes(*server);
  std::string error;
  const int bound = server->bind(settings_.host, *port, &error);
  if (bound < 0) {
    _log("E2E server start failed: " + error);
    return;
  }
  port_ = bound;  // before the first request, whose Host is checked against it
  LocalServer* raw = server.get();
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  raw->wait_until_listening();
  server_ = std::move(server);
  _log("E2E server started: http://" + settings_.host + ":" + std::to_string(bound));
}

void E2EServer::stop() {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    server = std::move(server_);
    thread = std::move(thread_);
    port_ = 0;
  }
  if (server) server->stop();
  if (thread.joinable()) thread.join();
}

bool E2EServer::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return server_ != nullptr;
}

int E2EServer::port() const { return port_.load(); }

}  // namespace zorvane::panel
