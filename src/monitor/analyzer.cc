#include "monitor/analyzer.h"

#include <algorithm>
#include <unordered_set>

#include "common/file_util.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/announcements.h"
#include "monitor/claude_signals.h"
#include "monitor/log_readers.h"
#include "monitor/waiting_detail.h"
#include "monitor/waiting_patterns.h"

namespace zorvane::monitor {
namespace {

const std::string kRunning = "RUNNING";
const std::string kWaiting = "WAITING";
const std::string kIdle = "IDLE";
const std::string kDone = "DONE";
const std::string kMsgInitialising = "初始化...";
const std::string kMsgRunning = "运行中...";
const std::string kMsgTaskDone = "任务完成";
const std::string kMsgAwaitingInput = "等待输入";
const std::string kMsgReplyFinished = "AI 已完成回复";
const std::string kMsgAwaitingConfirmation = "等待确认输入";

constexpr std::size_t kMessageLimit = 60;
constexpr std::size_t kPromptWindow = 20;
constexpr std::size_t kBusyWindowClaude = 5;
// With the screen reader: the bottom rows of a screen where a status line is drawn above the
// input box and footer of a full-screen program.
constexpr std::size_t kScreenBusyWindow = 8;
constexpr std::size_t kSignatureLines = 4;
constexpr std::size_t kMaxPlans = 256;
// How much of a log's end is searched for the client's newest state announcement: Gemini repaints
// its whole screen at every spinner tick without setting its title again (about 20 KB a second).
constexpr std::uint64_t kAnnouncementWindow = 128u << 10;

const std::vector<std::string_view> kSummaryStrongLabelPrefixes = {"total cost", "total duration", "total code changes",
                                                                   "usage by model"};

bool is_ai_tool(const std::string& tool) { return tool == "codex" || tool == "claude" || tool == "gemini"; }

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

// A section of the configuration as a mapping; anything else counts as an empty one.
Json section(const Json& config, const char* name) {
  if (!config.is_object()) return Json::object();
  const auto it = config.find(name);
  if (it == config.end() || !it->is_object()) return Json::object();
  return *it;
}

// A number from a section; the default when the key is missing or does not convert.
double number_in(const Json& sec, const char* key, double fallback) {
  const auto it = sec.find(key);
  if (it == sec.end()) return fallback;
  return json_to_number(*it).value_or(fallback);
}

// The strings of a configured pattern list; other values are passed over.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::vector<const Regex*> compile_caseless(const std::vector<std::string>& patterns) {
  std::vector<const Regex*> out;
  for (const auto& p : patterns) out.push_back(&Regex::get(p, Regex::kCaseless));
  return out;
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

bool found_any(const std::vector<const Regex*>& patterns, std::string_view text) {
  for (const Regex* re : patterns)
    if (re->search(text, Regex::Subject::kTrusted)) return true;
  return false;
}

long long last_end_over(const std::vector<const Regex*>& patterns, std::string_view text) {
  long long best = -1;
  for (const Regex* re : patterns) best = std::max(best, re->last_match_end(text, Regex::Subject::kTrusted));
  return best;
}

// A row that holds nothing but box-drawing and block characters (U+2500 to U+259F) and blanks.
bool is_drawing_only(std::string_view line) {
  bool drawing = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t cp = text::next_code_point(line, pos);
    if (cp <= U' ') continue;  // blanks and the line's end
    if (cp < 0x2500 || cp > 0x259F) return false;
    drawing = true;
  }
  return drawing;
}

// Whether recent output draws a screen rather than writing lines: the alternate screen, or cursor
// moves up or to a position (CSI … A, H, f, d), with which full-screen programs redraw in place.
bool draws_full_screen(std::string_view bytes) {
  if (bytes.find("\x1b[?1049h") != std::string_view::npos) return true;
  for (std::size_t pos = 0; (pos = bytes.find("\x1b[", pos)) != std::string_view::npos;) {
    std::size_t end = pos + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end < bytes.size() && (bytes[end] == 'A' || bytes[end] == 'H' || bytes[end] == 'f' || bytes[end] == 'd'))
      return true;
    pos = end;
  }
  return false;
}

// A screen line up to the wide gap that separates what a client draws at the right end of the same
// row (a key hint, a path), trimmed and cut to the message limit.
std::string first_column(std::string_view line) {
  const std::size_t gap = line.find("   ");
  return text::cut_chars(text::trim(line.substr(0, gap)), kMessageLimit);
}

// Key hints, modes and paths drawn below a client's input: never the line that shows the work.
bool is_footer_line(std::string_view line) {
  static const Regex& footer = Regex::get("shift\\+tab|for shortcuts|^[⏵⏸]", Regex::kCaseless);
  return footer.search(line);
}

// The line that shows the work, cleaned and cut: the newest line that begins with a spinner or
// status glyph ("✻ Clauding… (3s · esc to interrupt)", "⠙ Thinking... (esc to cancel, 1s)",
// "◦ Working (2s • esc to interrupt)") or carries an elapsed time, else the newest line with busy
// text, never a footer. The running message when there is none.
std::string busy_line(const std::vector<const Regex*>& busy, const std::vector<std::string>& lines) {
  static const Regex& status = Regex::get("^[\\x{2801}-\\x{28FF}✻✶✳✢✽*·◦•]\\s+\\S|\\(\\d+[ms]\\b|\\b\\d+s\\)");
  std::string busy_match;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string cleaned = strip_box_borders(text::remove_controls(text::trim(*it)));
    if (cleaned.empty()) continue;
    // Gemini draws "? for shortcuts" at the right end of its status line: the signs of a status
    // line count before those of a footer.
    if (status.search(cleaned)) return first_column(cleaned);
    if (busy_match.empty() && !is_footer_line(cleaned) && found_any(busy, cleaned)) busy_match = cleaned;
  }
  return busy_match.empty() ? kMsgRunning : first_column(busy_match);
}

// The newest line that begins (after blanks and box-drawing borders) with a braille spinner frame
// and goes on with text, cleaned, without its borders, and cut; "" when there is none.
std::string spinner_line(const std::vector<std::string>& lines) {
  // Inside a box too: "│ ⠋ Waiting for authentication... │".
  static const Regex& spinner = Regex::get("^[\\s\\x{2500}-\\x{257F}]*[\\x{2801}-\\x{28FF}]\\s+\\S");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string cleaned = text::remove_controls(text::trim(*it));
    if (!spinner.search(cleaned)) continue;
    return text::cut_chars(strip_box_borders(cleaned), kMessageLimit);
  }
  return "";
}

