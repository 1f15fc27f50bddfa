// The stages that tools other than the text ladder plug into the status analyzer: Codex's
// structured events, Claude's record of its live session and Claude's hook signals. What a stage
// decides, and its signature; the analyzer calls them, the parsers and the signal readers provide
// them, and neither needs the other's header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/parse_stats.h"
#include "monitor/status.h"

namespace zorvane::monitor {

// What the Codex structured-event stage decides.
struct CodexStageResult {
  Status status = Status::kRunning;
  std::string message;
  std::string source;  // "official", "compat" or "text"
};
struct CodexStageOutput {
  std::optional<CodexStageResult> result;
  long long unknown_event_count = 0;
};
using CodexStage = std::function<CodexStageOutput(const std::vector<std::string>& visible_detect_lines,
                                                  const std::vector<std::string>& common_waiting,
                                                  const std::string& last_line)>;

// What the Claude hook-signal stage decides. The stage records its own Claude hits.
struct ClaudeStageResult {
  Status status = Status::kRunning;
  std::string message;
  double signal_ts = 0;
};
// `log_mtime`: the log's modification time as the analysis found it, when it did.
using ClaudeStage = std::function<std::optional<ClaudeStageResult>(const std::string& filepath,
                                                                   std::optional<double> log_mtime,
                                                                   ClaudeParseStats& stats)>;

// What Claude Code's own record of a live session says (monitor/claude_sessions.h).
struct ClaudeSessionRecord {
  std::optional<std::string> status;  // "idle", "busy", "waiting" or another word; nothing when not written
  std::string waiting_for;            // with "waiting": "permission prompt", "input needed", "dialog open"
  long long status_updated_at = 0;    // Unix milliseconds; 0 when not written
  std::string session_id;
  std::string cwd;
  std::string tmux;  // "session:@window.%pane" when the client runs in tmux; else ""
  std::string version;
  long long pid = 0;
  bool operator==(const ClaudeSessionRecord&) const = default;
};
// The live record of the client that writes the log at `filepath`; nothing when there is none.
using ClaudeSessionStage = std::function<std::optional<ClaudeSessionRecord>(const std::string& filepath)>;

// What a stage does around a poll of many logs (see Analyzer::PollScope); either may be empty.
struct StagePollHooks {
  std::function<void()> begin;
  std::function<void()> end;
};

}  // namespace zorvane::monitor
