// Claude hook signals, the writing side: the two command lines that Claude Code runs through the
// shell at its "Stop" and "Notification" events, and the two hooks themselves, which this
// executable runs as `zorvane claude-hook stop` and `zorvane claude-hook notification`.
//
// The stop hook writes the current Unix seconds and a line feed into the session's idle file (or
// the global one), replacing its content. The notification hook reads the event as JSON on
// standard input, decides whether it announces a pending confirmation or choice, and if so appends
// one NotifyRecord line to the session's notify file (or the global one). Both run in processes of
// their own, at any time and concurrently with the readers (claude_signals.h) and with each other.
//
// The signal directory is the log directory, by default in the shared /tmp. Both hooks create it
// private when missing, refuse it when log_dir_refusal does (another user's, or writable by
// others), and write only into regular files of the user's own, never through a symbolic link
// (files::write_own_file): a name planted there cannot turn a hook's write against a file of the
// user's, such as a shell start-up file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace zorvane::monitor {

inline constexpr std::string_view HOOK_MARKER = "ZORVANE_HOOK";
inline constexpr std::string_view HOOK_STOP_MARKER = "ZORVANE_HOOK:stop";
inline constexpr std::string_view HOOK_NOTIFICATION_MARKER = "ZORVANE_HOOK:notification";
inline constexpr std::string_view HOOK_PERMISSION_MARKER = "ZORVANE_HOOK:permission";

inline constexpr std::size_t NOTIFY_MESSAGE_LIMIT = 160;

// `value` between double quotes for the POSIX shell, with each backslash, dollar sign, backquote
// and double quote preceded by a backslash: nothing in it can end the quotes or expand. Inside
// double quotes every other character, blanks, single quotes and line feeds included, is literal.
std::string shell_double_quote(std::string_view value);

// The stop hook command line: `if [ -d "<dir>" ] && [ -x "<executable>" ]; then
// ZORVANE_SIGNAL_DIR="<dir>" "<executable>" claude-hook stop; fi # ZORVANE_HOOK:stop` (one line):
// the hook, or nothing and exit status 0 once the folder or the executable is gone.
std::string _build_claude_stop_hook_command(const std::string& signal_dir, const std::string& executable);

// The notification hook command line, the same with `claude-hook notification` and
// `# ZORVANE_HOOK:notification`.
std::string _build_claude_notification_hook_command(const std::string& signal_dir, const std::string& executable);

// The permission hook command line, the same with `claude-hook permission` and
// `# ZORVANE_HOOK:permission`: it hands Claude Code's permission requests to the running panel
// (panel/permission_requests.h).
std::string _build_claude_permission_hook_command(const std::string& signal_dir, const std::string& executable);

// What the hooks work with besides their input.
struct HookEnv {
  std::string signal_dir;  // ZORVANE_SIGNAL_DIR
  std::string session_id;  // ZORVANE_SESSION_ID
  std::string log_file;    // ZORVANE_LOG_FILE (the notification hook's records only)
  // From the process environment; unset variables are "".
  static HookEnv from_environment();
};

// The parts of the hook's decision, exposed for tests.
struct NotificationDecision {
  bool waiting = false;
  std::string event;
  std::string message;
};

// The event name, the texts walk, the WAITING rules and the message, for a parsed payload.
NotificationDecision decide_notification(const Json& payload);

// The payload of the hook's input: an empty mapping for blank input, the parsed JSON, or a mapping
// whose only key "raw" holds the trimmed input when it is not JSON (such input never yields a record).
Json notification_payload(std::string_view input);

// The texts of a payload, in document order (see the walk in claude_hooks.cc).
std::vector<std::string> notification_texts(const Json& payload);

enum class HookOutcome {
  kNoRecord,  // not a waiting notice, input unusable, or no signal directory: nothing written
  kWritten,   // the signal written
  kFailed,    // the directory could not be made or was refused, or the write failed
};

struct HookResult {
  HookOutcome outcome = HookOutcome::kNoRecord;
  std::string path;   // the signal file written or attempted
  std::string error;  // why it failed, one line
};

// The whole notification hook for one input: decides, builds the record with one reading of
// `clock`, and appends it as one line to the notify file.
HookResult run_notification_hook(std::string_view input, const HookEnv& env, const Clock& clock);

// The whole stop hook: writes the Unix seconds of `clock` (whole) and a line feed into the idle
// file, replacing what it held. Its input, Claude Code's Stop event, carries nothing it needs.
HookResult run_stop_hook(const HookEnv& env, const Clock& clock);

// The record the hook writes, keys in the order "ts", "ts_ms", "event", "state", "message",
// "session_id", "log_file".
Json make_notify_record(double now, const NotificationDecision& decision, const HookEnv& env);

// Hook input larger than this is not read as an event: Claude Code's events are a few kilobytes,
// and parsing is what costs (tens of megabytes of nested arrays take gigabytes as parsed values).
inline constexpr std::size_t kMaxHookInputBytes = 1u << 20;

}  // namespace zorvane::monitor
