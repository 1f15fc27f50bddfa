// A file-system event watcher for one directory, not recursive: files created, modified, deleted,
// and moved into, out of or within it. One backend per platform, chosen in CMake
// (watcher_inotify.cc on Linux; elsewhere watcher_none.cc, which makes none, and callers poll
// instead).
//
// The watcher's loop is one `step` at a time, so tests drive it without threads; `start` runs the
// steps on a thread of its own until `stop`.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zorvane::monitor {

// Receives the events of the watched directory, with full paths (the directory joined with the
// entry's name). Called on the thread that runs `step`.
class FileEventHandler {
 public:
  virtual ~FileEventHandler() = default;
  virtual void on_created(const std::string& src_path) { (void)src_path; }
  virtual void on_modified(const std::string& src_path) { (void)src_path; }
  virtual void on_deleted(const std::string& src_path) { (void)src_path; }
  // `src_path` is "" when the entry came from outside the watched directory, `dest_path` is "" when
  // it left it. A rename within the directory may also arrive as its two halves, a move out and a
  // move in, when the backend cannot tell that they belong together.
  virtual void on_moved(const std::string& src_path, const std::string& dest_path) {
    (void)src_path;
    (void)dest_path;
  }
  // The backend dropped events (its queue overflowed): only a full rescan can make up for them.
  virtual void on_events_lost() {}
};

// Backends call `stop` in their own destructor: the thread runs their `step`.
class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Waits at most `timeout_ms` (-1: without limit) for events and hands each to the handler.
  // False once the watch has ended: the directory was removed or moved away, or reading failed.
  virtual bool step(int timeout_ms) = 0;

  // Runs `step` on a thread of its own until `stop` or the end of the watch.
  void start();
  // Ends the thread and waits for it. Safe to call more than once, and without `start`.
  void stop();
  // True until the watch ends or `stop` is called.
  bool running() const { return !ended_.load(); }

 protected:
  DirectoryWatcher() = default;
  // Makes a `step` that waits return soon; called from another thread.
  virtual void interrupt() = 0;
  void mark_ended() { ended_.store(true); }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

struct WatcherResult {
  std::unique_ptr<DirectoryWatcher> watcher;  // null when none could be made
  std::string error;                          // why not
};

// A watcher of `dir` that reports to `handler`, which must outlive it.
WatcherResult make_directory_watcher(const std::string& dir, FileEventHandler& handler);

}  // namespace zorvane::monitor
