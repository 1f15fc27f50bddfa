/*
 * Carries out the operations the panel's page calls by name: call checks the number of arguments
 * and passes them to a method, whose result goes back as JSON. A poll builds the cards of the log
 * directory, adds those of other machines, and from that list drives notifications, the unread
 * count and the pruning of session records; answers, refreshes and deletions then work on the same
 * records. One mutex guards the records and the engine, and commands on other machines and
 * focusing run without it, so a slow one does not hold up a poll. A key known to the remote
 * sessions takes the remote path; another has to lie under the log directory before its file is
 * read or removed.
 */
#include "panel/api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "common/boot_log.h"
#include "common/dirs.h"
#include "common/text.h"
#include "config/tool_rules.h"
#include "focus/session_meta.h"
#include "monitor/log_dir.h"

namespace zorvane::panel {
namespace {

// Between two key presses of an answer ("2", then Enter): long enough for a client to take them
// apart rather than as one paste.
constexpr useconds_t kKeyPressPauseMicros = 150'000;

// A value as the page meant it as text: a string as it is, anything else in its JSON form.
std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : json_line(value); }

// A whole number from a number (a fraction cut off) or a text holding a decimal whole number
// (white space around and a sign allowed). Nothing for anything else.
std::optional<long long> whole_number(const Json& value) {
  // A JSON boolean is neither a number nor a string, so without this line true and false would be
  // refused instead of counting as 1 and 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    // A JSON number may be unsigned and larger than long long can hold: 9223372036854775808 would
    // turn negative in the conversion below, so it gives nothing.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
      return std::nullopt;
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Converting a double outside the range of long long is undefined, as it is for NaN and
    // infinity. The bound lies just under 2^63, about 9.223e18. Within it, -3.7 becomes -3.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (!value.is_string()) return std::nullopt;
  const std::string trimmed = text::trim(value.get<std::string>());
  // Steps over one sign. Empty text or a sign alone leaves no digits and is refused on the next
  // line.
  std::size_t i = (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) ? 1 : 0;
  if (i == trimmed.size()) return std::nullopt;
  // strtoll stops at the first character it cannot use and would read "12px" as 12, so the rest is
  // checked to be digits first.
  for (std::size_t j = i; j < trimmed.size(); ++j)
    if (trimmed[j] < '0' || trimmed[j] > '9') return std::nullopt;
  // strtoll reports overflow through errno and does not reset it on success, so a value left by an
  // earlier call would look like an overflow.
  errno = 0;
  const long long n = std::strtoll(trimmed.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return n;
}

Json supported_languages() {
  Json out = Json::array();
  for (std::string_view lang : SUPPORTED_LANGUAGES) out.push_back(std::string(lang));
  return out;
}

Json tasks_json(const std::vector<TaskRecord>& tasks) {
  Json out = Json::array();
  for (const TaskRecord& task : tasks) out.push_back(task.to_json());
  return out;
}

// stat follows links, so a link to a directory counts as one and a dangling link does not.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the name itself, so a dangling link exists here and delete_task can still remove
// it.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Throws when the count differs, for example "answer_task takes 2 arguments, got 1". It has to run
// before args[0] or args[1] is read, as indexing past the end is not checked there.
void expect_arguments(std::string_view operation, const Json& arguments, std::size_t count) {
  if (arguments.size() != count)
    throw BadArguments(std::string(operation) + " takes " + std::to_string(count) + " argument" +
                       (count == 1 ? "" : "s") + ", got " + std::to_string(arguments.size()));
}

}  // namespace

// Compares the text of both paths in absolute form. The slash added to the directory keeps
// /a/logs2/x from passing as part of /a/logs, and a path has to be longer than that prefix, so the
// directory itself does not count. A null byte is refused because system calls would see the path
// end there and act on another name than the one checked.
bool _is_under_log_dir(std::string_view path, std::string_view log_dir) {
  if (text::trim(path).empty() || path.find('\0') != std::string_view::npos || log_dir.empty()) return false;
  const std::string dir = lexically_absolute(log_dir);
  const std::string file = lexically_absolute(path);
  const std::string prefix = dir == "/" ? dir : dir + "/";
  return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

// log_dir_ is copied before services is moved from, and the members after services_ are built from
// it, not from the emptied parameter. That holds only while the class declares its members in this
// order. Without a worker from the caller, own_answer_worker_ holds one and answer_worker_ refers
// to it; otherwise own_answer_worker_ stays null.
Api::Api(Services services)
    : log_dir_(services.log_dir),
      services_(std::move(services)),
      book_(&services_.analyzer),
      cards_(book_, services_.analyzer, services_.probe, services_.clock, services_.runner),
      engine_(cards_, services_.shell, services_.clock, [this] { return services_.settings.get_current_language(); }),
      answerer_(services_.analyzer, services_.runner,
                services_.answer_send ? services_.answer_send : input_channel_sender(),
                services_.answer_pause ? services_.answer_pause
                                       : SessionAnswerer::Pause([] { ::usleep(kKeyPressPauseMicros); })),
      own_answer_worker_(services_.answer_worker ? nullptr : std::make_unique<monitor::ThreadTimerService>()),
      answer_worker_(services_.answer_worker ? *services_.answer_worker : *own_answer_worker_) {
  cards_.set_permissions(services_.permissions);
  answerer_.set_permissions(services_.permissions);
}

// Has to agree with the branches of call: a name listed here without a branch there ends in
// UnknownOperation.
const std::vector<std::string_view>& Api::operation_names() {
  static const std::vector<std::string_view> names = {"get_settings",
                                                      "set_language",
                                                      "refresh_claude_capabilities",
                                                      "get_tasks",
                                                      "refresh_task",
                                                      "get_remote_hosts",
                                                      "clear_unread_notifications",
                                                      "open_logs",
                                                      "delete_task",
                                                      "focus_task",
                                                      "resize_window",
                                                      "quit_app",
                                                      "debug_get_state",
                                                      "debug_set_unread_count",
                                                      "answer_task"};
  return names;
}

Json Api::call(std::string_view operation, const Json& arguments) {
  // Anything but an array counts as no arguments, so a bare string sent to refresh_task is refused
  // as one argument expected, none given.
  const Json args = arguments.is_array() ? arguments : Json::array();
  // The comma operator runs the count check first and returns only the operation's result; a wrong
  // count leaves by exception before the operation starts.
  if (operation == "get_settings") return expect_arguments(operation, args, 0), get_settings();
  if (operation == "set_language") return expect_arguments(operation, args, 1), set_language(args[0]);
  if (operation == "refresh_claude_capabilities")
    return expect_arguments(operation, args, 0), refresh_claude_capabilities();
  if (operation == "get_tasks") return expect_arguments(operation, args, 0), get_tasks();
  if (operation == "refresh_task") return expect_arguments(operation, args, 1), refresh_task(args[0]);
  if (operation == "get_remote_hosts") return expect_arguments(operation, args, 0), get_remote_hosts();
  // Operations without a result answer null, so their call and the return are separate statements.
  if (operation == "clear_unread_notifications") {
    expect_arguments(operation, args, 0);
    clear_unread_notifications();
    return nullptr;
  }
  if (operation == "open_logs") {
    expect_arguments(operation, args, 0);
    open_logs();
    return nullptr;
  }
  if (operation == "delete_task") {
    expect_arguments(operation, args, 1);
    delete_task(args[0]);
    return nullptr;
  }
  if (operation == "focus_task") return expect_arguments(operation, args, 1), focus_task(args[0]);
  if (operation == "answer_task") return expect_arguments(operation, args, 2), answer_task(args[0], args[1]);
  if (operation == "resize_window") {
    expect_arguments(operation, args, 2);
    resize_window(args[0], args[1]);
    return nullptr;
  }
  if (operation == "quit_app") return expect_arguments(operation, args, 0), quit_app();
  if (operation == "debug_get_state") return expect_arguments(operation, args, 0), debug_get_state();
  if (operation == "debug_set_unread_count")
    return expect_arguments(operation, args, 1), debug_set_unread_count(args[0]);
  throw UnknownOperation("no operation " + std::string(operation));
}

Json Api::get_settings() {
  const auto [caps, checked_at] = services_.claude._get_claude_cli_capabilities();
  Json out = Json::object();
  out["language"] = _normalize_language(services_.settings.get_current_language());
  out["supported_languages"] = supported_languages();
  out["claude_capabilities"] = caps.to_json();
  out["claude_capabilities_checked_at"] = checked_at;
  // What new shells record, for the page's first steps.
  out["wrapped_commands"] = wrapped_commands(services_.analyzer.settings().rules_conf.value("tools", Json()));
  return out;
}

Json Api::set_language(const Json& lang) {
  Json out = Json::object();
  out["ok"] = true;
  // A value that is not text is passed on as empty text. The page gets back the language the
  // settings returned, which need not be the one it sent.
  out["language"] = services_.settings.set_current_language(lang.is_string() ? lang.get<std::string>() : "");
  out["supported_languages"] = supported_languages();
  return out;
}

Json Api::refresh_claude_capabilities() {
  const auto [caps, checked_at] = services_.claude._refresh_claude_cli_capabilities();
  Json out = Json::object();
  out["ok"] = true;
  out["claude_capabilities"] = caps.to_json();
  out["claude_capabilities_checked_at"] = checked_at;
  return out;
}

// The caller holds mutex_, since the engine is changed. exchange reads and resets the flag in one
// step, so a request made at the same moment is either taken now or kept for the next call, not
// lost.
void Api::take_clear_request() {
  if (clear_requested_.exchange(false)) engine_.clear_unread_notifications();
}

// Only sets a flag and does not wait for mutex_, so the caller is not held up by a poll or an
// answer in progress. The clearing happens in the next method that takes the request.
void Api::request_clear_unread() { clear_requested_.store(true); }

// The caller holds mutex_ throughout. The order matters: remote cards are added before
// notifications are checked, records are pruned once the full list of live sessions is known, and
// the icon is set last, from the final count.
std::vector<TaskRecord> Api::poll_locked() {
  take_clear_request();
  // Without the directory the poll ends here: no cards, not even those of other machines, and no
  // records are pruned.
  if (!is_directory(log_dir_)) return {};
  // The folder may have been swapped since the start: the listing then shows nothing, and the
  // boot log says why, once.
  std::optional<std::string> refusal = monitor::log_dir_refusal(log_dir_);
  if (refusal && refusal != log_dir_refusal_) _log("日志目录不可用: " + *refusal);
  // Stored even when there is no refusal, so a problem that goes away and comes back is logged
  // again, while one that lasts is not repeated at each poll.
  log_dir_refusal_ = std::move(refusal);
  const std::string lang = services_.settings.get_current_language();
  std::vector<TaskRecord> tasks = cards_.build_tasks(log_dir_, lang);
  if (services_.permissions) {
    // A request whose dialog is gone (answered in the terminal, the session ended) is let go: its
    // hook ends without a decision.
    std::set<std::string> waiting;
    for (const TaskRecord& task : tasks)
      if (task.status == monitor::Status::kWaiting) waiting.insert(task.log_file);
    services_.permissions->review(waiting);
  }
  // Sees only this machine's cards, as the remote ones are not yet in the list; those are observed
  // below together with their host.
  if (services_.push) services_.push->observe(tasks);
  // Identities whose records survive the pruning below: what each host is known to have, and the
  // cards of this poll.
  std::set<std::string> live;
  if (services_.remote) {
    // Other machines' cards follow this machine's. A host's first list is taken in without
    // notifying, as this machine's sessions are at the start; a host that is out of reach keeps
    // its sessions' memory, so that coming back notifies only what changed.
    for (HostView& view : services_.remote->snapshot()) {
      live.insert(view.known.begin(), view.known.end());
      // The host's known sessions went into live before this check, so a host out of reach shows
      // no cards but keeps its records.
      if (view.state != HostState::kConnected) continue;
      if (services_.push) services_.push->observe(view.tasks, view.host);
      // insert reports true only the first time a host's name goes in. Testing lists first keeps
      // the name out until a list has arrived; otherwise the empty state before it would use up
      // the first time, and the real first list would notify.
      if (view.lists > 0 && remote_hosts_seen_.insert(view.host).second)
        for (const TaskRecord& task : view.tasks) engine_.remember(task);
      // Cards from another machine are put into this panel's language and moved out of the view,
      // so nothing after this loop may use view.tasks.
      for (TaskRecord& task : view.tasks) {
        relabel_card(task, lang);
        tasks.push_back(std::move(task));
      }
    }
  }
  // Runs after a new host's sessions have been remembered above, so their present state is not
  // taken for a change.
  engine_._check_notifications(tasks);
  for (const TaskRecord& task : tasks) live.insert(session_identity(task));
  book_.prune(live);
  take_clear_request();  // the panel was shown while this poll ran
  // Comes after the second look at the clear request, so the icon does not show a count that was
  // just cleared.
  services_.shell.update_status_icon(engine_.unread_count());
  return tasks;
}

Json Api::get_tasks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Noted before the poll runs, so that even a poll that fails counts as the page polling and
  // holds back poll_unless_page_polls.
  last_page_poll_ = services_.clock.now();
  try {
    return tasks_json(poll_locked());
  } catch (const std::exception& e) {
    throw ApiError(std::string("get_tasks: ") + e.what());
  }
}

// Polls in the page's place once it has been silent for PAGE_POLL_SILENCE_SECONDS, or has not
// polled yet. It leaves last_page_poll_ alone, so one such poll does not hold back the next. False
// means that nothing was done. An exception reaches the caller as it is, without the wrapping
// get_tasks gives it.
bool Api::poll_unless_page_polls() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_page_poll_ && services_.clock.now() - *last_page_poll_ < PAGE_POLL_SILENCE_SECONDS) return false;
  poll_locked();
  return true;
}

