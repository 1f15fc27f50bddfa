#include "monitor/analyzer.h"

#include <algorithm>
#include <ostream>
#include <unordered_set>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "monitor/announcements.h"
#include "monitor/ladder_text.h"
#include "monitor/log_readers.h"
#include "monitor/waiting_detail.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {
namespace {

using enum Status;

constexpr std::size_t kMessageLimit = 60;
constexpr std::size_t kPromptWindow = 20;
constexpr std::size_t kBusyWindowClaude = 5;
// With the screen reader: the bottom rows of a screen where a status line is drawn above the
// input box and footer of a full-screen program.
constexpr std::size_t kScreenBusyWindow = 8;
// The written lines at the bottom of a screen where a client shows that it works: its status line
// with what it says under it ("└ Unexpected status 503 …"), its input box and its footer.
constexpr std::size_t kWorkingSignWindow = 10;
// The rows of a screen an analysis takes: the detection window and, above it, the top of a dialog
// as tall as the screen (Gemini's settings).
constexpr std::size_t kScreenRowsKept = 60;
// How much of a log's end is searched for the client's newest state announcement: Gemini repaints
// its whole screen at every spinner tick without setting its title again (about 20 KB a second).
constexpr std::uint64_t kAnnouncementWindow = 128u << 10;

// The log's last bytes in which its newest announcement is looked for, without the header block.
// The block lies before the window but in a log not much longer than the window; the bytes before
// the window are then passed through the filter first, a few kilobytes of them as a rule.
std::string announcement_window(const std::string& filepath) {
  std::optional<files::Tail> tail = files::read_tail(filepath, kAnnouncementWindow);
  if (!tail) return {};
  const std::uint64_t start = tail->size - std::min<std::uint64_t>(tail->size, tail->bytes.size());
  if (start >= HeaderBlockFilter::kMaxBytes) return std::move(tail->bytes);
  constexpr std::size_t kProbe = 8192;
  HeaderBlockFilter header;
  if (start > 0) {
    const std::size_t before = static_cast<std::size_t>(start);
    if (const auto head = files::read_head(filepath, std::min(before, kProbe))) header.pass(*head);
    if (!header.done() && before > kProbe)
      if (const auto more = files::read_range(filepath, kProbe, before - kProbe)) header.pass(*more);
  }
  return header.pass(tail->bytes);
}

// The last `n` lines that are not blank, in their order.
std::vector<std::string> last_written(const std::vector<std::string>& lines, std::size_t n) {
  std::vector<std::string> written;
  for (auto it = lines.rbegin(); it != lines.rend() && written.size() < n; ++it)
    if (!text::trim_view(*it).empty()) written.push_back(*it);
  std::reverse(written.begin(), written.end());
  return written;
}

// Whether the newest written line ends like a shell's prompt ("$", "%", "#", ">"): the client's
// own screen is no longer drawn below it.
bool ends_in_shell_prompt(const std::vector<std::string>& lines) {
  static const Regex& shell_like = Regex::get(R"([>$#%]\s*$)");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = text::remove_controls(text::trim(*it));
    if (!line.empty()) return shell_like.search(line, Regex::Subject::kTrusted);
  }
  return false;
}

std::vector<std::string> last_n(const std::vector<std::string>& lines, std::size_t n) {
  if (lines.size() <= n) return lines;
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

long long last_end_over(const std::vector<const Regex*>& patterns, std::string_view text) {
  long long best = -1;
  for (const Regex* re : patterns) best = std::max(best, re->last_match_end(text, Regex::Subject::kTrusted));
  return best;
}

}  // namespace

Json signal_ts_json(double signal_ts) {
  if (signal_ts == 0) return 0;
  return signal_ts;
}

Json StatusResult::to_json() const {
  Json j = Json::object();
  j["tool"] = tool_name;
  j["status"] = status_name(status);
  j["message"] = message;
  j["exit_code"] = exit_code;
  j["duration"] = duration;
  j["signal_ts"] = signal_ts_json(signal_ts);
  if (!detail.empty()) j["detail"] = detail;
  if (!question.empty()) j["question"] = question;
  if (!choices.empty()) {
    Json list = Json::array();
    for (const Choice& c : choices) list.push_back(c.to_json());
    j["choices"] = std::move(list);
  }
  return j;
}

std::ostream& operator<<(std::ostream& out, const StatusResult& result) { return out << result.to_json().dump(); }

Analyzer::Analyzer(AnalyzerSettings settings, const Clock& clock)
    : settings_(std::move(settings)),
      clock_(clock),
      plans_(settings_),
      screens_(clock),
      history_(clock, settings_.rate_high_threshold) {}

StatusResult Analyzer::_return_status(const std::string& tool_name, Status status, const std::string& message,
                                      long long exit_code, const std::string& duration, double signal_ts,
                                      std::string_view codex_source) {
  if (tool_name == "codex" && !codex_source.empty()) codex_stats_.record_hit(codex_source);
  return StatusResult{tool_name, status, message, exit_code, duration, signal_ts};
}

