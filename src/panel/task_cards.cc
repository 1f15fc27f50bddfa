/*
 * Turns session logs into the cards the panel shows. A poll enters through build_tasks, which
 * selects the newest logs and builds a card from each one that still yields a record. One card
 * passes through the terminal label, the analyzer's reading, the dead-shell rule, the waiting hold
 * and then the idle hold; its texts are made last, so that they describe the held status. What has
 * to survive until the next poll sits in the session's record in the book, which these steps read
 * and overwrite in that order. The text helpers keep no state, which lets relabel_card rebuild the
 * texts of a card made on another machine, carried here by to_json and from_json.
 */
#include "panel/task_cards.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/file_util.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "monitor/log_dir.h"
#include "panel/answers.h"
#include "panel/settings.h"
#include "panel/ui_texts.h"
#include "recorder/transcript.h"

namespace zorvane::panel {
namespace {

// The analyzer's fixed messages and the text keys that show them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kSystemMessageKeys = {{
    {monitor::kMsgInitialising, "subtitle.running.fallback"},
    {monitor::kMsgRunning, "subtitle.running.fallback"},
    {monitor::kMsgAwaitingConfirmation, "subtitle.waiting.fallback"},
    {monitor::kMsgAwaitingInput, "badge.idle"},
    {"等待下一步输入", "subtitle.idle.wait_next"},
    {monitor::kMsgReplyFinished, "subtitle.idle.ai_done"},
    {monitor::kMsgTaskDone, "badge.done"},
    {"任务已结束", "subtitle.done.ended"},
    {"终端已关闭", "subtitle.done.closed"},
}};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A trimmed, lower-cased metadata value ("" when absent).
std::string meta_lower(const monitor::SessionMetaMap& meta, std::string_view key) {
  // Trimming makes a value of nothing but blanks count as absent, which the presence tests in
  // _get_terminal_label depend on.
  return text::to_lower_unicode(text::trim(monitor::meta_value(meta, key)));
}

std::string joined_meta_lower(const monitor::SessionMetaMap& meta, std::initializer_list<std::string_view> keys) {
  std::string out;
  bool first = true;
  for (std::string_view key : keys) {
    // Absent values still add their blank, so "vscode", "" and "1.90" join with two blanks in the
    // middle. The separator keeps a single word from being formed out of the end of one value and
    // the start of the next.
    if (!first) out.push_back(' ');
    first = false;
    out += meta_lower(meta, key);
  }
  return out;
}

// Removes "ESC [ [0-9;?]* [A-Za-z]".
std::string remove_csi_sequences(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    // Only a complete sequence is skipped. One that is cut off by the end of the input, or meets a
    // byte outside the pattern, falls through and has its ESC copied like ordinary text.
    if (input[i] == '\x1b' && i + 1 < input.size() && input[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < input.size() && ((input[j] >= '0' && input[j] <= '9') || input[j] == ';' || input[j] == '?')) ++j;
      // The final letter belongs to the sequence: for "\x1b[1;32mok" the scan stops at "m" and
      // copying resumes at "o". The bound is tested first because j may have reached the end of
      // the input.
      if (j < input.size() && ((input[j] >= 'A' && input[j] <= 'Z') || (input[j] >= 'a' && input[j] <= 'z'))) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(input[i]);
    ++i;
  }
  return out;
}

}  // namespace

Json TaskRecord::to_json() const {
  Json j = Json::object();
  j["task_key"] = task_key;
  j["tool"] = tool;
  j["status"] = monitor::status_name(status);
  j["message"] = message;
  j["subtitle"] = subtitle;
  j["display_badge"] = display_badge;
  j["terminal_label"] = terminal_label;
  j["exit_code"] = exit_code;
  j["duration"] = duration;
  j["log_file"] = log_file;
  j["signal_ts"] = monitor::signal_ts_json(signal_ts);
  j["can_refresh"] = can_refresh;
  // Empty optional values are left out instead of written as "". from_json keeps a field's default
  // when its key is missing, so a record still comes back equal.
  if (!detail.empty()) j["detail"] = detail;
  if (!question.empty()) j["question"] = question;
  if (!choices.empty()) {
    Json list = Json::array();
    for (const monitor::Choice& c : choices) list.push_back(c.to_json());
    j["choices"] = std::move(list);
  }
  if (!host.empty()) j["host"] = host;
  return j;
}