// A value of a tool's rule that later versions added ("announcements", "details"): the rule's
// own, else that of the default configuration's rule of the same name, so that a configuration
// file written before the value existed still has it.
Json rule_value_or_default(const Json& rule, const std::string& tool_name, const char* key) {
  if (const auto it = rule.find(key); it != rule.end()) return *it;
  const Json& defaults = default_config();
  const auto tools = defaults.at("rules").find("tools");
  if (tools == defaults.at("rules").end()) return Json();
  for (const Json& entry : *tools)
    if (entry.value("name", "") == tool_name && entry.contains(key)) return entry.at(key);
  return Json();
}

bool alias_holds(const Json& alias, const std::string& tool_name) {
  if (alias.is_string()) return alias.get_ref<const std::string&>() == tool_name;
  if (!alias.is_array()) return false;
  for (const auto& a : alias)
    if (a.is_string() && a.get_ref<const std::string&>() == tool_name) return true;
  return false;
}

// A waiting line cut to `limit` characters keeps what it asks: when the line is longer, the
// sentence that holds the prompt found at byte `begin` (or the question that ends just before it:
// "Overwrite it? (y/n)") with "…" in front of it.
std::string cut_keeping_question(const std::string& line, std::size_t begin, std::size_t limit) {
  if (text::char_count(line) <= limit) return line;
  std::size_t before = std::min(begin, line.size());
  while (before > 0 && line[before - 1] == ' ') --before;
  if (before > 0 && line[before - 1] == '?') --before;  // the question the prompt answers
  std::size_t sentence = 0;
  for (std::size_t i = before; i-- > 0;) {
    if ((line[i] == '.' || line[i] == '?' || line[i] == '!' || line[i] == ';') && i + 1 < line.size() &&
        line[i + 1] == ' ') {
      sentence = i + 2;
      break;
    }
  }
  if (sentence == 0) return text::cut_chars(line, limit);
  const std::string kept = text::trim(std::string_view(line).substr(sentence));
  if (text::char_count(kept) + 1 > limit) return "…" + text::cut_chars(kept, limit > 1 ? limit - 1 : 0);
  return "…" + kept;
}

// The newest row that is not blank and not display noise (for Gradle, its progress area);
// `noise_below`, when given, tells whether noise stood below it.
std::optional<std::size_t> newest_output_row(const std::vector<std::string>& lines, const std::string& tool,
                                             bool* noise_below) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (text::trim_view(lines[i]).empty()) continue;
    if (is_display_noise_line(lines[i], tool)) {
      if (noise_below) *noise_below = true;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

// Whether the log ends in a line that was not ended: the cursor stays after a prompt.
bool ends_in_unfinished_line(std::string_view bytes) {
  const std::size_t newline = bytes.rfind('\n');
  const std::string_view last = newline == std::string_view::npos ? bytes : bytes.substr(newline + 1);
  if (last.find("MONITOR_") != std::string_view::npos) return false;
  return !text::trim(text::remove_controls(strip_ansi_text(last))).empty();
}

}  // namespace

struct Analyzer::ToolPlan {
  bool is_claude = false;
  std::vector<std::pair<const Regex*, std::string>> done_patterns;
  std::vector<const Regex*> idle;
  std::vector<const Regex*> busy;
  double idle_threshold = 60;
  double rate_idle_seconds = 5;
  double weak_idle_seconds = 0;
  AnnouncementRules announcements;
  std::vector<DetailPattern> details;
  std::vector<const Regex*> prompts;  // an unfinished line of a build's program that asks for input
  double prompt_quiet_seconds = 3;
};

Json signal_ts_json(double signal_ts) {
  if (signal_ts == 0) return 0;
  return signal_ts;
}

Json StatusResult::to_json() const {
  Json j = Json::object();
  j["tool"] = tool_name;
  j["status"] = status;
  j["message"] = message;
  j["exit_code"] = exit_code;
  j["duration"] = duration;
  j["signal_ts"] = signal_ts_json(signal_ts);
  if (!detail.empty()) j["detail"] = detail;
  return j;
}

AnalyzerSettings AnalyzerSettings::from_config(const ConfigLoader& config) { return from_json(*config.snapshot()); }

AnalyzerSettings AnalyzerSettings::from_json(const Json& whole) {
  AnalyzerSettings s;
  s.core_conf = section(whole, "core");
  s.behavior_conf = section(whole, "behavior");
  s.rules_conf = section(whole, "rules");
  s.ui_conf = section(whole, "ui");
  const double tail = number_in(s.core_conf, "tail_bytes", 4096);
  // A read window must hold at least one byte and stay within what fits in memory.
  s.tail_bytes = (tail >= 1 && tail <= 64.0 * 1024 * 1024) ? static_cast<std::size_t>(tail) : 4096;
  s.idle_threshold_seconds = number_in(s.behavior_conf, "idle_threshold", 60);
  s.rate_high_threshold = number_in(s.behavior_conf, "rate_high_threshold", 200);
  s.rate_idle_seconds = number_in(s.behavior_conf, "rate_idle_seconds", 5);
  if (const auto it = s.core_conf.find("log_dir"); it != s.core_conf.end() && it->is_string())
    s.default_log_dir = it->get<std::string>();
  const double max_tasks = number_in(s.core_conf, "max_tasks", 10);
  s.default_max_tasks = (max_tasks >= 0 && max_tasks <= 1e6) ? static_cast<long long>(max_tasks) : 10;
  s.default_refresh_rate = number_in(s.ui_conf, "refresh_rate", 2000) / 1000.0;
  if (const auto it = s.core_conf.find("screen_reader"); it != s.core_conf.end() && it->is_boolean())
    s.screen_reader = it->get<bool>();
  return s;
}

Analyzer::Analyzer(AnalyzerSettings settings, const Clock& clock) : settings_(std::move(settings)), clock_(clock) {
  const Json common = section(settings_.rules_conf, "common");
  common_waiting_ = strings_of(common.value("waiting", Json()));
  common_waiting_res_ = compile_caseless(common_waiting_);
  common_idle_res_ = compile_caseless(strings_of(common.value("idle", Json())));
  common_busy_res_ = compile_caseless(strings_of(common.value("busy", Json())));
}