// What the rungs of one analysis look at, made once per analysis.
struct Analyzer::LogView {
  std::string filepath;
  files::Tail raw_tail;
  std::size_t tail_bytes = 0;
  std::string tool;
  std::shared_ptr<const ToolPlan> plan;
  bool ai = false;
  bool claude = false;
  // The tail split into lines, once.
  const std::vector<std::string>& tail_lines() {
    if (!raw_lines) raw_lines = monitor::tail_lines(raw_tail, tail_bytes);
    return *raw_lines;
  }
  std::optional<std::vector<std::string>> raw_lines;
  // The views. The display window (last 5) lies inside the detection window (last 30).
  std::vector<std::string> visible_detect_lines;
  std::vector<std::string> semantic_detect_lines;
  std::string context;    // the semantic lines joined
  std::string last_line;  // the newest display line that is not noise, or the running message
  // Busy text is looked for in the lines with their drawings blanked out (rows of only box and
  // block characters, such as Gemini's banner and the half-block edges of its input box, which
  // its "\u2580" pattern would take for work); the blanks keep every line's place in `context`.
  std::vector<std::string> busy_lines;
  std::string busy_scan;
  // AI tools: the semantic lines with the blank rows between them, for the prompt's window.
  std::vector<std::string> prompt_rows;
  std::vector<std::string> rows_above;  // a screen's rows above the detection window, stripped
  bool busy_in_tail = false;  // busy text in the tail (Claude: in its last lines)
  // The status that the newest announcement in the log's last bytes says, once looked for.
  std::optional<std::optional<Announced>> announced;
  // What the rungs made of the content, each once looked for: an unchanged log is not read again,
  // and neither are these worked out again.
  struct Found {
    std::optional<std::optional<std::string>> done_message;
    std::optional<std::string> prompt;
    std::optional<std::string> spinner;
    std::optional<std::string> busy;
    std::optional<std::vector<std::string>> structured;
    std::optional<std::optional<std::string>> waiting_message;
    std::optional<bool> summary;
    std::optional<std::string> signature;
    std::optional<bool> idle_after_busy;
    std::optional<bool> ends_in_prompt;
    std::optional<std::string> detail;
    std::optional<std::vector<Choice>> choices;
    std::optional<std::string> quota;
  } found;
  std::optional<files::FileStat> now_stat;  // the file as it stands now, for the time rungs
};

namespace {
// The value of a memo slot, worked out by `make` when it is empty.
template <typename T, typename Make>
const T& once(std::optional<T>& slot, Make&& make) {
  if (!slot) slot.emplace(make());
  return *slot;
}
}  // namespace

// What an analysis took from a log's content: the view the ladder reads, or a result that the
// content alone decides (DONE, nothing written yet). Kept per log with the size, modification and
// change times and identity of the file it was read from: while they are the same, the content is
// too (a rewrite that puts the modification time back still moves the change time), and only
// the rungs that depend on the time, the signal files and the histories run again.
struct Analyzer::PreparedLog {
  std::mutex in_use;  // analyses of one log take turns on its view
  files::FileVersion version;
  std::optional<StatusResult> decided;
  LogView view;
};

StatusResult Analyzer::analyze_log(const std::string& filepath) {
  // The file as it stands before anything is read: a later change shows as another size or time.
  std::optional<files::FileStat> before;
  if (settings_.reuse_unchanged_logs) {
    if (auto st = files::stat_file(filepath); st && st->is_regular) before = st;
  }
  return analyze_log(filepath, before);
}

StatusResult Analyzer::analyze_log(const std::string& filepath, const files::FileStat& st) {
  std::optional<files::FileStat> before;
  if (settings_.reuse_unchanged_logs && st.is_regular) before = st;
  return analyze_log(filepath, before);
}

StatusResult Analyzer::analyze_log(const std::string& filepath, const std::optional<files::FileStat>& before) {
  std::shared_ptr<PreparedLog> prepared;
  if (before) {
    MutexLock lock(prepared_mutex_);
    if (const auto it = prepared_.find(filepath);
        it != prepared_.end() && it->second->version == files::version_of(*before))
      prepared = it->second;
  }
  if (!prepared) {
    prepared = prepare_log(filepath);
    if (before) {
      prepared->version = files::version_of(*before);
      MutexLock lock(prepared_mutex_);
      if (prepared_.size() >= kMaxPreparedLogs && !prepared_.count(filepath)) prepared_.erase(prepared_.begin());
      prepared_[filepath] = prepared;
    }
  }
  if (prepared->decided) return *prepared->decided;
  // A log gone quiet lets its emulator go even when nothing reads its screen again.
  if (before && clock_.now() - before->mtime >= kScreenRestSeconds) screens_.rest_if_quiet(filepath, *before);
  std::lock_guard use(prepared->in_use);
  LogView& view = prepared->view;
  // The time rungs look at the file as it stood when this analysis began.
  view.now_stat = before;
  return run_ladder(view);
}

