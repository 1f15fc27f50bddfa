#include "monitor/claude_hooks.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/dirs.h"
#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "monitor/claude_signals.h"
#include "monitor/log_dir.h"

namespace zorvane::monitor {
namespace {

// Keys whose values the texts walk descends into; every other key is skipped.
constexpr std::array<std::string_view, 16> kTextKeys = {
    "prompt", "message", "text",   "title",  "subtitle", "content", "reason", "description",
    "options", "choices", "items", "data",   "params",   "payload", "result", "notification"};
constexpr std::size_t kSequenceElements = 20;
constexpr std::size_t kPhraseTexts = 8;
constexpr std::size_t kMenuTexts = 20;

constexpr std::array<std::string_view, 4> kEventNameKeys = {"hook_event_name", "event", "type", "name"};
constexpr std::array<std::string_view, 8> kEventTokens = {"waiting", "input",   "prompt", "confirmation",
                                                          "confirm", "approval", "select", "choice"};
constexpr std::array<std::string_view, 9> kPhrases = {"do you want to", "would you like to", "yes/no",
                                                      "(y/n)",          "confirm",           "select",
                                                      "choose",         "press enter",       "save file to continue"};
// Claude Code announces a pending permission (and a question from a tool) by the notice's type, not
// by its wording: "Claude needs your permission to use Bash", type "permission_prompt".
constexpr std::array<std::string_view, 2> kWaitingNotificationTypes = {"permission", "elicitation"};

const Regex& menu_line_re() {
  static const Regex& re = Regex::get(R"(^\s*(?:[❯›>•*\-]\s*)?\d+[\.)]\s+\S+)");
  return re;
}
const Regex& menu_number_prefix_re() {
  static const Regex& re = Regex::get(R"(^\s*(?:[❯›>•*\-]\s*)?\d+[\.)]\s*)");
  return re;
}

// Lower case for finding the ASCII tokens: ASCII letters, U+212A (Kelvin sign, lower case "k") and
// U+0130 (capital I with dot, lower case "i" and a combining dot). No other character's lower case
// holds an ASCII letter, so containment of an ASCII token is the same as after full lower-casing.
std::string lower_for_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
               static_cast<unsigned char>(text[i + 2]) == 0xAA) {
      out.push_back('k');
      i += 2;
    } else if (c == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) {
      out.append("i\xCC\x87");
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& tokens) {
  for (auto token : tokens)
    if (text.find(token) != std::string_view::npos) return true;
  return false;
}

bool is_text_key(std::string_view key) {
  for (auto k : kTextKeys)
    if (k == key) return true;
  return false;
}

// Nesting is bounded by the parser (json_parse), so recursion depth is too.
void walk_texts(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    std::string trimmed = text::trim(value.get_ref<const std::string&>());
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (is_text_key(key)) walk_texts(member, out);
  } else if (value.is_array()) {
    std::size_t n = 0;
    for (const auto& element : value) {
      if (n++ == kSequenceElements) break;
      walk_texts(element, out);
    }
  }
}

// The lines of a text at the Unicode line boundaries, without their ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines = text::split_lines(text);
  for (auto& line : lines) {
    while (!line.empty()) {
      const auto c = static_cast<unsigned char>(line.back());
      if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
        line.pop_back();
      } else if (line.size() >= 2 && static_cast<unsigned char>(line[line.size() - 2]) == 0xC2 && c == 0x85) {
        line.resize(line.size() - 2);
      } else if (line.size() >= 3 && static_cast<unsigned char>(line[line.size() - 3]) == 0xE2 &&
                 static_cast<unsigned char>(line[line.size() - 2]) == 0x80 && (c == 0xA8 || c == 0xA9)) {
        line.resize(line.size() - 3);
      } else {
        break;
      }
    }
  }
  return lines;
}

