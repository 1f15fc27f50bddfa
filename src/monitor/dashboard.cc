#include "monitor/dashboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/display_width.h"
#include "common/text.h"
#include "monitor/log_dir.h"

namespace zorvane::monitor {
namespace {

// Columns of a row, in terminal columns: the state column fits the widest label of either
// language ("🔵 Awaiting Input", "🔴 异常退出(255)"), the message column a cut message.
constexpr std::size_t kToolColumns = 10;
constexpr std::size_t kStatusColumns = 17;
constexpr std::size_t kDurationColumns = 10;
constexpr std::size_t kMessageColumns = 26;
// Between the two borders: a blank, each column followed by a blank.
constexpr std::size_t kInnerColumns = 1 + kToolColumns + 1 + kStatusColumns + 1 + kDurationColumns + 1 + kMessageColumns + 1;
constexpr std::size_t kMessageShown = 24;
constexpr std::size_t kMessageCut = 21;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

std::string border(std::string_view piece) {
  std::string out;
  out.append(BOLD).append(CYAN).append(piece).append(RESET);
  return out;
}

std::string rule_line(std::string_view left, std::string_view right) {
  std::string body(left);
  body.append(repeat("═", kInnerColumns)).append(right);
  return border(body);
}

// A cell of exactly `columns` columns: cut when wider, so that no value can push the border out.
std::string cell(std::string_view value, std::size_t columns) {
  if (text::display_width(value) <= columns) return text::pad_to_width(value, columns);
  return text::pad_to_width(text::cut_to_width(value, columns), columns);
}

// A coloured cell: the colour around the cut text.
std::string coloured_cell(std::string_view colour, std::string_view value, std::size_t columns) {
  std::string out(colour);
  out.append(cell(value, columns)).append(RESET);
  return out;
}

bool names_a_log(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".log") == 0;
}

bool is_hidden_or_not_log(const std::string& path) {
  const std::string name = files::base_name(path);
  return name.empty() || name.front() == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0;
}

}  // namespace

namespace {

// The colour and the words of a state label.
std::pair<std::string, std::string> status_parts(Status status, long long exit_code, const DashboardTexts& texts) {
  if (status == Status::kWaiting) return {std::string(BLINK).append(YELLOW), texts.waiting};
  if (status == Status::kIdle) return {std::string(CYAN), texts.idle};
  if (status == Status::kRunning) return {std::string(GREEN), texts.running};
  if (exit_code == 0) return {std::string(GRAY), texts.completed};
  if (exit_code == 137) return {std::string(GRAY), texts.closed};
  if (exit_code > 0) return {std::string(GRAY), texts.failed + "(" + std::to_string(exit_code) + ")"};
  return {std::string(GRAY), texts.ended};
}

}  // namespace

std::string format_status(Status status, long long exit_code, const DashboardTexts& texts) {
  const auto [colour, words] = status_parts(status, exit_code, texts);
  return colour + words + std::string(RESET);
}

