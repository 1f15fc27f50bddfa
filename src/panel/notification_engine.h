// The notification engine: after every poll of the cards it compares each card with the previous
// poll and decides which changes deserve a native notification: a session that starts waiting for
// a confirmation (or whose pending question changes), and a session that becomes idle. Repeats and
// lesser events are suppressed by fixed rules; delivered notifications that the user has not seen
// are counted, in total and per session log, and the status-bar icon shows the total. A waiting
// session that can be answered from outside gets its first choices as the notification's buttons.
//
// The engine's state is part of the panel's `Api` state: not thread-safe on its own, every call
// runs under the lock of its owner. It only queues work for the GUI thread (icon, delivery) and
// never waits for it, so calling it with that lock held cannot deadlock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "desktop/shell.h"
#include "panel/answers.h"
#include "panel/session_book.h"
#include "panel/task_cards.h"

namespace zorvane::panel {

inline constexpr double SAME_KEY_WINDOW_SECONDS = 5;
inline constexpr double LOWER_PRIORITY_WINDOW_SECONDS = 8;
inline constexpr double NOTIFY_MEMORY_SECONDS = 600;
inline constexpr std::size_t WAITING_KEY_LIMIT = 140;
inline constexpr std::size_t IDLE_TEXT_KEY_LIMIT = 80;
inline constexpr std::size_t NOTIFICATION_SUBTITLE_LIMIT = 64;
inline constexpr std::size_t NOTIFICATION_BODY_LIMIT = 88;
// A waiting session's question, whole as far as two lines of a notification's body hold it.
inline constexpr std::size_t NOTIFICATION_QUESTION_LIMIT = 2 * NOTIFICATION_BODY_LIMIT;
// The line under a waiting session's question: the command or file it asks about.
inline constexpr std::size_t NOTIFICATION_DETAIL_LIMIT = 88;
inline constexpr std::size_t COMPACT_TEXT_LIMIT = 72;
inline constexpr std::string_view COMPACT_CUT_MARK = "…";
inline constexpr const char* NOTIFICATION_TITLE = "Zorvane";
inline constexpr int PRIORITY_WAITING = 300;
inline constexpr int PRIORITY_IDLE_SIGNAL = 200;
inline constexpr int PRIORITY_IDLE_TEXT = 100;
// A waiting session's notification offers this many of its choices as buttons at most, the first ones.
inline constexpr std::size_t NOTIFICATION_CHOICE_ACTIONS = 3;

// A candidate notification.
struct NotificationEvent {
  Status status = Status::kIdle;  // WAITING or IDLE
  int priority = 0;
  long long signal_ts = 0;  // whole seconds, for an IDLE backed by a hook signal; else 0
  std::string dedupe_key;   // "{log}:WAITING:{key}", "{log}:IDLE:signal:{ts}" or "{log}:IDLE:text:{key}"
  bool operator==(const NotificationEvent&) const = default;
};

struct NotificationPayload {
  std::string title;
  std::string subtitle;
  std::string body;
  bool operator==(const NotificationPayload&) const = default;
};

// What a notification that offers a waiting session's choices gets back with a chosen button: the
// session and the dialog the notification showed, so that the button answers that dialog or nothing.
struct NotifiedDialog {
  std::string task_key;
  OfferedDialog dialog;
  bool operator==(const NotifiedDialog&) const = default;
};

// The notification's subject: one line of JSON holding all of it. Parsing gives it back exactly;
// nothing for a text that is not such a subject.
std::string notified_dialog_subject(const NotifiedDialog& notified);
std::optional<NotifiedDialog> parse_notified_dialog_subject(std::string_view subject);

// The buttons for a waiting card's choices: the first NOTIFICATION_CHOICE_ACTIONS, titled "key. label"
// as the card shows them, each identified by its choice's key.
std::vector<desktop::NotificationAction> choice_actions(const std::vector<monitor::Choice>& choices);

// White space folded to one blank and trimmed, control characters removed, then cut to `limit`
// characters with "…" as the last one.
std::string _notification_compact_text(std::string_view text, std::size_t limit = COMPACT_TEXT_LIMIT);

// The badge text of a notification's subtitle ("badge.closed", "badge.error", "badge.done",
// "badge.waiting", "badge.idle" or "badge.running") in `lang` (normalised: empty is the default language).
std::string _notification_status_label(Status status, long long exit_code, std::string_view lang = "");

// What one check decides for one session.
struct NotifyDecision {
  NotifyMemory next;                               // what to remember of the session from now on
  std::optional<NotificationEvent> notification;   // the notification to deliver, when one passes
  bool seen_again = false;  // back at work after WAITING or IDLE: its unseen notifications are seen
  bool operator==(const NotifyDecision&) const = default;
};

// The candidate event of a card, given the status at the previous check and the question then
// (nothing when the session was not waiting); `waiting_fingerprint` is the card's question now
// (see NotificationEngine::_build_waiting_fingerprint), used only when it waits.
std::optional<NotificationEvent> _build_notification_event(const TaskRecord& task, std::optional<Status> prev_status,
                                                           std::string_view waiting_fingerprint,
                                                           const std::optional<std::string>& prev_fingerprint);

// Whether a card notifies, from what was remembered of its session and the time: the candidate
// event, then the rules that suppress repeats and lesser events (the same key within
// SAME_KEY_WINDOW_SECONDS, the key delivered last, a lower priority within
// LOWER_PRIORITY_WINDOW_SECONDS, a hook signal not newer than the one known). Deliveries older than
// NOTIFY_MEMORY_SECONDS are forgotten. Reads no file and no clock.
NotifyDecision decide_notification(const NotifyMemory& previous, const TaskRecord& task,
                                   std::string_view waiting_fingerprint, double now);

// What is remembered of a card seen without notifying (at the first check, or after a refresh):
// its status, its question while it waits, its hook signal.
NotifyMemory remember_without_notifying(NotifyMemory previous, const TaskRecord& task,
                                        std::string_view waiting_fingerprint);

class NotificationEngine {
 public:
  // The collaborators must outlive the engine; what it remembers per session lives in the cards'
  // book. `current_language` gives the UI language of the texts.
  NotificationEngine(TaskCards& cards, desktop::DesktopShell& shell, const Clock& clock,
                     std::function<std::string()> current_language);

