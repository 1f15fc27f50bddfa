// Task cards: one session log in, one `TaskRecord` out, as the panel shows it. The analyzer gives
// the session's state; a session whose shell process is gone is closed with exit code 137 (the
// dead-shell rule); the status holds steady WAITING and IDLE; the message is cleaned and cut; the
// badge, the subtitle and the terminal label are built in the card's language.
//
// What a card needs from earlier polls (the forced-done entry, the holds, the last dialog's detail,
// the terminal label) lives in the session's record in the book that `TaskCards` is handed. It is
// part of the panel's `Api` state: not thread-safe on its own, every call runs under the lock of
// its owner, which also serialises the analyzer calls it makes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/process_probe.h"
#include "common/process_runner.h"
#include "monitor/analyzer.h"
#include "monitor/log_readers.h"
#include "panel/permission_requests.h"
#include "panel/session_book.h"
#include "panel/status_holds.h"

namespace zorvane::panel {

using monitor::Status;

// The most cards the panel shows (independent of core.max_tasks, which only the dashboard uses).
inline constexpr std::size_t MAX_TASKS = 8;
inline constexpr std::size_t CARD_MESSAGE_LIMIT = 40;
inline constexpr std::string_view TERMINAL_HINT_JOINER = " · ";
inline constexpr std::string_view DURATION_MARK = "⏱ ";
inline constexpr std::string_view CUT_MARK = "...";
inline constexpr const char* TERMINATED_MESSAGE = "[进程已终止]";

struct TaskRecord {
  std::string task_key;  // the log path as listed: the card's identity
  std::string tool;      // the analyzer's tool name, unchanged
  Status status = Status::kRunning;  // after the dead-shell rule and the holds
  std::string message;   // cleaned, at most 40 characters
  std::string subtitle;  // localised, with the terminal hint
  std::string display_badge;
  std::string terminal_label;
  long long exit_code = -1;
  std::string duration;
  std::string log_file;  // the same path as task_key
  double signal_ts = 0;
  bool can_refresh = true;  // false for DONE
  std::string detail{};     // WAITING: what the dialog asks about ("Bash: make test"); else ""
  std::string question{};   // WAITING: the question on the screen, whole; else ""
  // WAITING, when the session can be answered from outside: the dialog's options in order.
  std::vector<monitor::Choice> choices{};
  // The machine the session runs on, as named in "remote_hosts"; "" for this one.
  std::string host{};

  // Keys in the order of the fields above; "detail", "question", "choices" and "host" only when
  // there are.
  Json to_json() const;
  // The record `to_json` wrote (another machine's `tasks --json`), or nothing when `j` is not one:
  // not an object, no log_file or status, a field of the wrong type.
  static std::optional<TaskRecord> from_json(const Json& j);
  bool operator==(const TaskRecord&) const = default;
};

// What a card is known by in the panel's book, its notifications and the page: the log path for a
// session of this machine, the task key for one of another.
std::string session_identity(const TaskRecord& task);

// A card built elsewhere (another machine, in its own language) with its badge and subtitle in the
// language `lang`, as this machine would have built them.
void relabel_card(TaskRecord& task, std::string_view lang);

// The session logs that get cards: the "*.log" files directly in `log_dir` (case-sensitive ending,
// names beginning with "." excluded), newest modification time first, at most MAX_TASKS.
std::vector<std::string> _select_newest_logs(const std::string& log_dir);

// "Cursor", "Windsurf", "Trae", "VSCodium", "VS Code Insiders", "Android Studio", "JetBrains",
// "iTerm2", "Terminal", "WezTerm", "Warp", "VS Code" or "" from a log's metadata.
std::string _get_terminal_label(const monitor::SessionMetaMap& meta);

// "text · label", or whichever of the two is not empty.
std::string _append_terminal_hint(std::string_view text, std::string_view terminal_label);
// The inverse: the text without a trailing " · label".
std::string _strip_terminal_hint_suffix(std::string_view text, std::string_view terminal_label);

// One of the analyzer's fixed Chinese messages in the language `lang` (normalised: an empty `lang` is the default
// language); any other text trimmed and unchanged.
std::string _translate_system_message_for_display(std::string_view text, std::string_view lang = "");

std::string _build_card_subtitle(std::string_view tool_name, Status status, std::string_view msg, long long exit_code,
                                 std::string_view duration, double signal_ts, std::string_view terminal_label,
                                 std::string_view lang = "");

std::string _card_badge_label(Status status, long long exit_code, std::string_view lang = "");
// An exit code given as any value: an integer, a number (cut to an integer) or a text holding one;
// anything else counts as -1.
std::string _card_badge_label(Status status, const Json& exit_code, std::string_view lang = "");
long long _exit_code_as_int(const Json& exit_code);

// Escape sequences "ESC [ digits;? letter" and control characters removed; longer than 40
// characters: the first 37 and "...".
std::string _clean_card_message(std::string_view message);
// A question as the card shows it whole: escape sequences and control characters removed, trimmed.
std::string _clean_card_question(std::string_view question);

// The shell PID in a log's file name when it is one the dead-shell rule may probe: the third of
// the pieces split at the last three "_", a decimal integer between 1 and the largest process ID.
std::optional<long long> _shell_pid_to_probe(const std::string& log_file);

class TaskCards {
 public:
  // The collaborators must outlive this object. `runner` asks tmux whether a waiting session's
  // pane is there before its card offers choices.
  TaskCards(SessionBook& book, monitor::Analyzer& analyzer, ProcessProbe& probe, const Clock& clock,
            ProcessRunner& runner = default_process_runner());

  // The card of one log, or nothing when the path is empty or no file is there. `lang` is the
  // card's language. Appends the end line to the log of a dead shell.
  // `listed`: the log's status as the listing found it, when it comes from one.
  std::optional<TaskRecord> _build_task_for_log(std::string_view log_file, std::string_view lang,
                                                const files::FileStat* listed = nullptr);

  // One poll's cards: the newest-logs selection of `log_dir`, each built in `lang`, newest first.
  std::vector<TaskRecord> build_tasks(const std::string& log_dir, std::string_view lang);

  monitor::Analyzer& analyzer() { return analyzer_; }
  SessionBook& book() { return book_; }
  // The permission requests the clients' hooks hand to the application: a session whose hook holds
  // one for its dialog offers the options the request can decide. None by default.
  void set_permissions(const PermissionBroker* permissions) { permissions_ = permissions; }

  StatusHolds holds;

 private:
  void apply_dead_shell_rule(const std::string& log_file, SessionRecord& record, monitor::StatusResult& result);
  // The terminal label of a log, read again from its header only when the file changed.
  const std::string& terminal_label_of(const std::string& log_file, SessionRecord& record,
                                       const files::FileStat& st);
  // The route an answer to the session would take, decided once per state of its log.
  const AnswerRoute& answer_route_of(TerminalLabelMemo& memo);

  SessionBook& book_;
  monitor::Analyzer& analyzer_;
  ProcessProbe& probe_;
  const Clock& clock_;
  ProcessRunner& runner_;
  const PermissionBroker* permissions_ = nullptr;
};

}  // namespace zorvane::panel
