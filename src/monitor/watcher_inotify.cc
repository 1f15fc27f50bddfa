// The Linux watcher: one inotify watch on the directory, and an eventfd that `stop` uses to wake a
// waiting step. inotify reports a rename as two events, IN_MOVED_FROM and IN_MOVED_TO with one
// cookie; the first is held until the next event shows whether it was a rename within the
// directory or a move out of it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "monitor/watcher.h"

namespace zorvane::monitor {
namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The directory itself going away ends the watch.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatcher final : public DirectoryWatcher {
 public:
  InotifyWatcher(std::string dir, FileEventHandler& handler, int inotify_fd, int wake_fd)
      : dir_(std::move(dir)), handler_(handler), inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

  ~InotifyWatcher() override {
    stop();
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  bool step(int timeout_ms) override {
    if (ended_) return false;
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) return errno == EINTR || end();
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return end();
    if (!(fds[0].revents & POLLIN)) return true;
    return read_events();
  }

 protected:
  void interrupt() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  bool end() {
    ended_ = true;
    mark_ended();
    return false;
  }

  bool read_events() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The queue is drained: a move out still held has no move in to follow.
        if (errno == EAGAIN) return report_move_out();
        return end();
      }
      if (n == 0) return report_move_out();
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        dispatch(*event);
      }
      if (ended_) return end();
    }
  }

  void dispatch(const inotify_event& event) {
    const std::string path = event.len == 0 ? "" : dir_ + "/" + std::string(event.name);
    if ((event.mask & IN_MOVED_TO) && event.len != 0 && moved_from_ && moved_from_->cookie == event.cookie) {
      handler_.on_moved(moved_from_->path, path);
      moved_from_.reset();
      return;
    }
    report_move_out();
    if (event.mask & IN_Q_OVERFLOW) {
      handler_.on_events_lost();
      return;
    }
    if (event.mask & (kSelfEvents | IN_IGNORED)) {
      ended_ = true;
      return;
    }
    if (event.len == 0) return;
    if (event.mask & IN_CREATE) handler_.on_created(path);
    else if (event.mask & IN_MODIFY) handler_.on_modified(path);
    else if (event.mask & IN_DELETE) handler_.on_deleted(path);
    else if (event.mask & IN_MOVED_FROM) moved_from_ = MovedFrom{event.cookie, path};
    else if (event.mask & IN_MOVED_TO) handler_.on_moved("", path);
  }

  // Reports the held IN_MOVED_FROM, if any, as a move out of the directory. Always true, so that
  // a drained read can return it.
  bool report_move_out() {
    if (moved_from_) {
      const std::string path = std::move(moved_from_->path);
      moved_from_.reset();
      handler_.on_moved(path, "");
    }
    return true;
  }

  struct MovedFrom {
    std::uint32_t cookie;
    std::string path;
  };

  const std::string dir_;
  FileEventHandler& handler_;
  const int inotify_fd_;
  const int wake_fd_;
  bool ended_ = false;  // only touched by the thread that runs step
  std::optional<MovedFrom> moved_from_;  // likewise
};

}  // namespace

WatcherResult make_directory_watcher(const std::string& dir, FileEventHandler& handler) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return WatcherResult{nullptr, std::string("inotify: ") + std::strerror(errno)};
  if (::inotify_add_watch(inotify_fd, dir.c_str(), kEvents | kSelfEvents | IN_ONLYDIR) < 0) {
    const int failure = errno;
    ::close(inotify_fd);
    return WatcherResult{nullptr, dir + ": " + std::strerror(failure)};
  }
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int failure = errno;
    ::close(inotify_fd);
    return WatcherResult{nullptr, std::string("eventfd: ") + std::strerror(failure)};
  }
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return WatcherResult{std::make_unique<InotifyWatcher>(std::move(base), handler, inotify_fd, wake_fd), ""};
}

}  // namespace zorvane::monitor