std::shared_ptr<Analyzer::PreparedLog> Analyzer::prepare_log(const std::string& filepath) {
  auto prepared_ptr = std::make_shared<PreparedLog>();
  PreparedLog& prepared = *prepared_ptr;
  LogView& view = prepared.view;
  view.filepath = filepath;
  view.tail_bytes = settings_.tail_bytes;
  // The framing lines are read from the file itself; what the session shows comes through the
  // session lines.
  // With the screen reader on, the tail serves to find the end line (it is split into lines only
  // when it holds one) and gives the screen its new bytes when it holds them. One open file serves
  // every read of this look at the log.
  const std::optional<files::OpenFile> file = files::OpenFile::open(filepath);
  if (file) {
    // The tail as the file stood when opened, like everything else this look reads.
    const std::uint64_t size = file->stat().size;
    const std::uint64_t offset = size > settings_.tail_bytes ? size - settings_.tail_bytes : 0;
    if (auto bytes = file->range(offset, static_cast<std::size_t>(size - offset)))
      view.raw_tail = files::Tail{std::move(*bytes), size};
  }
  static const std::vector<std::string> kNoLines;
  const std::vector<std::string>& tail =
      (!settings_.screen_reader || view.raw_tail.bytes.find("MONITOR_END") != std::string::npos) ? view.tail_lines()
                                                                                                : kNoLines;
  // The first bytes serve both the start line and the screen's check that the log is the same.
  const std::optional<std::string> head = file ? file->range(0, kStartLineReadBytes) : std::nullopt;
  const StartInfo start = parse_start_info(filepath, head);
  const std::string& tool = start.tool_name;

  const EndInfo end = parse_end_info(tail);
  if (end.is_done) {
    const std::string duration = calculate_duration(start.start_time, end.end_time);
    clear_rate_history(filepath);  // the screen goes with it
    clear_effective_output_stability(filepath);
    prepared.decided = _return_status(tool, kDone, kMsgTaskDone, end.exit_code, duration, 0);
    return prepared_ptr;
  }
  // A full-screen program may write no line end for many kilobytes, leaving the tail without a
  // whole line while its screen is full of text.
  const std::vector<std::string> lines =
      settings_.screen_reader ? screens_.lines(filepath, kScreenRowsKept, head, file ? &*file : nullptr, &view.raw_tail)
                              : tail;
  // Initialising means nothing has been written yet; a screen that shows nothing so far (only
  // framing lines written) goes on through the ladder as the tail lines would.
  if (lines.empty()) {
    if (!settings_.screen_reader || !file || file->stat().size == 0) {
      prepared.decided = StatusResult{tool, kRunning, kMsgInitialising, -1, "", 0};
      return prepared_ptr;
    }
  }

  view.tool = tool;
  view.plan = plans_.plan_for(tool);
  view.ai = view.plan->assistant;
  view.claude = view.plan->is_claude;
  // Each line is stripped and classified once.
  const std::size_t first = lines.size() > STATE_DETECT_TAIL_LINES ? lines.size() - STATE_DETECT_TAIL_LINES : 0;
  const std::size_t display_first = lines.size() > DISPLAY_TAIL_LINES ? lines.size() - DISPLAY_TAIL_LINES : 0;
  std::vector<std::string> display_lines;
  // The rows above the detection window, for the heading of a tall dialog only.
  for (std::size_t i = 0; i < first; ++i) view.rows_above.push_back(strip_ansi_text(lines[i]));
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string stripped = strip_ansi_text(lines[i]);
    if (is_system_output_line(stripped)) continue;
    const bool in_display = i >= display_first;
    const bool noise = (view.ai || in_display) ? is_display_noise_line(stripped, tool) : false;
    if (in_display && !noise) display_lines.push_back(stripped);
    if (!view.ai || !noise) view.semantic_detect_lines.push_back(stripped);
    if (view.ai && (!noise || text::trim_view(stripped).empty())) view.prompt_rows.push_back(stripped);
    view.visible_detect_lines.push_back(std::move(stripped));
  }
  view.context = join_lines(view.semantic_detect_lines);
  for (auto it = display_lines.rbegin(); it != display_lines.rend(); ++it) {
    if (text::trim_view(*it).empty()) continue;
    view.last_line = text::remove_controls(text::trim(*it));
    break;
  }
  if (view.last_line.empty()) view.last_line = kMsgRunning;
  view.busy_lines.reserve(view.semantic_detect_lines.size());
  for (const std::string& line : view.semantic_detect_lines)
    view.busy_lines.push_back(is_drawing_only(line) ? std::string(line.size(), ' ') : line);
  view.busy_scan = join_lines(view.busy_lines);
  view.busy_in_tail =
      view.claude ? found_any(view.plan->busy, join_lines(last_n(view.busy_lines, kBusyWindowClaude)))
                  : found_any(view.plan->busy, view.busy_scan);

  return prepared_ptr;
}

