/*
 * Keeps a session shown as waiting or idle while reports of it running are not backed by its log.
 * The log's tail is filtered to effective lines, prompts are picked out of those, and either list
 * is condensed into a fingerprint. A waiting or idle report stores a hold in the session's record;
 * a later report is checked against the hold and the current lines, and then either answered with
 * the held status or allowed to end the hold. Both holds share the record and its memo of filtered
 * lines, so an unchanged log is not read twice.
 */
#include "panel/status_holds.h"

#include <algorithm>

#include "common/text.h"
#include "monitor/session_lines.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::panel {
namespace {

using monitor::Status;

// The last `limit` code points of `input`.
std::string last_chars(std::string_view input, std::size_t limit) {
  // Counts code points, not bytes, so the cut cannot split a character: "añb" with limit 2 skips
  // one code point and gives "ñb". The input has to be valid UTF-8 by now.
  const std::size_t count = text::char_count(input);
  if (count <= limit) return std::string(input);
  std::size_t pos = 0;
  for (std::size_t skipped = 0; skipped < count - limit; ++skipped) text::next_code_point(input, pos);
  return std::string(input.substr(pos));
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Tool names are compared in this form, so " Claude " is looked up as "claude".
std::string lower_tool(std::string_view tool_name) { return text::to_lower_ascii(text::trim(tool_name)); }

// Gives at least one piece: an empty fingerprint yields a single empty string, which
// _derive_waiting_message drops.
std::vector<std::string> split_fingerprint(std::string_view fingerprint) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = fingerprint.find(FINGERPRINT_JOINER, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(fingerprint.substr(start));
      return pieces;
    }
    pieces.emplace_back(fingerprint.substr(start, at - start));
    start = at + FINGERPRINT_JOINER.size();
  }
}

bool is_generic_running(std::string_view normalized) { return is_one_of(normalized, kGenericRunningMessages); }

}  // namespace

// The order matters. Escape sequences go first, because dropping the escape byte as a mere control
// would leave "[31m" behind as text. Decoding comes before the cut, which counts code points. A
// text over the limit keeps its end, not its beginning.
std::string _normalize_event_text(std::string_view input, std::size_t limit) {
  std::string value = monitor::strip_ansi_text(input);
  if (!text::is_valid_utf8(value)) value = text::decode_lossy(value);
  value = text::fold_white_space(text::remove_controls(value));
  return last_chars(value, limit);
}

bool _matches_waiting_patterns(std::string_view line) {
  return waiting_menu_re().search(line) || waiting_question_re().search(line) || waiting_confirm_line_re().search(line);
}

std::vector<std::string> _effective_lines(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                          std::size_t tail_bytes) {
  const std::string tool = lower_tool(tool_name);
  const std::vector<std::string> lines = monitor::read_session_lines(analyzer, log_file, tail_bytes);
  // The cap applies to raw lines, before filtering, so the result can be much shorter than
  // HOLD_TAIL_LINES even when older lines held useful text. The comparison also keeps the unsigned
  // subtraction from wrapping on a short log.
  const std::size_t first = lines.size() > HOLD_TAIL_LINES ? lines.size() - HOLD_TAIL_LINES : 0;
  std::vector<std::string> effective;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string stripped = monitor::strip_ansi_text(lines[i]);
    if (monitor::is_system_output_line(stripped)) continue;
    std::string line = text::remove_controls_and_trim(stripped);
    if (line.empty()) continue;
    // The noise filter depends on the tool, which is why the memo in hold_lines is keyed by tool
    // as well as by file version.
    if (monitor::is_display_noise_line(line, tool)) continue;
    effective.push_back(std::move(line));
  }
  return effective;
}

