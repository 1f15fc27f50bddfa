// Claude hook signals, the reading side. Claude Code's stop and notification hooks (claude_hooks.h)
// drop small files into the signal directory; for a Claude session log these readers decide whether
// a fresh signal belongs to that session, and the rung `_analyze_claude_signal_status` turns it into
// WAITING or IDLE before any text heuristic looks at the log.
//
// The files, all in the signal directory:
//   "_claude_idle_signal_{session id}" / "_claude_idle_signal": rewritten at every stop; only their
//     modification time is read.
//   "_claude_notify_signal_{session id}" / "_claude_notify_signal": one JSON record per line,
//     appended, never truncated; the records in the last 2048 bytes are read.
//
// The readers keep no state and take no file locks; hooks write concurrently with them, and a line
// still being written simply does not parse. They never fail their caller: a missing file, an
// unreadable time or a broken record means no signal from it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "common/json.h"
#include "monitor/analyzer.h"
#include "monitor/parse_stats.h"

namespace zorvane::monitor {

inline constexpr std::string_view CLAUDE_IDLE_SIGNAL_FILE = "_claude_idle_signal";
inline constexpr std::string_view CLAUDE_NOTIFY_SIGNAL_FILE = "_claude_notify_signal";

// Oldest per-session idle signal, notify file and notify record that still count, in seconds.
inline constexpr double SIGNAL_MAX_AGE = 3600;
// The global idle file is shared by every session without an id, so it counts only briefly.
inline constexpr double GLOBAL_IDLE_SIGNAL_MAX_AGE = SIGNAL_MAX_AGE < 120 ? SIGNAL_MAX_AGE : 120;
// A signal counts only while it is not older than the log's last modification minus this slack.
inline constexpr double SIGNAL_FRESHNESS_SLACK = 5;
inline constexpr double GLOBAL_IDLE_FRESHNESS_SLACK = 2;
// A notify record wins over an idle signal up to this much older.
inline constexpr double SIGNAL_TIE_TOLERANCE = 0.001;
inline constexpr std::size_t NOTIFY_READ_WINDOW = 2048;
inline constexpr std::size_t SIGNAL_MESSAGE_LIMIT = 60;

struct NotifyEvent {
  std::optional<Status> state;  // WAITING or IDLE; nothing when no record qualifies
  std::string message;
  double event_ts = 0;
  bool operator==(const NotifyEvent&) const = default;
};

// The readers for one signal directory. The directory is asked for on every call, so it follows
// the environment and configuration the way the hook commands were built from them. A directory
// that log_dir_refusal refuses (another user's, or writable by others, where anyone could plant
// records) gives no signal at all.
class ClaudeSignalReader {
 public:
  using DirectoryFn = std::function<std::string()>;

  ClaudeSignalReader(DirectoryFn signal_dir, const Clock& clock);
  // A fixed directory (tests, tools).
  ClaudeSignalReader(std::string signal_dir, const Clock& clock);

  std::string signal_dir() const { return signal_dir_(); }

  // Around a poll of many logs: the signal directory is checked and listed once, when the first
  // log needs it, and a signal file that the listing does not hold is not looked for. Signals
  // written during the poll count from the next one. Polls may nest; thread-safe.
  void begin_poll() const;
  void end_poll() const;

  // The rung: (status, message, signal time) from the freshest signal of the log, or nothing.
  // Records "notify_waiting", "notify_idle" or "stop_idle" in `stats` when it decides.
  // `log_mtime`: the log's modification time when the caller has just read it.
  std::optional<ClaudeStageResult> _analyze_claude_signal_status(const std::string& filepath, ClaudeParseStats& stats,
                                                                 std::optional<double> log_mtime = std::nullopt) const;

  // The newest acceptable notify record of the log; ("", "", 0) when none qualifies.
  NotifyEvent _read_latest_claude_notify_event(const std::string& filepath, double log_mtime) const;

  // Modification time of the acceptable idle signal file, or 0.
  double _read_latest_claude_idle_signal_ts(const std::string& filepath, double log_mtime) const;

  // The notify files to read, in order: the session's own (when the log has a session id), then
  // the global one.
  std::vector<std::string> _claude_notify_signal_candidates_for_log(const std::string& filepath) const;

 private:
  // The signal directory, or "" when there is none or it is refused.
  std::string readable_signal_dir() const;
  // A signal file's status; nothing when it is not there.
  std::optional<files::FileStat> signal_stat(const std::string& path) const;

  // What a poll has seen of the signal directory.
  struct PollLook {
    bool looked = false;
    std::string dir;  // as readable_signal_dir gave it
  };
  // The signal files in a directory, as last listed; the list stands while the directory's status
  // is unchanged (a file made, removed or renamed in it changes its modification time). The time
  // is kept in coarse steps, so a change in the same step as the listing would not show: a list
  // taken less than kListingSettleSeconds after the directory changed serves one poll only.
  static constexpr double kListingSettleSeconds = 2;
  struct Listing {
    std::string dir;
    files::FileStat folder;
    bool settled = false;
    std::set<std::string> names;
  };

  DirectoryFn signal_dir_;
  const Clock& clock_;
  mutable Mutex poll_mutex_;
  mutable int poll_depth_ GUARDED_BY(poll_mutex_) = 0;
  mutable std::optional<PollLook> poll_look_ GUARDED_BY(poll_mutex_);  // only during a poll
  mutable std::optional<Listing> listing_ GUARDED_BY(poll_mutex_);
};

// The analyzer stage over `reader`'s readers. The reader must outlive the stage.
ClaudeStage make_claude_signal_stage(const ClaudeSignalReader& reader);
// The same, owning the reader.
ClaudeStage make_claude_signal_stage(std::shared_ptr<const ClaudeSignalReader> reader);
// The reader's begin_poll and end_poll, for the analyzer's polls.
StagePollHooks claude_signal_poll_hooks(std::shared_ptr<const ClaudeSignalReader> reader);

// The log file's base name without its last extension, trimmed; "" when nothing is left.
std::string _claude_session_id_for_log(const std::string& filepath);

// Whether a notify record belongs to the log with this session id and path.
bool _payload_matches_claude_log(const Json& payload, const std::string& expected_session_id,
                                 const std::string& expected_log_file, const std::string& signal_file);

// The record's event time in seconds: "ts_ms" / 1000, else "ts", else the file's modification time.
double _parse_claude_event_ts(const Json& payload, double file_mtime);

// Trimmed, made absolute against the working directory, symbolic links resolved; the trimmed text
// when that fails; "" for an empty path.
std::string _normalize_path_for_compare(const std::string& path);
// Both paths normalise to the same non-empty text.
bool _paths_match(const std::string& a, const std::string& b);

// Escape sequences and control characters removed, trimmed, cut to 60 characters; the fallback,
// uncut, when nothing is left.
std::string _normalize_claude_signal_message(const std::string& message, const std::string& fallback);

// A record value as text: "" for a missing or null value, the string itself, else its JSON form
// (Python's spelling for booleans).
std::string signal_value_text(const Json& value);

}  // namespace zorvane::monitor