StatusResult Analyzer::run_ladder(LogView& view) {
  const std::string& tool = view.tool;
  // The ladder, rungs 1 to 13 in order: the first rung that decides wins.
  using Rung = std::optional<StatusResult> (Analyzer::*)(LogView&);
  static constexpr Rung kLadder[] = {
      &Analyzer::_rung_done_patterns,    &Analyzer::_rung_codex_events,     &Analyzer::_rung_claude_session_record,
      &Analyzer::_rung_claude_signals,   &Analyzer::_rung_announcement,     &Analyzer::_rung_screen_prompt,
      &Analyzer::_rung_build_prompt,     &Analyzer::_rung_waiting_patterns, &Analyzer::_rung_claude_summary,
      &Analyzer::_rung_claude_weak_idle, &Analyzer::_rung_idle_after_busy,  &Analyzer::_rung_output_stall,
      &Analyzer::_rung_quiet_time,
  };
  for (const Rung rung : kLadder) {
    auto decided = (this->*rung)(view);
    if (!decided) continue;
    // A client that ran out of quota or credit says so above its prompt: its own words tell the
    // user why it stopped better than "awaiting input".
    if (decided->status == kIdle && view.ai && decided->message == kMsgAwaitingInput) {
      const std::string& quota = once(view.found.quota, [&] {
        return quota_line(last_written(view.visible_detect_lines, kWorkingSignWindow), kMessageLimit);
      });
      if (!quota.empty()) decided->message = quota;
    }
    if (decided->status == kWaiting) {
      decided->detail = once(view.found.detail, [&] { return waiting_detail(view.visible_detect_lines, view.plan->details); });
      if (view.ai)
        decided->choices =
            once(view.found.choices, [&] { return dialog_choices(view.visible_detect_lines, view.plan->choice_rows); });
      // Whichever rung decided (a hook's "needs your permission", a client's blocked state), the
      // question on the screen is what the user wants to read. Codex's events carry their own
      // question; the screen then shows them as JSON lines.
      if (view.ai && rung != &Analyzer::_rung_codex_events) {
        if (const std::string& question = screen_prompt(view); !question.empty()) {
          decided->question = question;
          decided->message = text::cut_chars(question, kMessageLimit);
        }
      }
    }
    return *decided;
  }
  // Still running: no rung decided. An assistant's status line ("⠙ Aligning the stars… (5s · esc to
  // cancel)") says what it does better than its footer, which is drawn below it.
  if (view.ai) {
    const std::string& working = once(view.found.spinner, [&] {
      return working_sign_line(view.plan->busy, last_written(view.visible_detect_lines, kWorkingSignWindow),
                               kMessageLimit);
    });
    if (!working.empty()) return _return_status(tool, kRunning, working, -1, "", 0, "text");
  }
  // A line drawn across the screen ("⬝⬝⬝■■  esc interrupt", blanks, "ctrl+p commands") cut within
  // the gap of blanks: the gap is not part of the message.
  std::string message = text::cut_chars(view.last_line, kMessageLimit);
  if (message.ends_with("   ")) message = text::trim(message);
  return _return_status(tool, kRunning, message, -1, "", 0, "text");
}

StatusResult Analyzer::text_hit(const LogView& view, Status status, const std::string& message) {
  if (view.claude) claude_stats_.record_hit("text_fallback");
  return _return_status(view.tool, status, message, -1, "", 0, "text");
}

const std::string& Analyzer::screen_prompt(LogView& view) const {
  return once(view.found.prompt, [&] { return find_screen_prompt(view); });
}

// The last kPromptWindow semantic lines with the blank rows between them kept: a blank row parts a
// menu's heading from its options.
std::vector<std::string> Analyzer::prompt_window(const LogView& view) const {
  if (!view.ai) return last_n(view.semantic_detect_lines, kPromptWindow);
  std::vector<std::string> window;
  std::size_t written = 0;
  for (auto it = view.prompt_rows.rbegin(); it != view.prompt_rows.rend() && written < kPromptWindow; ++it) {
    window.push_back(*it);
    if (!text::trim_view(*it).empty()) ++written;
  }
  std::reverse(window.begin(), window.end());
  return window;
}