std::string event_name_of(const Json& payload) {
  if (!payload.is_object()) return "";
  for (auto key : kEventNameKeys) {
    const auto it = payload.find(std::string(key));
    if (it == payload.end()) continue;
    std::string name = text::trim(signal_value_text(*it));
    if (!name.empty()) return name;
  }
  return "";
}

std::string notification_type_of(const Json& payload) {
  if (!payload.is_object()) return "";
  const auto it = payload.find("notification_type");
  return it == payload.end() ? "" : text::trim(signal_value_text(*it));
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The signal file named `base` (with "_{session id}" when the session has one) in the signal
// directory, made ready for a write: the directory created private when missing and checked like
// the log directory. Nothing when there is no directory (result untouched) or when it cannot be
// used (result kFailed with the reason).
std::optional<std::string> signal_file_for(std::string_view base, const HookEnv& env, HookResult& result) {
  const std::string dir = text::trim(env.signal_dir);
  if (dir.empty()) return std::nullopt;
  const std::string session_id = text::trim(env.session_id);
  std::string name(base);
  if (!session_id.empty()) name += "_" + session_id;
  result.path = dir.back() == '/' ? dir + name : dir + "/" + name;
  // The session wrapper's ids never hold one; with it the name would leave the directory.
  if (session_id.find('/') != std::string::npos) {
    result.error = "session id " + session_id + " holds a '/'";
  } else if (files::make_dirs(dir, 0700, &result.error)) {
    if (const auto refusal = log_dir_refusal(dir)) result.error = *refusal;
  }
  if (!result.error.empty()) {
    result.outcome = HookOutcome::kFailed;
    return std::nullopt;
  }
  return result.path;
}

// The record as one line. JSON leaves U+0085, U+2028 and U+2029 unescaped, but the readers split
// lines there too: escaped, the record stays one line with the same value.
std::string record_line(const Json& record) {
  const std::string json = json_line(record);
  std::string out;
  out.reserve(json.size() + 1);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x85) {
      out.append("\\u0085");
      ++i;
    } else if (c == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out.append(static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\n');
  return out;
}

}  // namespace

std::string shell_double_quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '$' || c == '`' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// The hook command around `zorvane claude-hook <which>`. Claude Code reports a hook that fails, and
// the installed line can outlive the application (a crash leaves it in the settings file; the
// binary may be moved or the temporary folder cleared): when the signal folder or the executable
// is gone, the line does nothing and exits 0.
std::string guarded_hook_command(const std::string& signal_dir, const std::string& executable, const char* which,
                                 std::string_view marker) {
  const std::string dir = shell_double_quote(signal_dir);
  const std::string exe = shell_double_quote(executable);
  return "if [ -d " + dir + " ] && [ -x " + exe + " ]; then ZORVANE_SIGNAL_DIR=" + dir + " " + exe +
         " claude-hook " + which + "; fi # " + std::string(marker);
}

}  // namespace

std::string _build_claude_stop_hook_command(const std::string& signal_dir, const std::string& executable) {
  // The shell's own redirection would follow a link planted at the signal file's name and cut
  // whatever it points to; the executable writes the file with the checks of both hooks.
  return guarded_hook_command(signal_dir, executable, "stop", HOOK_STOP_MARKER);
}

std::string _build_claude_notification_hook_command(const std::string& signal_dir, const std::string& executable) {
  return guarded_hook_command(signal_dir, executable, "notification", HOOK_NOTIFICATION_MARKER);
}

std::string _build_claude_permission_hook_command(const std::string& signal_dir, const std::string& executable) {
  return guarded_hook_command(signal_dir, executable, "permission", HOOK_PERMISSION_MARKER);
}

HookEnv HookEnv::from_environment() {
  return HookEnv{env_text("ZORVANE_SIGNAL_DIR"), env_text("ZORVANE_SESSION_ID"), env_text("ZORVANE_LOG_FILE")};
}

Json notification_payload(std::string_view input) {
  const std::string trimmed = text::trim(input);
  if (trimmed.empty()) return Json::object();
  if (auto parsed = json_parse(trimmed)) return std::move(*parsed);
  Json raw = Json::object();
  raw["raw"] = trimmed;
  return raw;
}