Json Api::get_remote_hosts() {
  Json out = Json::array();
  if (!services_.remote) return out;
  // Read once, so that all hosts are described as of the same moment.
  const double now = services_.clock.now();
  for (const HostView& view : services_.remote->snapshot()) out.push_back(view.to_json(now));
  return out;
}

// Nothing when there are no remote sessions or the key is not one of theirs; callers then treat
// the key as a path on this machine.
std::optional<RemoteSessions::Found> Api::remote_task(const std::string& key) const {
  if (!services_.remote || key.empty()) return std::nullopt;
  return services_.remote->find(key);
}

// A choice sent as the number 2 becomes the text "2" and matches the option's key. No notified
// dialog is passed: a card's answer is checked against the offer on record.
Json Api::answer_task(const Json& task_key, const Json& choice_key) {
  return answer_session(text::trim(as_text(task_key)),
                        choice_key.is_string() ? choice_key.get<std::string>() : choice_key.dump(), std::nullopt,
                        "panel")
      .to_json();
}

// Finds the offer on record, checks it against the dialog the notification showed, if there was
// one, and has answerer_ compare it with the screen. An unusable key, a missing offer or a changed
// dialog each end here with a reason and a line in the boot log, before the session is read.
AnswerResult Api::answer_session(const std::string& key, const std::string& choice,
                                 const std::optional<OfferedDialog>& notified, std::string_view from) {
  if (const auto remote = remote_task(key)) return answer_remote_session(*remote, choice, notified, from);
  AnswerResult result;
  const std::string source = "answer from " + std::string(from);
  if (key.empty() || !_is_under_log_dir(key, log_dir_) || monitor::own_log_refusal(key, log_dir_)) {
    result.reason = "not a session of the log folder";
    _log(source + " refused: " + text::without_terminal_controls(key) + " is not a session of the log folder");
    return result;
  }
  // Held through the answer below, including the pause between key presses, so polls and other
  // operations on the records wait until the typing is done.
  std::lock_guard<std::mutex> lock(mutex_);
  take_clear_request();
  SessionRecord* record = book_.find(key);
  const auto refuse = [&](std::string reason) {
    result.reason = std::move(reason);
    _log(source + ": " + text::without_terminal_controls(key) + " result=\"" + result.reason + "\"");
    return result;
  };
  // Only a session whose last offer still holds options can be answered. A successful answer
  // empties them, so a second click before the next poll is refused instead of being typed into
  // whatever dialog follows.
  if (!record || !record->waiting_dialog || record->waiting_dialog->choices.empty())
    return refuse("no choices were offered for this session");
  // A copy, so the offer compared below does not change with the record.
  const OfferedDialog offered{record->waiting_dialog->question, record->waiting_dialog->choices};
  // A notification stays on screen after its dialog is gone: its button answers only the dialog it
  // showed, while the card still offers that one.
  if (notified && *notified != offered) return refuse("the dialog changed since the choice was offered");
  result = answerer_.answer(key, choice, offered, from);
  // Answered or not, the offer is used up: the next poll offers what the screen shows then.
  if (result.success) record->waiting_dialog->choices.clear();
  return result;
}