  // Compares the cards of one poll with what was remembered and delivers the notifications that
  // pass the rules. The first check only remembers. Forgetting the sessions that left the cards is
  // the book's owner's part.
  void _check_notifications(const std::vector<TaskRecord>& tasks);
  // Remembers a card that was built outside a poll (a refresh) without notifying.
  void remember(const TaskRecord& task);

  void clear_unread_notifications();
  // Removes a log's unseen notifications from the count; returns how many there were.
  long long _clear_unread_for_task(std::string_view log_file);
  // Counts one unseen notification for the log, unless the user sees the panel.
  void _mark_notification_seen_or_unread(std::string_view log_file);

  // The holds' fingerprint of a waiting card: its message unless generic, then the last waiting
  // lines on its screen.
  std::string _build_waiting_fingerprint(const TaskRecord& task) const;
  NotificationPayload _build_notification_payload(const TaskRecord& task) const;

  // Tells the user that the choice `choice_title` made in a notification was not typed, and why:
  // a notification of its own, without buttons.
  void notify_not_answered(std::string_view choice_title, std::string_view reason);
  NotificationPayload _build_not_answered_payload(std::string_view choice_title, std::string_view reason) const;

  long long unread_count() const;
  bool TEST_first_check_done() const { return !first_check_; }

 private:
  std::string language() const;

  TaskCards& cards_;
  SessionBook& book_;
  desktop::DesktopShell& shell_;
  const Clock& clock_;
  std::function<std::string()> current_language_;
  bool first_check_ = true;
};

}  // namespace zorvane::panel