std::optional<Json> Analyzer::_get_tool_rules(const std::string& tool_name) const {
  const auto it = settings_.rules_conf.find("tools");
  if (it == settings_.rules_conf.end() || !it->is_array()) return std::nullopt;
  for (const auto& rule : *it) {
    if (!rule.is_object()) continue;
    const auto name = rule.find("name");
    if (name != rule.end() && name->is_string() && name->get_ref<const std::string&>() == tool_name) return rule;
    const auto alias = rule.find("alias");
    if (alias != rule.end() && alias_holds(*alias, tool_name)) return rule;
  }
  return std::nullopt;
}

std::shared_ptr<const Analyzer::ToolPlan> Analyzer::plan_for(const std::string& tool_name) {
  {
    std::lock_guard lock(plans_mutex_);
    if (const auto it = plans_.find(tool_name); it != plans_.end()) return it->second;
  }
  const Json rule = _get_tool_rules(tool_name).value_or(Json::object());
  auto plan = std::make_shared<ToolPlan>();
  plan->is_claude = tool_name == "claude";
  if (const auto done = rule.find("done_patterns"); done != rule.end() && done->is_object()) {
    for (const auto& [pattern, message] : done->items()) {
      std::string text = message.is_string() ? message.get<std::string>() : json_line(message);
      plan->done_patterns.emplace_back(&Regex::get(pattern, Regex::kCaseless), std::move(text));
    }
  }
  std::vector<std::string> idle = strings_of(rule.value("idle_patterns", Json()));
  const Json common = section(settings_.rules_conf, "common");
  for (auto& p : strings_of(common.value("idle", Json()))) idle.push_back(std::move(p));
  if (plan->is_claude) {
    // Claude prints its cost mid-session as well, so a cost line says nothing about idleness.
    std::erase_if(idle, [](const std::string& p) { return text::to_lower_ascii(p).find("cost") != std::string::npos; });
  }
  plan->idle = compile_caseless(idle);
  std::vector<std::string> busy = strings_of(rule.value("busy_patterns", Json()));
  for (auto& p : strings_of(common.value("busy", Json()))) busy.push_back(std::move(p));
  plan->busy = compile_caseless(busy);
  plan->idle_threshold = number_in(rule, "idle_threshold", settings_.idle_threshold_seconds);
  plan->rate_idle_seconds = number_in(rule, "rate_idle_seconds", settings_.rate_idle_seconds);
  plan->weak_idle_seconds = number_in(rule, "weak_idle_seconds", 0);
  plan->announcements = AnnouncementRules(rule_value_or_default(rule, tool_name, "announcements"));
  plan->details = parse_detail_patterns(rule_value_or_default(rule, tool_name, "details"));
  if (const Json prompts = rule_value_or_default(rule, tool_name, "prompt_patterns"); prompts.is_array()) {
    for (const Json& pattern : prompts) {
      if (!pattern.is_string()) continue;
      const Regex& re = Regex::get(pattern.get<std::string>());
      if (re.valid()) plan->prompts.push_back(&re);
    }
  }
  if (const Json quiet = rule_value_or_default(rule, tool_name, "prompt_quiet_seconds"); quiet.is_number())
    plan->prompt_quiet_seconds = std::max(0.0, quiet.get<double>());

  std::lock_guard lock(plans_mutex_);
  if (plans_.size() >= kMaxPlans) plans_.clear();  // many distinct tool names: start over rather than grow
  plans_[tool_name] = plan;
  return plan;
}

StatusResult Analyzer::_return_status(const std::string& tool_name, const std::string& status,
                                      const std::string& message, long long exit_code, const std::string& duration,
                                      double signal_ts, std::string_view codex_source) {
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
  bool busy_in_tail = false;  // busy text in the tail (Claude: in its last lines)
  // The status that the newest announcement in the log's last bytes says, once looked for.
  std::optional<std::optional<std::string>> announced;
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
  files::FileIdentity identity;
  std::uint64_t size = 0;
  double mtime = 0;
  double ctime = 0;
  std::optional<StatusResult> decided;
  LogView view;
};

StatusResult Analyzer::analyze_log(const std::string& filepath) {
  // The file as it stands before anything is read: a later change shows as another size or time.
  std::optional<files::FileStat> before;
  if (settings_.reuse_unchanged_logs) {
    if (auto st = files::stat_file(filepath); st && st->is_regular) before = st;
  }
  std::shared_ptr<PreparedLog> prepared;
  if (before) {
    std::lock_guard lock(prepared_mutex_);
    if (const auto it = prepared_.find(filepath);
        it != prepared_.end() && it->second->identity == before->identity && it->second->size == before->size &&
        it->second->mtime == before->mtime && it->second->ctime == before->ctime)
      prepared = it->second;
  }
  if (!prepared) {
    prepared = prepare_log(filepath);
    if (before) {
      prepared->identity = before->identity;
      prepared->size = before->size;
      prepared->mtime = before->mtime;
      prepared->ctime = before->ctime;
      std::lock_guard lock(prepared_mutex_);
      if (prepared_.size() >= kMaxPreparedLogs && !prepared_.count(filepath)) prepared_.erase(prepared_.begin());
      prepared_[filepath] = prepared;
    }
  }
  if (prepared->decided) return *prepared->decided;
  // A log gone quiet lets its emulator go even when nothing reads its screen again.
  if (before && clock_.now() - before->mtime >= kScreenRestSeconds) rest_screen_if_quiet(filepath, *before);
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
      settings_.screen_reader
          ? screen_lines(filepath, STATE_DETECT_TAIL_LINES, head, file ? &*file : nullptr, &view.raw_tail)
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
  view.plan = plan_for(tool);
  view.ai = is_ai_tool(tool);
  view.claude = view.plan->is_claude;
  // Each line is stripped and classified once.
  const std::size_t first = lines.size() > STATE_DETECT_TAIL_LINES ? lines.size() - STATE_DETECT_TAIL_LINES : 0;
  const std::size_t display_first = lines.size() > DISPLAY_TAIL_LINES ? lines.size() - DISPLAY_TAIL_LINES : 0;
  std::vector<std::string> display_lines;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string stripped = strip_ansi_text(lines[i]);
    if (is_system_output_line(stripped)) continue;
    const bool in_display = i >= display_first;
    const bool noise = (view.ai || in_display) ? is_display_noise_line(stripped, tool) : false;
    if (in_display && !noise) display_lines.push_back(stripped);
    if (!view.ai || !noise) view.semantic_detect_lines.push_back(stripped);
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
  // The ladder: the first rung that decides wins.
  using Rung = std::optional<StatusResult> (Analyzer::*)(LogView&);
  static constexpr Rung kLadder[] = {
      &Analyzer::_rung_done_patterns,    &Analyzer::_rung_codex_events,    &Analyzer::_rung_claude_signals,
      &Analyzer::_rung_announcement,     &Analyzer::_rung_screen_prompt,   &Analyzer::_rung_build_prompt,
      &Analyzer::_rung_waiting_patterns, &Analyzer::_rung_claude_summary,  &Analyzer::_rung_claude_weak_idle,
      &Analyzer::_rung_idle_after_busy,  &Analyzer::_rung_output_stall,    &Analyzer::_rung_quiet_time,
  };
  for (const Rung rung : kLadder) {
    auto decided = (this->*rung)(view);
    if (!decided) continue;
    if (decided->status == kWaiting)
      decided->detail = once(view.found.detail, [&] { return waiting_detail(view.visible_detect_lines, view.plan->details); });
    return *decided;
  }
  // Still running.
  return _return_status(tool, kRunning, text::cut_chars(view.last_line, kMessageLimit), -1, "", 0, "text");
}

