// Platforms without a watcher backend yet: none is made, and callers poll.
#include "monitor/watcher.h"

namespace zorvane::monitor {

WatcherResult make_directory_watcher(const std::string& dir, FileEventHandler& handler) {
  (void)dir;
  (void)handler;
  return WatcherResult{nullptr, "no file-system watcher on this platform"};
}

}  // namespace zorvane::monitor