std::string pad_chars(std::string_view value, std::size_t width) {
  std::string out(value);
  const std::size_t count = text::char_count(value);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string message_cell(std::string_view message) {
  std::string shown(message);
  if (!text::is_valid_utf8(shown)) shown = text::decode_lossy(shown);
  if (text::char_count(shown) > kMessageShown) shown = text::cut_chars(shown, kMessageCut) + "...";
  static const Regex& sgr = Regex::get(R"(\033\[[0-9;]*m)");
  std::string cleaned;
  std::size_t from = 0;
  while (from < shown.size()) {
    const auto match = sgr.find(std::string_view(shown).substr(from));
    if (!match) break;
    cleaned.append(shown, from, match->begin);
    from += match->end;
  }
  if (from < shown.size()) cleaned.append(shown, from, std::string::npos);
  return text::without_terminal_controls(cleaned);
}

std::string message_cell(std::string_view message, std::size_t columns) {
  std::string shown = message_cell(message);
  // A message of wide characters is cut again, to its column.
  if (text::display_width(shown) > columns) shown = text::cut_to_width(shown, columns - 3) + "...";
  return shown;
}

std::string output_of(const StatusResult& task) {
  if (task.status != Status::kWaiting || task.detail.empty()) return task.message;
  // A generic question ("Do you want to proceed?") says less than what it is about; a question
  // that names it already ("… this edit to calc.py?") says both.
  const std::size_t colon = task.detail.find(": ");
  const std::string subject = colon == std::string::npos ? task.detail : task.detail.substr(colon + 2);
  return task.message.find(subject) != std::string::npos ? task.message : task.detail;
}

std::string format_table(const std::vector<StatusResult>& tasks, std::string_view time_text, bool ring_bell,
                         std::string_view mode, std::string_view log_dir, const DashboardTexts& texts) {
  const std::string bar = border("║");
  std::string out;
  out.append(rule_line("╔", "╗")).append("\n");
  // The title on the left, the time on the right, both within the box.
  const std::size_t time_columns = text::display_width(time_text);
  const std::size_t title_room = kInnerColumns > time_columns + 5 ? kInnerColumns - time_columns - 5 : 0;
  out.append(bar).append("  ").append(cell(texts.title, title_room)).append(" ");
  out.append(DIM).append(time_text).append(RESET).append("  ");
  out.append(bar).append("\n");
  out.append(rule_line("╠", "╣")).append("\n");
  out.append(bar)
      .append(" ")
      .append(cell(texts.col_tool, kToolColumns))
      .append(" ")
      .append(cell(texts.col_status, kStatusColumns))
      .append(" ")
      .append(cell(texts.col_duration, kDurationColumns))
      .append(" ")
      .append(cell(texts.col_output, kMessageColumns))
      .append(" ")
      .append(bar)
      .append("\n");
  out.append(rule_line("╠", "╣")).append("\n");
  if (tasks.empty()) {
    out.append(bar).append("  ").append(DIM).append(cell(texts.no_tasks, kInnerColumns - 2)).append(RESET);
    out.append(bar).append("\n");
  } else {
    for (const auto& task : tasks) {
      const std::string duration = task.duration.empty() ? "—" : text::without_terminal_controls(task.duration);
      const auto [colour, words] = status_parts(task.status, task.exit_code, texts);
      out.append(bar)
          .append(" ")
          .append(cell(text::without_terminal_controls(task.tool_name), kToolColumns))
          .append(" ")
          .append(coloured_cell(colour, words, kStatusColumns))
          .append(" ")
          .append(cell(duration, kDurationColumns))
          .append(" ")
          .append(cell(message_cell(output_of(task), kMessageColumns), kMessageColumns))
          .append(" ")
          .append(bar)
          .append("\n");
    }
  }
  if (ring_bell) out.append("\a");
  out.append(rule_line("╚", "╝")).append("\n");
  out.append("  ").append(DIM).append(texts.mode).append(mode).append(texts.quit_hint).append(log_dir);
  out.append(RESET).append("\n");
  return out;
}

std::string start_line(std::string_view mode, const DashboardTexts& texts) {
  return texts.started + std::string(mode) + "\n";
}

std::string goodbye_text(const DashboardTexts& texts) {
  std::string out = "\n";
  out.append(GREEN).append(texts.exited).append(RESET).append("\n");
  return out;
}

MonitorCore::MonitorCore(std::string log_dir, long long max_tasks, bool enable_sound, AnalyzeFn analyze,
                         TimerService& timers, const Clock& clock, std::ostream& out, double max_wait)
    : log_dir_(std::move(log_dir)),
      max_tasks_(max_tasks),
      enable_sound_(enable_sound),
      analyze_(std::move(analyze)),
      timer_service_(timers),
      clock_(clock),
      out_(out),
      max_wait_(std::isfinite(max_wait) && max_wait > 0 ? max_wait : debounce_ms) {}

void MonitorCore::_analyze_all() {
  std::uint64_t rescan = 0;
  {
    MutexLock lock(lock_);
    rescan = ++rescans_begun_;
  }
  std::vector<std::string> paths = list_newest_logs(log_dir_, std::numeric_limits<std::size_t>::max());
  std::erase_if(paths, is_hidden_or_not_log);
  const std::size_t keep = max_tasks_ > 0 ? static_cast<std::size_t>(max_tasks_) : 0;
  if (paths.size() > keep) paths.resize(keep);
  std::vector<StatusResult> results;
  results.reserve(paths.size());
  for (const auto& path : paths) {
    StatusResult result = analyze_(path);
    // A log deleted between the listing and its analysis is no session any more.
    if (!files::stat_file(path)) continue;
    results.push_back(std::move(result));
  }
  if (shown_logs_) shown_logs_(paths);
  MutexLock lock(lock_);
  // A rescan that began before the one shown saw an older directory: a slow polling rescan must
  // not bring back a row that a later rescan already dropped.
  if (rescan < rescan_shown_) return;
  rescan_shown_ = rescan;
  if (results != tasks_cache_) {
    tasks_cache_ = std::move(results);
    needs_render_ = true;
  }
}

void MonitorCore::on_file_change(const std::string& filepath) {
  if (!names_a_log(filepath)) return;
  MutexLock lock(lock_);
  const double now = clock_.now();
  if (!burst_) {
    burst_ = Burst{};
    burst_->first_event = now;
  } else if (burst_->timer) {
    burst_->timer->cancel();
  }
  burst_->paths.insert(filepath);
  const double due = std::min(now + debounce_ms, burst_->first_event + max_wait_);
  burst_->id = ++next_timer_id_;
  burst_->timer = timer_service_.start_timer(std::max(0.0, due - now), [this, id = burst_->id] { run_debounced(id); });
}

void MonitorCore::run_debounced(std::uint64_t id) {
  {
    MutexLock lock(lock_);
    // A timer that was replaced while it already ran leaves the newer one's burst alone.
    if (burst_ && burst_->id == id) burst_.reset();
  }
  _analyze_all();
}

bool MonitorCore::render() {
  std::vector<StatusResult> tasks;
  std::string mode;
  {
    MutexLock lock(lock_);
    if (!needs_render_) return false;
    tasks = tasks_cache_;
    mode = mode_;
    needs_render_ = false;
  }
  clear_screen();
  bool waiting = false;
  for (const auto& task : tasks) waiting = waiting || task.status == Status::kWaiting;
  out_ << format_table(tasks, format_local_time(clock_.now(), "%Y-%m-%d %H:%M:%S"), waiting && enable_sound_, mode,
                       log_dir_, *texts_);
  out_.flush();
  return true;
}

void MonitorCore::clear_screen() {
  out_ << kClearScreen;
  out_.flush();
}

void MonitorCore::set_mode(std::string_view mode) {
  MutexLock lock(lock_);
  if (mode_ == mode) return;
  mode_ = std::string(mode);
  needs_render_ = true;
}

std::string MonitorCore::mode() const {
  MutexLock lock(lock_);
  return mode_;
}

std::vector<StatusResult> MonitorCore::tasks_cache() const {
  MutexLock lock(lock_);
  return tasks_cache_;
}

bool MonitorCore::needs_render() const {
  MutexLock lock(lock_);
  return needs_render_;
}

void MonitorCore::cancel_timers() {
  MutexLock lock(lock_);
  if (burst_ && burst_->timer) burst_->timer->cancel();
  burst_.reset();
}

std::size_t MonitorCore::timer_count() const {
  MutexLock lock(lock_);
  return burst_ ? burst_->paths.size() : 0;
}

std::size_t MonitorCore::pending_rescans() const {
  MutexLock lock(lock_);
  return burst_ ? 1 : 0;
}

void LogEventHandler::gone(const std::string& path) {
  if (names_a_log(path)) rescan();
}

Dashboard::Dashboard(DashboardOptions options, AnalyzeFn analyze, TimerService& timers, const Clock& clock,
                     std::ostream& out, WatcherFactory make_watcher)
    : options_(std::move(options)),
      clock_(clock),
      out_(out),
      make_watcher_(std::move(make_watcher)),
      core_(options_.log_dir, options_.max_tasks, options_.enable_sound, std::move(analyze), timers, clock, out,
            options_.refresh_rate),
      handler_([this](const std::string& path) { core_.on_file_change(path); },
               [this] { rescan_requested_.store(true); }) {
  core_.set_texts(dashboard_texts(options_.lang));
}

Dashboard::~Dashboard() {
  if (watcher_) watcher_->stop();
}

void Dashboard::start() {
  if (make_watcher_) {
    WatcherResult made = make_watcher_(options_.log_dir, handler_);
    watcher_ = std::move(made.watcher);
    watcher_error_ = watcher_ ? "" : made.error;
  } else {
    watcher_error_ = "no file-system watcher";
  }
  // The mode is known before the first drawing, so the footer names it from the start. Events
  // that arrive before the first rescan are covered by it.
  core_.set_mode(watcher_ ? kModeEventDriven : kModePolling);
  core_._analyze_all();
  last_poll_ = clock_.now();
  core_.render();
  if (watcher_) watcher_->start();
  out_ << start_line(event_driven() ? kModeEventDriven : kModePolling, dashboard_texts(options_.lang));
  out_.flush();
}

void Dashboard::step() {
  if (watcher_ && !watcher_->running()) {
    // The directory went away or could not be read any more: poll from now on.
    watcher_->stop();
    watcher_.reset();
    watcher_error_ = "the watch of " + options_.log_dir + " ended";
    core_.set_mode(kModePolling);
  }
  core_.render();
  poll_if_due();
}

void Dashboard::poll_if_due() {
  const double now = clock_.now();
  if (rescan_requested_.exchange(false) || now - last_poll_ > poll_interval()) {
    core_._analyze_all();
    last_poll_ = now;
  }
}

void Dashboard::stop() {
  if (watcher_) watcher_->stop();
  core_.cancel_timers();
  core_.clear_screen();
  out_ << goodbye_text(dashboard_texts(options_.lang));
  out_.flush();
}

bool Dashboard::event_driven() const { return watcher_ != nullptr && watcher_->running(); }

double Dashboard::poll_interval() const {
  if (!event_driven()) return options_.refresh_rate;
  // A session that works or waits can change its state without writing (the quiet, stall and
  // weak-idle rungs answer with time alone): while one is shown, rescan at the refresh rate.
  for (const StatusResult& task : core_.tasks_cache())
    if (task.status == Status::kRunning || task.status == Status::kWaiting) return options_.refresh_rate;
  return kWatchedPollInterval;
}

}  // namespace zorvane::monitor