StatusResult Analyzer::text_hit(const LogView& view, const std::string& status, const std::string& message) {
  if (view.claude) claude_stats_.record_hit("text_fallback");
  return _return_status(view.tool, status, message, -1, "", 0, "text");
}

const std::string& Analyzer::screen_prompt(LogView& view) const {
  return once(view.found.prompt, [&] { return find_screen_prompt(view); });
}

std::string Analyzer::find_screen_prompt(const LogView& view) const {
  // A dialog's question, or the request of a text field waiting for input (its key hints are
  // display noise, so the field is looked for in all visible lines).
  std::string prompt = _detect_waiting_prompt_from_lines(last_n(view.semantic_detect_lines, kPromptWindow),
                                                         kMessageLimit, settings_.screen_reader);
  if (!prompt.empty() || !settings_.screen_reader) return prompt;
  // Most screens hold no text field: the lines are cleaned for one only when a hint for it is there.
  const std::vector<std::string> recent = last_n(view.visible_detect_lines, kPromptWindow);
  const bool hint = std::any_of(recent.begin(), recent.end(), [](const std::string& line) {
    return line.find("to save") != std::string::npos || line.find("to submit") != std::string::npos;
  });
  return hint ? _detect_text_field_request(recent, kMessageLimit) : prompt;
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
  CodexStageOutput out =
      codex_stage_(settings_.screen_reader ? structured : view.semantic_detect_lines, common_waiting_, view.last_line);
  codex_stats_.record_unknown_events(out.unknown_event_count);
  if (!out.result) return std::nullopt;
  const std::string message = out.result->message.empty() ? kMsgRunning : out.result->message;
  return _return_status(view.tool, out.result->status, text::cut_chars(message, kMessageLimit), -1, "", 0,
                        out.result->source);
}

// 3. Claude hook signals.
std::optional<StatusResult> Analyzer::_rung_claude_signals(LogView& view) {
  if (!view.claude || !claude_stage_) return std::nullopt;
  auto signal = claude_stage_(view.filepath, claude_stats_);
  if (!signal) return std::nullopt;
  return _return_status(view.tool, signal->status, signal->message, -1, "", signal->signal_ts);
}

// 4. The client's own announcement of its state: the window title it sets, or OSC 7501. What it
// cannot see is left to the screen: an idle client that shows a dialog waits for its answer
// (Claude keeps its idle title while a permission dialog waits), and a working one counts only
// while its log is fresh (a client that died leaves its last title behind).
std::optional<StatusResult> Analyzer::_rung_announcement(LogView& view) {
  if (view.plan->announcements.empty()) return std::nullopt;
  if (!view.announced && settings_.screen_reader && settings_.reuse_unchanged_logs)
    view.announced = announced_on_screen(view.filepath, view.plan->announcements);
  if (!view.announced) {
    view.announced = view.plan->announcements.newest_status(find_announcements(announcement_window(view.filepath)));
  }
  const std::optional<std::string>& announced = *view.announced;
  if (!announced) return std::nullopt;
  const std::string& prompt = screen_prompt(view);
  if (*announced == kWaiting)
    return _return_status(view.tool, kWaiting, prompt.empty() ? kMsgAwaitingConfirmation : prompt);
  if (*announced == kIdle) {
    if (!prompt.empty()) return _return_status(view.tool, kWaiting, prompt);
    // A spinner at the bottom of the screen: the client is starting or restarting under the title
    // of its last idle state (Gemini's "Waiting for authentication...").
    const std::string& spinner =
        once(view.found.spinner, [&] { return spinner_line(last_n(view.visible_detect_lines, kScreenBusyWindow)); });
    if (!spinner.empty()) return _return_status(view.tool, kRunning, spinner);
    return _return_status(view.tool, kIdle, kMsgAwaitingInput);
  }
  if (!view.now_stat) view.now_stat = files::stat_file(view.filepath);
  if (view.now_stat && clock_.now() - view.now_stat->mtime <= view.plan->idle_threshold)
    return _return_status(view.tool, kRunning,
                          once(view.found.busy, [&] { return busy_line(view.plan->busy, view.visible_detect_lines); }));
  return std::nullopt;
}

// 5. On-screen prompt.
std::optional<StatusResult> Analyzer::_rung_screen_prompt(LogView& view) {
  if (!view.ai) return std::nullopt;
  const std::string& prompt = screen_prompt(view);
  if (prompt.empty()) return std::nullopt;
  return text_hit(view, kWaiting, prompt);
}

// 6. Configured waiting patterns: the first pattern found in the context decides.
std::optional<StatusResult> Analyzer::_rung_waiting_patterns(LogView& view) {
  const std::optional<std::string>& message = once(view.found.waiting_message, [&] { return waiting_message(view); });
  if (!message) return std::nullopt;
  return text_hit(view, kWaiting, *message);
}

