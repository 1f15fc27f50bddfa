// The panel application from start to exit: the one application per home directory (a second
// start prints the running one's address and leaves), the log directory and the stale-log
// clean-up, the Claude probe, the shell block and the Claude hooks, the one Api, the automation
// endpoint, the page server and the panel window, the GUI loop with the status item, and on every
// way out the clean-up that takes out again what was put in.
//
// Ways out: the GUI loop returns (quit), the process exits normally, SIGTERM, SIGINT or SIGHUP
// (turned into the clean-up and exit status 0 on a thread of their own, never inside a signal
// handler), or the force exit 2.5 s after a quit request whose GUI does not end. The clean-up runs
// at most one at a time; each of its steps tolerates running again.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/process_probe.h"
#include "common/process_runner.h"
#include "desktop/desktop.h"
#include "desktop/shell.h"
#include "focus/focus_service.h"
#include "monitor/analyzer.h"
#include "panel/api.h"
#include "panel/claude_integration.h"
#include "panel/e2e_server.h"
#include "panel/forwarding_page.h"
#include "panel/instance.h"
#include "panel/page_server.h"
#include "panel/permission_requests.h"
#include "panel/push.h"
#include "panel/remote_hosts.h"
#include "panel/settings.h"
#include "panel/shell_integration.h"

namespace zorvane::panel {

inline constexpr double QUIT_FORCE_EXIT_SECONDS = 2.5;
inline constexpr double STALE_LOG_AGE_SECONDS = 604800;
inline constexpr int PANEL_WIDTH = 640;
inline constexpr int PANEL_HEIGHT = 460;
inline constexpr const char* PANEL_BACKGROUND = "#F5F6FA";
inline constexpr const char* PANEL_HTML = "panel.html";

// The signals that end the application through its clean-up: SIGTERM, SIGINT and SIGHUP (a
// logout sends SIGTERM or SIGHUP to what was started at login). SIGHUP is left out when it was
// ignored when the program started, as `nohup` asks.
sigset_t exit_signals();

// Blocks the exit signals in the calling thread, so that every thread started after it inherits
// the block and only the application's signal watch takes them. The panel command calls it first
// thing, before any library (GTK starts GLib's threads when it opens a display) can start a thread
// whose default action would end the process without its clean-up. Returns the mask before.
sigset_t block_exit_signals();

// The boot-log lines written when the program is loaded: the resource folder and whether the
// page and the wrapper are in it.
void log_load_lines(const std::string& resource_dir, bool packaged);

class PanelApp {
 public:
  struct Options {
    std::string resource_dir;  // SCRIPT_DIR
    std::string log_dir;       // LOG_DIR
    std::string executable;    // this program, which the hook commands run
    bool open_browser = false;  // also open the page with the platform's opener (forwarding_page.h)
    std::string run_dir;        // the run folder (panel/instance.h); empty: user_run_dir()
    std::string wrapper_copy;   // empty: kWrapperCopyName in the run folder
    // How long a second start waits for the running application to publish its address.
    double instance_wait_seconds = 5.0;
    std::string settings_file;  // the panel's settings; empty: the default place
    E2ESettings e2e;
    PageServerSettings page;
    Json push;  // the configuration's "push" (push.h); null: no push
    Json remote_hosts;        // the configuration's "remote_hosts" (remote_hosts.h); null: none
    std::string ssh = "ssh";  // the ssh program that reaches them
  };

  PanelApp(Options options, desktop::Desktop& desktop, ProcessRunner& runner, ProcessProbe& probe, const Clock& clock,
           monitor::Analyzer& analyzer, std::ostream& out, std::ostream& err);
  ~PanelApp();

  // Starts, runs the GUI loop, cleans up. The exit status: 0, or 1 when the log directory cannot
  // be used (with the reason on `err`). When another application already runs for this home
  // directory: prints its address and returns 0 at once, having changed nothing.
  int main();

  void cleanup_stale_logs();
  // The bridge's quit_app: true.
  bool quit_app();
  // The window's closing handler: true lets it close (only while quitting).
  bool on_closing();
  void _schedule_force_exit(double timeout_seconds = QUIT_FORCE_EXIT_SECONDS);
  bool _request_app_terminate();
  // The exit clean-up: endpoint, page server and the browser's forwarding page, shell block and
  // wrapper copy, Claude hooks and signal files, last the instance lock. Serialised; safe to run
  // again.
  void cleanup();

  // How the process ends from the signal thread and the force exit; tests replace it.
  void set_exit_for_testing(std::function<void(int)> exit_process) { exit_process_ = std::move(exit_process); }

  Api* api() { return api_.get(); }
  desktop::DesktopShell& shell() { return shell_; }
  ShellIntegration& shell_integration() { return shell_integration_; }
  ClaudeIntegration& claude() { return *claude_; }
  const PageServer* page_server() const { return page_server_.get(); }
  const std::string& run_dir() const { return options_.run_dir; }

 private:
  static Options with_defaults(Options options);
  // Takes the instance lock; false when another application runs for this home (its address
  // printed).
  bool claim_instance();
  void release_instance();
  void on_started();
  // The page for the browser's opener, in the user's private folder; nothing, with a line on the
  // error stream, when it cannot be written.
  std::optional<std::string> write_forwarding_page(const std::string& url);
  void start_self_poll();
  void stop_self_poll();
  void watch_signals();
  void stop_signal_watch();

  Options options_;
  desktop::Desktop& desktop_;
  ProcessRunner& runner_;
  ProcessProbe& probe_;
  const Clock& clock_;
  monitor::Analyzer& analyzer_;
  std::ostream& out_;
  std::ostream& err_;

  desktop::DesktopShell shell_;
  SettingsStore settings_;
  ShellIntegration shell_integration_;
  std::unique_ptr<ClaudeIntegration> claude_;
  focus::TerminalFocusService focus_service_;
  std::unique_ptr<PermissionBroker> permissions_;  // before api_, which uses it
  std::unique_ptr<PushNotifier> push_;             // before api_, which uses it
  std::unique_ptr<RemoteSessions> remote_;         // before api_, which uses it
  std::unique_ptr<Api> api_;
  std::unique_ptr<E2EServer> e2e_;
  std::unique_ptr<PageServer> page_server_;
  ForwardingPage forwarding_page_;
  std::function<void(int)> exit_process_;

  std::optional<InstanceLock> instance_;
  std::vector<std::string> created_run_dirs_;  // made by claim_instance, removed again when empty

  std::timed_mutex cleanup_mutex_;

  // A force exit that has not fired yet holds this; the destructor marks it cancelled, under its
  // mutex, so that a timer thread never reaches into an application that is gone.
  struct ForceExitGuard {
    std::mutex mutex;
    bool cancelled = false;
  };
  std::shared_ptr<ForceExitGuard> force_exit_guard_ = std::make_shared<ForceExitGuard>();

  // The application's own poll while no page polls.
  std::mutex poll_mutex_;
  std::condition_variable poll_cv_;
  bool poll_stop_ = false;
  std::thread poll_thread_;

  std::atomic<bool> signal_watch_stop_{false};
  std::thread signal_thread_;
  std::optional<sigset_t> mask_before_;  // the starting thread's signal mask before the watch
};

}  // namespace zorvane::panel