// Hands the answer to the worker with no delay, so whoever reports the click does not wait for
// mutex_, the typing or another machine. Subject and action are captured by value because they are
// used after this call has returned.
void Api::notification_action_chosen(const std::string& subject, const std::string& action) {
  answer_worker_.start_timer(0, [this, subject, action] {
    contain("answer from notification failed", [&] { answer_from_notification(subject, action); });
  });
}

void Api::answer_from_notification(const std::string& subject, const std::string& choice) {
  // The subject carries the task's key together with the question and options shown, which lets
  // answer_session tell an outdated notification from a current one.
  const std::optional<NotifiedDialog> notified = parse_notified_dialog_subject(subject);
  if (!notified) {
    _log("answer from notification refused: the notification names no dialog");
    return;
  }
  const AnswerResult result = answer_session(notified->task_key, choice, notified->dialog, "notification");
  if (result.success) return;
  // The notice names the option by the title its button had; a choice that is not among the
  // options is shown as it came.
  std::string title = choice;
  if (const monitor::Choice* c = monitor::find_choice(notified->dialog.choices, choice))
    title = choice_actions({*c})[0].title;
  // Taken only now: answer_session locks this mutex itself, and std::mutex cannot be locked twice
  // by one thread.
  std::lock_guard<std::mutex> lock(mutex_);
  engine_.notify_not_answered(title, result.reason);
}