std::string Analyzer::find_screen_prompt(const LogView& view) const {
  // A tool's own dialog lines say it before anything general does; the nearest the bottom counts.
  if (!view.plan->dialogs.empty()) {
    const auto dialog_line = [&](const std::string& row) -> std::string {
      const std::string line = strip_box_borders(clean_line(row));
      for (const Regex* re : view.plan->dialogs) {
        const auto m = re->find(line, Regex::Subject::kTrusted);
        if (!m) continue;
        const std::string question = text::trim(!m->groups.empty() && m->groups[0] ? *m->groups[0] : line);
        if (!question.empty()) return question;
      }
      return "";
    };
    // A program that writes lines leaves an answered question in the history: only one with no
    // prompt of the tool below it still waits. A full screen shows only what is open now.
    const bool full_screen = draws_full_screen(view.raw_tail.bytes);
    bool prompt_below = false;
    for (auto it = view.visible_detect_lines.rbegin(); it != view.visible_detect_lines.rend() && !prompt_below; ++it) {
      if (std::string question = dialog_line(*it); !question.empty()) return question;
      prompt_below = !full_screen && found_any(view.plan->idle, *it);
    }
    if (!prompt_below)
      for (auto it = view.rows_above.rbegin(); it != view.rows_above.rend(); ++it)
        if (std::string question = dialog_line(*it); !question.empty()) return question;
  }
  // A dialog's question, or the request of a text field waiting for input (its key hints are
  // display noise, so the field is looked for in all visible lines).
  std::string prompt = _detect_waiting_prompt_from_lines(prompt_window(view), SIZE_MAX, settings_.screen_reader);
  if (!prompt.empty() && settings_.screen_reader && is_key_hint_line(prompt)) {
    // Only the dialog's footer was found: a box as tall as the screen has its title at its top.
    std::vector<std::string> rows = view.rows_above;
    rows.insert(rows.end(), view.visible_detect_lines.begin(), view.visible_detect_lines.end());
    if (std::string heading = _dialog_box_heading(rows, prompt); !heading.empty()) return heading;
  }
  if (!prompt.empty() || !settings_.screen_reader) return prompt;
  // Most screens hold no text field: the lines are cleaned for one only when a hint for it is there.
  const std::vector<std::string> recent = last_n(view.visible_detect_lines, kPromptWindow);
  const bool hint = std::any_of(recent.begin(), recent.end(), [](const std::string& line) {
    return line.find("to save") != std::string::npos || line.find("to submit") != std::string::npos;
  });
  return hint ? _detect_text_field_request(recent, SIZE_MAX) : prompt;
}

// 1. Done patterns.
std::optional<StatusResult> Analyzer::_rung_done_patterns(LogView& view) {
  const std::optional<std::string>& message = once(view.found.done_message, [&]() -> std::optional<std::string> {
    for (const auto& [re, message] : view.plan->done_patterns)
      if (re->search(view.context, Regex::Subject::kTrusted)) return message;
    return std::nullopt;
  });
  if (!message) return std::nullopt;
  return _return_status(view.tool, kIdle, *message, -1, "", 0, "text");
}

// 2. Codex structured events. They are JSON lines that Codex prints one per line, often wider than
// the terminal; on the screen they wrap into rows that no longer hold a whole object. So with the
// screen reader on, the stage reads the lines of the file's tail, prepared the same way.
std::optional<StatusResult> Analyzer::_rung_codex_events(LogView& view) {
  if (view.tool != "codex" || !codex_stage_) return std::nullopt;
  const std::vector<std::string>& structured = once(view.found.structured, [&] {
    std::vector<std::string> lines;
    if (!settings_.screen_reader) return lines;
    const auto& raw = view.tail_lines();
    for (std::size_t i = raw.size() > STATE_DETECT_TAIL_LINES ? raw.size() - STATE_DETECT_TAIL_LINES : 0;
         i < raw.size(); ++i) {
      std::string stripped = strip_ansi_text(raw[i]);
      if (is_system_output_line(stripped) || is_display_noise_line(stripped, view.tool)) continue;
      lines.push_back(std::move(stripped));
    }
    return lines;
  });
  CodexStageOutput out = codex_stage_(settings_.screen_reader ? structured : view.semantic_detect_lines,
                                      plans_.common_waiting(), view.last_line);
  codex_stats_.record_unknown_events(out.unknown_event_count);
  if (!out.result) return std::nullopt;
  const std::string message = out.result->message.empty() ? kMsgRunning : out.result->message;
  return _return_status(view.tool, out.result->status, text::cut_chars(message, kMessageLimit), -1, "", 0,
                        out.result->source);
}