std::optional<std::string> Analyzer::waiting_message(LogView& view) const {
  for (const Regex* re : common_waiting_res_) {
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

// 5b (builds only). A program that a build runs asks for input without a known pattern ("Master password:",
// "Which station should be shown? Enter its code:"): the newest line that is not the console's
// progress ends like a prompt, the cursor stays on it (the log ends in that unfinished line, or
// only Gradle's progress area is drawn below it), and nothing else changed for a few seconds.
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

// 7. Claude summary.
std::optional<StatusResult> Analyzer::_rung_claude_summary(LogView& view) {
  if (view.claude && !view.busy_in_tail &&
      once(view.found.summary, [&] { return _detect_summary_completion(view.visible_detect_lines, view.tool); }))
    return text_hit(view, kIdle, kMsgAwaitingInput);
  return std::nullopt;
}

// 8. Claude weak idle.
std::optional<StatusResult> Analyzer::_rung_claude_weak_idle(LogView& view) {
  if (!view.claude || view.busy_in_tail || view.plan->weak_idle_seconds <= 0) return std::nullopt;
  const std::string& signature = once(view.found.signature, [&] {
    return output_signature(last_n(view.semantic_detect_lines, kPromptWindow));
  });
  const double stable = track_output_signature(view.filepath, signature);
  if (!signature.empty() && stable >= view.plan->weak_idle_seconds) return text_hit(view, kIdle, kMsgAwaitingInput);
  return std::nullopt;
}

// 9. Idle text after the last busy text.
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

// 10. Output-rate stall (never decides for claude, but the sample is taken). Rungs 10 and 11 look
// at the file as it stands now: one look serves both.
std::optional<StatusResult> Analyzer::_rung_output_stall(LogView& view) {
  if (!view.now_stat) view.now_stat = files::stat_file(view.filepath);
  const FileRate rate = track_file_rate(view.filepath, view.now_stat);
  if (rate.was_fast && rate.is_stalled && rate.stall_duration >= view.plan->rate_idle_seconds && !view.claude &&
      (view.ai || ends_in_prompt(view)))
    return text_hit(view, kIdle, kMsgReplyFinished);
  return std::nullopt;
}

// 11. Quiet time.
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
  return track_file_rate(filepath, files::stat_file(filepath));
}

FileRate Analyzer::track_file_rate(const std::string& filepath, const std::optional<files::FileStat>& st) {
  const double now = clock_.now();
  if (!st) return {};
  std::deque<std::pair<double, std::uint64_t>> samples;
  {
    std::lock_guard lock(history_mutex_);
    auto& history = rate_history_[filepath];
    history.emplace_back(now, st->size);
    while (history.size() > RATE_HISTORY_SIZE) history.pop_front();
    samples = history;
  }
  if (samples.size() < 2) return {};
  FileRate rate;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double dt = samples[i].first - samples[i - 1].first;
    const double dsize = static_cast<double>(samples[i].second) - static_cast<double>(samples[i - 1].second);
    if (dt > 0 && dsize / dt > settings_.rate_high_threshold) rate.was_fast = true;
  }
  const std::uint64_t newest_size = samples.back().second;
  double stall_start = samples.back().first;
  for (auto it = samples.rbegin(); it != samples.rend() && it->second == newest_size; ++it) stall_start = it->first;
  rate.stall_duration = now - stall_start;
  rate.is_stalled = rate.stall_duration > 0;
  return rate;
}

void Analyzer::clear_rate_history(const std::string& filepath) {
  {
    std::lock_guard lock(history_mutex_);
    rate_history_.erase(filepath);
    screens_.erase(filepath);
  }
  std::lock_guard lock(prepared_mutex_);
  prepared_.erase(filepath);
}

// The screen of one log: the emulator, how far into the file it has read, and which file that was.
namespace {
std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t limit) {
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}
}  // namespace

// The screen of a log that has not changed for a while rests: its lines are kept as text and the
// emulator is let go. New output wakes it: the emulator replays the log's last window again, as at
// first sight.
struct Analyzer::Screen {
  std::unique_ptr<ScreenReader> reader;  // none while resting
  std::vector<std::string> resting_lines;
  std::uint64_t offset = 0;
  files::FileIdentity identity;
  double mtime = -1;  // the file's modification time when the screen last read it
  double ctime = -1;  // and its change time
  // The file's first bytes when first seen: a log deleted and written anew may get the same
  // inode back, but not the same start line.
  std::string head;
  std::uint64_t last_read = 0;  // on the analyzer's clock of reads
  std::size_t memory = 0;       // the reader's bytes after its last feed
  // The clients' announcements in the bytes fed, so that the newest is known without reading the
  // log's last bytes again. It goes on across rests.
  AnnouncementTrack announcements;
  // The header block of a log whose head the emulator was fed: passed over, also when it comes in
  // more than one read (a log seen while the wrapper was writing it).
  HeaderBlockFilter header;

  // A new emulator replays `bytes`: from the end of the header block when they start the log,
  // else from their first boundary.
  void replay(std::string_view bytes, bool starts_file) {
    header = HeaderBlockFilter();
    if (starts_file) {
      reader->feed(header.pass(bytes));
      return;
    }
    header.finish();
    reader->feed(bytes.substr(first_sight_start(bytes, false)));
  }
  // The emulator is fed the bytes that follow those it was fed.
  void follow(std::string_view bytes) {
    if (header.done()) reader->feed(bytes);
    else reader->feed(header.pass(bytes));
  }

  std::vector<std::string> lines(std::size_t limit) const {
    return reader ? reader->lines(limit) : last_lines(resting_lines, limit);
  }
  std::size_t memory_bytes() const {
    if (reader) return reader->memory_bytes();
    std::size_t bytes = resting_lines.capacity() * sizeof(std::string);
    for (const std::string& line : resting_lines) bytes += line.capacity();
    return bytes;
  }
  // Rests when everything written has been read and the log has not changed for kScreenRestSeconds.
  void rest_if_quiet(const files::FileStat& st, double now) {
    if (!reader || offset < st.size || now - st.mtime < kScreenRestSeconds) return;
    resting_lines = reader->lines();
    reader.reset();
  }
};

namespace {
constexpr std::size_t kHeadFingerprintBytes = 256;
}  // namespace

std::vector<std::string> Analyzer::session_lines(const std::string& filepath, std::size_t limit) {
  if (!settings_.screen_reader) return last_lines(tail_read(filepath, settings_.tail_bytes), limit);
  // A log that has not changed since its screen last read it shows the same lines: one look at
  // the file tells.
  if (const auto st = files::stat_file(filepath); st && st->is_regular) {
    std::lock_guard lock(history_mutex_);
    if (const auto it = screens_.find(filepath); it != screens_.end()) {
      Screen& screen = *it->second;
      if (screen.identity == st->identity && screen.offset == st->size && screen.mtime == st->mtime &&
          screen.ctime == st->ctime) {
        screen.rest_if_quiet(*st, clock_.now());
        touch_screen_locked(screen);
        return screen.lines(limit);
      }
    }
  }
  return session_lines(filepath, limit, files::read_head(filepath, kHeadFingerprintBytes));
}

