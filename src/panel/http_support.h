// What the application's two local HTTP servers (the page bridge and the automation endpoint)
// share, on cpp-httplib.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace zorvane::panel {

// Largest request body either server takes; a larger one is answered 413.
inline constexpr std::size_t kMaxRequestBodyBytes = 1u << 20;

// A TCP port from its decimal text (white space around allowed): 0 to 65535, else nothing.
std::optional<int> parse_port(const std::string& text);

// One request per connection (the connection closes after each answer), bodies up to
// kMaxRequestBodyBytes, a pool of threads for the requests, no request log.
void configure_server(httplib::Server& server);

// Answers 501 to PUT, PATCH, DELETE and OPTIONS on any path.
void refuse_other_methods(httplib::Server& server);

// Binds to `host`:`port` (0: any free port). The bound port, or -1 with the reason in `error`.
int bind_server(httplib::Server& server, const std::string& host, int port, std::string* error);

// Blocks until the server's accept loop runs (at most about two seconds), so that a stop that
// follows cannot come before the loop and leave it running.
void wait_until_listening(httplib::Server& server);

// `body` as one line of JSON (", " and ": ", non-ASCII as is), with its Content-Type.
void send_json(httplib::Response& response, int status, const Json& body);

}  // namespace zorvane::panel
