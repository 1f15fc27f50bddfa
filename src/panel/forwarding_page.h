// The page that `panel --browser` hands to the browser. The page's address carries the bridge's
// token, and a command line is readable by every local user (ps, /proc/PID/cmdline): neither the
// opener's nor the browser's may hold it. The opener is handed the path of this small page instead,
// a file of the user's own (0600, in the application's run folder), which sends the browser on to the
// address. The file lives as long as the token: the application's clean-up removes it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace zorvane::panel {

// The page's HTML: a script and a refresh that replace it with `url`, and a link to it.
std::string forwarding_page_html(const std::string& url);

class ForwardingPage {
 public:
  ForwardingPage() = default;
  ~ForwardingPage() { remove(); }
  ForwardingPage(const ForwardingPage&) = delete;
  ForwardingPage& operator=(const ForwardingPage&) = delete;

  // Writes a page that forwards to `url` under a new name in `dir` (which only the user can enter),
  // replacing one written before. Its path, or nothing with the reason in `error` when given.
  std::optional<std::string> write(const std::string& dir, const std::string& url, std::string* error = nullptr);
  // Removes the page; any number of times, from any thread.
  void remove();
  // The page's path, "" when there is none.
  std::string path() const;

 private:
  mutable std::mutex mutex_;  // guards path_
  std::string path_;
};

}  // namespace zorvane::panel
