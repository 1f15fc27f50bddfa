// The panel's `Api`: the one object that the panel page calls (through the page bridge), that the
// automation endpoint and the desktop shell call too, and that owns all per-log state of the
// panel: the session book (one record per session log, see session_book.h), which the task cards
// and the notification engine read and write, and the outcome of the last focus request.
//
// Threads and the Api lock. Calls arrive on the bridge's and the endpoint's server threads and,
// for `request_clear_unread`, on the GUI thread when the panel is shown: that one never takes the
// lock (a poll may hold it for long), it leaves a request that every locked step below applies
// before it reads or changes the unseen counts. `get_tasks`, `refresh_task`,
// `clear_unread_notifications`, `delete_task` and the debug operations hold the lock for their
// whole run; `focus_task` holds it only to clear the log's unseen count and to store
// the outcome (the focus itself runs outside programs for seconds); the settings, the Claude
// probe, `open_logs`, `resize_window` and `quit_app` do not take it. Under the lock only GUI work
// that does not wait is queued (icon, delivery). A choice made in a notification arrives on the GUI
// thread (`notification_action_chosen`), which only queues it: the answer runs on a worker of the
// Api's own and takes the lock there, as `answer_task` does.
//
// Failures: the operations that the page may see fail throw `ApiError`; the bridge turns it into
// an error answer. `delete_task`, `focus_task` and `resize_window` contain their failures.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/process_probe.h"
#include "common/process_runner.h"
#include "desktop/shell.h"
#include "focus/focus_service.h"
#include "monitor/analyzer.h"
#include "monitor/timers.h"
#include "panel/answers.h"
#include "panel/claude_integration.h"
#include "panel/notification_engine.h"
#include "panel/permission_requests.h"
#include "panel/push.h"
#include "panel/remote_hosts.h"
#include "panel/session_book.h"
#include "panel/settings.h"
#include "panel/task_cards.h"

namespace zorvane::panel {

// How long the page may stay silent before the application polls on its own.
inline constexpr double PAGE_POLL_SILENCE_SECONDS = 2;

struct ApiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A bridge call of an operation the Api does not have.
struct UnknownOperation : ApiError {
  using ApiError::ApiError;
};
// A bridge call with the wrong number of arguments.
struct BadArguments : ApiError {
  using ApiError::ApiError;
};

using files::lexically_absolute;

// The log-directory test: both normalised as above, `path` begins with the log directory and a
// separator. An empty path, or one holding a NUL byte, fails.
bool _is_under_log_dir(std::string_view path, std::string_view log_dir);

// The opener of folders on this platform ("open" on macOS, "xdg-open" elsewhere).
std::string platform_opener();

class Api final : public desktop::PanelApi {
 public:
  // What the Api works with; every reference must outlive it.
  struct Services {
    std::string log_dir;  // LOG_DIR, fixed for the run
    monitor::Analyzer& analyzer;
    ProcessProbe& probe;
    const Clock& clock;
    desktop::DesktopShell& shell;
    SettingsStore& settings;
    ClaudeIntegration& claude;
    const focus::TerminalFocusService& focus_service;
    ProcessRunner& runner;                  // open_logs, the terminal device of a session, the answer routes
    bool e2e_mode = false;                  // E2E_MODE: the debug operations answer
    std::function<bool()> quit;             // the application's quit_app
    // How an answer is handed to a recorder's input channel, and the pause between two key
    // presses; the channel itself and a short sleep unless a test gives its own.
    SessionAnswerer::Send answer_send{};
    SessionAnswerer::Pause answer_pause{};
    // Where the answers chosen in notifications run, one after another; nullptr: a worker thread
    // of the Api's own.
    monitor::TimerService* answer_worker = nullptr;
    // The permission requests of the clients' hooks, when the application takes them.
    PermissionBroker* permissions = nullptr;
    // Messages to the phone about sessions that start waiting or end (push.h), when configured.
    PushNotifier* push = nullptr;
    // The sessions of other machines (remote_hosts.h), when hosts are configured.
    RemoteSessions* remote = nullptr;
    // The terminal here that runs an interactive ssh session to a host (focus/ssh_terminal.h);
    // none: such a terminal is never known.
    std::function<std::optional<focus::SessionMeta>(const std::string& host)> find_ssh_terminal{};
  };