// 3. Claude's own record of its live session: the client's word for its state, rewritten at each
// change. Work is not always drawn (a streamed answer in 2.1.348 shows no spinner line), and an
// idle client may show a dialog of its own that its record does not call waiting.
std::optional<StatusResult> Analyzer::_rung_claude_session_record(LogView& view) {
  if (!view.claude || !claude_session_stage_) return std::nullopt;
  const std::optional<ClaudeSessionRecord> record = claude_session_stage_(view.filepath);
  if (!record || !record->status) return std::nullopt;
  const std::string& status = *record->status;
  std::optional<StatusResult> decided;
  if (status == "busy") {
    const std::string& working = once(view.found.spinner, [&] {
      return working_sign_line(view.plan->busy, last_written(view.visible_detect_lines, kWorkingSignWindow),
                               kMessageLimit);
    });
    // Without a sign of work, a line of busy text could be the summary of the turn before ("✻
    // Sautéed for 16s"): the fixed message then.
    decided = _return_status(view.tool, kRunning, working.empty() ? kMsgRunning : working);
  } else if (status == "waiting") {
    // run_ladder puts the question on the screen in its place when there is one.
    const std::string waiting_for = text::remove_controls(text::trim(record->waiting_for));
    decided =
        _return_status(view.tool, kWaiting,
                       waiting_for.empty() ? kMsgAwaitingConfirmation : text::cut_chars(waiting_for, kMessageLimit));
  } else if (status == "idle") {
    const std::string& prompt = screen_prompt(view);
    decided = prompt.empty() ? _return_status(view.tool, kIdle, kMsgAwaitingInput)
                             : _return_status(view.tool, kWaiting, text::cut_chars(prompt, kMessageLimit));
  }
  if (decided) claude_stats_.record_hit("session_record");
  return decided;
}

// 4. Claude hook signals.
std::optional<StatusResult> Analyzer::_rung_claude_signals(LogView& view) {
  if (!view.claude || !claude_stage_) return std::nullopt;
  const std::optional<double> log_mtime =
      view.now_stat ? std::optional<double>(view.now_stat->mtime) : std::nullopt;
  auto signal = claude_stage_(view.filepath, log_mtime, claude_stats_);
  if (!signal) return std::nullopt;
  return _return_status(view.tool, signal->status, signal->message, -1, "", signal->signal_ts);
}

// 5. The client's own announcement of its state: the window title it sets, or OSC 7501. A state is
// the client's own word; a title is only a hint, weighed against the screen (Claude Code keeps "✳ Claude Code" from
// start to end in some versions): an idle title does not overrule a visible sign of work, and a working title does not
// overrule a screen that ends in a prompt with no sign of work (a client that died). What an announcement cannot see is
// left to the screen: a client that shows a dialog waits for its answer (Claude keeps its idle title while a permission
// dialog waits), and a working one counts only while its log is fresh (a client that died leaves its last title
// behind).
std::optional<StatusResult> Analyzer::_rung_announcement(LogView& view) {
  if (view.plan->announcements.empty()) return std::nullopt;
  if (!view.announced && settings_.screen_reader && settings_.reuse_unchanged_logs)
    view.announced = screens_.announced(view.filepath, view.plan->announcements, kAnnouncementWindow);
  if (!view.announced) {
    view.announced = view.plan->announcements.newest_status(find_announcements(announcement_window(view.filepath)));
  }
  if (!*view.announced) return std::nullopt;
  const Announced announced = **view.announced;
  const std::string& prompt = screen_prompt(view);
  if (announced.status == kWaiting)
    return _return_status(view.tool, kWaiting,
                          prompt.empty() ? kMsgAwaitingConfirmation : text::cut_chars(prompt, kMessageLimit));
  const std::string& working = once(view.found.spinner, [&] {
    return working_sign_line(view.plan->busy, last_written(view.visible_detect_lines, kWorkingSignWindow),
                             kMessageLimit);
  });
  if (announced.status == kIdle) {
    if (!prompt.empty()) return _return_status(view.tool, kWaiting, text::cut_chars(prompt, kMessageLimit));
    // Work on the screen under an idle title: a client that keeps one title all along, or one
    // starting or restarting under the title of its last idle state ("Waiting for
    // authentication...").
    if (announced.kind == Announcement::Kind::kTitle && !working.empty())
      return _return_status(view.tool, kRunning, working);
    return _return_status(view.tool, kIdle, kMsgAwaitingInput);
  }
  if (!view.now_stat) view.now_stat = files::stat_file(view.filepath);
  if (!view.now_stat || clock_.now() - view.now_stat->mtime > view.plan->idle_threshold) return std::nullopt;
  if (!working.empty()) return _return_status(view.tool, kRunning, working);
  if (announced.kind == Announcement::Kind::kTitle) {
    // A dialog drawn over the work stops it (Gemini's "Usage limit reached" keeps "Working…").
    if (!prompt.empty()) return _return_status(view.tool, kWaiting, text::cut_chars(prompt, kMessageLimit));
    if (ends_in_shell_prompt(view.visible_detect_lines)) return _return_status(view.tool, kIdle, kMsgAwaitingInput);
  }
  return _return_status(view.tool, kRunning, once(view.found.busy, [&] {
                          std::string line = busy_line(view.plan->busy, view.visible_detect_lines, kMessageLimit);
                          return line.empty() ? kMsgRunning : line;
                        }));
}

// 6. On-screen prompt.
std::optional<StatusResult> Analyzer::_rung_screen_prompt(LogView& view) {
  if (!view.ai) return std::nullopt;
  const std::string& prompt = screen_prompt(view);
  if (prompt.empty()) return std::nullopt;
  return text_hit(view, kWaiting, text::cut_chars(prompt, kMessageLimit));
}