namespace {

std::vector<std::string> waiting_lines_among(const std::vector<std::string>& effective) {
  std::vector<std::string> waiting;
  // A dialog's box borders are not part of its lines: a menu drawn inside a box reads as a menu.
  for (const auto& line : effective) {
    // The unboxed text is what gets stored, so the fingerprint does not change when a dialog is
    // redrawn with other borders.
    std::string unboxed = strip_box_borders(line);
    if (!unboxed.empty() && _matches_waiting_patterns(unboxed)) waiting.push_back(std::move(unboxed));
  }
  return waiting;
}

}  // namespace

std::vector<std::string> _waiting_lines(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                        std::size_t tail_bytes) {
  return waiting_lines_among(_effective_lines(analyzer, log_file, tool_name, tail_bytes));
}

// Reads the log on each call. The hold methods use _waiting_fingerprint_of with remembered lines
// instead.
std::string _build_semantic_waiting_fingerprint(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                                std::string_view fallback, bool include_fallback,
                                                std::size_t tail_bytes) {
  return _waiting_fingerprint_of(_waiting_lines(analyzer, log_file, tool_name, tail_bytes), fallback, include_fallback);
}

// Joins the fallback, if wanted, and the newest waiting lines in log order. With room for all, the
// fallback "Approve?" and the lines "1. Yes", "2. No", "1. Yes" give three pieces: "Approve?", "1.
// Yes", "2. No".
std::string _waiting_fingerprint_of(const std::vector<std::string>& waiting, std::string_view fallback,
                                    bool include_fallback) {
  const std::string stable = _normalize_event_text(text::trim(fallback), WAITING_MESSAGE_LIMIT);
  std::vector<std::string> parts;
  // A generic message does not tell one prompt from another, so it is left out here and serves
  // only when no other piece is found.
  if (include_fallback && !stable.empty() && !is_one_of(std::string_view(stable), kGenericWaitingMessages))
    parts.push_back(stable);
  const std::size_t first = waiting.size() > FINGERPRINT_LINES ? waiting.size() - FINGERPRINT_LINES : 0;
  for (std::size_t i = first; i < waiting.size(); ++i) {
    std::string piece = _normalize_event_text(waiting[i], EVENT_TEXT_LIMIT);
    // A prompt drawn twice must give the same fingerprint as one drawn once.
    if (piece.empty() || std::find(parts.begin(), parts.end(), piece) != parts.end()) continue;
    parts.push_back(std::move(piece));
  }
  if (!parts.empty()) return text::join(parts, FINGERPRINT_JOINER);
  // Without the fallback, an empty result means that no prompt was found in the log; the waiting
  // hold relies on this.
  return include_fallback ? stable : "";
}

// Picks the most telling piece: a question or confirmation, then anything that is not a menu
// entry, then the fallback, and a bare menu entry last. For a menu entry followed by a question,
// the question is returned although it comes second.
std::string _derive_waiting_message(std::string_view fingerprint, std::string_view fallback) {
  std::vector<std::string> pieces;
  for (const auto& raw : split_fingerprint(fingerprint)) {
    std::string piece = _normalize_event_text(raw, EVENT_TEXT_LIMIT);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  const std::string normalized_fallback = _normalize_event_text(fallback, EVENT_TEXT_LIMIT);
  for (const auto& piece : pieces)
    if (waiting_question_re().search(piece) || waiting_confirm_line_re().search(piece)) return piece;
  for (const auto& piece : pieces)
    if (!waiting_menu_re().search(piece)) return piece;
  if (!normalized_fallback.empty()) return normalized_fallback;
  return pieces.empty() ? "" : pieces.front();
}

std::string _build_semantic_idle_fingerprint(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                             std::string_view fallback, std::size_t tail_bytes) {
  return _idle_fingerprint_of(_effective_lines(analyzer, log_file, tool_name, tail_bytes), fallback);
}

std::string _idle_fingerprint_of(const std::vector<std::string>& effective, std::string_view fallback) {
  std::vector<std::string> parts;
  for (const auto& line : effective) {
    std::string piece = _normalize_event_text(line, EVENT_TEXT_LIMIT);
    if (!piece.empty()) parts.push_back(std::move(piece));
  }
  // The fallback counts only when the log gave no lines. Otherwise the fingerprint depends on the
  // log alone, and a changed message does not alter it.
  if (parts.empty()) return _normalize_event_text(fallback, EVENT_TEXT_LIMIT);
  const std::size_t first = parts.size() > FINGERPRINT_LINES ? parts.size() - FINGERPRINT_LINES : 0;
  return text::join(std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end()),
                    FINGERPRINT_JOINER);
}