// Rebuilds one card at once instead of waiting for the next poll. A key outside the log directory
// or refused by the log check gives "invalid_task"; a name that does not exist, or a log that
// yields no card, gives "not_found".
Json Api::refresh_task(const Json& task_key) {
  const std::string key = text::trim(as_text(task_key));
  if (const auto remote = remote_task(key)) return refresh_remote_task(*remote);
  Json out = Json::object();
  out["ok"] = false;
  if (key.empty() || !_is_under_log_dir(key, log_dir_)) {
    out["reason"] = "invalid_task";
    return out;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  take_clear_request();
  // Comes before the check of the log itself, so that a deleted session is reported as
  // "not_found".
  if (!exists(key)) {
    out["reason"] = "not_found";
    return out;
  }
  if (const auto refusal = monitor::own_log_refusal(key, log_dir_)) {
    _log("refresh_task refused: " + *refusal);
    out["reason"] = "invalid_task";
    return out;
  }
  engine_._clear_unread_for_task(key);
  if (SessionRecord* record = book_.find(key)) record->waiting_hold.reset();
  std::optional<TaskRecord> task;
  try {
    task = cards_._build_task_for_log(key, services_.settings.get_current_language());
  } catch (const std::exception& e) {
    throw ApiError(std::string("refresh_task: ") + e.what());
  }
  if (!task) {
    out["reason"] = "not_found";
    return out;
  }
  // Takes the new state as known, as is done with a host's first list, so the next poll does not
  // notify a change the user has just seen on the card.
  engine_.remember(*task);
  out = Json::object();
  out["ok"] = true;
  out["changed"] = true;
  out["task"] = task->to_json();
  return out;
}

void Api::clear_unread_notifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops a request still waiting. Taken later, it would clear notifications that came in after
  // this call.
  clear_requested_.store(false);
  engine_.clear_unread_notifications();
}