std::vector<std::string> Analyzer::session_lines(const std::string& filepath, std::size_t limit,
                                                 const std::optional<std::string>& first_bytes) {
  if (!settings_.screen_reader) return last_lines(tail_read(filepath, settings_.tail_bytes), limit);
  return screen_lines(filepath, limit, first_bytes, nullptr, nullptr);
}

std::vector<std::string> Analyzer::screen_lines(const std::string& filepath, std::size_t limit,
                                                const std::optional<std::string>& first_bytes,
                                                const files::OpenFile* file, const files::Tail* tail) {
  const auto st = file ? std::optional<files::FileStat>(file->stat()) : files::stat_file(filepath);
  if (!st || !st->is_regular) {
    clear_screen(filepath);
    return {};
  }
  const std::string head = first_bytes ? first_bytes->substr(0, kHeadFingerprintBytes) : std::string();
  std::shared_ptr<Screen> screen;
  std::uint64_t from = 0;
  bool resting = false;
  {
    std::lock_guard lock(history_mutex_);
    auto it = screens_.find(filepath);
    // A log that shrank or was replaced by another file is read again from the start.
    // So is one rewritten in place: everything read, yet another change time.
    if (it != screens_.end() && (it->second->identity != st->identity || st->size < it->second->offset ||
                                 !head.starts_with(it->second->head) ||
                                 (st->size == it->second->offset && it->second->ctime >= 0 &&
                                  it->second->ctime != st->ctime)))
      screens_.erase(it), it = screens_.end();
    if (it != screens_.end()) {
      screen = it->second;
      from = screen->offset;
      resting = !screen->reader;
    }
  }
  // Files are read without the lock held. A first sight, like a growth too large to replay
  // whole or the waking of a resting screen, replays only the last window: the screen then shows
  // the newest output.
  const std::uint64_t window_start = st->size > kFirstSightBytes ? st->size - kFirstSightBytes : 0;
  bool first_sight = false;
  bool waking = false;
  std::string bytes;
  if (!screen) {
    first_sight = true;
    from = window_start;
  } else if (resting && st->size > from) {
    waking = true;
    from = window_start;
  } else if (st->size - from > kFirstSightBytes) {
    from = st->size - kFirstSightBytes;
  }
  if (st->size > from || first_sight) {
    const std::uint64_t tail_from = tail ? tail->size - std::min<std::uint64_t>(tail->size, tail->bytes.size()) : 0;
    if (file && tail && tail->size == st->size && tail->bytes.size() == tail->size - tail_from && from >= tail_from) {
      bytes = tail->bytes.substr(static_cast<std::size_t>(from - tail_from));  // already read
    } else {
      auto chunk = file ? file->range(from, st->size - from) : files::read_range(filepath, from, st->size - from);
      if (!chunk) return {};
      bytes = std::move(*chunk);
    }
  }
  std::lock_guard lock(history_mutex_);
  if (first_sight) {
    auto fresh = std::make_shared<Screen>();
    fresh->reader = std::make_unique<ScreenReader>(screen_size_of_log(filepath, from));
    fresh->identity = st->identity;
    fresh->head = head;
    fresh->replay(bytes, from == 0);
    fresh->announcements.restart(from);
    fresh->announcements.feed(bytes);
    fresh->offset = from + bytes.size();
    fresh->mtime = fresh->offset == st->size ? st->mtime : -1;
    fresh->ctime = fresh->offset == st->size ? st->ctime : -1;
    auto [it, inserted] = screens_.emplace(filepath, fresh);
    if (inserted || it->second->identity != fresh->identity) it->second = fresh;
    it->second->rest_if_quiet(*st, clock_.now());
    touch_screen_locked(*it->second);
    return it->second->lines(limit);
  }
  // Another analysis of the same log may have fed part of these bytes meanwhile.
  auto it = screens_.find(filepath);
  if (it == screens_.end() || it->second != screen) return screen->lines(limit);
  const std::uint64_t end = from + bytes.size();
  if (waking && !screen->reader) {
    screen->reader = std::make_unique<ScreenReader>(screen_size_of_log(filepath, from));
    screen->replay(bytes, from == 0);
    screen->resting_lines.clear();
    screen->resting_lines.shrink_to_fit();
    if (screen->offset >= from) {
      screen->announcements.feed(std::string_view(bytes).substr(static_cast<std::size_t>(screen->offset - from)));
    } else {
      screen->announcements.restart(from);
      screen->announcements.feed(bytes);
    }
    screen->offset = end;
  }
  if (screen->reader && end > screen->offset) {
    std::string_view fresh_bytes = bytes;
    if (screen->offset < from) {
      // The bytes between the last feed and this window are passed over.
      screen->reader->skip_gap();
      screen->reader->resize(screen_size_of_log(filepath, from));  // as resized in the gap
      screen->header.finish();
      screen->announcements.restart(from);
      screen->announcements.feed(fresh_bytes);
      fresh_bytes.remove_prefix(first_sight_start(fresh_bytes, false));
    } else {
      fresh_bytes.remove_prefix(static_cast<std::size_t>(screen->offset - from));
      screen->announcements.feed(fresh_bytes);
    }
    screen->follow(fresh_bytes);
    screen->offset = end;
  }
  if (screen->offset == st->size) {
    screen->mtime = st->mtime;
    screen->ctime = st->ctime;
  }
  screen->rest_if_quiet(*st, clock_.now());
  touch_screen_locked(*screen);
  return screen->lines(limit);
}

void Analyzer::rest_screen_if_quiet(const std::string& filepath, const files::FileStat& st) {
  std::lock_guard lock(history_mutex_);
  const auto it = screens_.find(filepath);
  if (it == screens_.end() || !it->second->reader) return;
  it->second->rest_if_quiet(st, clock_.now());
  it->second->memory = it->second->memory_bytes();
}

void Analyzer::touch_screen_locked(Screen& screen) {
  screen.last_read = ++screen_reads_;
  screen.memory = screen.memory_bytes();
  for (;;) {
    std::size_t total = 0;
    auto oldest = screens_.end();
    for (auto it = screens_.begin(); it != screens_.end(); ++it) {
      total += it->second->memory;
      if (it->second.get() != &screen && (oldest == screens_.end() || it->second->last_read < oldest->second->last_read))
        oldest = it;
    }
    if ((screens_.size() <= kMaxScreens && total <= kMaxScreenBytes) || oldest == screens_.end()) return;
    screens_.erase(oldest);
  }
}