std::vector<std::string> notification_texts(const Json& payload) {
  std::vector<std::string> texts;
  walk_texts(payload, texts);
  return texts;
}

NotificationDecision decide_notification(const Json& payload) {
  NotificationDecision decision;
  decision.event = event_name_of(payload);
  const std::vector<std::string> texts = notification_texts(payload);

  const std::string event_lower = lower_for_tokens(decision.event);
  bool waiting = contains_any(event_lower, kEventTokens) ||
                 contains_any(lower_for_tokens(notification_type_of(payload)), kWaitingNotificationTypes);
  if (!waiting) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size() && i < kPhraseTexts; ++i) {
      if (i) joined.append(" | ");
      joined.append(texts[i]);
    }
    waiting = contains_any(lower_for_tokens(joined), kPhrases);
  }
  if (!waiting) {
    std::size_t menu_lines = 0;
    for (std::size_t i = 0; i < texts.size() && i < kMenuTexts && menu_lines < 2; ++i)
      for (const auto& line : lines_of(texts[i]))
        if (menu_line_re().search(line)) ++menu_lines;
    waiting = menu_lines >= 2;
  }
  decision.waiting = waiting;
  if (!waiting) return decision;

  for (const auto& t : texts) {
    for (const auto& line : lines_of(t)) {
      std::string trimmed = text::trim(line);
      if (trimmed.empty() || menu_number_prefix_re().search(trimmed)) continue;
      decision.message = text::cut_chars(trimmed, NOTIFY_MESSAGE_LIMIT);
      return decision;
    }
  }
  decision.message = texts.empty() ? kMsgAwaitingConfirmation : text::cut_chars(texts.front(), NOTIFY_MESSAGE_LIMIT);
  if (decision.message.empty()) decision.message = kMsgAwaitingConfirmation;
  return decision;
}

Json make_notify_record(double now, const NotificationDecision& decision, const HookEnv& env) {
  Json record = Json::object();
  record["ts"] = static_cast<long long>(std::floor(now));
  record["ts_ms"] = static_cast<long long>(std::floor(now * 1000.0));
  record["event"] = decision.event;
  record["state"] = status_name(Status::kWaiting);
  record["message"] = decision.message;
  record["session_id"] = text::trim(env.session_id);
  record["log_file"] = text::trim(env.log_file);
  return record;
}

HookResult run_notification_hook(std::string_view input, const HookEnv& env, const Clock& clock) {
  HookResult result;
  // Input that cannot be an event of Claude Code's ends the hook quietly.
  if (input.size() > kMaxHookInputBytes || !text::is_valid_utf8(input)) return result;
  const NotificationDecision decision = decide_notification(notification_payload(input));
  if (!decision.waiting) return result;
  const Json record = make_notify_record(clock.now(), decision, env);

  const auto path = signal_file_for(CLAUDE_NOTIFY_SIGNAL_FILE, env, result);
  if (!path) return result;
  // One write of the whole line: appends of a few hundred bytes from concurrent hooks do not
  // interleave.
  result.outcome = files::write_own_file(*path, record_line(record), files::OwnFileWrite::kAppendOrCreate,
                                         &result.error)
                       ? HookOutcome::kWritten
                       : HookOutcome::kFailed;
  return result;
}

HookResult run_stop_hook(const HookEnv& env, const Clock& clock) {
  HookResult result;
  const auto path = signal_file_for(CLAUDE_IDLE_SIGNAL_FILE, env, result);
  if (!path) return result;
  const std::string line = std::to_string(static_cast<long long>(std::floor(clock.now()))) + "\n";
  result.outcome = files::write_own_file(*path, line, files::OwnFileWrite::kReplaceOrCreate, &result.error)
                       ? HookOutcome::kWritten
                       : HookOutcome::kFailed;
  return result;
}

}  // namespace zorvane::monitor