void Api::open_logs() {
  std::string error;
  // Creates the directory when it is missing, open to the user alone, so there is a folder to show
  // before the first recording.
  if (!files::make_dirs(log_dir_, 0700, &error)) throw ApiError("open_logs: " + error);
  const std::string opener = platform_opener();
  // A file manager may stay in the foreground of its opener: the call does not wait for it.
  ProcessOptions detached;
  detached.detach = true;
  const ProcessResult result = services_.runner.run({opener, log_dir_}, detached);
  // A detached run can only tell whether the opener started. What it does afterwards is not
  // reported.
  if (!result.started) throw ApiError("open_logs: " + result.err);
}

// Forgets the session's record first, then removes its log. A value that is not text becomes an
// empty path, which matches no remote session and removes no file. Refusals and exceptions go to
// the boot log, and the page gets null either way.
void Api::delete_task(const Json& log_file) {
  const std::string path = log_file.is_string() ? log_file.get<std::string>() : "";
  if (const auto remote = remote_task(path)) return delete_remote_task(*remote);
  std::lock_guard<std::mutex> lock(mutex_);
  take_clear_request();
  try {
    // Read before forget, since the count goes with the record. The icon needs an update only when
    // the session had unread notifications.
    const long long unseen = book_.find(path) != nullptr ? book_.find(path)->unread : 0;
    book_.forget(path);
    if (unseen > 0) services_.shell.update_status_icon(book_.unread_total());
    // Only a name directly in the log directory goes, the user's own; a link there is removed,
    // never followed.
    if (!path.empty() && _is_under_log_dir(path, log_dir_) && exists(path)) {
      if (const auto refusal = monitor::own_log_refusal(path, log_dir_, monitor::LogUse::kRemove)) {
        _log("delete_task refused: " + *refusal);
      } else {
        ::unlink(path.c_str());
      }
    }
  } catch (const std::exception& e) {
    _log(std::string("delete_task 失败: ") + e.what());
  }
}

