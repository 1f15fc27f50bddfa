/*
 * Runs the panel application from its start to its exit. main() claims the single instance,
 * readies the log directory, installs the shell wrapper and Claude hooks, starts the servers and
 * the window, then hands its thread to the desktop loop. However the process ends, cleanup() or
 * the force-exit thread puts the user's files back. The loop's end, a watched signal and the exit
 * handler all lead to cleanup(), which cleanup_mutex_ serialises with the start. Background
 * threads poll the Api and wait for signals, and the destructor stops them before the members go.
 */
#include "panel/app.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "common/boot_log.h"
#include "common/dirs.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/text.h"
#include "config/tool_rules.h"
#include "focus/ssh_terminal.h"
#include "monitor/claude_hooks.h"
#include "monitor/log_dir.h"
#include "panel/task_cards.h"

namespace zorvane::panel {
namespace {

const char* python_bool(bool value) { return value ? "True" : "False"; }

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The names that the newest-logs selection lists: "*.log", not hidden.
bool is_session_log_name(std::string_view name) {
  // The length test asks for at least one character before the suffix: "a.log" has five and
  // passes, ".log" has four and does not.
  return name.size() > 4 && name.ends_with(".log") && !name.starts_with(".");
}

// The application whose clean-up runs when the process exits normally (std::atexit takes no object).
std::atomic<PanelApp*> g_exit_app{nullptr};

// Finds null when no application has reached the registration in main(), or when its destructor
// has already taken it out; then there is nothing to restore.
void cleanup_at_exit() {
  if (PanelApp* app = g_exit_app.load()) app->cleanup();
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace

// SIGHUP is left out when the process was started with it ignored, as under nohup, so closing the
// terminal does not end the panel. If the present handler cannot be read, SIGHUP is included.
sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  struct sigaction hangup {};
  if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  return set;
}

// Changes the mask of the calling thread; threads it creates later inherit it. The returned mask
// is the one to give back when the application is done.
sigset_t block_exit_signals() {
  const sigset_t set = exit_signals();
  sigset_t before;
  sigemptyset(&before);
  pthread_sigmask(SIG_BLOCK, &set, &before);
  return before;
}

void log_load_lines(const std::string& resource_dir, bool packaged) {
  _log(std::string("启动: frozen=") + python_bool(packaged) + " SCRIPT_DIR=" + resource_dir);
  _log(std::string("panel.html: ") + python_bool(file_exists(resource_dir + "/" + PANEL_HTML)));
  _log(std::string("shell/zorvane.sh: ") + python_bool(file_exists(resource_dir + "/shell/zorvane.sh")));
}

PanelApp::PanelApp(Options options, desktop::Desktop& desktop, ProcessRunner& runner, ProcessProbe& probe,
                   const Clock& clock, monitor::Analyzer& analyzer, std::ostream& out, std::ostream& err)
    : options_(with_defaults(std::move(options))),
      desktop_(desktop),
      runner_(runner),
      probe_(probe),
      clock_(clock),
      analyzer_(analyzer),
      out_(out),
      err_(err),
      shell_(desktop, options_.resource_dir, clock, out),
      settings_(options_.settings_file.empty() ? settings_file_path() : options_.settings_file),
      shell_integration_(options_.resource_dir, out, options_.wrapper_copy),
      focus_service_(runner),
      exit_process_([](int status) { std::_Exit(status); }) {
  // The hook commands embed the log directory and the executable, so both must be final here; they
  // are read from options_, since the parameter has been moved from.
  claude_ = std::make_unique<ClaudeIntegration>(
      runner, clock,
      ClaudeIntegration::HookCommands{
          monitor::_build_claude_stop_hook_command(options_.log_dir, options_.executable),
          monitor::_build_claude_notification_hook_command(options_.log_dir, options_.executable),
          monitor::_build_claude_permission_hook_command(options_.log_dir, options_.executable)},
      options_.log_dir, out);
}

// Cancelling comes first and under the guard's mutex: a force-exit thread still sleeping then
// returns without touching this object, and one already at work is waited for. The threads and
// servers stop next, while the members they use still exist. The shell files and hooks are not
// restored here; that is the work of cleanup().
PanelApp::~PanelApp() {
  {
    std::lock_guard<std::mutex> lock(force_exit_guard_->mutex);
    force_exit_guard_->cancelled = true;
  }
  PanelApp* self = this;
  // Clears the pointer only if it still names this object, so the registration of another
  // application stays in place.
  g_exit_app.compare_exchange_strong(self, nullptr);
  stop_self_poll();
  stop_signal_watch();
  if (e2e_) e2e_->stop();
  if (page_server_) page_server_->stop();
  release_instance();
}

// run_dir is filled first because the default wrapper copy is placed inside it.
PanelApp::Options PanelApp::with_defaults(Options options) {
  if (options.run_dir.empty()) options.run_dir = user_run_dir();
  if (options.wrapper_copy.empty()) options.wrapper_copy = options.run_dir + "/" + kWrapperCopyName;
  return options;
}

// Returns false only when another process holds the lock. If the run folder or the lock cannot be
// used, it warns and returns true: the panel starts without the protection against a second start.
bool PanelApp::claim_instance() {
  std::string error;
  if (!files::make_private_dir(options_.run_dir, &created_run_dirs_, &error)) {
    err_ << "zorvane: the run folder cannot be used: " << error << "; a second start will not find this one\n"
         << std::flush;
    _log("run folder: " + error);
    return true;
  }
  // The running application publishes its address once its page is served: a start just after
  // its own waits for it a little.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.instance_wait_seconds);
  for (;;) {
    // Each round tries afresh, so a start that meets an instance on its way out can still take the
    // lock. With instance_wait_seconds at 2, that is about 20 tries, 100 ms apart; with 0, one
    // try.
    InstanceLock lock = InstanceLock::acquire(options_.run_dir);
    switch (lock.state()) {
      case InstanceLock::State::kHeld:
        instance_.emplace(std::move(lock));
        return true;
      case InstanceLock::State::kFailed:
        err_ << "zorvane: " << lock.error() << "; a second start will not find this one\n" << std::flush;
        _log("instance lock: " + lock.error());
        return true;
      case InstanceLock::State::kTaken:
        break;
    }
    if (!lock.running_url().empty() || std::chrono::steady_clock::now() >= deadline) {
      _log("the panel already runs for this home directory");
      out_ << "[Zorvane] the panel already runs for this home directory";
      if (lock.running_url().empty()) {
        out_ << " (still starting)\n" << std::flush;
      } else {
        out_ << "\n[Zorvane] panel: " << lock.running_url() << "\n" << std::flush;
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// cleanup(), the force exit and the destructor each call this, so it must bear being run again and
// being run with no lock held.
void PanelApp::release_instance() {
  if (instance_) instance_->release();
  files::remove_empty_dirs(created_run_dirs_);
}

// Returns 0 when another instance already runs and 1 when the log directory cannot be used. Both
// returns come before the wrapper and the hooks are installed, so they leave nothing to restore
// but the instance claim, which the destructor releases.
int PanelApp::main() {
  _log("main() 开始");
  if (!claim_instance()) return 0;
  std::string error;
  if (!files::make_dirs(options_.log_dir, 0700, &error)) {
    err_ << "zorvane: cannot create the log directory: " << error << "\n" << std::flush;
    _log("日志目录创建失败: " + error);
    return 1;
  }
  // Sessions would not record into it, and the hooks would not write there: nothing would work.
  if (const auto refusal = monitor::log_dir_refusal(options_.log_dir)) {
    err_ << "zorvane: " << *refusal << "; the panel does not use it\n" << std::flush;
    _log("日志目录不可用: " + *refusal);
    return 1;
  }
  cleanup_stale_logs();
  const auto [caps, checked_at] = claude_->_refresh_claude_cli_capabilities();
  _log("claude capabilities: " + json_line(caps.to_json()) + " checked_at=" + std::to_string(checked_at));
  shell_integration_.set_wrapped_commands(wrapped_commands(analyzer_.settings().rules_conf.value("tools", Json())));
  shell_integration_.inject_shell_wrapper();
  // Listening before the hooks go in: the first permission request finds the panel.
  permissions_ =
      PermissionBroker::open(permission_socket_path(options_.log_dir), options_.log_dir, ::geteuid(), clock_, &error);
  // Not fatal: the panel goes on with a null broker, and the Api gets that null pointer.
  if (!permissions_) _log("permission requests are not taken: " + error);
  claude_->inject_claude_hooks();

  // The static makes the registration happen once per process, even if main() runs on several
  // application objects; g_exit_app tells the handler which one to clean up.
  static const bool registered = std::atexit(cleanup_at_exit) == 0;
  (void)registered;
  g_exit_app = this;
  watch_signals();

  // A signal that comes while the rest starts waits for it, then cleans up what was started.
  std::unique_lock<std::timed_mutex> starting(cleanup_mutex_);
  Api::Services services{options_.log_dir, analyzer_, probe_, clock_, shell_, settings_, *claude_, focus_service_,
                         runner_, options_.e2e.enabled, [this] { return quit_app(); }};
  services.permissions = permissions_.get();
  std::vector<std::string> push_problems;
  const PushConfig push = PushConfig::from_json(options_.push, &push_problems);
  for (const std::string& problem : push_problems) err_ << "zorvane: " << problem << "\n" << std::flush;
  if (push.enabled()) {
    push_ = std::make_unique<PushNotifier>(push, clock_, curl_transport(runner_));
    services.push = push_.get();
    // The log names the kinds of push, not their addresses. With both set it reads "push: on
    // (ntfy, webhook)"; the comma appears only then.
    _log("push: on (" + std::string(push.ntfy_url().empty() ? "" : "ntfy") +
         (push.ntfy_url().empty() || push.webhook_url.empty() ? "" : ", ") +
         (push.webhook_url.empty() ? "" : "webhook") + ")");
  }
  std::vector<std::string> host_problems;
  std::vector<std::string> hosts = remote_hosts_from_json(options_.remote_hosts, &host_problems);
  for (const std::string& problem : host_problems) err_ << "zorvane: " << problem << "\n" << std::flush;
  if (!hosts.empty()) {
    _log("remote hosts: " + text::join(hosts, ", "));
    RemoteSessions::Options remote_options;
    remote_options.ssh = options_.ssh;
    remote_ = std::make_unique<RemoteSessions>(std::move(hosts), clock_, runner_, remote_options);
    remote_->start();
    services.remote = remote_.get();
    services.find_ssh_terminal = [](const std::string& host) { return focus::find_ssh_terminal(host); };
  }
  // Built after the broker, the push notifier and the remote sessions, because it receives plain
  // pointers to them; they must outlive it.
  api_ = std::make_unique<Api>(std::move(services));
  shell_.set_api(api_.get());
  e2e_ = std::make_unique<E2EServer>(options_.e2e, *api_, shell_, err_);
  e2e_->start();

  const std::string page = options_.resource_dir + "/" + PANEL_HTML;
  _log("PANEL_HTML=" + page + " exists=" + python_bool(file_exists(page)));
  page_server_ = std::make_unique<PageServer>(options_.page, *api_, page);
  std::string url;
  if (page_server_->start(&error)) {
    url = page_server_->url();
    out_ << "[Zorvane] panel: " << url << "\n" << std::flush;
    // Publishing ends the wait of a second start: claim_instance() there sees a non-empty address
    // and prints it.
    if (instance_ && !instance_->publish(url)) _log("instance lock: the address cannot be written");
  } else {
    err_ << "zorvane: the panel page cannot be served: " << error << "\n" << std::flush;
    _log("panel server start failed: " + error);
  }
  // Written while a signal's clean-up waits, so that the clean-up finds it to remove.
  const std::optional<std::string> browser_page =
      options_.open_browser && !url.empty() ? write_forwarding_page(url) : std::nullopt;

  desktop::WindowOptions window;
  window.title = "Zorvane";
  window.url = url;
  window.width = PANEL_WIDTH;
  window.height = PANEL_HEIGHT;
  window.resizable = true;
  window.background_color = PANEL_BACKGROUND;
  window.on_closing = [this] { return on_closing(); };
  shell_.create_panel_window(window);
  _log("窗口已创建");
  // Must come before the GUI loop. cleanup() locks the same mutex, which is not recursive, so the
  // call at the end of main() would block on its own thread, and a signal's clean-up would wait
  // for the whole run.
  starting.unlock();

  if (browser_page) {
    // The opener hands the page to the browser and ends; it must not hold up the start.
    std::thread([this, page = *browser_page] { runner_.run({platform_opener(), page}, ProcessOptions{10.0, ""}); })
        .detach();
  }

  start_self_poll();
  _log("GUI 循环即将启动");
  desktop_.run([this] { on_started(); });
  cleanup();
  return 0;
}

std::optional<std::string> PanelApp::write_forwarding_page(const std::string& url) {
  std::string error;
  std::optional<std::string> page;
  // The run folder is the user's alone (claim_instance made sure of it).
  page = forwarding_page_.write(options_.run_dir, url, &error);
  if (!page) {
    err_ << "zorvane: the panel page is not opened in a browser: " << error << "\n" << std::flush;
    _log("browser page not written: " + error);
  }
  return page;
}

void PanelApp::on_started() {
  _log("on_started() 开始");
  shell_.setup_statusbar_from_thread();
  _log("on_started() 完成");
}

// Removes logs that are too old, whose task is done, or whose shell is gone, tested in that order.
// The names are collected before anything is deleted, so the directory is not changed while it is
// being read. The try block is per file: one that throws is logged and the rest are still handled.
void PanelApp::cleanup_stale_logs() {
  _log("开始清理旧日志...");
  int count = 0;
  const double now = clock_.now();
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(options_.log_dir.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (is_session_log_name(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = options_.log_dir + "/" + name;
    try {
      // Only the user's own logs are looked at, let alone deleted.
      if (monitor::own_log_refusal(path, options_.log_dir, monitor::LogUse::kRemove)) continue;
      const auto st = files::stat_file(path);
      if (!st) continue;  // gone meanwhile
      if (now - st->mtime > STALE_LOG_AGE_SECONDS) {
        if (::unlink(path.c_str()) == 0) ++count;
        continue;
      }
      // analyze_log has just run on this path, so the analyzer's rate history for it is dropped
      // together with the file.
      if (analyzer_.analyze_log(path).status == monitor::Status::kDone) {
        if (::unlink(path.c_str()) == 0) {
          analyzer_.clear_rate_history(path);
          ++count;
        }
        continue;
      }
      const std::optional<long long> pid = _shell_pid_to_probe(path);
      if (!pid) continue;
      // Only a definite "no such process" deletes the log; with any other probe result it stays.
      if (probe_.probe(*pid) == ProbeResult::kNoSuchProcess) {
        _log("发现僵尸任务 (PID " + std::to_string(*pid) + " 不存在): " + name);
        if (::unlink(path.c_str()) == 0) {
          analyzer_.clear_rate_history(path);
          ++count;
        }
      }
    } catch (const std::exception& e) {
      _log("清理失败 " + path + ": " + e.what());
    }
  }
  _log("清理完成, 删除了 " + std::to_string(count) + " 个旧文件");
}

// The exchange lets the first caller through; later callers get true at once. The force exit is
// scheduled before the steps that touch the GUI, so a hang in them cannot keep the process alive.
// Files are not restored here: that follows in main() once the desktop loop returns.
bool PanelApp::quit_app() {
  if (shell_._app_quitting.exchange(true)) return true;
  shell_._window_visible = false;
  _log("quit_app: begin fast-exit");
  _schedule_force_exit();
  if (e2e_) e2e_->stop();
  shell_.remove_status_item_from_thread(false);
  if (!_request_app_terminate()) {
    contain("退出时销毁窗口失败", [&] { desktop_.destroy_window(); });
    // With the window gone the GUI loop has nothing left to run.
    desktop_.quit();
  }
  _log("quit_app: exit requested");
  return true;
}

// False means that the quit was not handed to the GUI loop, because there is no desktop or the
// dispatch failed; quit_app() then destroys the window and quits directly.
bool PanelApp::_request_app_terminate() {
  if (!desktop_.available()) return false;
  return contain("request terminate failed",
                 [&] { desktop_.dispatch("terminate:", [this] { desktop_.quit(); }, false); });
}

// Closing the window only hides it and the application runs on. While quitting it returns true,
// which is why quit_app() sets the flag before it destroys the window.
bool PanelApp::on_closing() {
  if (shell_._app_quitting) return true;
  desktop_.hide_window();
  shell_._window_visible = false;
  return false;
}

void PanelApp::_schedule_force_exit(double timeout_seconds) {
  // Delays below half a second are raised: 0.1 becomes 0.5, while 3 stays 3. NaN or infinity falls
  // back to QUIT_FORCE_EXIT_SECONDS.
  const double delay = std::isfinite(timeout_seconds) ? std::max(0.5, timeout_seconds) : QUIT_FORCE_EXIT_SECONDS;
  std::thread([this, delay, guard = force_exit_guard_] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::lock_guard<std::mutex> alive(guard->mutex);
    // The order of the tests matters: shell_ belongs to an application that may be destroyed by
    // now, and cancelled says so. The guard's mutex stays held to the end, so the destructor
    // cannot run past it during the steps below.
    if (guard->cancelled || !shell_._app_quitting) return;
    _log("quit_app: force exit fallback");
    // A clean-up under way (a GUI that hangs in it) is waited for briefly, then the two files
    // are restored all the same: each step acts once and checks the file it changes.
    const bool locked = cleanup_mutex_.try_lock_for(std::chrono::milliseconds(500));
    // Each restoring step is contained by itself, so a failure here still lets the hooks be
    // removed and the process exit.
    contain("quit_app: force exit: restoring the shell start-up files failed",
            [&] { shell_integration_.cleanup_shell_wrapper(); });
    contain("quit_app: force exit: removing the Claude hooks failed", [&] { claude_->cleanup_claude_hooks(); });
    forwarding_page_.remove();
    release_instance();
    // _Exit flushes no streams, so buffered output would be lost without this.
    out_.flush();
    if (locked) cleanup_mutex_.unlock();
    exit_process_(0);
  }).detach();
}

// May run more than once, for instance at the end of main() and again from the exit handler; the
// mutex makes a second caller wait for the first. The servers and the poll stop before the files
// are restored, so no request is served halfway through.
void PanelApp::cleanup() {
  std::lock_guard<std::timed_mutex> lock(cleanup_mutex_);
  if (e2e_) e2e_->stop();
  stop_self_poll();
  if (page_server_) page_server_->stop();
  forwarding_page_.remove();
  shell_integration_.cleanup_shell_wrapper();
  claude_->cleanup_claude_hooks();
  if (permissions_) permissions_->shutdown();
  if (remote_) remote_->stop();
  // Last: a second start that finds the lock free finds the files as they were.
  release_instance();
  out_.flush();
}

// A second call while the thread exists does nothing.
void PanelApp::start_self_poll() {
  std::lock_guard<std::mutex> lock(poll_mutex_);
  if (poll_thread_.joinable()) return;
  poll_stop_ = false;
  poll_thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(poll_mutex_);
    while (!poll_stop_) {
      // Waits a second or until stop_self_poll() notifies. An early wake-up merely polls sooner,
      // as the flag is tested again right after.
      poll_cv_.wait_for(lock, std::chrono::seconds(1));
      if (poll_stop_) break;
      // Released during the poll, so that stop_self_poll() can set the flag without waiting for a
      // slow one.
      lock.unlock();
      contain("poll failed", [&] {
        if (api_) api_->poll_unless_page_polls();
      });
      lock.lock();
    }
  });
}

void PanelApp::stop_self_poll() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(poll_mutex_);
    poll_stop_ = true;
    // Moved out under the lock, so of two concurrent callers one gets the thread to join and the
    // other an empty one. The join itself happens after the lock is released, because the poll
    // thread needs the mutex to finish.
    thread = std::move(poll_thread_);
  }
  poll_cv_.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void PanelApp::watch_signals() {
  // Blocked here too (the panel command blocked them before anything started), so that the
  // servers' threads inherit the mask and only this watcher takes the signals.
  const sigset_t signals = exit_signals();
  mask_before_ = block_exit_signals();
  signal_thread_ = std::thread([this, signals] {
    // The wait ends every 200 ms, so a stop request is noticed within about that time even if no
    // signal comes.
    const timespec tick{0, 200'000'000};
    while (!signal_watch_stop_) {
      const int sig = ::sigtimedwait(&signals, nullptr, &tick);
      if (sig <= 0) continue;
      _log(std::string("signal ") + signal_name(sig) + ": cleaning up");
      // Set before the clean-up, so that a window closed meanwhile really closes instead of being
      // hidden.
      shell_._app_quitting = true;
      cleanup();
      exit_process_(0);
      return;
    }
  });
}

// The thread is joined before the mask is restored, so the watcher is gone when signals get their
// usual effect again. Resetting mask_before_ keeps a second call from setting the mask again.
void PanelApp::stop_signal_watch() {
  signal_watch_stop_ = true;
  if (signal_thread_.joinable() && signal_thread_.get_id() != std::this_thread::get_id()) signal_thread_.join();
  // Whoever started the application (a test, say) gets its signals back.
  if (mask_before_) pthread_sigmask(SIG_SETMASK, &*mask_before_, nullptr);
  mask_before_.reset();
}

}  // namespace zorvane::panel
