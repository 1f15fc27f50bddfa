// The terminal dashboard: a full-screen table of the newest session logs of one directory and the
// state of each, redrawn only when a rescan finds different results. Rescans come once at start,
// 0.1 s after the last file event of a log (debounced per path, but a log written without pause is
// still rescanned at least once per ui.refresh_rate), at the next step after a log was deleted or
// moved away, and from polling: every 60 s besides the events while a watcher runs, every
// ui.refresh_rate without one.
//
// Threads: the main thread runs the loop (`Dashboard::step`: drawing and polling rescans), the
// watcher's thread calls `MonitorCore::on_file_change`, and the timer service's thread runs the
// debounced rescans. `MonitorCore`'s lock guards the cached results, the redraw flag, the timers
// and the mode; analyses run outside it, so rescans may overlap: the results of the rescan that
// began last are kept, whichever finishes last.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_annotations.h"
#include "common/clock.h"
#include "monitor/analyzer.h"
#include "monitor/dashboard_texts.h"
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

// The coloured state label of a result, in the language of `texts`.
std::string format_status(Status status, long long exit_code = -1,
                          const DashboardTexts& texts = dashboard_texts("zh-CN"));

// `text` left-aligned and filled with blanks to `width` code points; a longer text is not cut.
// (The table itself pads by terminal columns; see format_table.)
std::string pad_chars(std::string_view text, std::size_t width);

// The message cell before padding: cut to 21 characters and "..." when longer than 24, then without
// SGR sequences and control characters.
std::string message_cell(std::string_view message);

// What the output column says of a task: its message, or for a waiting session whose question does
// not name what it asks about, its detail ("Bash: make test" rather than "Do you want to proceed?").
std::string output_of(const StatusResult& task);
// The same, cut again to "..." when its characters are too wide for `columns` terminal columns.
std::string message_cell(std::string_view message, std::size_t columns);

// The whole frame after the screen is cleared: box, header, rows (or the no-task line), the bell when
// `ring_bell`, the footer. `time_text` is the local time shown in the header. Every cell is padded,
// or cut, to its width in terminal columns (wide characters and emoji two, combining marks and
// variation selectors none), so every row and border line is equally wide and the right borders
// stand in one column, in either language.
std::string format_table(const std::vector<StatusResult>& tasks, std::string_view time_text, bool ring_bell,
                         std::string_view mode, std::string_view log_dir,
                         const DashboardTexts& texts = dashboard_texts("zh-CN"));

// ESC [H ESC [J: cursor home, erase to the end of the screen.
inline constexpr std::string_view kClearScreen = "\033[H\033[J";

using AnalyzeFn = std::function<StatusResult(const std::string& filepath)>;

class MonitorCore {
 public:
  // `timers`, `clock` and `out` must outlive the core. `max_wait` bounds how long the debounce
  // may put off a rescan while events keep coming (seconds; one not above 0 means `debounce_ms`).
  MonitorCore(std::string log_dir, long long max_tasks, bool enable_sound, AnalyzeFn analyze, TimerService& timers,
              const Clock& clock, std::ostream& out, double max_wait);

  // Rescans the directory: the newest `max_tasks` "*.log" files, each analysed; the cache and the
  // redraw flag change only when the results differ from those of every rescan begun before.
  void _analyze_all();
  // Debounces one file event of a "*.log" path into the next rescan, `debounce_ms` after it. One
  // rescan serves every log written since the last: the first event of a burst sets its deadline,
  // `max_wait` later, and a later event, of any log, does not put the rescan beyond it, so logs
  // written more often than every `debounce_ms` are still rescanned, once per `max_wait` for all.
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
  // Paths whose debounced rescan is still to come.
  std::size_t timer_count() const;
  // Debounced rescans pending: 0 or 1.
  std::size_t pending_rescans() const;
  double max_wait() const { return max_wait_; }
  // Cancels every pending debounce timer (at exit).
  void cancel_timers();
  // Told the logs of the table after each rescan (so the analyzer can free the others' screens).
  // Set before the first rescan.
  void set_shown_logs_callback(std::function<void(const std::vector<std::string>&)> callback) {
    shown_logs_ = std::move(callback);
  }

  // The language of the table (zh-CN until set); set before the first drawing.
  void set_texts(const DashboardTexts& texts) { texts_ = &texts; }

  // The debounce delay, in seconds (100 ms).
  static constexpr double debounce_ms = 0.1;

 private:
  // The file events since the last debounced rescan.
  struct Burst {
    double first_event = 0;
    std::uint64_t id = 0;  // of the timer now pending, which alone may end the burst
    std::shared_ptr<Timer> timer;
    std::set<std::string> paths;
  };
  void run_debounced(std::uint64_t id);

  const std::string log_dir_;
  const long long max_tasks_;
  const bool enable_sound_;
  const AnalyzeFn analyze_;
  std::function<void(const std::vector<std::string>&)> shown_logs_;
  const DashboardTexts* texts_ = &dashboard_texts("zh-CN");
  TimerService& timer_service_;
  const Clock& clock_;
  std::ostream& out_;
  const double max_wait_;

  mutable Mutex lock_;
  std::vector<StatusResult> tasks_cache_ GUARDED_BY(lock_);
  bool needs_render_ GUARDED_BY(lock_) = true;
  // Ends when its rescan runs, so logs that come and go do not pile up here.
  std::optional<Burst> burst_ GUARDED_BY(lock_);
  std::uint64_t next_timer_id_ GUARDED_BY(lock_) = 0;
  std::uint64_t rescans_begun_ GUARDED_BY(lock_) = 0;
  std::uint64_t rescan_shown_ GUARDED_BY(lock_) = 0;  // the rescan whose results tasks_cache_ holds
  std::string mode_ GUARDED_BY(lock_){kModePolling};
};

// The handler given to the watcher: created, modified and moved-to paths go to `callback`; a log
// deleted or moved away, and lost events (a full event queue), ask for a rescan through `rescan`,
// so that a row of a log that is gone goes too.
class LogEventHandler final : public FileEventHandler {
 public:
  LogEventHandler(std::function<void(const std::string&)> callback, std::function<void()> rescan)
      : callback(std::move(callback)), rescan(std::move(rescan)) {}
  void on_created(const std::string& src_path) override { callback(src_path); }
  void on_modified(const std::string& src_path) override { callback(src_path); }
  void on_deleted(const std::string& src_path) override { gone(src_path); }
  void on_moved(const std::string& src_path, const std::string& dest_path) override {
    if (!src_path.empty()) gone(src_path);
    if (!dest_path.empty()) callback(dest_path);
  }
  void on_events_lost() override { rescan(); }

  std::function<void(const std::string&)> callback;
  std::function<void()> rescan;

 private:
  void gone(const std::string& path);
};

using WatcherFactory = std::function<WatcherResult(const std::string& dir, FileEventHandler& handler)>;

struct DashboardOptions {
  std::string log_dir;
  long long max_tasks = 10;
  bool enable_sound = false;
  // Polling period without a watcher, and the longest a busy log waits for a rescan; seconds.
  double refresh_rate = 2.0;
  // The UI language of every text: "zh-CN" or "en-US".
  std::string lang = "zh-CN";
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
  // the last rescan of the loop, or when the watcher asked for one (a log deleted or moved away,
  // events lost). A watcher whose watch ended turns the dashboard to polling.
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
std::string start_line(std::string_view mode, const DashboardTexts& texts = dashboard_texts("zh-CN"));
// What is printed after the screen is cleared on exit.
std::string goodbye_text(const DashboardTexts& texts = dashboard_texts("zh-CN"));

}  // namespace zorvane::monitor