// 7. A build's prompt (builds only). A program that a build runs asks for input without a known
// pattern ("Master password:", "Which station should be shown? Enter its code:"): the newest line
// that is not the console's progress ends like a prompt, the cursor stays on it (the log ends in
// that unfinished line, or only Gradle's progress area is drawn below it), and nothing else
// changed for a few seconds.
std::optional<StatusResult> Analyzer::_rung_build_prompt(LogView& view) {
  if (view.ai || view.plan->prompts.empty()) return std::nullopt;
  const std::vector<std::string>& lines = view.visible_detect_lines;
  bool progress_below = false;
  const std::optional<std::size_t> at = newest_output_row(lines, view.tool, &progress_below);
  if (!at) return std::nullopt;
  const std::string line = text::remove_controls(text::trim(lines[*at]));
  if (!found_any(view.plan->prompts, line)) return std::nullopt;
  if (!progress_below && !ends_in_unfinished_line(view.raw_tail.bytes)) return std::nullopt;
  if (!view.now_stat) view.now_stat = files::stat_file(view.filepath);
  double quiet = view.now_stat ? clock_.now() - view.now_stat->mtime : 0;
  if (progress_below) {
    // The progress area is redrawn every second: what counts is the output above it.
    const std::vector<std::string> above(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(*at) + 1);
    quiet = std::max(quiet, track_effective_output_stability(view.filepath, above).second);
  }
  if (quiet < view.plan->prompt_quiet_seconds) return std::nullopt;
  return text_hit(view, kWaiting, cut_keeping_question(line, line.size(), kMessageLimit));
}

// 8. Configured waiting patterns: the first pattern found in the context decides.
std::optional<StatusResult> Analyzer::_rung_waiting_patterns(LogView& view) {
  const std::optional<std::string>& message = once(view.found.waiting_message, [&] { return waiting_message(view); });
  if (!message) return std::nullopt;
  return text_hit(view, kWaiting, *message);
}

std::optional<std::string> Analyzer::waiting_message(LogView& view) const {
  for (const Regex* re : plans_.common_waiting_res()) {
    if (!re->search(view.context, Regex::Subject::kTrusted)) continue;
    // A build writes lines; the terminal wraps a long one over several rows. Its message is taken
    // from the line as written, so that a question wrapped away from its prompt stays whole.
    if (!view.ai) {
      const std::vector<std::string>& raw = view.tail_lines();
      for (std::size_t n = 0, i = raw.size(); i-- > 0 && n < STATE_DETECT_TAIL_LINES; ++n) {
        const std::string cleaned = clean_line(raw[i]);
        if (const auto m = re->find(cleaned, Regex::Subject::kTrusted))
          return cut_keeping_question(cleaned, m->begin, kMessageLimit);
      }
    }
    for (auto it = view.semantic_detect_lines.rbegin(); it != view.semantic_detect_lines.rend(); ++it) {
      const std::string cleaned = text::remove_controls(text::trim(*it));
      if (const auto m = re->find(cleaned, Regex::Subject::kTrusted))
        return cut_keeping_question(cleaned, m->begin, kMessageLimit);
    }
    return text::cut_chars(view.last_line, kMessageLimit);
  }
  return std::nullopt;
}

bool Analyzer::ends_in_prompt(LogView& view) const {
  return once(view.found.ends_in_prompt, [&] { return shows_prompt_at_end(view); });
}

bool Analyzer::shows_prompt_at_end(const LogView& view) const {
  static const Regex& shell_like = Regex::get(R"([>$#%]\s*$)");
  const std::optional<std::size_t> at = newest_output_row(view.visible_detect_lines, view.tool, nullptr);
  if (!at) return false;
  const std::string line = text::remove_controls(text::trim(view.visible_detect_lines[*at]));
  return found_any(view.plan->idle, line) || found_any(view.plan->prompts, line) ||
         shell_like.search(line, Regex::Subject::kTrusted);
}

// 9. Claude summary.
std::optional<StatusResult> Analyzer::_rung_claude_summary(LogView& view) {
  if (view.claude && !view.busy_in_tail &&
      once(view.found.summary, [&] { return _detect_summary_completion(view.visible_detect_lines, view.tool); }))
    return text_hit(view, kIdle, kMsgAwaitingInput);
  return std::nullopt;
}

// 10. Claude weak idle.
std::optional<StatusResult> Analyzer::_rung_claude_weak_idle(LogView& view) {
  if (!view.claude || view.busy_in_tail || view.plan->weak_idle_seconds <= 0) return std::nullopt;
  const std::string& signature = once(view.found.signature, [&] {
    return output_signature(last_n(view.semantic_detect_lines, kPromptWindow));
  });
  const double stable = history_.track_signature(view.filepath, signature);
  if (!signature.empty() && stable >= view.plan->weak_idle_seconds) return text_hit(view, kIdle, kMsgAwaitingInput);
  return std::nullopt;
}

