// The terminal dashboard: a full-screen table of the newest session logs of one directory and the
// state of each, redrawn only when a rescan finds different results. Rescans come once at start,
// 0.1 s after the last file event of a log (debounced per path), and from polling: every 60 s
// besides the events while a watcher runs, every ui.refresh_rate without one.
//
// Threads: the main thread runs the loop (`Dashboard::step`: drawing and polling rescans), the
// watcher's thread calls `MonitorCore::on_file_change`, and the timer service's thread runs the
// debounced rescans. `MonitorCore`'s lock guards the cached results, the redraw flag, the timers
// and the mode; analyses run outside it, so rescans may overlap and the last to finish wins.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "monitor/analyzer.h"
#include "monitor/timers.h"
#include "monitor/watcher.h"

namespace zorvane::monitor {

inline constexpr std::string_view RESET = "\033[0m";
inline constexpr std::string_view BOLD = "\033[1m";
inline constexpr std::string_view DIM = "\033[2m";
inline constexpr std::string_view BLINK = "\033[5m";
inline constexpr std::string_view GREEN = "\033[32m";
inline constexpr std::string_view YELLOW = "\033[33m";
inline constexpr std::string_view CYAN = "\033[36m";
inline constexpr std::string_view GRAY = "\033[90m";

inline constexpr std::string_view kModeEventDriven = "Event-Driven";
inline constexpr std::string_view kModePolling = "Polling";
// Polling period while a watcher runs; without one it is ui.refresh_rate.
inline constexpr double kWatchedPollInterval = 60.0;
// How often the loop looks whether to draw.
inline constexpr double kRenderTick = 0.1;

// The coloured state label of a result.
std::string format_status(const std::string& status, long long exit_code = -1);

// `text` left-aligned and filled with blanks to `width` code points; a longer text is not cut.
std::string pad_chars(std::string_view text, std::size_t width);

// The message cell before padding: cut to 21 characters and "..." when longer than 24, then without
// SGR sequences and control characters.
std::string message_cell(std::string_view message);

// The whole frame after the screen is cleared: box, header, rows (or the no-task line), the bell when
// `ring_bell`, the footer. `time_text` is the local time shown in the header.
std::string format_table(const std::vector<StatusResult>& tasks, std::string_view time_text, bool ring_bell,
                         std::string_view mode, std::string_view log_dir);

// ESC [H ESC [J: cursor home, erase to the end of the screen.
inline constexpr std::string_view kClearScreen = "\033[H\033[J";

using AnalyzeFn = std::function<StatusResult(const std::string& filepath)>;

class MonitorCore {
 public:
  // `timers`, `clock` and `out` must outlive the core.
  MonitorCore(std::string log_dir, long long max_tasks, bool enable_sound, AnalyzeFn analyze, TimerService& timers,
              const Clock& clock, std::ostream& out);

  // Rescans the directory: the newest `max_tasks` "*.log" files, each analysed; the cache and the
  // redraw flag change only when the results differ.
  void _analyze_all();
  // Debounces one file event of a "*.log" path into a rescan `debounce_ms` after it.
  void on_file_change(const std::string& filepath);
  // Draws the table when something changed; true when it drew.
  bool render();
  void clear_screen();

  // The mode named on the footer; a change redraws.
  void set_mode(std::string_view mode);
  std::string mode() const;

  const std::string& log_dir() const { return log_dir_; }
  long long max_tasks() const { return max_tasks_; }
  bool enable_sound() const { return enable_sound_; }
  std::vector<StatusResult> tasks_cache() const;
  bool needs_render() const;
  std::size_t timer_count() const;
  // Cancels every pending debounce timer (at exit).
  void cancel_timers();
  // Told the logs of the table after each rescan (so the analyzer can free the others' screens).
  // Set before the first rescan.
  void set_shown_logs_callback(std::function<void(const std::vector<std::string>&)> callback) {
    shown_logs_ = std::move(callback);
  }

  // The debounce delay, in seconds (100 ms).
  static constexpr double debounce_ms = 0.1;

 private:
  const std::string log_dir_;
  const long long max_tasks_;
  const bool enable_sound_;
  const AnalyzeFn analyze_;
  std::function<void(const std::vector<std::string>&)> shown_logs_;
  TimerService& timer_service_;
  const Clock& clock_;
  std::ostream& out_;

  mutable std::mutex lock_;  // guards tasks_cache_, needs_render_, timers_ and mode_
  std::vector<StatusResult> tasks_cache_;
  bool needs_render_ = true;
  std::map<std::string, std::shared_ptr<Timer>> timers_;
  std::string mode_{kModePolling};
};

// The handler given to the watcher: created, modified and moved-to paths go to `callback`; lost
// events (a full event queue) ask for a rescan through `rescan`.
class LogEventHandler final : public FileEventHandler {
 public:
  LogEventHandler(std::function<void(const std::string&)> callback, std::function<void()> rescan)
      : callback(std::move(callback)), rescan(std::move(rescan)) {}
  void on_created(const std::string& src_path) override { callback(src_path); }
  void on_modified(const std::string& src_path) override { callback(src_path); }
  void on_moved(const std::string& src_path, const std::string& dest_path) override {
    (void)src_path;
    callback(dest_path);
  }
  void on_events_lost() override { rescan(); }

  std::function<void(const std::string&)> callback;
  std::function<void()> rescan;
};

using WatcherFactory = std::function<WatcherResult(const std::string& dir, FileEventHandler& handler)>;

struct DashboardOptions {
  std::string log_dir;
  long long max_tasks = 10;
  bool enable_sound = false;
  double refresh_rate = 2.0;  // polling period without a watcher, seconds
};

// The command's life after its options are read and the configuration reloaded: `start`, then
// `step` every 0.1 s, then `stop` on the interrupt key. The timer service's callbacks use the
// dashboard: stop the service (destroy it) before the dashboard is destroyed.
class Dashboard {
 public:
  Dashboard(DashboardOptions options, AnalyzeFn analyze, TimerService& timers, const Clock& clock, std::ostream& out,
            WatcherFactory make_watcher = make_directory_watcher);
  ~Dashboard();

  // First rescan and drawing, then the watcher (when one can be made) and the start line.
  void start();
  // Draws when something changed, then rescans when more than the poll interval has passed since
  // the last rescan of the loop. A watcher whose watch ended turns the dashboard to polling.
  void step();
  // Stops the watcher and waits for it, clears the screen and says goodbye.
  void stop();

  MonitorCore& core() { return core_; }
  bool event_driven() const;
  double poll_interval() const;
  // Why no watcher runs ("" while one does).
  const std::string& watcher_error() const { return watcher_error_; }

 private:
  void poll_if_due();

  DashboardOptions options_;
  const Clock& clock_;
  std::ostream& out_;
  WatcherFactory make_watcher_;
  MonitorCore core_;
  LogEventHandler handler_;
  std::unique_ptr<DirectoryWatcher> watcher_;
  std::string watcher_error_;
  double last_poll_ = 0;
  std::atomic<bool> rescan_requested_{false};
};

// The text of the start line, after the first drawing.
std::string start_line(std::string_view mode);
// What is printed after the screen is cleared on exit.
std::string goodbye_text();

}  // namespace zorvane::monitor