std::optional<TaskRecord> TaskRecord::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  TaskRecord t;
  // The result says whether the record may still be accepted. A missing key passes unless it is
  // required and leaves the default untouched; a key that is there with any other type, null
  // included, fails.
  const auto text_field = [&](const char* key, std::string& into, bool required) {
    const auto it = j.find(key);
    if (it == j.end()) return !required;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  std::string status;
  // An empty log path is refused as well as a missing one, because the path stands in for the task
  // key further down.
  if (!text_field("log_file", t.log_file, true) || t.log_file.empty() || !text_field("status", status, true))
    return std::nullopt;
  const std::optional<Status> parsed = monitor::parse_status(status);
  if (!parsed) return std::nullopt;
  t.status = *parsed;
  if (!text_field("task_key", t.task_key, false) || !text_field("tool", t.tool, false) ||
      !text_field("message", t.message, false) || !text_field("subtitle", t.subtitle, false) ||
      !text_field("display_badge", t.display_badge, false) || !text_field("terminal_label", t.terminal_label, false) ||
      !text_field("duration", t.duration, false) || !text_field("detail", t.detail, false) ||
      !text_field("question", t.question, false) || !text_field("host", t.host, false))
    return std::nullopt;
  if (t.task_key.empty()) t.task_key = t.log_file;
  // Stricter than _exit_code_as_int: the text "0" or the number 1.5 refuses the whole record here
  // instead of being converted.
  if (const auto it = j.find("exit_code"); it != j.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    t.exit_code = it->get<long long>();
  }
  // Whole numbers are accepted beside fractions, since to_json can write a signal time of zero as
  // plain 0.
  if (const auto it = j.find("signal_ts"); it != j.end()) {
    if (!it->is_number()) return std::nullopt;
    t.signal_ts = it->get<double>();
  }
  if (const auto it = j.find("can_refresh"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    t.can_refresh = it->get<bool>();
  }
  if (const auto it = j.find("choices"); it != j.end()) {
    if (!it->is_array()) return std::nullopt;
    int position = 0;
    for (const Json& c : *it) {
      if (!c.is_object() || !c.contains("key") || !c["key"].is_string() || !c.contains("label") ||
          !c["label"].is_string())
        return std::nullopt;
      // The position is not read from the JSON but counted from 1 in list order, so the sender's
      // order of the options must be kept.
      t.choices.push_back({c["key"].get<std::string>(), c["label"].get<std::string>(), ++position});
    }
  }
  return t;
}

// Works from the raw status, exit code, duration and signal time, not from the texts already on
// the card. The message itself is not changed, so a WAITING card with a message keeps it in the
// sender's language in its subtitle.
void relabel_card(TaskRecord& task, std::string_view lang) {
  task.subtitle = _build_card_subtitle(task.tool, task.status, task.message, task.exit_code, task.duration,
                                       task.signal_ts, task.terminal_label, lang);
  task.display_badge = _card_badge_label(task.status, task.exit_code, lang);
}

// An empty host marks a session of this machine. Its path is trimmed just as _build_task_for_log
// trims it, so both arrive at the same key in the book.
std::string session_identity(const TaskRecord& task) {
  return task.host.empty() ? text::trim(task.log_file) : task.task_key;
}

namespace {

std::vector<monitor::ListedLog> select_newest(const std::string& log_dir) {
  std::vector<monitor::ListedLog> selected;
  // The largest size_t is passed as the limit because hidden names are dropped only in this loop.
  // Asking the listing for just MAX_TASKS logs could let hidden ones use up places and leave the
  // panel with too few cards.
  for (auto& log : monitor::list_newest_log_stats(log_dir, static_cast<std::size_t>(-1))) {
    if (files::base_name(log.path).starts_with('.')) continue;
    selected.push_back(std::move(log));
    if (selected.size() == MAX_TASKS) break;
  }
  return selected;
}

}  // namespace

std::vector<std::string> _select_newest_logs(const std::string& log_dir) {
  std::vector<std::string> paths;
  for (auto& log : select_newest(log_dir)) paths.push_back(std::move(log.path));
  return paths;
}

std::string _get_terminal_label(const monitor::SessionMetaMap& meta) {
  const std::string editor = joined_meta_lower(
      meta, {"term_program", "term_program_version", "vscode_ipc_hook_cli", "vscode_git_askpass_main",
             "vscode_git_askpass_node", "vscode_git_ipc_handle", "vscode_injection", "cursor_trace_id"});
  const std::string ide = joined_meta_lower(
      meta, {"term_program", "term_program_version", "terminal_emulator", "jetbrains_ide_name", "jetbrains_ide_product"});
  const std::string term = meta_lower(meta, "term_program");
  auto present = [&meta](std::string_view key) { return !meta_lower(meta, key).empty(); };

  // The first rule that matches wins, so specific editors come before the general ones whose
  // values they also carry. With term_program "vscode" and an askpass path inside "Cursor.app",
  // the joined text contains "cursor" and the answer is "Cursor"; the last rule would have said
  // "VS Code".
  if (contains(editor, "cursor")) return "Cursor";
  if (contains(editor, "windsurf") || contains(editor, "codeium")) return "Windsurf";
  if (contains(editor, "trae")) return "Trae";
  if (contains(editor, "vscodium") || contains(editor, "codium")) return "VSCodium";
  // The plural is needed: a version like "1.90.0-insider" does not match and falls through to "VS
  // Code", while an install path containing "Code - Insiders" does.
  if (contains(editor, "insiders") && (contains(editor, "code") || contains(editor, "vscode"))) return "VS Code Insiders";
  // Has to stay above the JetBrains rule, since Android Studio is built on the same platform and
  // its metadata can satisfy both.
  if (contains(ide, "android studio") || contains(ide, "androidstudio") || present("android_studio_version"))
    return "Android Studio";
  if (contains(ide, "jediterm") || contains(ide, "jetbrains") || present("idea_initial_directory")) return "JetBrains";
  if (contains(term, "iterm")) return "iTerm2";
  // Compared whole, not as a substring, so that "gnome-terminal" is not taken for the macOS
  // Terminal.
  if (term == "terminal" || term == "apple_terminal") return "Terminal";
  if (contains(term, "wezterm") || present("wezterm_pane_id")) return "WezTerm";
  if (contains(term, "warp") || present("warp_session_id")) return "Warp";
  if (term == "code" || term == "vscode" || present("vscode_pid") || present("vscode_cwd")) return "VS Code";
  return "";
}

std::string _append_terminal_hint(std::string_view text_in, std::string_view label_in) {
  const std::string body = text::trim(text_in);
  const std::string label = text::trim(label_in);
  if (label.empty()) return body;
  if (body.empty()) return label;
  return body + std::string(TERMINAL_HINT_JOINER) + label;
}

std::string _strip_terminal_hint_suffix(std::string_view text_in, std::string_view label_in) {
  const std::string body = text::trim(text_in);
  const std::string label = text::trim(label_in);
  if (body.empty() || label.empty()) return body;
  const std::string suffix = std::string(TERMINAL_HINT_JOINER) + label;
  // The size test keeps the subtraction from wrapping below zero. It also leaves a text that is
  // only the label alone: "iTerm2" is shorter than the suffix " · iTerm2".
  if (body.size() >= suffix.size() && body.compare(body.size() - suffix.size(), suffix.size(), suffix) == 0)
    return text::trim(std::string_view(body).substr(0, body.size() - suffix.size()));
  return body;
}

std::string _translate_system_message_for_display(std::string_view text_in, std::string_view lang) {
  const std::string value = text::trim(text_in);
  if (value.empty()) return value;
  // The whole trimmed text must equal a fixed message; a program's own output that merely contains
  // one is shown as it is.
  for (const auto& [message, key] : kSystemMessageKeys)
    if (value == message) return _t(key, lang);
  return value;
}

std::string _build_card_subtitle(std::string_view tool_name, Status status, std::string_view msg_in,
                                 long long exit_code, std::string_view duration, double signal_ts,
                                 std::string_view terminal_label, std::string_view lang_in) {
  const std::string tool = text::to_lower_ascii(text::trim(tool_name));
  const std::string msg = text::trim(msg_in);
  const std::string lang = _normalize_language(lang_in);
  std::string subtitle;
  if (status == Status::kDone) {
    // A known duration takes precedence over the exit code, even for a closed session: code 137
    // with "5m30s" shows the duration here and leaves the closing to the badge.
    if (!duration.empty()) {
      subtitle = std::string(DURATION_MARK) + std::string(duration);
    } else if (exit_code == CLOSED_EXIT_CODE) {
      subtitle = _t("subtitle.done.closed", lang);
    } else if (exit_code > 0) {
      subtitle = _t("subtitle.done.exit_code", lang, {{"code", exit_code}});
    } else {
      subtitle = _t("subtitle.done.ended", lang);
    }
  } else if (status == Status::kWaiting) {
    // The message is normally the question on the screen, so it is not put through the
    // translation; only an empty one gets a localised text.
    subtitle = !msg.empty() ? msg : _t("subtitle.waiting.fallback", lang);
  } else if (status == Status::kIdle) {
    subtitle = (tool == "claude" && signal_ts > 0) ? _t("subtitle.idle.ai_done", lang) : _t("subtitle.idle.wait_next", lang);
  } else {
    const std::string translated = _translate_system_message_for_display(msg, lang);
    // "Initializing..." is compared directly because the table of fixed messages does not hold it.
    // Any other text, such as a build command, is shown unchanged.
    subtitle = (translated.empty() || translated == monitor::kMsgInitialising || translated == "Initializing...")
                   ? _t("subtitle.running.fallback", lang)
                   : translated;
  }
  return _append_terminal_hint(subtitle, terminal_label);
}

std::string _card_badge_label(Status status, long long exit_code, std::string_view lang_in) {
  const std::string lang = _normalize_language(lang_in);
  std::string_view key = "badge.running";
  if (status == Status::kDone) {
    // This test must come before the one for positive codes, as 137 would otherwise show as an
    // error. Negative codes, among them the default -1, mean that no usable code is known and give
    // "ended", not "done".
    if (exit_code == CLOSED_EXIT_CODE) key = "badge.closed";
    else if (exit_code > 0) key = "badge.error";
    else if (exit_code < 0) key = "badge.ended";
    else key = "badge.done";
  } else if (status == Status::kWaiting) {
    key = "badge.waiting";
  } else if (status == Status::kIdle) {
    key = "badge.idle";
  }
  return _t(key, lang);
}

long long _exit_code_as_int(const Json& exit_code) {
  if (exit_code.is_boolean()) return exit_code.get<bool>() ? 1 : 0;
  if (exit_code.is_number_integer()) {
    // An unsigned value above the range of long long would turn into some other number in the
    // conversion below, so it counts as unknown.
    if (exit_code.is_number_unsigned() &&
        exit_code.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
      return -1;
    return exit_code.get<long long>();
  }
  if (exit_code.is_number_float()) {
    const double value = std::trunc(exit_code.get<double>());
    // Converting a double outside the range of long long is undefined behaviour. The bounds lie
    // just inside that range (about 9.22e18), and isfinite takes out NaN and the infinities.
    // Inside them 2.7 becomes 2 and 0.4 becomes 0.
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return -1;
    return static_cast<long long>(value);
  }
  if (exit_code.is_string()) return text::parse_integer(exit_code.get_ref<const std::string&>()).value_or(-1);
  return -1;
}

std::string _card_badge_label(Status status, const Json& exit_code, std::string_view lang) {
  return _card_badge_label(status, _exit_code_as_int(exit_code), lang);
}

std::string _clean_card_question(std::string_view question) {
  // The sequences have to go before the control characters: with its ESC already removed,
  // "\x1b[1;32m" would no longer be recognised and "[1;32m" would stay in the text.
  return text::trim(text::remove_controls(remove_csi_sequences(question)));
}

std::string _clean_card_message(std::string_view message) {
  std::string cleaned = text::remove_controls(remove_csi_sequences(message));
  // Counting and cutting go by characters, so bytes that are not valid UTF-8 are decoded before
  // either.
  if (!text::is_valid_utf8(cleaned)) cleaned = text::decode_lossy(cleaned);
  // A text of 41 characters keeps 40 - 3 = 37 and gets the mark, 40 again. CUT_MARK.size() counts
  // bytes, which equals its characters only as long as the mark is ASCII.
  if (text::char_count(cleaned) > CARD_MESSAGE_LIMIT)
    cleaned = text::cut_chars(cleaned, CARD_MESSAGE_LIMIT - CUT_MARK.size()) + std::string(CUT_MARK);
  return cleaned;
}

std::optional<long long> _shell_pid_to_probe(const std::string& log_file) {
  const auto pid = monitor::_extract_pid_from_log_file(log_file);
  // Zero and negative numbers can name process groups on POSIX and not one process, so they must
  // not reach the probe. Without a PID the caller leaves the session as the analyzer read it.
  if (!pid || *pid < 1 || *pid > max_process_id()) return std::nullopt;
  return pid;
}

// holds is declared ahead of the private members and is therefore built first. It has to be given
// the constructor's parameters, because book_ and analyzer_ are not bound yet at that point.
TaskCards::TaskCards(SessionBook& book, monitor::Analyzer& analyzer, ProcessProbe& probe, const Clock& clock,
                     ProcessRunner& runner)
    : holds(book, analyzer, analyzer.settings().tail_bytes),
      book_(book),
      analyzer_(analyzer),
      probe_(probe),
      clock_(clock),
      runner_(runner) {}

void TaskCards::apply_dead_shell_rule(const std::string& log_file, SessionRecord& record,
                                      monitor::StatusResult& result) {
  const auto pid = _shell_pid_to_probe(log_file);
  if (!pid) return;
  // Any failure of the probe, a refusal for another user's process included, counts as dead.
  if (probe_.probe(*pid) == ProbeResult::kExists) return;

  // An entry is still here when an earlier poll closed the session but the log has not come to
  // read as DONE, for instance because it cannot be written to. Its end time and duration are used
  // again; computed afresh, the duration of a dead session would grow with every poll.
  const std::optional<ForcedDoneEntry>& entry = record.forced_done;
  std::string end_time = entry ? text::trim(entry->ended_at) : "";
  if (end_time.empty()) end_time = format_local_time(clock_.now(), "%Y-%m-%d %H:%M:%S");
  // With this line in the log the analyzer reports DONE by itself at the next poll, and
  // _build_task_for_log then drops the forced entry.
  monitor::_append_monitor_end_if_missing(log_file, CLOSED_EXIT_CODE, end_time);

  result.status = Status::kDone;
  result.exit_code = CLOSED_EXIT_CODE;
  result.message = TERMINATED_MESSAGE;
  std::string duration = entry ? text::trim(entry->duration) : "";
  // Without a start time in the log the duration stays empty, and the subtitle falls back to the
  // text for a closed terminal.
  if (duration.empty()) duration = monitor::calculate_duration(monitor::parse_start_info(log_file).start_time, end_time);
  result.duration = duration;
  // entry refers to this same field, so its values had to be copied into end_time and duration
  // before it is overwritten.
  record.forced_done = ForcedDoneEntry{end_time, duration, CLOSED_EXIT_CODE};
  analyzer_.clear_rate_history(log_file);
}

const std::string& TaskCards::terminal_label_of(const std::string& log_file, SessionRecord& record,
                                                const files::FileStat& st) {
  std::optional<TerminalLabelMemo>& memo = record.terminal_label;
  // The returned reference points into the record and lasts only until the memo is replaced.
  // Replacing the memo as a whole also discards its answer route, so that is decided again after
  // the log has changed.
  if (memo && memo->version == files::version_of(st)) return memo->label;
  const monitor::SessionMetaMap meta = monitor::parse_session_meta(log_file);
  memo =
      TerminalLabelMemo{files::version_of(st), _get_terminal_label(meta),
                        SessionWaysIn{recorder::input_socket_of_log(log_file), focus::SessionMeta::from_mapping(meta)}};
  return memo->label;
}

const AnswerRoute& TaskCards::answer_route_of(TerminalLabelMemo& memo) {
  // Decided on first demand, because it can mean running a command through runner_; only the
  // WAITING branch of _build_task_for_log asks for it.
  if (!memo.answer_route) memo.answer_route = answer_route(memo.ways_in, runner_);
  return *memo.answer_route;
}

std::optional<TaskRecord> TaskCards::_build_task_for_log(std::string_view log_file_in, std::string_view lang,
                                                         const files::FileStat* listed) {
  const std::string log_file = text::trim(log_file_in);
  if (log_file.empty()) return std::nullopt;
  // The listing's stat is preferred, so that the label, the analysis and the holds all go by one
  // and the same state of the file.
  const std::optional<files::FileStat> st = listed ? std::optional<files::FileStat>(*listed) : files::stat_file(log_file);
  if (!st) return std::nullopt;

  SessionRecord& record = book_.record(log_file);
  const std::string terminal_label = terminal_label_of(log_file, record, *st);
  monitor::StatusResult result = analyzer_.analyze_log(log_file, *st);
  // DONE from the analyzer comes from the log itself and outranks a forced entry. Such a session
  // is not probed at all, so a reused PID cannot matter.
  if (result.status == Status::kDone) {
    record.forced_done.reset();
  } else {
    apply_dead_shell_rule(log_file, record, result);
  }

  // The idle hold is given the outcome of the waiting hold, not the raw result, so the order of
  // the two calls decides which status can win.
  const HeldStatus waiting =
      holds._apply_semantic_waiting_hold(log_file, result.tool_name, result.status, result.message, &*st);
  const HeldStatus held =
      holds._apply_semantic_idle_hold(log_file, result.tool_name, waiting.status, waiting.message, &*st);

  TaskRecord card;
  card.task_key = log_file;
  card.tool = result.tool_name;
  card.status = held.status;
  card.message = _clean_card_message(held.message);
  // Uses the cleaned and cut message and the held status, while exit code, duration and signal
  // time come straight from the result.
  card.subtitle = _build_card_subtitle(result.tool_name, card.status, card.message, result.exit_code, result.duration,
                                       result.signal_ts, terminal_label, lang);
  card.display_badge = _card_badge_label(card.status, result.exit_code, lang);
  card.terminal_label = terminal_label;
  card.exit_code = result.exit_code;
  card.duration = result.duration;
  card.log_file = log_file;
  card.signal_ts = result.signal_ts;
  card.can_refresh = card.status != Status::kDone;
  // A session held WAITING keeps the detail and question of its dialog while the analyzer briefly
  // reads something else.
  if (card.status == Status::kWaiting) {
    // Held WAITING and read WAITING are different cases: the dialog is recorded and its options
    // are offered only when this poll's reading shows it. While it is merely held, the card has
    // its detail and question but no choices.
    if (result.status == Status::kWaiting) {
      record.waiting_dialog = WaitingDialog{result.detail, result.question};
      // Options only while the screen shows them and the session can be typed into, or its hook
      // holds the dialog's permission request.
      record.waiting_dialog->choices = offered_choices(
          analyzer_, result, [&] { return answer_route_of(*record.terminal_label); },
          [&] { return permissions_ ? permissions_->pending_for(log_file) : std::nullopt; });
      card.choices = record.waiting_dialog->choices;
    }
    if (record.waiting_dialog) {
      card.detail = record.waiting_dialog->detail;
      card.question = _clean_card_question(record.waiting_dialog->question);
    }
  } else {
    // Forgotten as soon as the card leaves WAITING, so that a later hold cannot bring back the
    // text of an old dialog.
    record.waiting_dialog.reset();
  }
  return card;
}

std::vector<TaskRecord> TaskCards::build_tasks(const std::string& log_dir, std::string_view lang) {
  std::vector<TaskRecord> cards;
  // The scope needs a name: an unnamed temporary would end at the semicolon, before the first log
  // is analysed.
  const monitor::Analyzer::PollScope poll(analyzer_);
  std::vector<std::string> shown;
  for (const monitor::ListedLog& log : select_newest(log_dir)) {
    if (auto card = _build_task_for_log(log.path, lang, &log.stat)) cards.push_back(std::move(*card));
    // Recorded even when no card came of the log, for example because its path is blank after
    // trimming.
    shown.push_back(log.path);
  }
  analyzer_.retain_screens(shown);
  return cards;
}

}  // namespace zorvane::panel