// 11. Idle text after the last busy text.
std::optional<StatusResult> Analyzer::_rung_idle_after_busy(LogView& view) {
  if (once(view.found.idle_after_busy, [&] { return idle_after_busy(view); }))
    return text_hit(view, kIdle, kMsgAwaitingInput);
  return std::nullopt;
}

bool Analyzer::idle_after_busy(const LogView& view) const {
  const long long last_idle_end = last_end_over(view.plan->idle, view.context);
  if (last_idle_end <= 0) return false;
  const long long last_busy_end = last_end_over(view.plan->busy, view.busy_scan);
  // On a screen, a full-screen program keeps drawing its input box and footer below its status
  // line, so idle-looking footer text always stands after the busy text. Busy text still shown at
  // the bottom of the screen means the program is busy. Only a program that draws its screen has
  // such a bottom; a line-oriented log ("Generating", the answer, then "gemini > ") is read by its
  // order alone.
  const bool busy_at_screen_bottom =
      settings_.screen_reader && draws_full_screen(view.raw_tail.bytes) &&
      found_any(view.plan->busy, join_lines(last_n(view.busy_lines, kScreenBusyWindow)));
  return last_idle_end > last_busy_end && !busy_at_screen_bottom;
}

// 12. Output-rate stall (never decides for claude, but the sample is taken). Rungs 12 and 13 look
// at the file as it stands now: one look serves both.
std::optional<StatusResult> Analyzer::_rung_output_stall(LogView& view) {
  if (!view.now_stat) view.now_stat = files::stat_file(view.filepath);
  const FileRate rate = history_.track_rate(view.filepath, view.now_stat);
  if (rate.was_fast && rate.is_stalled && rate.stall_duration >= view.plan->rate_idle_seconds && !view.claude &&
      (view.ai || ends_in_prompt(view)))
    return text_hit(view, kIdle, kMsgReplyFinished);
  return std::nullopt;
}

// 13. Quiet time.
std::optional<StatusResult> Analyzer::_rung_quiet_time(LogView& view) {
  if (!view.now_stat) return std::nullopt;
  const double quiet = clock_.now() - view.now_stat->mtime;
  if (view.claude) {
    if (!view.busy_in_tail && quiet > std::max(view.plan->idle_threshold, 30.0))
      return text_hit(view, kIdle, kMsgAwaitingInput);
  } else if (quiet > view.plan->idle_threshold) {
    // A build that prints nothing for a while is still working (a long test class, a slow
    // download) unless its screen ends in a prompt.
    if (!view.ai && !ends_in_prompt(view)) return std::nullopt;
    return text_hit(view, kIdle, kMsgAwaitingInput);
  }
  return std::nullopt;
}

FileRate Analyzer::track_file_rate(const std::string& filepath) {
  return history_.track_rate(filepath, files::stat_file(filepath));
}

void Analyzer::clear_rate_history(const std::string& filepath) {
  history_.clear_rate(filepath);
  screens_.clear(filepath);
  MutexLock lock(prepared_mutex_);
  prepared_.erase(filepath);
}

std::pair<std::string, double> Analyzer::track_effective_output_stability(const std::string& filepath,
                                                                          const std::vector<std::string>& lines) {
  std::string signature = output_signature(lines);
  const double stable = history_.track_signature(filepath, signature);
  return {std::move(signature), stable};
}

std::size_t Analyzer::tracked_file_count() const {
  std::unordered_set<std::string> paths = history_.tracked_paths();
  for (std::string& path : screens_.paths()) paths.insert(std::move(path));
  return paths.size();
}

std::vector<std::string> Analyzer::session_lines(const std::string& filepath, std::size_t limit) {
  if (!settings_.screen_reader) return last_n(tail_read(filepath, settings_.tail_bytes), limit);
  // A log that has not changed since its screen last read it shows the same lines: one look at
  // the file tells.
  if (const auto st = files::stat_file(filepath); st && st->is_regular)
    if (auto lines = screens_.lines_if_unchanged(filepath, *st, limit)) return std::move(*lines);
  return session_lines(filepath, limit, files::read_head(filepath, kHeadFingerprintBytes));
}

std::vector<std::string> Analyzer::session_lines(const std::string& filepath, std::size_t limit,
                                                 const std::optional<std::string>& first_bytes) {
  if (!settings_.screen_reader) return last_n(tail_read(filepath, settings_.tail_bytes), limit);
  return screens_.lines(filepath, limit, first_bytes, nullptr, nullptr);
}

std::string _normalize_running_status_message(Status status, const std::string& message, const std::string& last_line) {
  if (status == kRunning && (message.empty() || message == kMsgRunning)) return last_line;
  return message.empty() ? kMsgRunning : message;
}

}  // namespace zorvane::monitor
