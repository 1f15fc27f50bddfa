// The session book: everything the panel keeps about one session log between polls, in one record
// per log path, and the one place that forgets it.
//
// A record holds what the card needs from earlier polls (the hold of a WAITING or IDLE state, the
// forced end of a session whose shell died, the detail of its last dialog, the terminal label read
// from its header), what the notifications remember (the status at the previous check, the question
// last seen, the newest hook signal, the last notification delivered and the dedupe keys of recent
// ones, the unseen count) and the outcome of the last focus request for it.
//
// `forget` (a deleted session) and `prune` (the sessions that left the card list) erase the whole
// record and tell the analyzer to drop what it keeps about the log; nothing else erases
// per-session state. The book is part of the panel's `Api` state: not thread-safe on its own,
// every call runs under the lock of its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/json.h"
#include "monitor/dialog_choices.h"
#include "monitor/status.h"
#include "panel/answer_routes.h"

namespace zorvane::monitor {
class Analyzer;
}

namespace zorvane::panel {

// The exit code of a session whose shell was found dead.
inline constexpr long long CLOSED_EXIT_CODE = 137;

// A WAITING or IDLE state held while the log shows nothing that contradicts it.
struct HoldEntry {
  std::string message;  // never empty
  std::string fingerprint;
  bool operator==(const HoldEntry&) const = default;
};

// A session whose shell was found dead, kept until the analyzer itself reports it DONE.
struct ForcedDoneEntry {
  std::string ended_at;  // "%Y-%m-%d %H:%M:%S", local time the dead shell was first noticed
  std::string duration;  // from the log's start to ended_at, or ""
  long long exit_code = CLOSED_EXIT_CODE;
  bool operator==(const ForcedDoneEntry&) const = default;
};

// What a log's header says for its card, with the file's state it was read at: it is read again
// only when the file changed.
struct TerminalLabelMemo {
  files::FileVersion version;
  std::string label;
  SessionWaysIn ways_in;  // what the header says about typing into the session
  // The route an answer would take, decided when the session's dialog first offered options at
  // this state of the log.
  std::optional<AnswerRoute> answer_route{};
};

struct LastFocusResult {
  bool success = false;
  std::string provider;
  std::string reason;
  Json to_json() const;  // keys "success", "provider", "reason"
  bool operator==(const LastFocusResult&) const = default;
};

// The notification delivered last for a session.
struct DeliveredEvent {
  std::string dedupe_key;
  int priority = 0;
  double time = 0;
  bool operator==(const DeliveredEvent&) const = default;
};

// What the notifications remember of one session between checks.
struct NotifyMemory {
  std::optional<monitor::Status> status;           // the status at the previous check
  std::optional<std::string> waiting_fingerprint;  // the question of a WAITING session, as last seen
  double signal_ts = 0;                            // the newest hook signal seen or notified; 0: none
  std::optional<DeliveredEvent> last_event;
  std::map<std::string, double> delivered_at;      // dedupe key -> delivery time, the recent ones
  bool operator==(const NotifyMemory&) const = default;
};

// The lines of a log that the holds read, kept while the log is unchanged: the effective lines
// and those of them that match the waiting patterns, without box borders.
struct HoldLinesMemo {
  std::optional<files::FileVersion> version;  // none when the log could not be looked at
  std::string tool;
  std::vector<std::string> effective;
  std::vector<std::string> waiting;
};

// What a card held WAITING keeps of its dialog while the analyzer briefly reads something else.
struct WaitingDialog {
  std::string detail;    // what it asks about ("Edit: calc.py")
  std::string question;  // the question, whole
  // The options offered on the card, when the session can be answered from outside: an answer
  // from the card is typed only while the screen still shows this question with these options.
  std::vector<monitor::Choice> choices{};
};

struct SessionRecord {
  // The card.
  std::optional<HoldEntry> waiting_hold;
  std::optional<HoldEntry> idle_hold;
  std::optional<ForcedDoneEntry> forced_done;
  std::optional<WaitingDialog> waiting_dialog;  // while the card is WAITING
  std::optional<TerminalLabelMemo> terminal_label;
  std::optional<HoldLinesMemo> hold_lines;
  // The notifications.
  NotifyMemory notify;
  long long unread = 0;  // notifications delivered while the panel was not in front, not seen yet
  // The last focus request.
  std::optional<LastFocusResult> last_focus;
};

class SessionBook {
 public:
  // `analyzer`, when given, is told to drop its own state of every log the book forgets; it must
  // outlive the book.
  explicit SessionBook(monitor::Analyzer* analyzer = nullptr) : analyzer_(analyzer) {}
  SessionBook(const SessionBook&) = delete;
  SessionBook& operator=(const SessionBook&) = delete;

  // The record of a log, created empty when there is none.
  SessionRecord& record(const std::string& log_file) { return records_[log_file]; }
  SessionRecord* find(const std::string& log_file);
  const SessionRecord* find(const std::string& log_file) const;
  std::size_t size() const { return records_.size(); }
  std::vector<std::string> paths() const;

  // Forgets one session. Its unseen notifications leave the total.
  void forget(const std::string& log_file);
  // Forgets every session whose log is not in `live`.
  void prune(const std::set<std::string>& live);

  // The unseen notifications: one total for the icon, and the share of each session. The total may
  // be set on its own (the automation endpoint does); it never goes below 0.
  long long unread_total() const { return unread_total_; }
  void count_unread(const std::string& log_file);
  // Removes a session's unseen notifications from the total; returns how many there were.
  long long clear_unread(const std::string& log_file);
  void clear_all_unread();
  void set_unread_total(long long count) { unread_total_ = count < 0 ? 0 : count; }

 private:
  void forget_analysis(const std::string& log_file);

  monitor::Analyzer* analyzer_;
  std::map<std::string, SessionRecord> records_;
  long long unread_total_ = 0;
};

}  // namespace zorvane::panel