bool _has_new_effective_output(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                               std::string_view cached_message, std::size_t tail_bytes) {
  return _has_new_output_in(_effective_lines(analyzer, log_file, tool_name, tail_bytes), cached_message);
}

// Newness is judged by content, not by time: one line that is neither a prompt, nor a generic
// running message, nor the cached message is enough. With "Allow edit?" cached, a tail holding
// just that line gives false; adding "Wrote a.txt" gives true.
bool _has_new_output_in(const std::vector<std::string>& lines, std::string_view cached_message) {
  const std::string cached = _normalize_event_text(cached_message, EVENT_TEXT_LIMIT);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = _normalize_event_text(*it, EVENT_TEXT_LIMIT);
    if (line.empty() || _matches_waiting_patterns(line) || is_generic_running(line)) continue;
    if (!cached.empty() && line == cached) continue;
    return true;
  }
  return false;
}

// The returned reference points into the record and is overwritten by the next call that has to
// read the log again.
const HoldLinesMemo& StatusHolds::hold_lines(SessionRecord& record, const std::string& log_file,
                                             const std::string& tool, const files::FileStat* st) {
  std::optional<files::FileStat> read;
  if (st == nullptr && (read = files::stat_file(log_file))) st = &*read;
  std::optional<HoldLinesMemo>& memo = record.hold_lines;
  // A log that cannot be looked at keeps no version, so it is read again next time.
  const std::optional<files::FileVersion> version =
      st ? std::optional<files::FileVersion>(files::version_of(*st)) : std::nullopt;
  // The version is taken before the log is read. If the log grows in between, the memo carries the
  // older version and the next call reads again, instead of keeping stale lines.
  if (version && memo && memo->version == version && memo->tool == tool) return *memo;
  memo = HoldLinesMemo{version, tool, {}, {}};
  memo->effective = _effective_lines(analyzer_, log_file, tool, tail_bytes_);
  memo->waiting = waiting_lines_among(memo->effective);
  return *memo;
}

HeldStatus StatusHolds::_apply_semantic_waiting_hold(std::string_view log_file_in, std::string_view tool_name,
                                                     Status status, std::string_view message_in,
                                                     const files::FileStat* st) {
  const std::string log_file = text::trim(log_file_in);
  const std::string tool = lower_tool(tool_name);
  const std::string message = text::trim(message_in);
  if (log_file.empty() || !is_one_of(std::string_view(tool), kSemanticWaitingTools)) return {status, message};

  if (status == Status::kWaiting) {
    SessionRecord& record = book_.record(log_file);
    // The stored message gets a default when empty, while the caller gets its own message back
    // unchanged.
    record.waiting_hold = HoldEntry{message.empty() ? HELD_WAITING_MESSAGE : message,
                                    _waiting_fingerprint_of(hold_lines(record, log_file, tool, st).waiting, message,
                                                            true)};
    return {status, message};
  }
  if (status == Status::kDone || status == Status::kIdle) {
    // Looks the record up without creating one, since there is nothing to clear for an unknown
    // session.
    if (SessionRecord* record = book_.find(log_file)) record->waiting_hold.reset();
    return {status, message};
  }
  SessionRecord* record = book_.find(log_file);
  if (record == nullptr || !record->waiting_hold) return {status, message};

  // A reference, so the updates below reach the record. hold_lines replaces only the memo beside
  // it, which leaves this entry valid.
  HoldEntry& entry = *record->waiting_hold;
  const HoldLinesMemo& lines = hold_lines(*record, log_file, tool, st);
  const std::string held = !entry.message.empty() ? entry.message : !message.empty() ? message : HELD_WAITING_MESSAGE;
  // The message is left out on purpose: only prompts in the log may prolong the hold at this step,
  // not the wording of the report.
  const std::string current = _waiting_fingerprint_of(lines.waiting, message, false);
  if (!current.empty()) {
    // Prompts are still on screen.
    const std::string derived = _derive_waiting_message(current, held);
    entry.fingerprint = current;
    entry.message = derived.empty() ? held : derived;
    return {Status::kWaiting, entry.message};
  }
  const std::string incoming = _normalize_event_text(message, EVENT_TEXT_LIMIT);
  // No prompt is left in the tail, yet the hold stays if the report says nothing new and the log
  // shows nothing new. Either one is enough to end it: a message of its own, or an ordinary output
  // line such as "Wrote a.txt".
  if ((is_generic_running(incoming) || incoming == _normalize_event_text(entry.message, EVENT_TEXT_LIMIT)) &&
      !_has_new_output_in(lines.effective, entry.message))
    return {Status::kWaiting, held};
  record->waiting_hold.reset();
  return {Status::kRunning, message};
}

