/*
 * Parks the calling thread on `quitting_` while a second thread runs the start callback, and
 * returns once `quit` was called and that thread has ended.
 */
#include "desktop/headless_desktop.h"

#include <thread>
#include <utility>

namespace zorvane::desktop {

void HeadlessDesktop::run(std::function<void()> on_started) {
  std::thread starter([fn = std::move(on_started)] {
    if (fn) fn();
  });
  {
    std::unique_lock lock(mutex_);
    quit_.wait(lock, [&] { return quitting_; });
  }
  starter.join();
}

void HeadlessDesktop::quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;
  quit_.notify_all();
}

}  // namespace zorvane::desktop
