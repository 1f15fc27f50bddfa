/*
 * Helpers for the HTTP handlers: port parsing that accepts digits only, a fixed 501 reply and JSON
 * replies.
 */
#include "panel/http_support.h"

#include <httplib.h>

#include "common/text.h"

namespace zorvane::panel {

std::optional<int> parse_port(const std::string& text) {
  const std::string trimmed = text::trim(text);
  // Five digits give at most 99999, so the int cannot overflow before the range check. Leading
  // zeros count: "00080" is 80, "000080" is refused.
  if (trimmed.empty() || trimmed.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

void refuse_other_methods(httplib::Server& server) {
  const auto not_implemented = [](const httplib::Request&, httplib::Response& res) {
    res.status = 501;
    res.set_content("Unsupported method\n", "text/plain; charset=utf-8");
  };
  // httplib reads the pattern as a regular expression, so ".*" matches every path.
  server.Put(".*", not_implemented);
  server.Patch(".*", not_implemented);
  server.Delete(".*", not_implemented);
  server.Options(".*", not_implemented);
}

void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(json_line(body), "application/json; charset=utf-8");
}

}  // namespace zorvane::panel