HeldStatus StatusHolds::_apply_semantic_idle_hold(std::string_view log_file_in, std::string_view tool_name,
                                                  Status status, std::string_view message_in,
                                                  const files::FileStat* st) {
  const std::string log_file = text::trim(log_file_in);
  const std::string tool = lower_tool(tool_name);
  const std::string message = text::trim(message_in);
  if (log_file.empty() || !is_one_of(std::string_view(tool), kSemanticIdleTools)) return {status, message};

  if (status == Status::kIdle) {
    const std::string held = message.empty() ? HELD_IDLE_MESSAGE : message;
    SessionRecord& record = book_.record(log_file);
    // Unlike the waiting hold, the defaulted message also feeds the fingerprint, so with an empty
    // log the fingerprint is built from that text.
    record.idle_hold = HoldEntry{held, _idle_fingerprint_of(hold_lines(record, log_file, tool, st).effective, held)};
    return {status, message};
  }
  if (status == Status::kDone || status == Status::kWaiting) {
    if (SessionRecord* record = book_.find(log_file)) record->idle_hold.reset();
    return {status, message};
  }
  SessionRecord* record = book_.find(log_file);
  if (record == nullptr || !record->idle_hold) return {status, message};

  // The idle entry is not updated while it holds, so later reports are compared with the lines
  // seen when the session was last reported idle.
  const HoldEntry entry = *record->idle_hold;
  const HoldLinesMemo& lines = hold_lines(*record, log_file, tool, st);
  const std::string held = !entry.message.empty() ? entry.message : !message.empty() ? message : HELD_IDLE_MESSAGE;
  const std::string current = _idle_fingerprint_of(lines.effective, message);
  const std::string held_fingerprint = _normalize_event_text(entry.fingerprint, IDLE_FINGERPRINT_LIMIT);
  // Both sides are cut to the same limit, so a long fingerprint is compared by its end. Equal
  // means the log's last lines have not changed since, and the session stays idle whatever the
  // message says.
  if (!current.empty() && !held_fingerprint.empty() &&
      _normalize_event_text(current, IDLE_FINGERPRINT_LIMIT) == held_fingerprint)
    return {Status::kIdle, held};
  const std::string incoming = _normalize_event_text(message, EVENT_TEXT_LIMIT);
  // The lines did change, but perhaps only by a prompt or a generic running message, which is not
  // proof of work.
  if ((is_generic_running(incoming) || incoming == _normalize_event_text(entry.message, EVENT_TEXT_LIMIT)) &&
      !_has_new_output_in(lines.effective, entry.message))
    return {Status::kIdle, held};
  record->idle_hold.reset();
  return {Status::kRunning, message};
}

}  // namespace zorvane::panel