// Brings the session's terminal to the front: clears its unread mark, checks the log, reads its
// metadata, makes sure the shell still runs, then asks the focus service. Past the path check,
// each way out stores its outcome for the session and as the application's last.
bool Api::focus_task(const Json& log_file) {
  const std::string path = log_file.is_string() ? log_file.get<std::string>() : "";
  if (const auto remote = remote_task(path)) return focus_remote_task(*remote);
  if (text::trim(path).empty() || !_is_under_log_dir(path, log_dir_)) return false;
  {
    // The lock ends with this block. Reading the metadata, probing and focusing come after it and
    // would otherwise hold up polls.
    std::lock_guard<std::mutex> lock(mutex_);
    take_clear_request();
    engine_._clear_unread_for_task(path);
  }
  LastFocusResult outcome;
  // The outcome is the application's last and the session's.
  const auto remember = [&] {
    // Takes mutex_ itself, so it may only be called while this thread does not hold it.
    std::lock_guard<std::mutex> lock(mutex_);
    last_focus_ = outcome;
    book_.record(text::trim(path)).last_focus = outcome;
  };
  // What a log of someone else's says (a tmux socket, a folder) must not be acted on.
  if (const auto refusal = monitor::own_log_refusal(path, log_dir_)) {
    _log("focus_task refused: " + *refusal);
    outcome.reason = *refusal;
    remember();
    return false;
  }
  try {
    const focus::SessionMeta meta = focus::_build_session_meta(path, services_.runner);
    long long pid = 0;
    // The recorded process number is text: " 4242 " gives 4242. Missing or unreadable text leaves
    // pid at 0, and the probe is skipped instead of the focus being refused.
    if (const auto n = whole_number(Json(text::trim(meta.shell_pid)))) pid = *n;
    if (pid > 0) {
      const ProbeResult probe = services_.probe.probe(pid);
      // A probe that failed is treated like a process that is gone; with other results the focus
      // is tried.
      if (probe == ProbeResult::kNoSuchProcess || probe == ProbeResult::kFailed) {
        outcome.reason = "pid dead: " + std::to_string(pid);
        remember();
        return false;
      }
    }
    const focus::FocusResult result = services_.focus_service.focus(meta);
    outcome.success = result.success;
    outcome.provider = result.provider;
    outcome.reason = result.reason;
    if (!result.success)
      _log("focus_task 未命中 tty=" + meta.tty + " term=" + meta.term_program + " reason=" + result.reason);
  } catch (const std::exception& e) {
    // Replaces the whole outcome, so no provider or success set before the exception remains
    // beside its reason.
    outcome = LastFocusResult{false, "", e.what()};
    _log(std::string("focus_task 失败: ") + e.what());
  }
  remember();
  return outcome.success;
}

// Does nothing without a window. A size that cannot be used throws inside the try block and ends
// as a line in the boot log, so the page gets null and no error.
void Api::resize_window(const Json& width, const Json& height) {
  if (!services_.shell.has_window()) return;
  try {
    const auto w = whole_number(width);
    const auto h = whole_number(height);
    if (!w || !h) throw ApiError("invalid size: " + as_text(width) + ", " + as_text(height));
    // whole_number accepts what long long can hold, while a window size has to fit an int:
    // 3000000000 parses but is refused here.
    if (*w < INT_MIN || *w > INT_MAX || *h < INT_MIN || *h > INT_MAX)
      throw ApiError("size out of range: " + as_text(width) + ", " + as_text(height));
    services_.shell.request_resize(*w, *h);
  } catch (const std::exception& e) {
    _log(std::string("resize_window 调用失败: ") + e.what());
  }
}

// Without a quit function there is nothing to ask, and the answer is true.
bool Api::quit_app() { return services_.quit ? services_.quit() : true; }