  explicit Api(Services services);

  // --- bridge operations (the page's names)
  Json get_settings();
  Json set_language(const Json& lang);
  Json refresh_claude_capabilities();
  // One poll of the page: the cards, newest first; decides notifications and redraws the icon.
  Json get_tasks();
  Json refresh_task(const Json& task_key);
  // The other machines and how they are reached: one {"host", "state", "reason", "sessions",
  // "retry_in"} each, in the configuration's order; [] without remote hosts.
  Json get_remote_hosts();
  // Chooses `choice_key` (a key or a label as shown) in the dialog the task's card offered:
  // {"success": …, "reason": …}. Nothing is typed unless the screen still shows that dialog.
  Json answer_task(const Json& task_key, const Json& choice_key);
  // GUI thread, never blocks: queues the answer a notification's button stands for (`subject` as
  // the notification engine made it, `action` the choice's key). The answer takes the same path as
  // answer_task, bound to the dialog that notification showed and written to the boot log as
  // coming from the notification; when nothing is typed, a notification says why.
  void notification_action_chosen(const std::string& subject, const std::string& action) override;
  void clear_unread_notifications();
  // Any thread, never blocks: the counts drop to 0 at the next locked step (see above).
  void request_clear_unread() override;
  void open_logs();
  void delete_task(const Json& log_file);
  bool focus_task(const Json& log_file);
  void resize_window(const Json& width, const Json& height);
  bool quit_app() override;
  Json debug_get_state();
  long long debug_set_unread_count(const Json& count);

  // The bridge: runs `operation` with the elements of `arguments` (a JSON array). Throws
  // UnknownOperation, BadArguments, or ApiError when the operation itself fails.
  Json call(std::string_view operation, const Json& arguments);
  static const std::vector<std::string_view>& operation_names();

  // The application's own poll, for when no page polls: runs the poll of get_tasks (cards,
  // notifications, icon) unless the page polled within PAGE_POLL_SILENCE_SECONDS. True when it ran.
  bool poll_unless_page_polls();

  const std::string& log_dir() const { return log_dir_; }
  long long unread_count();
  LastFocusResult last_focus_result();

  // Test-only: the session book, read without the lock (the test calls nothing else meanwhile).
  const SessionBook& TEST_book() const { return book_; }

 private:
  // Under the lock.
  std::vector<TaskRecord> poll_locked();
  // Under the lock: applies a pending `request_clear_unread`.
  void take_clear_request();
  // answer_task's path for a card (`notified` empty) and for a notification's button (the dialog
  // that notification showed, which must still be the one the card offers). Takes the lock.
  AnswerResult answer_session(const std::string& key, const std::string& choice,
                              const std::optional<OfferedDialog>& notified, std::string_view from);
  // The remote halves of the operations, for a task key of another machine's session. Without the
  // lock, but for the moments they read or change the book.
  Json refresh_remote_task(const RemoteSessions::Found& found);
  AnswerResult answer_remote_session(const RemoteSessions::Found& found, const std::string& choice,
                                     const std::optional<OfferedDialog>& notified, std::string_view from);
  void delete_remote_task(const RemoteSessions::Found& found);
  bool focus_remote_task(const RemoteSessions::Found& found);
  std::optional<RemoteSessions::Found> remote_task(const std::string& key) const;
  // On the answer worker.
  void answer_from_notification(const std::string& subject, const std::string& choice);

  const std::string log_dir_;
  Services services_;

  std::mutex mutex_;  // the Api lock: guards everything below
  SessionBook book_;
  TaskCards cards_;
  NotificationEngine engine_;
  SessionAnswerer answerer_;
  LastFocusResult last_focus_;
  std::optional<double> last_page_poll_;
  std::optional<std::string> log_dir_refusal_;  // why the last poll found the folder unusable
  std::set<std::string> remote_hosts_seen_;     // hosts whose first task list has been taken in

  // Set without the lock by request_clear_unread, taken under it.
  std::atomic<bool> clear_requested_{false};

  // Last, so that it is gone (its running answer finished, the queued ones dropped) before what
  // the answers use.
  std::unique_ptr<monitor::ThreadTimerService> own_answer_worker_;
  monitor::TimerService& answer_worker_;
};

}  // namespace zorvane::panel
