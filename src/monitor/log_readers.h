// Readers of a session log's parts and the cleaning of terminal text. A session log is one wrapped
// session: a start line, metadata lines, the transcript, and at the end an end line. None of these
// fails its caller: every failure ends in an empty or default result. All but
// `_append_monitor_end_if_missing` keep no state and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_util.h"
#include "common/json.h"

namespace zorvane::monitor {

inline constexpr std::size_t kDefaultTailBytes = 4096;

inline constexpr std::array<std::string_view, 5> SYSTEM_LINE_PREFIXES = {
    "--- MONITOR_START:", "--- MONITOR_META ", "--- MONITOR_END:", "Script started on ", "Script done on "};

// The metadata keys a session log may carry: the 21 of the first wrapper in their documented
// order, then what the tmux, kitty and X11 focus needs (tmux socket and pane, kitty window and
// remote-control address, the X11 window id and the display the session's terminal was on).
inline constexpr std::array<std::string_view, 28> SESSION_META_KEYS = {
    "term_program",          "term_program_version",    "tty",
    "cwd",                   "shell_pid",               "shell_ppid",
    "wezterm_pane_id",       "warp_session_id",         "vscode_pid",
    "vscode_cwd",            "vscode_ipc_hook_cli",     "vscode_git_askpass_main",
    "vscode_git_askpass_node", "vscode_git_ipc_handle", "vscode_injection",
    "cursor_trace_id",       "terminal_emulator",       "idea_initial_directory",
    "jetbrains_ide_name",    "jetbrains_ide_product",   "android_studio_version",
    "tmux",                  "tmux_pane",               "kitty_window_id",
    "kitty_listen_on",       "windowid",                "display",
    "wayland_display"};

// How many lines from the top a header block may take. The wrapper writes the start line and up to
// 30 metadata lines; logs of earlier wrappers, with at most 24, read the same.
inline constexpr std::size_t kSessionMetaMaxLines = 48;

struct StartInfo {
  std::string tool_name = "unknown";
  std::string start_time;
};

struct EndInfo {
  bool is_done = false;
  long long exit_code = -1;
  std::string end_time;
};

// Ordered key/value pairs of the metadata keys, every key present ("" when absent).
using SessionMetaMap = std::vector<std::pair<std::string, std::string>>;

// The last lines of the log (each with its line end); the first, cut line is dropped when the
// read began inside the file.
std::vector<std::string> tail_read(const std::string& filepath, std::size_t num_bytes = kDefaultTailBytes);
// The same lines from a tail already read with `files::read_tail(path, num_bytes)`.
std::vector<std::string> tail_lines(const files::Tail& tail, std::size_t num_bytes);

StartInfo parse_start_info(const std::string& filepath);
// The same from the file's first bytes already read (`head`, absent when the file could not be
// read); the file is read again only when they end inside the first line.
StartInfo parse_start_info(const std::string& filepath, const std::optional<std::string>& head);
inline constexpr std::size_t kStartLineReadBytes = 512;

// The metadata of the log's header block, as the wrapper writes it: line 1 the start line, then
// the "--- MONITOR_META key: value ---" lines right after it, within the first `max_lines` lines,
// each ended by a bare line feed. The block ends at the first other line (the recorder's own, a
// blank, a line ended by CR LF, anything); metadata lines after it are the session's output and
// are not read. A key given twice keeps its first value. A log without a start line on line 1
// has no header block. When the block holds the line "--- MONITOR_META escaped_values: 1 ---",
// its values are escaped (unescape_meta_value); without it, as the first wrappers wrote them,
// they are taken as written. tty is normalised ("" or a "/dev/" path); shell_pid falls back to
// the PID field of the file name.
SessionMetaMap parse_session_meta(const std::string& filepath, std::size_t max_lines = kSessionMetaMaxLines);
// The key of the line that says a header's values are escaped.
inline constexpr std::string_view kEscapedValuesKey = "escaped_values";
// A value as the wrapper escapes it, back to its bytes: "\\" is a backslash and "\xHH" (two hex
// digits) the byte HH; any other backslash stands for itself. Bytes that do not make UTF-8 are
// left out of the result.
std::string unescape_meta_value(std::string_view escaped);
// The value of `key` in a metadata map ("" when absent).
const std::string& meta_value(const SessionMetaMap& meta, std::string_view key);

// The framing lines at the head of a log, met in the pieces a reader is fed. The start line, the
// metadata lines and the recorder's "Script started on " line are written by the wrapper and the
// recorder, never by the session: whatever bytes they hold (a working folder named with escape
// sequences, in logs of the first wrappers) are no output of the session, and are not shown or
// taken as its announcements. Fed the log from its first byte, the filter passes on what follows
// the block; a line that may still turn out to be a framing line is held until its line feed
// comes, so that a header read while it is being written is passed over all the same.
class HeaderBlockFilter {
 public:
  // How far into a log the block may reach; what lies beyond is output whatever it looks like.
  // Room for the wrapper's lines and for the recorder's line, which repeats the command line.
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // The bytes of `piece`, the next ones of the log, that are output, with any held before them.
  std::string pass(std::string_view piece);
  // The block is over: everything fed from now on is output.
  bool done() const { return done_; }
  // For a reader that starts after the head of the log: there is no block to pass over.
  void finish();

 private:
  bool done_ = false;
  std::size_t taken_ = 0;  // bytes of the block passed over
  std::string held_;       // the start of a line that may be a framing line
};

EndInfo parse_end_info(const std::vector<std::string>& lines);

std::string calculate_duration(std::string_view start_time, std::string_view end_time);

std::string strip_ansi_text(std::string_view text);

bool is_system_output_line(std::string_view line);

bool is_display_noise_line(std::string_view line, std::string_view tool_name = "");

std::optional<long long> _extract_pid_from_log_file(const std::string& log_file);

// Closes a session whose shell is gone: appends "--- MONITOR_END: {code} | {time} ---" unless the
// last 512 bytes already hold an end line. The name may lie in a folder others could have prepared,
// so the line goes only into a folder that log_dir_refusal accepts, and there only into a regular
// file of this user's own reached without a symbolic link (files::write_own_file); true when the
// line was appended.
bool _append_monitor_end_if_missing(const std::string& log_file, long long exit_code, const std::string& end_time_str);

}  // namespace zorvane::monitor