Json Api::debug_get_state() {
  // Outside the end-to-end test mode the page learns only that the state is not available.
  if (!services_.e2e_mode) return Json{{"enabled", false}};
  std::lock_guard<std::mutex> lock(mutex_);
  take_clear_request();
  const auto [caps, checked_at] = services_.claude._get_claude_cli_capabilities();
  Json out = Json::object();
  out["enabled"] = true;
  out["unread_notification_count"] = engine_.unread_count();
  out["last_focus_result"] = last_focus_.to_json();
  out["window_visible"] = services_.shell._window_visible.load();
  out["codex_parse_stats"] = cards_.analyzer().get_codex_parse_stats().to_json();
  out["claude_cli_capabilities"] = caps.to_json();
  out["claude_cli_capabilities_checked_at"] = checked_at;
  return out;
}

// Gives the count that was set, or -1 outside the test mode and for a value that is not a whole
// number. The text "7" sets 7, and -5 sets 0.
long long Api::debug_set_unread_count(const Json& count) {
  if (!services_.e2e_mode) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  // A waiting clear request is used up before the count is set; taken afterwards, it would wipe
  // the new count at the next operation.
  take_clear_request();
  const std::optional<long long> value = whole_number(count);
  if (!value) return -1;
  const long long n = std::max(0LL, *value);
  book_.set_unread_total(n);
  services_.shell.update_status_icon(n);
  return n;
}

long long Api::unread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applied before counting, so the result does not include notifications the user has already
  // asked to clear.
  take_clear_request();
  return engine_.unread_count();
}

LastFocusResult Api::last_focus_result() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_focus_;
}

// --- sessions of other machines

Json Api::refresh_remote_task(const RemoteSessions::Found& found) {
  {
    // Held only to clear the unread mark and released before the other machine is asked, which may
    // take as long as its connection does.
    std::lock_guard<std::mutex> lock(mutex_);
    take_clear_request();
    engine_._clear_unread_for_task(found.task.task_key);
  }
  Json out = Json::object();
  out["ok"] = false;
  // Asks for the host's whole task list and picks the one session out of it below.
  const ProcessResult result = services_.remote->run_on(found.host, {REMOTE_PROGRAM, "tasks", "--json"});
  if (!result.ok()) {
    const std::string why = remote_failure(found.host, result);
    _log("refresh_task on " + found.host + " failed: " + why);
    out["reason"] = "remote_failed";
    out["detail"] = why;
    return out;
  }
  std::optional<std::vector<TaskRecord>> tasks;
  // Takes the first line that parses as a task list and passes over those before it, such as a
  // greeting printed by the login shell.
  for (const std::string& line : text::split_lines_simple(result.out))
    if (!tasks) tasks = parse_remote_tasks(line, found.host);
  if (!tasks) {
    out["reason"] = "remote_failed";
    out["detail"] = "no task list from " + found.host;
    return out;
  }
  for (TaskRecord& task : *tasks) {
    if (task.task_key != found.task.task_key) continue;
    relabel_card(task, services_.settings.get_current_language());
    // Puts the fresh card into the stored list of the host, so the next poll starts from it and
    // not from the older one.
    services_.remote->replace(task);
    // Locked a second time, now that the answer is here, for the engine's memory alone.
    std::lock_guard<std::mutex> lock(mutex_);
    engine_.remember(task);
    out = Json::object();
    out["ok"] = true;
    out["changed"] = true;
    out["task"] = task.to_json();
    return out;
  }
  // The host answered with a list, but the session is not in it.
  out["reason"] = "not_found";
  return out;
}