std::optional<std::optional<std::string>> Analyzer::announced_on_screen(const std::string& filepath,
                                                                       const AnnouncementRules& rules) const {
  std::lock_guard lock(history_mutex_);
  const auto it = screens_.find(filepath);
  if (it == screens_.end()) return std::nullopt;
  const AnnouncementTrack& track = it->second->announcements;
  return track.newest_status(rules, track.end() > kAnnouncementWindow ? track.end() - kAnnouncementWindow : 0);
}

void Analyzer::retain_screens(const std::vector<std::string>& filepaths) {
  const std::unordered_set<std::string> kept(filepaths.begin(), filepaths.end());
  std::lock_guard lock(history_mutex_);
  std::erase_if(screens_, [&](const auto& entry) { return !kept.contains(entry.first); });
}

std::size_t Analyzer::screen_memory() const {
  std::lock_guard lock(history_mutex_);
  std::size_t total = 0;
  for (const auto& [path, screen] : screens_) total += screen->memory;
  return total;
}

void Analyzer::clear_screen(const std::string& filepath) {
  std::lock_guard lock(history_mutex_);
  screens_.erase(filepath);
}

std::size_t Analyzer::screen_memory(const std::string& filepath) const {
  std::lock_guard lock(history_mutex_);
  const auto it = screens_.find(filepath);
  return it == screens_.end() ? 0 : it->second->memory_bytes();
}

std::pair<std::string, double> Analyzer::track_effective_output_stability(const std::string& filepath,
                                                                          const std::vector<std::string>& lines) {
  std::string signature = output_signature(lines);
  const double stable = track_output_signature(filepath, signature);
  return {std::move(signature), stable};
}

std::string Analyzer::output_signature(const std::vector<std::string>& lines) {
  std::vector<std::string> cleaned;
  for (const auto& line : lines) {
    std::string c = clean_line(line);
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  return text::join(last_n(cleaned, kSignatureLines), " | ");
}

double Analyzer::track_output_signature(const std::string& filepath, const std::string& signature) {
  const double now = clock_.now();
  std::lock_guard lock(history_mutex_);
  if (signature.empty()) {
    stability_.erase(filepath);
    return 0;
  }
  auto it = stability_.find(filepath);
  if (it == stability_.end() || it->second.signature != signature) {
    stability_[filepath] = Stability{signature, now};
    return 0;
  }
  return std::max(0.0, now - it->second.stable_since);
}

void Analyzer::clear_effective_output_stability(const std::string& filepath) {
  std::lock_guard lock(history_mutex_);
  stability_.erase(filepath);
}

std::size_t Analyzer::tracked_file_count() const {
  std::lock_guard lock(history_mutex_);
  std::size_t n = rate_history_.size();
  for (const auto& [path, record] : stability_)
    if (!rate_history_.contains(path)) ++n;
  for (const auto& [path, screen] : screens_)
    if (!rate_history_.contains(path) && !stability_.contains(path)) ++n;
  return n;
}

std::string _normalize_running_status_message(const std::string& status, const std::string& message,
                                              const std::string& last_line) {
  if (status == kRunning && (message.empty() || message == kMsgRunning)) return last_line;
  return message.empty() ? kMsgRunning : message;
}

std::string clean_line(std::string_view line) {
  std::string cleaned = text::trim(text::remove_controls(strip_ansi_text(line)));
  if (!text::is_valid_utf8(cleaned)) cleaned = text::trim(text::decode_lossy(cleaned));
  return cleaned;
}

namespace {

// The number of a menu entry, or -1 when the number is too long to be one.
long long menu_number(const std::string& digits) {
  if (digits.empty() || digits.size() > 6) return -1;
  return std::stoll(digits);
}

// The first entry of the menu that a mark points at: from the first pointed entry back over the
// entries numbered below it (lines between entries, such as option descriptions, are passed
// over) until entry 1 or an entry of another list. Null when no entry carries a mark.
const std::string* first_entry_of_pointed_menu(const std::vector<std::string>& cleaned) {
  static const Regex& entry = waiting_menu_entry_re();
  std::vector<std::pair<std::size_t, long long>> entries;  // (line, number)
  std::optional<std::size_t> pointed;
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    const auto m = entry.find(cleaned[i], Regex::Subject::kTrusted);
    if (!m) continue;
    entries.emplace_back(i, menu_number(m->groups.size() > 1 && m->groups[1] ? *m->groups[1] : ""));
    if (!pointed && !m->groups.empty() && m->groups[0]) pointed = entries.size() - 1;
  }
  if (!pointed) return nullptr;
  std::size_t first = *pointed;
  while (first > 0 && entries[first].second > 1 && entries[first - 1].second >= 0 &&
         entries[first - 1].second < entries[first].second)
    --first;
  return &cleaned[entries[first].first];
}

// Going backwards from `before`, the first line that asks a question and is not a key hint.
const std::string* question_before(const std::vector<std::string>& cleaned, std::size_t before) {
  for (std::size_t i = before; i-- > 0;)
    if (is_question_line(cleaned[i]) && !is_key_hint_line(cleaned[i])) return &cleaned[i];
  return nullptr;
}

// How far above a dialog's options its question is looked for.
constexpr std::size_t kDialogHeight = 15;

// The question of the dialog whose options begin at line `options`: among the question lines in
// the rows above them, the topmost that carries one of the asking phrases ("Would you like to run
// the following command?" above its "Reason: Do you want to …?" line), else the nearest question.
const std::string* dialog_question(const std::vector<std::string>& cleaned, const std::vector<bool>& rule_above,
                                   std::size_t options) {
  static const Regex& phrase = waiting_question_re();
  const std::size_t top = options > kDialogHeight ? options - kDialogHeight : 0;
  const std::string* nearest = nullptr;
  const std::string* topmost_phrase = nullptr;
  for (std::size_t i = options; i-- > top;) {
    if (rule_above[i + 1]) break;  // above the dialog's top: history, not the dialog
    const std::string& c = cleaned[i];
    if (!is_question_line(c) || is_key_hint_line(c)) continue;
    if (!nearest) nearest = &c;
    if (phrase.search(c, Regex::Subject::kTrusted)) topmost_phrase = &c;
  }
  return topmost_phrase ? topmost_phrase : nearest;
}

// A text field that waits for input ("Press enter to save", "(Press Enter to submit, Esc to
// cancel…)" under it): the topmost line above the hint that asks for it ("Enter Gemini API Key",
// "Paste or type your API key below."). Null when there is no such field.
const std::string* text_field_request(const std::vector<std::string>& cleaned) {
  static const Regex& submit = Regex::get(R"(\benter\s+to\s+(?:save|submit)\b)", Regex::kCaseless);
  static const Regex& request = Regex::get(R"(^(?:please\s+)?(?:enter|paste|type|provide|input)\b)", Regex::kCaseless);
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    if (!submit.search(cleaned[i], Regex::Subject::kTrusted)) continue;
    const std::size_t top = i > kDialogHeight ? i - kDialogHeight : 0;
    const std::string* found = nullptr;
    for (std::size_t j = i; j-- > top;)
      if (request.search(cleaned[j], Regex::Subject::kTrusted) && !is_key_hint_line(cleaned[j])) found = &cleaned[j];
    return found;
  }
  return nullptr;
}

}  // namespace

