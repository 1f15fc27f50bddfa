/*
 * Turns an address into a small HTML page and keeps track of one such page on disk. The address is
 * escaped in two ways, since attributes and script strings treat different characters as special.
 * write drops the recorded page first, then creates, fills and closes a new file, and records its
 * path only once all of that has worked. remove, which the destructor also calls, deletes the
 * recorded path.
 */
#include "panel/forwarding_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_util.h"
#include "common/json.h"

namespace zorvane::panel {
namespace {

// Both kinds of quote are replaced, so the result fits an attribute quoted either way. Working
// character by character keeps the added ampersands from being escaped again: a"b gives a&quot;b.
std::string html_attribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON string is a script's string literal; "<" is escaped so that no "</script>" ends the script.
std::string script_string(const std::string& text) {
  std::string out;
  for (const char c : json_line(Json(text))) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string forwarding_page_html(const std::string& url) {
  const std::string attribute = html_attribute(url);
  std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n";
  html += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  html += "<meta http-equiv=\"refresh\" content=\"0; url=" + attribute + "\">\n";
  html += "<title>Zorvane</title>\n";
  // script_string brings its own quotes, so none are written here.
  html += "<script>location.replace(" + script_string(url) + ");</script>\n";
  html += "</head><body><a href=\"" + attribute + "\">Zorvane</a></body></html>\n";
  return html;
}

std::optional<std::string> ForwardingPage::write(const std::string& dir, const std::string& url, std::string* error) {
  remove();
  // The 5 below is the length of ".html". mkstemps replaces the six X's in place, so path then
  // holds the real name.
  std::string path = dir + "/panel-XXXXXX.html";
  // mkstemps makes the file 0600 under a name nobody had; fchmod states it for any umask.
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) {
    if (error != nullptr) *error = dir + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const bool written = ::fchmod(fd, 0600) == 0 && files::write_all(fd, forwarding_page_html(url));
  // close may change errno, so the reason for a failed fchmod or write is kept first.
  const int failure = errno;
  // close stands first in the condition so that the descriptor is closed even after a failed
  // write.
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    if (error != nullptr) *error = path + ": " + std::strerror(written ? errno : failure);
    return std::nullopt;
  }
  // Locked only now: remove takes the same non-recursive mutex, so holding it from the start would
  // deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  return path;
}

void ForwardingPage::remove() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::string ForwardingPage::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

}  // namespace zorvane::panel
