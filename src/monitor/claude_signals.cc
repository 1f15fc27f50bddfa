/*
 * Tells from small signal files whether a session is waiting or idle. A stage calls
 * _analyze_claude_signal_status, which takes the latest matching notify record and the time of the
 * idle signal and lets the newer one decide. Both lookups get the folder from readable_signal_dir
 * and file times from signal_stat. Between begin_poll and end_poll these two share one check of
 * the folder (poll_look_) and a list of its signal names (listing_), both under poll_mutex_;
 * outside a poll every lookup goes to the disk. Times are in seconds and are judged against the
 * clock and the log's own modification time.
 */
#include "monitor/claude_signals.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/file_util.h"
#include "common/text.h"
#include "monitor/log_dir.h"
#include "monitor/log_readers.h"

namespace zorvane::monitor {
namespace {

using enum Status;

std::string join_path(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  // Avoids a doubled slash when the folder is given with a trailing one.
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Upper case for comparing with the ASCII state words: ASCII letters, and U+0131 (dotless i),
// the one character outside ASCII whose upper case is a single letter of those words.
std::string upper_for_state(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      // Done byte by byte, without the locale. The two bytes C4 B1 become one "I", so "ıdle"
      // compares as "IDLE"; other bytes outside a-z are copied unchanged.
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (static_cast<unsigned char>(c) == 0xC4 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0xB1) {
      out.push_back('I');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A time value of a record: a number, or a text that reads as one; anything else is 0.
double time_value(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return 0;
  const auto number = json_to_number(*it);
  // Infinity and NaN count as no time, since they would upset the comparisons of age. Callers read
  // 0 as "not given".
  if (!number || !std::isfinite(*number)) return 0;
  return *number;
}

// A missing key, a null and a blank text all come back as "", which the callers treat as not
// given.
std::string text_field(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return "";
  return text::trim(signal_value_text(*it));
}

}  // namespace

std::string signal_value_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // Booleans are spelled with a capital here and so do not take the JSON spelling from json_line.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return json_line(value);
}

ClaudeSignalReader::ClaudeSignalReader(DirectoryFn signal_dir, const Clock& clock)
    : signal_dir_(std::move(signal_dir)), clock_(clock) {}

// A fixed folder is wrapped in a function, so the rest of the class has one way of asking for it.
ClaudeSignalReader::ClaudeSignalReader(std::string signal_dir, const Clock& clock)
    : signal_dir_([dir = std::move(signal_dir)] { return dir; }), clock_(clock) {}

// The id is the log's file name without its last extension: "/logs/claude_1797414431_15050_x.log"
// gives "claude_1797414431_15050_x". Signal files for one session carry this id after an
// underscore.
std::string _claude_session_id_for_log(const std::string& filepath) {
  const std::string base = files::base_name(filepath);
  // The last extension, as long as something other than leading dots stands before it.
  std::string stem = base;
  const auto dot = base.find_last_of('.');
  // For ".log" the first character that is not a dot comes after the last dot, so the name is kept
  // whole and does not become empty.
  if (dot != std::string::npos && base.find_first_not_of('.') < dot) stem = base.substr(0, dot);
  return text::trim(stem);
}

// Returns the signal folder, or "" when it is unset or refused. In a poll the first call does the
// work and later ones get its answer, so every log of that poll is judged against the same folder.
std::string ClaudeSignalReader::readable_signal_dir() const {
  MutexLock lock(poll_mutex_);
  if (poll_look_ && poll_look_->looked) return poll_look_->dir;
  // The callback and the folder check run without the mutex, so other threads can go on. The state
  // may change meanwhile and is looked at again after locking.
  lock.unlock();
  std::string dir = signal_dir_();
  files::FileStat folder;
  if (dir.empty() || log_dir_refusal(dir, &folder)) dir.clear();
  lock.lock();
  // Without a poll, or when it has ended in the meantime, nothing is remembered.
  if (!poll_look_) return dir;
  poll_look_->looked = true;
  poll_look_->dir = dir;
  // An earlier listing is reused only if it is settled and the folder is the same one in the same
  // version. Then the directory need not be read again.
  const bool unchanged = listing_ && listing_->settled && listing_->dir == dir && folder.identity.inode != 0 &&
                         files::version_of(listing_->folder) == files::version_of(folder);
  if (dir.empty() || folder.identity.inode == 0) {
    // Without an inode there is nothing to recognise the folder by later, so no list is kept and
    // signal_stat asks the disk for each file.
    listing_.reset();
  } else if (!unchanged) {
    const double age = clock_.now() - folder.mtime;
    // A folder changed just before it was listed may change again without its modification time
    // showing it. Such a listing serves this poll but is not settled, so the next poll reads the
    // folder anew.
    Listing listing{dir, folder, age >= kListingSettleSeconds, {}};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Only names with the two signal prefixes are kept, so signal_stat must be asked for no
      // others: it would report them as missing.
      if (name.starts_with(CLAUDE_NOTIFY_SIGNAL_FILE) || name.starts_with(CLAUDE_IDLE_SIGNAL_FILE))
        listing.names.insert(std::move(name));
    }
    // A listing that failed part way tells nothing about what is missing.
    if (ec) listing_.reset();
    else listing_ = std::move(listing);
  }
  return dir;
}

// The list can only prove that a file is absent, which saves a stat. A listed file is still looked
// at for its current time. A signal created after the listing is therefore seen in the next poll,
// not in this one.
std::optional<files::FileStat> ClaudeSignalReader::signal_stat(const std::string& path) const {
  {
    MutexLock lock(poll_mutex_);
    if (poll_look_ && poll_look_->looked && listing_ && !listing_->names.count(files::base_name(path)))
      return std::nullopt;
  }
  return files::stat_file(path);
}

void ClaudeSignalReader::begin_poll() const {
  MutexLock lock(poll_mutex_);
  // Polls may overlap or nest: only the first one starts a new look, and the others share it.
  if (poll_depth_++ == 0) poll_look_ = PollLook{};
}

void ClaudeSignalReader::end_poll() const {
  MutexLock lock(poll_mutex_);
  // The look ends with the last open poll, and an end without a begin does nothing. listing_
  // stays, so the next poll can reuse it if the folder has not changed.
  if (poll_depth_ > 0 && --poll_depth_ == 0) poll_look_.reset();
}

// The session's own file comes first and the global one second. The order matters to the reader of
// the events, where a later candidate wins a tie.
std::vector<std::string> ClaudeSignalReader::_claude_notify_signal_candidates_for_log(
    const std::string& filepath) const {
  const std::string dir = readable_signal_dir();
  if (dir.empty()) return {};
  const std::string session_id = _claude_session_id_for_log(filepath);
  std::vector<std::string> candidates;
  if (!session_id.empty())
    candidates.push_back(join_path(dir, std::string(CLAUDE_NOTIFY_SIGNAL_FILE) + "_" + session_id));
  candidates.push_back(join_path(dir, CLAUDE_NOTIFY_SIGNAL_FILE));
  return candidates;
}

// Brings two spellings of a path to one form, using the disk to resolve links. If that fails the
// trimmed text is returned, so equal spellings still match.
std::string _normalize_path_for_compare(const std::string& path) {
  const std::string trimmed = text::trim(path);
  if (trimmed.empty()) return "";
  namespace fs = std::filesystem;
  std::error_code ec;
  // A relative path is taken from the process's current directory, so its result depends on where
  // the program runs.
  fs::path absolute = fs::absolute(fs::path(trimmed), ec);
  if (ec) return trimmed;
  // Lexical first (as an absolute path is), then the symbolic links of what exists.
  fs::path resolved = fs::weakly_canonical(absolute.lexically_normal(), ec);
  if (ec) return trimmed;
  std::string out = resolved.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool _paths_match(const std::string& a, const std::string& b) {
  const std::string na = _normalize_path_for_compare(a);
  // An empty path matches nothing, not even another empty one.
  if (na.empty()) return false;
  return na == _normalize_path_for_compare(b);
}

// Decides whether a record belongs to this log. The session id and the log path are each compared
// only when both sides have one; a single contradiction refuses the record, and otherwise a single
// match is enough.
bool _payload_matches_claude_log(const Json& payload, const std::string& expected_session_id,
                                 const std::string& expected_log_file, const std::string& signal_file) {
  if (!payload.is_object()) return false;
  const std::string session_id = text_field(payload, "session_id");
  const std::string log_file = text_field(payload, "log_file");
  const std::string expected_id = text::trim(expected_session_id);
  const std::string expected_file = text::trim(expected_log_file);
  if (!session_id.empty() && !expected_id.empty() && session_id != expected_id) return false;
  bool paths_compared = false;
  bool paths_equal = false;
  if (!log_file.empty() && !expected_file.empty()) {
    paths_compared = true;
    paths_equal = _paths_match(log_file, expected_file);
    // Checked before the id is accepted: a record with the right session id but another log's path
    // is still refused.
    if (!paths_equal) return false;
  }
  if (!session_id.empty() && !expected_id.empty() && session_id == expected_id) return true;
  if (paths_compared && paths_equal) return true;
  // A record without identity in the global file belongs to nobody; in a per-session file the
  // file's name carries the session.
  return files::base_name(signal_file) != CLAUDE_NOTIFY_SIGNAL_FILE;
}

// Milliseconds come first: a ts_ms of 1797414437667 gives 1797414437.667. A value that is missing,
// unreadable, zero or negative passes on to `ts`, and then to the file's time.
double _parse_claude_event_ts(const Json& payload, double file_mtime) {
  if (payload.is_object()) {
    const double ts_ms = time_value(payload, "ts_ms");
    if (ts_ms > 0) return ts_ms / 1000.0;
    const double ts = time_value(payload, "ts");
    if (ts > 0) return ts;
  }
  return file_mtime;
}

std::string _normalize_claude_signal_message(const std::string& message, const std::string& fallback) {
  // Trimmed once more after the controls are gone, so that a message of only controls and blanks
  // ("\x01 \x02") is empty and takes the fallback instead of showing a blank.
  std::string cleaned = text::trim(text::remove_controls(text::trim(strip_ansi_text(message))));
  // Invalid bytes are repaired before the cut below, which counts characters.
  if (!text::is_valid_utf8(cleaned)) cleaned = text::decode_lossy(cleaned);
  if (cleaned.empty()) return fallback;
  return text::cut_chars(cleaned, SIGNAL_MESSAGE_LIMIT);
}

NotifyEvent ClaudeSignalReader::_read_latest_claude_notify_event(const std::string& filepath,
                                                                 double log_mtime) const {
  const double now = clock_.now();
  const std::string session_id = _claude_session_id_for_log(filepath);
  NotifyEvent best;
  for (const std::string& candidate : _claude_notify_signal_candidates_for_log(filepath)) {
    const auto st = signal_stat(candidate);
    // A file without a positive modification time is treated as absent.
    if (!st || st->mtime <= 0) continue;
    // Spares reading a file that is too old, or that was last written well before the log's latest
    // change: the session has moved on since such a signal.
    if (now - st->mtime > SIGNAL_MAX_AGE || st->mtime < log_mtime - SIGNAL_FRESHNESS_SLACK) continue;
    const std::vector<std::string> lines = tail_read(candidate, NOTIFY_READ_WINDOW);
    // Read from the end, because records are appended and the last acceptable one is wanted.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const std::string line = text::trim(*it);
      if (line.empty()) continue;
      const auto payload = json_parse(line);
      // A line that is not a JSON object, for instance one only partly written, is passed over,
      // and the search goes on with the line before it.
      if (!payload || !payload->is_object()) continue;
      const std::optional<Status> state = parse_status(upper_for_state(text_field(*payload, "state")));
      // An unknown state has no value and so differs from both; it is skipped like any state other
      // than idle and waiting.
      if (state != kIdle && state != kWaiting) continue;
      if (!_payload_matches_claude_log(*payload, session_id, filepath, candidate)) continue;
      const double event_ts = _parse_claude_event_ts(*payload, st->mtime);
      // The record's own time must pass the limits too, as a fresh file can hold old records. An
      // event later than the clock is refused.
      if (now - event_ts < 0 || now - event_ts > SIGNAL_MAX_AGE || event_ts < log_mtime - SIGNAL_FRESHNESS_SLACK)
        continue;
      // The newest acceptable record speaks for its file; older ones are never consulted.
      if (event_ts >= best.event_ts) best = NotifyEvent{*state, text_field(*payload, "message"), event_ts};
      // Ends the search in this file only. The next candidate is still read, and replaces the best
      // if its event is as late or later.
      break;
    }
  }
  return best;
}

// Here the file's modification time is the signal and its content is not read. A valid signal of
// the session's own is returned even if the global one is newer; 0 means there is none.
double ClaudeSignalReader::_read_latest_claude_idle_signal_ts(const std::string& filepath, double log_mtime) const {
  const double now = clock_.now();
  const std::string dir = readable_signal_dir();
  if (dir.empty()) return 0.0;
  const std::string session_id = _claude_session_id_for_log(filepath);
  if (!session_id.empty()) {
    const auto st = signal_stat(join_path(dir, std::string(CLAUDE_IDLE_SIGNAL_FILE) + "_" + session_id));
    if (st && now - st->mtime < SIGNAL_MAX_AGE && st->mtime >= log_mtime - SIGNAL_FRESHNESS_SLACK) return st->mtime;
  }
  const auto st = signal_stat(join_path(dir, CLAUDE_IDLE_SIGNAL_FILE));
  // The global file's name carries no session, so it has an age limit and a slack of its own.
  if (st && now - st->mtime < GLOBAL_IDLE_SIGNAL_MAX_AGE && st->mtime >= log_mtime - GLOBAL_IDLE_FRESHNESS_SLACK)
    return st->mtime;
  return 0.0;
}

std::optional<ClaudeStageResult> ClaudeSignalReader::_analyze_claude_signal_status(
    const std::string& filepath, ClaudeParseStats& stats, std::optional<double> known_log_mtime) const {
  if (!known_log_mtime) {
    const auto log_stat = files::stat_file(filepath);
    // A log that cannot be looked at gives 0, and then no signal is refused for being older than
    // the log.
    known_log_mtime = log_stat ? log_stat->mtime : 0.0;
  }
  const double log_mtime = *known_log_mtime;
  const NotifyEvent notify = _read_latest_claude_notify_event(filepath, log_mtime);
  const double idle_ts = _read_latest_claude_idle_signal_ts(filepath, log_mtime);
  // A notify event wins when it is newer, equal, or older by no more than the tolerance, because
  // it carries a state and a message while the idle signal has only a time. With no idle signal
  // idle_ts is 0, so any accepted event passes.
  if (notify.state && notify.event_ts >= idle_ts - SIGNAL_TIE_TOLERANCE) {
    if (notify.state == kWaiting) {
      stats.record_hit("notify_waiting");
      // A waiting result carries 0 where the idle results carry the time of their signal.
      return ClaudeStageResult{kWaiting, _normalize_claude_signal_message(notify.message, kMsgAwaitingConfirmation), 0};
    }
    stats.record_hit("notify_idle");
    return ClaudeStageResult{kIdle, _normalize_claude_signal_message(notify.message, kMsgReplyFinished),
                             notify.event_ts};
  }
  // Reached when there is no notify event or the idle signal is clearly later, so an old "waiting"
  // does not outlast the end of the reply.
  if (idle_ts > 0) {
    stats.record_hit("stop_idle");
    return ClaudeStageResult{kIdle, kMsgReplyFinished, idle_ts};
  }
  return std::nullopt;
}

// This stage keeps only a reference, so the reader must outlive it. The overload below shares
// ownership instead.
ClaudeStage make_claude_signal_stage(const ClaudeSignalReader& reader) {
  return [&reader](const std::string& filepath, std::optional<double> log_mtime, ClaudeParseStats& stats) {
    return reader._analyze_claude_signal_status(filepath, stats, log_mtime);
  };
}

ClaudeStage make_claude_signal_stage(std::shared_ptr<const ClaudeSignalReader> reader) {
  return [reader = std::move(reader)](const std::string& filepath, std::optional<double> log_mtime,
                                      ClaudeParseStats& stats) {
    return reader->_analyze_claude_signal_status(filepath, stats, log_mtime);
  };
}

StagePollHooks claude_signal_poll_hooks(std::shared_ptr<const ClaudeSignalReader> reader) {
  // Each hook holds the reader, which therefore lives as long as either of them. They must be
  // called in pairs: a begin without its end would keep the same look at the folder in use.
  return {[reader] { reader->begin_poll(); }, [reader] { reader->end_poll(); }};
}

}  // namespace zorvane::monitor