std::string _detect_text_field_request(const std::vector<std::string>& lines, std::size_t line_limit) {
  std::vector<std::string> cleaned;
  for (const auto& line : lines) {
    std::string c = strip_box_borders(clean_line(line));
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  const std::string* request = text_field_request(cleaned);
  return request ? text::cut_chars(*request, line_limit) : "";
}

std::string _detect_waiting_prompt_from_lines(const std::vector<std::string>& lines, std::size_t line_limit,
                                              bool on_screen) {
  std::vector<std::string> cleaned;
  // rule_above[i]: a horizontal rule or a box's edge stands between cleaned[i - 1] and cleaned[i],
  // the top of a dialog (Claude draws a full-width rule above each; Gemini boxes them).
  std::vector<bool> rule_above;
  bool rule = false;
  for (const auto& line : lines) {
    const std::string whole = clean_line(line);
    std::string c = strip_box_borders(whole);
    if (c.empty()) {
      // A rule, not a blank row inside a box: a run of horizontal lines.
      rule = rule || whole.find("───") != std::string::npos || whole.find("━━━") != std::string::npos ||
             whole.find("═══") != std::string::npos;
      continue;
    }
    cleaned.push_back(std::move(c));
    rule_above.push_back(rule);
    rule = false;
  }
  if (cleaned.empty()) return "";
  static const Regex& menu = waiting_menu_re();
  static const Regex& hint = waiting_question_re();
  static const Regex& confirm = waiting_confirm_line_re();
  const std::string* first_menu = nullptr;
  std::size_t menu_count = 0;
  for (const auto& c : cleaned) {
    if (menu.search(c, Regex::Subject::kTrusted)) {
      if (!first_menu) first_menu = &c;
      ++menu_count;
    }
  }
  if (on_screen && menu_count >= 2) first_menu = first_entry_of_pointed_menu(cleaned);
  const bool is_menu = menu_count >= 2 && first_menu != nullptr;
  // On a screen, a dialog's message is its question, not an option or a line below the options.
  if (on_screen && is_menu) {
    const std::size_t options = static_cast<std::size_t>(first_menu - cleaned.data());
    if (const std::string* question = dialog_question(cleaned, rule_above, options))
      return text::cut_chars(*question, line_limit);
  }
  if (on_screen) {
    if (const std::string* request = text_field_request(cleaned)) return text::cut_chars(*request, line_limit);
  }
  // The nearest line with a phrase or a confirm line; a key-hint footer only when nothing else has one.
  std::optional<std::size_t> footer;
  for (std::size_t i = cleaned.size(); i-- > 0;) {
    const std::string& c = cleaned[i];
    if (!hint.search(c, Regex::Subject::kTrusted) && !confirm.search(c, Regex::Subject::kTrusted)) continue;
    if (!is_key_hint_line(c)) return text::cut_chars(c, line_limit);
    if (!footer) footer = i;
  }
  if (footer) {
    if (const std::string* question = question_before(cleaned, *footer)) return text::cut_chars(*question, line_limit);
    if (is_menu) return text::cut_chars(*first_menu, line_limit);
    return text::cut_chars(cleaned[*footer], line_limit);
  }
  if (is_menu) return text::cut_chars(*first_menu, line_limit);
  return "";
}

bool _detect_summary_completion(const std::vector<std::string>& lines, const std::string& tool_name) {
  if (text::to_lower_ascii(text::trim(tool_name)) != "claude") return false;
  static const Regex& leading = Regex::get(R"(^[\s⎿│╰╯╭╮└┘]+)");
  static const Regex& value_line = Regex::get(R"(^[a-z0-9][a-z0-9 /()_.+\-]{0,40}:\s+\S)", Regex::kCaseless);
  static const Regex& section_line = Regex::get(R"(^[a-z0-9][a-z0-9 /()_.+\-]{0,40}:\s*$)", Regex::kCaseless);
  // Only the last 10 remaining lines count, so walk from the end and stop once they are found.
  std::vector<std::string> kept;
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < 10; ++it) {
    std::string c = clean_line(*it);
    if (c.empty()) continue;
    if (const auto m = leading.find(c, Regex::Subject::kTrusted)) c = text::trim(std::string_view(c).substr(m->end));
    if (c.empty() || is_system_output_line(c) || is_display_noise_line(c, "claude")) continue;
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return false;
  int summary = 0, strong = 0;
  for (const auto& line : kept) {
    if (!value_line.search(line, Regex::Subject::kTrusted) && !section_line.search(line, Regex::Subject::kTrusted))
      continue;
    ++summary;
    const std::string label = text::to_lower_ascii(text::trim(std::string_view(line).substr(0, line.find(':'))));
    for (auto prefix : kSummaryStrongLabelPrefixes) {
      if (label.starts_with(prefix)) {
        ++strong;
        break;
      }
    }
  }
  return summary >= 3 && strong >= 1;
}

StatusResult analyze_log(const std::string& filepath) { return default_analyzer().analyze_log(filepath); }
CodexParseStatsSnapshot get_codex_parse_stats() { return default_analyzer().get_codex_parse_stats(); }
ClaudeParseStatsSnapshot get_claude_parse_stats() { return default_analyzer().get_claude_parse_stats(); }

}  // namespace zorvane::monitor
