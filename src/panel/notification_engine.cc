/*
 * Turns the task records of a poll into desktop notifications, at most one per record, and keeps
 * the count of unseen ones. _check_notifications drives it: for each record it passes the
 * session's NotifyMemory to decide_notification, stores the memory that comes back, and only then
 * builds the payload and sends it. The deciding functions take the time and the memory as
 * arguments and touch neither the shell nor the book, so equal input gives an equal decision. What
 * lasts between polls sits in the book's records under session_identity, and a task without an
 * identity is passed over. The first check only fills that memory, so a start announces nothing.
 */
#include "panel/notification_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "panel/settings.h"
#include "panel/status_holds.h"
#include "panel/ui_texts.h"

namespace zorvane::panel {
namespace {

// A signal time as whole seconds; anything that is not a finite positive number counts as 0.
long long whole_seconds(double value) {
  // The upper bound lies just under the largest long long (about 9.22e18), because casting a
  // double outside the range is undefined. So 12.9 gives 12, while 0.5, NaN and 1e19 all give 0.
  if (!std::isfinite(value) || value <= 0 || value >= 9.0e18) return 0;
  return static_cast<long long>(std::trunc(value));
}

// The page's "Not answered: …" in the notification's language, naming the choice.
std::string not_answered_text(std::string_view lang, std::string_view choice_title) {
  const bool chinese = lang == "zh-CN";
  if (choice_title.empty()) return chinese ? "未回答" : "Not answered";
  return (chinese ? "未回答：" : "Not answered: ") + std::string(choice_title);
}

}  // namespace

// The dialog as one JSON text that travels with a notification's buttons.
// parse_notified_dialog_subject reads the same field names and types back, so the two must change
// together.
std::string notified_dialog_subject(const NotifiedDialog& notified) {
  Json choices = Json::array();
  for (const monitor::Choice& c : notified.dialog.choices)
    choices.push_back(Json{{"key", c.key}, {"label", c.label}, {"position", c.position}});
  return json_line(
      Json{{"task_key", notified.task_key}, {"question", notified.dialog.question}, {"choices", std::move(choices)}});
}

// All or nothing: one missing or wrongly typed field, even in the last choice, gives nullopt
// rather than a dialog with fewer choices than were offered. An empty choices array is accepted,
// and fields beyond the expected ones are ignored.
std::optional<NotifiedDialog> parse_notified_dialog_subject(std::string_view subject) {
  const std::optional<Json> parsed = json_parse(std::string(subject));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  // Gives a pointer into the parsed JSON, or null when the field is absent or not a string. The
  // pointers hold only while `parsed` lives, which is why the values are copied into `out`.
  const auto text = [](const Json& object, const char* key) -> const Json* {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* task_key = text(j, "task_key");
  const Json* question = text(j, "question");
  const auto choices = j.find("choices");
  if (!task_key || !question || choices == j.end() || !choices->is_array()) return std::nullopt;
  NotifiedDialog out{task_key->get<std::string>(), {question->get<std::string>(), {}}};
  for (const Json& c : *choices) {
    if (!c.is_object()) return std::nullopt;
    const Json* key = text(c, "key");
    const Json* label = text(c, "label");
    const auto position = c.find("position");
    if (!key || !label || position == c.end() || !position->is_number_integer()) return std::nullopt;
    out.dialog.choices.push_back({key->get<std::string>(), label->get<std::string>(), position->get<int>()});
  }
  return out;
}

// Keeps the first choices in their order and drops those past the cap. The choice's key serves as
// the action's identifier and also opens its title: key "2" with label "No" reads "2. No".
std::vector<desktop::NotificationAction> choice_actions(const std::vector<monitor::Choice>& choices) {
  std::vector<desktop::NotificationAction> actions;
  for (const monitor::Choice& c : choices) {
    if (actions.size() == NOTIFICATION_CHOICE_ACTIONS) break;
    actions.push_back({c.key, c.key + ". " + c.label});
  }
  return actions;
}

std::string _notification_compact_text(std::string_view raw, std::size_t limit) {
  // Folding has to come before the loop below: tabs and newlines are themselves bytes under 0x20,
  // and the loop would delete them outright and join the words on either side.
  const std::string folded = text::fold_white_space(text::decode_lossy(raw));
  std::string cleaned;
  cleaned.reserve(folded.size());
  for (const char c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    // Working byte by byte cannot split a character, since the bytes of a multi-byte UTF-8
    // character are all 0x80 or higher.
    if (byte < 0x20 || byte == 0x7F) continue;
    cleaned.push_back(c);
  }
  if (text::char_count(cleaned) <= limit) return cleaned;
  // One character is given up for the mark: with a limit of 10, a text of 12 characters keeps 9
  // and then gets the mark. The test for 0 keeps the unsigned subtraction from wrapping round to a
  // huge count.
  std::string out = text::cut_chars(cleaned, limit > 0 ? limit - 1 : 0);
  out.append(COMPACT_CUT_MARK);
  return out;
}

std::string _notification_status_label(Status status, long long exit_code, std::string_view lang) {
  const std::string language = lang.empty() ? std::string() : _normalize_language(lang);
  std::string_view key = "badge.running";
  if (status == Status::kDone) {
    // The closed code is tested before the sign, so that it gets its own badge whatever its value.
    // Any other code of zero or below counts as done.
    if (exit_code == CLOSED_EXIT_CODE) {
      key = "badge.closed";
    } else if (exit_code > 0) {
      key = "badge.error";
    } else {
      key = "badge.done";
    }
  } else if (status == Status::kWaiting) {
    key = "badge.waiting";
  } else if (status == Status::kIdle) {
    key = "badge.idle";
  }
  return _t(key, language);
}

// Names the event that the task's present state calls for, or none. It does not judge whether the
// event was already delivered: that is left to decide_notification, which works from the dedupe
// key built here.
std::optional<NotificationEvent> _build_notification_event(const TaskRecord& task, std::optional<Status> prev_status,
                                                           std::string_view waiting_fingerprint,
                                                           const std::optional<std::string>& prev_fingerprint) {
  const Status status = task.status;
  const std::string log = session_identity(task);
  if (log.empty()) return std::nullopt;

  if (status == Status::kWaiting) {
    // Old and new fingerprints go through the same normalisation and limit, so they compare like
    // with like. A session that keeps waiting yields an event only when this key changes; a
    // missing earlier fingerprint counts as empty.
    const std::string key = _normalize_event_text(waiting_fingerprint, WAITING_KEY_LIMIT);
    if (prev_status == Status::kWaiting &&
        key == _normalize_event_text(prev_fingerprint.value_or(""), WAITING_KEY_LIMIT))
      return std::nullopt;
    return NotificationEvent{Status::kWaiting, PRIORITY_WAITING, 0, log + ":WAITING:" + key};
  }
  if (status != Status::kIdle) return std::nullopt;

  const long long signal_ts = whole_seconds(task.signal_ts);
  // The previous status is not asked here, so a session that stays idle yields this event at each
  // poll. The repeats are stopped later by the signal time and the key, for example
  // "<log>:IDLE:signal:1700".
  if (signal_ts > 0) {
    return NotificationEvent{Status::kIdle, PRIORITY_IDLE_SIGNAL, signal_ts,
                             log + ":IDLE:signal:" + std::to_string(signal_ts)};
  }
  // An idle Claude session notifies only through its hook signal.
  if (text::to_lower_ascii(task.tool) == "claude") return std::nullopt;
  // Without a signal only the change into idle counts, since nothing else would tell one idle
  // spell from the next.
  if (prev_status == Status::kIdle) return std::nullopt;
  std::string message_key = _normalize_event_text(task.message, IDLE_TEXT_KEY_LIMIT);
  if (message_key.empty()) message_key = _normalize_event_text(task.subtitle, IDLE_TEXT_KEY_LIMIT);
  return NotificationEvent{Status::kIdle, PRIORITY_IDLE_TEXT, 0, log + ":IDLE:text:" + message_key};
}

NotifyDecision decide_notification(const NotifyMemory& previous, const TaskRecord& task,
                                   std::string_view waiting_fingerprint, double now) {
  NotifyDecision decision;
  // A reference into the decision, so the early return below already carries the previous memory
  // unchanged.
  NotifyMemory& next = decision.next;
  next = previous;
  const Status status = task.status;
  if (session_identity(task).empty()) return decision;

  const std::optional<Status> prev_status = previous.status;
  next.status = status;
  // A session that was idle or waiting and now runs has been picked up again, so its unseen
  // notifications are out of date.
  decision.seen_again = status == Status::kRunning && (prev_status == Status::kIdle || prev_status == Status::kWaiting);

  // Takes the fingerprint from `previous`, because `next` is about to receive the new one and
  // comparing with that would hide a changed question.
  std::optional<NotificationEvent> event =
      _build_notification_event(task, prev_status, waiting_fingerprint, previous.waiting_fingerprint);
  if (status == Status::kWaiting) {
    next.waiting_fingerprint = std::string(waiting_fingerprint);
  } else {
    next.waiting_fingerprint.reset();
  }

  // Holds an event back when its key was delivered within the window or was the last one
  // delivered, however long ago. A lower priority than the last event's also holds it back, but
  // only for a while: after priority 3, an event of priority 2 must wait out the window, and one
  // of 3 or 4 need not.
  const auto passes = [&](const NotificationEvent& e) {
    if (e.dedupe_key.empty()) return false;
    if (const auto it = next.delivered_at.find(e.dedupe_key);
        it != next.delivered_at.end() && now - it->second < SAME_KEY_WINDOW_SECONDS)
      return false;
    if (const auto& last = next.last_event) {
      if (last->dedupe_key == e.dedupe_key) return false;
      if (e.priority < last->priority && now - last->time < LOWER_PRIORITY_WINDOW_SECONDS) return false;
    }
    // Compared in whole seconds on both sides: with 1700.9 remembered, a signal of 1700 is not
    // newer, and 1701 is.
    return e.signal_ts <= 0 || e.signal_ts > whole_seconds(next.signal_ts);
  };
  // Only a delivered event leaves its mark in the memory. A signal event that was held back is
  // built again at the next poll and can still pass then; a waiting or text event comes from a
  // change of state, so once held back it is dropped.
  if (event && passes(*event)) {
    next.delivered_at[event->dedupe_key] = now;
    next.last_event = DeliveredEvent{event->dedupe_key, event->priority, now};
    if (event->signal_ts > 0) next.signal_ts = static_cast<double>(event->signal_ts);
    decision.notification = std::move(event);
  }
  // Keeps the map from growing with each new question or signal. The memory time must not be
  // shorter than the same-key window, or a key would be forgotten while it should still block. A
  // time that is not finite would never age, so it goes at once.
  for (auto it = next.delivered_at.begin(); it != next.delivered_at.end();) {
    const bool expired = !std::isfinite(it->second) || now - it->second > NOTIFY_MEMORY_SECONDS;
    it = expired ? next.delivered_at.erase(it) : std::next(it);
  }
  return decision;
}

// Moves the memory on to the task's present state as if the user already knew it. The delivered
// keys and the last event stay as they were, and a task without a signal time does not wipe the
// one remembered.
NotifyMemory remember_without_notifying(NotifyMemory memory, const TaskRecord& task,
                                        std::string_view waiting_fingerprint) {
  memory.status = task.status;
  if (task.status == Status::kWaiting) {
    memory.waiting_fingerprint = std::string(waiting_fingerprint);
  } else {
    memory.waiting_fingerprint.reset();
  }
  if (whole_seconds(task.signal_ts) > 0) memory.signal_ts = task.signal_ts;
  return memory;
}

NotificationEngine::NotificationEngine(TaskCards& cards, desktop::DesktopShell& shell, const Clock& clock,
                                       std::function<std::string()> current_language)
    : cards_(cards),
      book_(cards.book()),
      shell_(shell),
      clock_(clock),
      current_language_(std::move(current_language)) {}

// Asked afresh on each call, so a changed setting shows in the next notification.
std::string NotificationEngine::language() const {
  return _normalize_language(current_language_ ? current_language_() : std::string());
}

// --- unseen count

long long NotificationEngine::unread_count() const { return book_.unread_total(); }

void NotificationEngine::clear_unread_notifications() {
  book_.clear_all_unread();
  shell_.update_status_icon(0);
}

// Removes one session's share only. The icon then gets the book's new total, which still counts
// the other sessions, and is left alone when nothing was removed.
long long NotificationEngine::_clear_unread_for_task(std::string_view log_file) {
  const long long removed = book_.clear_unread(std::string(log_file));
  if (removed > 0) shell_.update_status_icon(book_.unread_total());
  return removed;
}

// A notification sent while the panel is in front of the user counts as seen and adds nothing.
void NotificationEngine::_mark_notification_seen_or_unread(std::string_view log_file) {
  if (shell_._is_panel_visible_and_frontmost()) return;
  book_.count_unread(std::string(log_file));
}

// --- events

std::string NotificationEngine::_build_waiting_fingerprint(const TaskRecord& task) const {
  const std::string message = text::trim(task.message);
  // Another machine's log is not here to read: its dialog is what its card says.
  if (!task.host.empty()) return text::fold_white_space(task.question + "\n" + task.detail + "\n" + message);
  // Derived from the session's log where that yields something; otherwise the message stands in,
  // so that a change in it can still notify.
  std::string fingerprint = _build_semantic_waiting_fingerprint(
      cards_.analyzer(), text::trim(task.log_file), text::to_lower_ascii(text::trim(task.tool)), message, true,
      cards_.holds.tail_bytes());
  if (!fingerprint.empty()) return fingerprint;
  return text::fold_white_space(message);
}

NotificationPayload NotificationEngine::_build_notification_payload(const TaskRecord& task) const {
  const std::string lang = language();
  const Status status = task.status;
  const std::string terminal_label = text::trim(task.terminal_label);

  std::string subtitle = _notification_status_label(status, task.exit_code, lang);
  if (!terminal_label.empty()) subtitle += std::string(TERMINAL_HINT_JOINER) + terminal_label;
  // A session of another machine says which one.
  if (!task.host.empty()) subtitle += std::string(TERMINAL_HINT_JOINER) + task.host;
  // Cut after joining, so the limit covers label, terminal and host together, and an overlong line
  // loses its end first.
  subtitle = _notification_compact_text(subtitle, NOTIFICATION_SUBTITLE_LIMIT);

  // The card's message is cut short; a waiting session's question travels whole beside it.
  std::string body = status == Status::kWaiting && !text::trim_view(task.question).empty()
                         ? _notification_compact_text(task.question, NOTIFICATION_QUESTION_LIMIT)
                         : _notification_compact_text(_translate_system_message_for_display(task.message, lang),
                                                      NOTIFICATION_BODY_LIMIT);
  // These placeholders tell nothing about the task, so the card's subtitle takes their place. The
  // test comes after the translation, hence the English wordings beside the constants.
  if (body.empty() || body == monitor::kMsgInitialising || body == TERMINATED_MESSAGE || body == "Initializing..." ||
      body == "[Process Terminated]") {
    body = _notification_compact_text(_strip_terminal_hint_suffix(task.subtitle, terminal_label),
                                      NOTIFICATION_BODY_LIMIT);
  }
  // Such a body would only repeat that the session is idle, which the subtitle line already says.
  if (status == Status::kIdle && (body == _t("badge.idle", lang) || body == _t("subtitle.idle.wait_next", lang))) {
    body = _t("notify.body.open_detail", lang);
  }
  if (body.empty()) body = _t("notify.body.open_panel", lang);
  // What a waiting session asks about goes on a line of its own under the question.
  if (status == Status::kWaiting) {
    const std::string detail = _notification_compact_text(task.detail, NOTIFICATION_DETAIL_LIMIT);
    if (!detail.empty() && detail != body) body += "\n" + detail;
  }
  return {NOTIFICATION_TITLE, subtitle, body};
}

NotificationPayload NotificationEngine::_build_not_answered_payload(std::string_view choice_title,
                                                                    std::string_view reason) const {
  const std::string subtitle = not_answered_text(language(), text::trim_view(choice_title));
  return {NOTIFICATION_TITLE, _notification_compact_text(subtitle, NOTIFICATION_SUBTITLE_LIMIT),
          _notification_compact_text(reason, NOTIFICATION_QUESTION_LIMIT)};
}

// Goes straight to the shell: no deduplication, no buttons and no unseen count, since it reports
// on a choice and not on a session's change of state.
void NotificationEngine::notify_not_answered(std::string_view choice_title, std::string_view reason) {
  const NotificationPayload payload = _build_not_answered_payload(choice_title, reason);
  shell_.send_notification(payload.title, payload.subtitle, payload.body);
}

// --- the check after a poll

void NotificationEngine::remember(const TaskRecord& task) {
  const std::string log = session_identity(task);
  if (log.empty()) return;
  const bool waiting = task.status == Status::kWaiting;
  NotifyMemory& memory = book_.record(log).notify;
  // The fingerprint is worked out only for a waiting task, which spares the others a look at their
  // log. The temporary string lives until the call ends, so the view passed in stays valid.
  memory = remember_without_notifying(std::move(memory), task, waiting ? _build_waiting_fingerprint(task) : "");
}

void NotificationEngine::_check_notifications(const std::vector<TaskRecord>& tasks) {
  // Sessions that first appear after this check have no remembered status, so they can notify
  // straight away.
  if (first_check_) {
    // Sessions already waiting at start are remembered with their question, so that only a changed
    // question notifies while they keep waiting.
    for (const TaskRecord& task : tasks) remember(task);
    first_check_ = false;
    return;
  }
  const double now = clock_.now();
  for (const TaskRecord& task : tasks) {
    const std::string log = session_identity(task);
    if (log.empty()) continue;
    const bool waiting = task.status == Status::kWaiting;
    SessionRecord& record = book_.record(log);
    NotifyDecision decision =
        decide_notification(record.notify, task, waiting ? _build_waiting_fingerprint(task) : "", now);
    // Stored whether or not anything is sent: the status and fingerprint must move on, or the next
    // poll would see the same change again.
    record.notify = std::move(decision.next);
    if (decision.seen_again) _clear_unread_for_task(log);
    if (!decision.notification) continue;
    const NotificationPayload payload = _build_notification_payload(task);
    // Buttons only for the choices the card offers now, bound to the dialog they were read from.
    std::vector<desktop::NotificationAction> actions;
    std::string subject;
    // The choices and the question both come from the card here, as no dialog read on this machine
    // backs them.
    if (waiting && !task.choices.empty() && !task.host.empty()) {
      // Another machine read its dialog itself: the card holds what it offers.
      actions = choice_actions(task.choices);
      subject = notified_dialog_subject({log, {task.question, task.choices}});
    } else if (waiting && !task.choices.empty() && record.waiting_dialog &&
               record.waiting_dialog->choices == task.choices) {
      // Reached only when the dialog on record offers exactly the card's choices. If they differ,
      // the notification still goes out but without buttons, so a press cannot answer a dialog
      // that has changed.
      actions = choice_actions(task.choices);
      subject = notified_dialog_subject({log, {record.waiting_dialog->question, record.waiting_dialog->choices}});
    }
    shell_.send_notification(payload.title, payload.subtitle, payload.body, std::move(actions), std::move(subject));
    _mark_notification_seen_or_unread(log);
  }
}

}  // namespace zorvane::panel
