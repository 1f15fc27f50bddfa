#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "common/clock.h"
#include "common/dirs.h"
#include "common/file_util.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/dashboard.h"
#include "monitor/dashboard_texts.h"
#include "monitor/log_dir.h"
#include "panel/settings.h"
#include "panel/task_cards.h"
#include "monitor/timers.h"
#include "parsers/analyzer_factory.h"

namespace zorvane::cli {
namespace {

struct DashboardCliOptions {
  bool sound = false;
  std::optional<long long> max_tasks;
  std::optional<std::string> log_dir;
  std::optional<std::string> lang;
};

const char* const kEpilog =
    "示例:\n"
    "  zorvane dashboard                      # 默认启动\n"
    "  zorvane dashboard --sound              # 启用声音提醒\n"
    "  zorvane dashboard --max-tasks 10       # 显示最近 10 个任务\n"
    "  zorvane dashboard --log-dir /tmp/my    # 自定义日志目录";

// The interrupt key wakes the loop through a pipe: the handler only writes one byte.
int g_interrupt_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool install_interrupt_handler() {
  if (::pipe(g_interrupt_pipe) != 0) return false;
  for (int fd : g_interrupt_pipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Sleeps `timeout_ms`; true as soon as the interrupt key was pressed.
bool interrupted_within(int timeout_ms) {
  pollfd fd{g_interrupt_pipe[0], POLLIN, 0};
  const int ready = ::poll(&fd, 1, timeout_ms);
  return ready > 0 && (fd.revents & POLLIN);
}

int run_dashboard(const DashboardCliOptions& cli) {
  ConfigLoader config(files::home_dir(), &std::cerr);
  const std::unique_ptr<monitor::Analyzer> analyzer = parsers::make_analyzer(config);
  // The defaults are the analyzer's start-up values.
  const monitor::AnalyzerSettings& settings = analyzer->settings();
  monitor::DashboardOptions options;
  // The folder the wrapper records into: QUELBY_DIR when set, else the configured one.
  options.log_dir = cli.log_dir.value_or(monitor::resolve_log_dir(config));
  options.max_tasks = cli.max_tasks.value_or(settings.default_max_tasks);
  options.enable_sound = cli.sound;
  options.refresh_rate = settings.default_refresh_rate;
  options.lang = cli.lang ? panel::_normalize_language(*cli.lang) : panel::SettingsStore(panel::settings_file_path()).get_current_language();
  const monitor::DashboardTexts& texts = monitor::dashboard_texts(options.lang);

  std::string error;
  if (!files::make_dirs(options.log_dir, 0700, &error))
    std::cerr << texts.no_log_dir << options.log_dir << ": " << error << "\n";
  // The dashboard reads every log of the folder and their signals; another user's folder, or one
  // that others may write to, is not watched at all.
  if (const auto refusal = monitor::log_dir_refusal(options.log_dir)) {
    std::cerr << "zorvane dashboard: " << *refusal << "; not used\n";
    return 1;
  }
  config.load();

  if (!install_interrupt_handler()) {
    std::cerr << "zorvane dashboard: cannot catch the interrupt key\n";
    return 1;
  }

  auto timers = std::make_unique<monitor::ThreadTimerService>();
  monitor::Dashboard dashboard(
      options,
      [english = options.lang == "en-US", &analyzer = *analyzer](const std::string& path) {
        monitor::StatusResult result = analyzer.analyze_log(path);
        // The analyzer's fixed messages are Chinese; in English they read as the panel shows them.
        if (english) result.message = panel::_translate_system_message_for_display(result.message, "en-US");
        return result;
      },
      *timers, SystemClock::instance(), std::cout);
  dashboard.core().set_shown_logs_callback(
      [&analyzer = *analyzer](const std::vector<std::string>& paths) { analyzer.retain_screens(paths); });
  dashboard.start();
  if (!dashboard.event_driven()) {
    std::cout << "⚠️  " << dashboard.watcher_error() << "\n";
    std::cout.flush();
  }
  const int tick_ms = static_cast<int>(monitor::kRenderTick * 1000);
  for (;;) {
    dashboard.step();
    if (interrupted_within(tick_ms)) break;
  }
  dashboard.stop();
  timers.reset();  // joins a running debounced rescan while the dashboard still exists
  return 0;
}

}  // namespace

Runner register_dashboard(CLI::App& app) {
  auto options = std::make_shared<DashboardCliOptions>();
  CLI::App* sub = app.add_subcommand("dashboard", "🛡️ CLI 任务状态监控看板 (Logcat Mode)");
  sub->add_flag("--sound", options->sound, "启用提示音");
  sub->add_option("--max-tasks", options->max_tasks, "最大任务数")->check(CLI::NonNegativeNumber);
  sub->add_option("--log-dir", options->log_dir, "日志目录 (默认: QUELBY_DIR, 否则 core.log_dir)");
  sub->add_option("--lang", options->lang, "界面语言: zh-CN 或 en-US (默认: 面板的设置)");
  sub->footer(kEpilog);
  return [options] { return run_dashboard(*options); };
}

}  // namespace zorvane::cli