// The counterpart of answer_session for another machine. The offer comes from the host's last list
// instead of the records here, so this method does not lock mutex_. Old notifications and unknown
// choices are refused before a connection is made.
AnswerResult Api::answer_remote_session(const RemoteSessions::Found& found, const std::string& choice,
                                        const std::optional<OfferedDialog>& notified, std::string_view from) {
  AnswerResult result;
  const std::string source = "answer from " + std::string(from);
  const auto refuse = [&](std::string reason) {
    result.reason = std::move(reason);
    _log(source + ": " + text::without_terminal_controls(found.task.task_key) + " route=ssh result=\"" + result.reason +
         "\"");
    return result;
  };
  if (found.task.status != monitor::Status::kWaiting || found.task.choices.empty())
    return refuse("no choices were offered for this session");
  const OfferedDialog offered{found.task.question, found.task.choices};
  if (notified && *notified != offered) return refuse("the dialog changed since the choice was offered");
  if (!monitor::find_choice(offered.choices, choice)) return refuse("no such choice: " + choice);
  // The other machine checks again that its screen still shows the dialog before typing.
  const ProcessResult ran =
      services_.remote->run_on(found.host, {REMOTE_PROGRAM, "answer", found.task.log_file, choice});
  // The reply is read from the output whatever the exit status, so a refusal made over there comes
  // back with its own reason. Only output without a reply is explained by how the run failed.
  const std::optional<RemoteReply> reply = remote_reply(ran.out);
  if (!reply) return refuse(remote_failure(found.host, ran));
  result.success = reply->success;
  result.reason = reply->reason;
  _log(source + ": " + text::without_terminal_controls(found.task.task_key) + " route=ssh result=" +
       (result.success ? "typed" : "\"" + text::without_terminal_controls(result.reason) + "\""));
  if (result.success) {
    // The offer is used up: the next list from the host says what its screen shows then.
    TaskRecord answered = found.task;
    // Empties the options in a copy and puts that in place of the stored card, so a second click
    // is refused like one on a local card.
    answered.choices.clear();
    services_.remote->replace(answered);
  }
  return result;
}

// Forgets the record, takes the card off the host's list, and only then asks the host to delete
// the log, so the card does not wait for the connection. A failure over there is only logged.
void Api::delete_remote_task(const RemoteSessions::Found& found) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    take_clear_request();
    const SessionRecord* record = book_.find(found.task.task_key);
    const long long unseen = record ? record->unread : 0;
    book_.forget(found.task.task_key);
    if (unseen > 0) services_.shell.update_status_icon(book_.unread_total());
  }
  services_.remote->drop(found.host, found.task.log_file);
  const ProcessResult result = services_.remote->run_on(found.host, {REMOTE_PROGRAM, "delete", found.task.log_file});
  if (!result.ok()) _log("delete_task on " + found.host + " failed: " + remote_failure(found.host, result));
}

// Tries two places, whatever the first one gives: the session's pane or window on its own machine,
// and the local terminal that runs ssh to it. Either one is enough for success.
bool Api::focus_remote_task(const RemoteSessions::Found& found) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    take_clear_request();
    engine_._clear_unread_for_task(found.task.task_key);
  }
  // There: the session's pane or window on its machine.
  bool there = false;
  std::string provider;
  std::string reason;
  const ProcessResult result = services_.remote->run_on(found.host, {REMOTE_PROGRAM, "focus", found.task.log_file});
  if (const std::optional<RemoteReply> reply = remote_reply(result.out)) {
    there = reply->success;
    // The host's name goes in front of its provider, so that it can be told from a local one:
    // provider x on host a gives "a:x", and with a local y added below, "a:x+y".
    provider = found.host + ":" + reply->provider;
    if (!there) reason = "on " + found.host + ": " + text::without_terminal_controls(reply->reason);
  } else {
    reason = "on " + found.host + ": " + remote_failure(found.host, result);
  }
  // Here: the terminal that runs the ssh session to that machine, when one is known.
  bool here = false;
  const std::optional<focus::SessionMeta> terminal =
      services_.find_ssh_terminal ? services_.find_ssh_terminal(found.host) : std::nullopt;
  std::string here_reason;
  if (!terminal) {
    here_reason = "no terminal here runs ssh to " + found.host;
  } else {
    const focus::FocusResult local = services_.focus_service.focus(*terminal);
    here = local.success;
    if (here) {
      provider += (provider.empty() ? "" : "+") + local.provider;
    } else {
      here_reason = "the terminal here that runs ssh to " + found.host + ": " + local.reason;
    }
  }
  LastFocusResult outcome;
  outcome.success = there || here;
  outcome.provider = provider;
  outcome.reason = reason;
  // Both reasons are kept, joined by "; ". One may be present even on success, when only one of
  // the two places was reached.
  if (!here_reason.empty()) outcome.reason += (outcome.reason.empty() ? "" : "; ") + here_reason;
  if (!outcome.success) _log("focus_task on " + found.host + " failed: " + outcome.reason);
  // Locked only to store the outcome, after the remote command and the local focus are done.
  std::lock_guard<std::mutex> lock(mutex_);
  last_focus_ = outcome;
  book_.record(found.task.task_key).last_focus = outcome;
  return outcome.success;
}

}  // namespace zorvane::panel
