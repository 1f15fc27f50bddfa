#include "monitor/watcher.h"

namespace zorvane::monitor {

DirectoryWatcher::~DirectoryWatcher() = default;

void DirectoryWatcher::start() {
  if (thread_.joinable() || ended_.load()) return;
  stopping_.store(false);
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      if (!step(-1)) {
        mark_ended();
        break;
      }
    }
  });
}

void DirectoryWatcher::stop() {
  stopping_.store(true);
  interrupt();
  if (thread_.joinable()) thread_.join();
  mark_ended();
}

}  // namespace zorvane::monitor
