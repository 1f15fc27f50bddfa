#include "monitor/dashboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "monitor/log_dir.h"

namespace zorvane::monitor {
namespace {

constexpr std::size_t kBoxWidth = 62;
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
  body.append(repeat("═", kBoxWidth)).append(right);
  return border(body);
}

bool names_a_log(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".log") == 0;
}

bool is_hidden_or_not_log(const std::string& path) {
  const std::string name = files::base_name(path);
  return name.empty() || name.front() == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0;
}

}  // namespace

std::string format_status(const std::string& status, long long exit_code) {
  std::string out;
  if (status == "WAITING") {
    out.append(BLINK).append(YELLOW).append("🟡 待确认");
  } else if (status == "IDLE") {
    out.append(CYAN).append("🔵 等待输入");
  } else if (status == "RUNNING") {
    out.append(GREEN).append("🟢 运行中");
  } else if (exit_code == 0) {
    out.append(GRAY).append("⚪ 已完成");
  } else if (exit_code == 137) {
    out.append(GRAY).append("⚪ 已关闭");
  } else if (exit_code > 0) {
    out.append(GRAY).append("🔴 异常退出(").append(std::to_string(exit_code)).append(")");
  } else {
    out.append(GRAY).append("⚪ 已结束");
  }
  out.append(RESET);
  return out;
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

std::string format_table(const std::vector<StatusResult>& tasks, std::string_view time_text, bool ring_bell,
                         std::string_view mode, std::string_view log_dir) {
  const std::string bar = border("║");
  std::string out;
  out.append(rule_line("╔", "╗")).append("\n");
  out.append(bar).append("  🛡️  CLI 任务监控看板    ").append(DIM).append(time_text).append(RESET).append("  ");
  out.append(bar).append("\n");
  out.append(rule_line("╠", "╣")).append("\n");
  out.append(bar)
      .append(" ")
      .append(pad_chars("工具", 10))
      .append(" ")
      .append(pad_chars("状态", 14))
      .append(" ")
      .append(pad_chars("耗时", 10))
      .append(" ")
      .append(pad_chars("最新输出", 26))
      .append(" ")
      .append(bar)
      .append("\n");
  out.append(rule_line("╠", "╣")).append("\n");
  if (tasks.empty()) {
    out.append(bar).append("  ").append(DIM).append("暂无活跃任务... 在其他终端运行被监控的命令即可").append(RESET);
    out.append(10, ' ').append(bar).append("\n");
  } else {
    for (const auto& task : tasks) {
      const std::string duration = task.duration.empty() ? "—" : text::without_terminal_controls(task.duration);
      out.append(bar)
          .append(" ")
          .append(pad_chars(text::without_terminal_controls(task.tool_name), 10))
          .append(" ")
          .append(pad_chars(format_status(task.status, task.exit_code), 25))
          .append(" ")
          .append(pad_chars(duration, 10))
          .append(" ")
          .append(pad_chars(message_cell(task.message), 26))
          .append(bar)
          .append("\n");
    }
  }
  if (ring_bell) out.append("\a");
  out.append(rule_line("╚", "╝")).append("\n");
  out.append("  ").append(DIM).append("模式: ").append(mode).append(" | 按 Ctrl+C 退出 | ").append(log_dir);
  out.append(RESET).append("\n");
  return out;
}

std::string start_line(std::string_view mode) { return "🛡️  监控已启动 | 模式: " + std::string(mode) + "\n"; }

std::string goodbye_text() {
  std::string out = "\n";
  out.append(GREEN).append("✅ 监控已退出。").append(RESET).append("\n");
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
    std::lock_guard lock(lock_);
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
  std::lock_guard lock(lock_);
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
  std::lock_guard lock(lock_);
  const double now = clock_.now();
  auto [entry, first] = timers_.try_emplace(filepath);
  Burst& burst = entry->second;
  if (first) burst.first_event = now;
  else if (burst.timer) burst.timer->cancel();
  const double due = std::min(now + debounce_ms, burst.first_event + max_wait_);
  burst.id = ++next_timer_id_;
  burst.timer = timer_service_.start_timer(std::max(0.0, due - now),
                                           [this, filepath, id = burst.id] { run_debounced(filepath, id); });
}

void MonitorCore::run_debounced(const std::string& filepath, std::uint64_t id) {
  {
    std::lock_guard lock(lock_);
    // A timer that was replaced while it already ran leaves the newer one's burst alone.
    const auto entry = timers_.find(filepath);
    if (entry != timers_.end() && entry->second.id == id) timers_.erase(entry);
  }
  _analyze_all();
}

bool MonitorCore::render() {
  std::vector<StatusResult> tasks;
  std::string mode;
  {
    std::lock_guard lock(lock_);
    if (!needs_render_) return false;
    tasks = tasks_cache_;
    mode = mode_;
    needs_render_ = false;
  }
  clear_screen();
  bool waiting = false;
  for (const auto& task : tasks) waiting = waiting || task.status == "WAITING";
  out_ << format_table(tasks, format_local_time(clock_.now(), "%Y-%m-%d %H:%M:%S"), waiting && enable_sound_, mode,
                       log_dir_);
  out_.flush();
  return true;
}

void MonitorCore::clear_screen() {
  out_ << kClearScreen;
  out_.flush();
}

void MonitorCore::set_mode(std::string_view mode) {
  std::lock_guard lock(lock_);
  if (mode_ == mode) return;
  mode_ = std::string(mode);
  needs_render_ = true;
}

std::string MonitorCore::mode() const {
  std::lock_guard lock(lock_);
  return mode_;
}

std::vector<StatusResult> MonitorCore::tasks_cache() const {
  std::lock_guard lock(lock_);
  return tasks_cache_;
}

bool MonitorCore::needs_render() const {
  std::lock_guard lock(lock_);
  return needs_render_;
}

void MonitorCore::cancel_timers() {
  std::lock_guard lock(lock_);
  for (auto& [path, burst] : timers_)
    if (burst.timer) burst.timer->cancel();
  timers_.clear();
}

std::size_t MonitorCore::timer_count() const {
  std::lock_guard lock(lock_);
  return timers_.size();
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
               [this] { rescan_requested_.store(true); }) {}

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
  out_ << start_line(event_driven() ? kModeEventDriven : kModePolling);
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
  out_ << goodbye_text();
  out_.flush();
}

bool Dashboard::event_driven() const { return watcher_ != nullptr && watcher_->running(); }

double Dashboard::poll_interval() const {
  if (!event_driven()) return options_.refresh_rate;
  // A session that works or waits can change its state without writing (the quiet, stall and
  // weak-idle rungs answer with time alone): while one is shown, rescan at the refresh rate.
  for (const StatusResult& task : core_.tasks_cache())
    if (task.status == "RUNNING" || task.status == "WAITING") return options_.refresh_rate;
  return kWatchedPollInterval;
}

}  // namespace zorvane::monitor
