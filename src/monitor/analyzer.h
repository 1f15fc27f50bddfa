// The status analyzer: one session log in, one StatusResult out, decided by a fixed ladder of
// rungs where the first that decides wins (analyzer.cc). It keeps, per log: the screen the log
// shows (monitor/screen_cache.h), the output-rate samples and the stable-output record
// (monitor/output_history.h), and what the last analysis read from the log's content while the
// file stays the same (at most kMaxPreparedLogs logs). Per tool it keeps the plan made from the
// tool's rule (monitor/tool_plans.h). It also counts which source decided Codex and Claude results.
//
// Thread-safety: every member function may run on several threads at once. The screens, the
// output histories, the plans, the prepared contents and the counts each have their own lock, held
// only while one entry is found or changed; a screen's own lock is held while its log is read and
// it is fed. So analyses of the same log take turns on what was read from it (its stages then run
// one at a time), and analyses of different logs hold no common lock while files are read, an
// emulator is fed or a stage runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/thread_annotations.h"
#include "monitor/announcements.h"
#include "monitor/dialog_choices.h"
#include "monitor/output_history.h"
#include "monitor/parse_stats.h"
#include "monitor/screen_cache.h"
#include "monitor/stages.h"
#include "monitor/status.h"
#include "monitor/tool_plans.h"
#include "monitor/waiting_prompt.h"

namespace zorvane::monitor {

inline constexpr std::size_t STATE_DETECT_TAIL_LINES = 30;
inline constexpr std::size_t DISPLAY_TAIL_LINES = 5;

// A signal time as records carry it: no signal is the integer 0; a signal time keeps its fraction.
Json signal_ts_json(double signal_ts);

struct StatusResult {
  std::string tool_name;
  Status status = Status::kRunning;
  std::string message;
  long long exit_code = -1;
  std::string duration;
  double signal_ts = 0;  // Unix seconds of the hook signal that decided; 0 when none did
  std::string detail{};  // WAITING: what the dialog asks about ("Bash: make test"); else ""
  // WAITING: the question on the screen, whole (the message holds its first 60 characters); else "".
  std::string question{};
  // WAITING: the options of the dialog on the screen, in their order; else none.
  std::vector<Choice> choices{};

  // Keys "tool", "status", "message", "exit_code", "duration", "signal_ts", in this order, then
  // "detail", "question" and "choices" when there are.
  Json to_json() const;
  bool operator==(const StatusResult&) const = default;
};
// The result as its JSON record (for test output).
std::ostream& operator<<(std::ostream& out, const StatusResult& result);

class Analyzer {
 public:
  // `clock` must outlive the analyzer.
  explicit Analyzer(AnalyzerSettings settings, const Clock& clock = SystemClock::instance());

  StatusResult analyze_log(const std::string& filepath);
  // The same when the caller has just looked at the file: `st` is its status as found then.
  StatusResult analyze_log(const std::string& filepath, const files::FileStat& st);

  // The recent lines of a session log as every reader of recent output sees them: the rows of its
  // screen (with the screen reader on) or the lines of its tail, each with its line end.
  // Only the last `limit` lines are returned when a limit is given.
  std::vector<std::string> session_lines(const std::string& filepath, std::size_t limit = SIZE_MAX);
  // The same when the caller has already read the file's first bytes (at least
  // kHeadFingerprintBytes of them, or the whole file when shorter).
  std::vector<std::string> session_lines(const std::string& filepath, std::size_t limit,
                                         const std::optional<std::string>& head);
  // Forgets the screen of a log (it is rebuilt from the file on next use).
  void clear_screen(const std::string& filepath) { screens_.clear(filepath); }
  // Keeps the screens of these logs only: callers that show a set of logs (the dashboard's table,
  // the task cards) name it after each poll, so the screens of logs that left it are freed. A log
  // that ended or disappeared loses its screen when analysed.
  void retain_screens(const std::vector<std::string>& filepaths) { screens_.retain(filepaths); }
  // Bytes held by the screen of a log; 0 when it has none.
  std::size_t screen_memory(const std::string& filepath) const { return screens_.memory(filepath); }
  // Bytes held by all screens, as last measured after each feed.
  std::size_t screen_memory() const { return screens_.memory(); }

  // Stages of one tool each. Without them the rung yields nothing and the ladder goes on. Set them
  // before the analyzer is shared between threads.
  void set_codex_stage(CodexStage stage) { codex_stage_ = std::move(stage); }
  void set_claude_stage(ClaudeStage stage, StagePollHooks poll_hooks = {}) {
    claude_stage_ = std::move(stage);
    claude_poll_hooks_ = std::move(poll_hooks);
  }

  // Claude's record of its live session (monitor/claude_sessions.h).
  void set_claude_session_stage(ClaudeSessionStage stage) { claude_session_stage_ = std::move(stage); }

  // One poll of many logs (the panel's cards, the dashboard's table): while it lasts, the stages
  // look once at what all logs share (the Claude signal directory) instead of once per log.
  class PollScope {
   public:
    explicit PollScope(Analyzer& analyzer) : analyzer_(analyzer) {
      if (analyzer_.claude_poll_hooks_.begin) analyzer_.claude_poll_hooks_.begin();
    }
    ~PollScope() {
      if (analyzer_.claude_poll_hooks_.end) analyzer_.claude_poll_hooks_.end();
    }
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;

   private:
    Analyzer& analyzer_;
  };

