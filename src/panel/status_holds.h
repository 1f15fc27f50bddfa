// Status holds: keep a WAITING or IDLE state once the analyzer has reported it, while the log shows
// nothing that contradicts it. The analyzer decides every poll afresh, and several of its rules
// depend on ages, so the same screen can read WAITING on one poll and RUNNING on the next; the
// holds stop such flicker from reaching the cards and the notifications.
//
// - waiting hold (tools "claude" and "codex"): a RUNNING after a WAITING stays WAITING while
//   confirmation prompts are still on screen, or while no new meaningful output has appeared;
// - idle hold (tool "codex"): a RUNNING after an IDLE stays IDLE while the end of the screen is
//   unchanged, or while no new meaningful output has appeared.
//
// Every reader here gets the log's recent lines through monitor::read_session_lines, from the
// analyzer that reads the cards.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/analyzer.h"
#include "monitor/log_readers.h"
#include "panel/session_book.h"

namespace zorvane::panel {

inline constexpr std::array<std::string_view, 2> kSemanticWaitingTools = {"claude", "codex"};
inline constexpr std::array<std::string_view, 1> kSemanticIdleTools = {"codex"};
inline constexpr std::array<std::string_view, 3> kGenericWaitingMessages = {
    monitor::kMsgAwaitingConfirmation, "Need confirmation", "Awaiting confirmation"};
inline constexpr std::array<std::string_view, 5> kGenericRunningMessages = {
    "", monitor::kMsgInitialising, monitor::kMsgRunning, "Running...", "Initializing..."};

inline constexpr std::size_t HOLD_TAIL_LINES = 20;           // tail lines examined
inline constexpr std::size_t FINGERPRINT_LINES = 6;          // lines in a fingerprint
inline constexpr std::size_t WAITING_MESSAGE_LIMIT = 140;    // a waiting message inside a fingerprint
inline constexpr std::size_t EVENT_TEXT_LIMIT = 120;         // each line and message compared
inline constexpr std::size_t IDLE_FINGERPRINT_LIMIT = 200;   // idle fingerprints compared
inline constexpr std::string_view FINGERPRINT_JOINER = " | ";
inline constexpr const char* HELD_WAITING_MESSAGE = monitor::kMsgAwaitingConfirmation;
inline constexpr const char* HELD_IDLE_MESSAGE = monitor::kMsgAwaitingInput;

struct HeldStatus {
  monitor::Status status = monitor::Status::kRunning;
  std::string message;
  bool operator==(const HeldStatus&) const = default;
};

// Escape sequences and control characters (tabs and line breaks too) removed, every run of white
// space folded to one blank, trimmed; a longer result keeps its last `limit` characters.
std::string _normalize_event_text(std::string_view text, std::size_t limit = EVENT_TEXT_LIMIT);

// True when one of the three waiting patterns (numbered menu line, question or instruction, bare
// proceed/continue prompt) is found in the line.
bool _matches_waiting_patterns(std::string_view line);

// The effective lines of a log for a tool: among its last 20 tail lines, those that are not
// system lines, not empty after escape and control removal, and not display noise for the tool;
// cleaned and trimmed, oldest first. No lines when the log cannot be read.
std::vector<std::string> _effective_lines(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                          std::size_t tail_bytes = monitor::kDefaultTailBytes);
// The effective lines that match the waiting patterns.
std::vector<std::string> _waiting_lines(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                        std::size_t tail_bytes = monitor::kDefaultTailBytes);

std::string _build_semantic_waiting_fingerprint(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                                std::string_view fallback, bool include_fallback = true,
                                                std::size_t tail_bytes = monitor::kDefaultTailBytes);
std::string _derive_waiting_message(std::string_view fingerprint, std::string_view fallback);
std::string _build_semantic_idle_fingerprint(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                                             std::string_view fallback,
                                             std::size_t tail_bytes = monitor::kDefaultTailBytes);
// True when some effective line, newest first, is neither a prompt, nor a generic running message,
// nor the cached message. False when the tail cannot be read.
bool _has_new_effective_output(monitor::Analyzer& analyzer, const std::string& log_file, std::string_view tool_name,
                               std::string_view cached_message,
                               std::size_t tail_bytes = monitor::kDefaultTailBytes);

// The same three from lines already read: the waiting lines, the effective lines.
std::string _waiting_fingerprint_of(const std::vector<std::string>& waiting_lines, std::string_view fallback,
                                    bool include_fallback);
std::string _idle_fingerprint_of(const std::vector<std::string>& effective_lines, std::string_view fallback);
bool _has_new_output_in(const std::vector<std::string>& effective_lines, std::string_view cached_message);

// The two holds. A session's hold entries live in its record in the book; not thread-safe on its
// own, every call runs under the lock of the object that owns the book.
class StatusHolds {
 public:
  // `tail_bytes`: how much of a log's end is read, the analyzer's tail size. The book and the
  // analyzer must outlive the holds.
  StatusHolds(SessionBook& book, monitor::Analyzer& analyzer, std::size_t tail_bytes = monitor::kDefaultTailBytes)
      : book_(book), analyzer_(analyzer), tail_bytes_(tail_bytes) {}

  // Both return the status and the message trimmed, held or not. `st`, when given, is the log's
  // status as just read: the lines read of an unchanged log are not read again.
  HeldStatus _apply_semantic_waiting_hold(std::string_view log_file, std::string_view tool_name, monitor::Status status,
                                          std::string_view message, const files::FileStat* st = nullptr);
  HeldStatus _apply_semantic_idle_hold(std::string_view log_file, std::string_view tool_name, monitor::Status status,
                                       std::string_view message, const files::FileStat* st = nullptr);

  std::size_t tail_bytes() const { return tail_bytes_; }

 private:
  // The hold lines of a log, read again only when the log changed since they were read.
  const HoldLinesMemo& hold_lines(SessionRecord& record, const std::string& log_file, const std::string& tool,
                                  const files::FileStat* st);

  SessionBook& book_;
  monitor::Analyzer& analyzer_;
  std::size_t tail_bytes_;
};

}  // namespace zorvane::panel
