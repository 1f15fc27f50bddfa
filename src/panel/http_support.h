// What the application's two local HTTP servers (the page bridge and the automation endpoint)
// share, on cpp-httplib (the server itself is LocalServer, local_server.h).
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

// Answers 501 to PUT, PATCH, DELETE and OPTIONS on any path.
void refuse_other_methods(httplib::Server& server);

// `body` as one line of JSON (", " and ": ", non-ASCII as is), with its Content-Type.
void send_json(httplib::Response& response, int status, const Json& body);

}  // namespace zorvane::panel