  const AnalyzerSettings& settings() const { return settings_; }
  // The rule of a tool as the ladder uses it.
  std::shared_ptr<const ToolPlan> plan_for(const std::string& tool) { return plans_.plan_for(tool); }

  // The first tool rule whose name equals tool_name or whose alias list holds it; nothing otherwise.
  std::optional<Json> _get_tool_rules(const std::string& tool_name) const { return plans_.tool_rules(tool_name); }

  // The output histories of one log; see OutputHistory. Clearing the rate history also drops the
  // log's screen and what was read from its content.
  FileRate track_file_rate(const std::string& filepath);
  void clear_rate_history(const std::string& filepath);
  // The log's output signature and for how many seconds it has stood.
  std::pair<std::string, double> track_effective_output_stability(const std::string& filepath,
                                                                   const std::vector<std::string>& lines);
  void clear_effective_output_stability(const std::string& filepath) { history_.clear_signature(filepath); }
  // Number of logs that have a rate history, a stability record or a screen (for tests and
  // diagnostics).
  std::size_t tracked_file_count() const;

  CodexParseStats& codex_stats() { return codex_stats_; }
  ClaudeParseStats& claude_stats() { return claude_stats_; }
  void _record_codex_parse_hit(std::string_view source) { codex_stats_.record_hit(source); }
  void _record_codex_unknown_events(long long count) { codex_stats_.record_unknown_events(count); }
  void _record_claude_parse_hit(std::string_view source) { claude_stats_.record_hit(source); }
  CodexParseStatsSnapshot get_codex_parse_stats() const { return codex_stats_.snapshot(); }
  ClaudeParseStatsSnapshot get_claude_parse_stats() const { return claude_stats_.snapshot(); }

 private:
  // What the rungs of one analysis look at, made once per analysis.
  struct LogView;
  // A log's view kept with the file it was read from, or the result its content alone decides.
  struct PreparedLog;
  // Reads the log and prepares its view, or the result its content alone decides.
  StatusResult analyze_log(const std::string& filepath, const std::optional<files::FileStat>& before);
  std::shared_ptr<PreparedLog> prepare_log(const std::string& filepath);
  StatusResult run_ladder(LogView& view);
  // The rungs of the ladder, in its order; each decides or passes (nothing).
  std::optional<StatusResult> _rung_done_patterns(LogView& view);
  std::optional<StatusResult> _rung_codex_events(LogView& view);
  std::optional<StatusResult> _rung_claude_session_record(LogView& view);
  std::optional<StatusResult> _rung_claude_signals(LogView& view);
  std::optional<StatusResult> _rung_announcement(LogView& view);
  std::optional<StatusResult> _rung_screen_prompt(LogView& view);
  std::optional<StatusResult> _rung_build_prompt(LogView& view);
  std::optional<StatusResult> _rung_waiting_patterns(LogView& view);
  std::optional<StatusResult> _rung_claude_summary(LogView& view);
  std::optional<StatusResult> _rung_claude_weak_idle(LogView& view);
  std::optional<StatusResult> _rung_idle_after_busy(LogView& view);
  std::optional<StatusResult> _rung_output_stall(LogView& view);
  std::optional<StatusResult> _rung_quiet_time(LogView& view);
  // A decision of the text rungs (counted as Claude's text fallback).
  StatusResult text_hit(const LogView& view, Status status, const std::string& message);
  // What the screen asks, whole: a dialog's question or a text field's request; "" when nothing.
  const std::string& screen_prompt(LogView& view) const;
  std::string find_screen_prompt(const LogView& view) const;
  std::vector<std::string> prompt_window(const LogView& view) const;
  // The message of the first configured waiting pattern found in the context; nothing when none is.
  std::optional<std::string> waiting_message(LogView& view) const;
  // Whether idle text stands after the last busy text (and no busy text at a screen's bottom).
  bool idle_after_busy(const LogView& view) const;
  // Whether a build's screen ends in a prompt: its newest line that is not console progress
  // matches the tool's idle or prompt patterns, or ends like a shell's (">", "$", "#", "%").
  bool ends_in_prompt(LogView& view) const;
  bool shows_prompt_at_end(const LogView& view) const;
  // The result, with a Codex hit of `codex_source` counted when the tool is Codex.
  StatusResult _return_status(const std::string& tool_name, Status status, const std::string& message,
                              long long exit_code = -1, const std::string& duration = "", double signal_ts = 0,
                              std::string_view codex_source = "");

  // Set at construction (the stages before first use), then only read.
  const AnalyzerSettings settings_;
  const Clock& clock_;
  CodexStage codex_stage_;
  ClaudeStage claude_stage_;
  ClaudeSessionStage claude_session_stage_;
  StagePollHooks claude_poll_hooks_;

  // Each of these guards itself (see their headers).
  ToolPlans plans_;         // per tool
  ScreenCache screens_;     // per log
  OutputHistory history_;   // per log
  CodexParseStats codex_stats_;
  ClaudeParseStats claude_stats_;

  // The prepared content of the logs analysed last, at most kMaxPreparedLogs of them.
  static constexpr std::size_t kMaxPreparedLogs = 64;
  Mutex prepared_mutex_;  // each PreparedLog guards its own view
  std::unordered_map<std::string, std::shared_ptr<PreparedLog>> prepared_ GUARDED_BY(prepared_mutex_);
};

// Returns last_line when status is RUNNING and the message is empty or "运行中..."; otherwise the
// message, or "运行中..." when it is empty.
std::string _normalize_running_status_message(Status status, const std::string& message, const std::string& last_line);

}  // namespace zorvane::monitor
