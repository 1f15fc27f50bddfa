// What a session's shell knew about its terminal, read from the metadata lines at the head of its
// log, and the outcome of one attempt to bring that terminal to the front. The terminal adapters
// and the focus service read nothing but these records.
//
// A `SessionMeta` is built, used and dropped within one focus request; it is never shared between
// threads.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/process_runner.h"
#include "monitor/log_readers.h"

namespace zorvane::focus {

struct FocusResult {
  bool success = false;
  std::string provider;  // on success, the name of the adapter that did it
  std::string reason;    // on failure, why

  // Keys "success", "provider", "reason".
  Json to_json() const;
  bool operator==(const FocusResult&) const = default;
};

struct SessionMeta {
  std::string tty;  // "" or a device path beginning with "/dev/"
  std::string term_program;
  std::string term_program_version;
  std::string cwd;
  std::string shell_pid;   // decimal text
  std::string shell_ppid;  // decimal text; carried, never read
  std::string wezterm_pane_id;
  std::string warp_session_id;
  std::string vscode_pid;
  std::string vscode_cwd;
  std::string vscode_ipc_hook_cli;
  std::string vscode_git_askpass_main;
  std::string vscode_git_askpass_node;
  std::string vscode_git_ipc_handle;
  std::string vscode_injection;
  std::string cursor_trace_id;
  std::string terminal_emulator;
  std::string idea_initial_directory;
  std::string jetbrains_ide_name;
  std::string jetbrains_ide_product;
  std::string android_studio_version;
  // What tmux, kitty and the X11 window search need; empty when the session did not have it.
  std::string tmux;       // $TMUX: "socket path,server pid,session index"
  std::string tmux_pane;  // $TMUX_PANE, "%N"
  std::string kitty_window_id;
  std::string kitty_listen_on;
  std::string windowid;  // $WINDOWID, decimal X11 window id
  std::string display;   // $DISPLAY
  std::string wayland_display;

  // The field names in field order; they are also the metadata keys of a session log.
  static const std::array<std::string_view, 28>& field_names();
  // The field called `name`; nullptr for a name that is not a field.
  std::string* field(std::string_view name);
  const std::string* field(std::string_view name) const;

  // From a string-keyed mapping (anything but a JSON object counts as empty). A missing key, or a
  // value that is empty or false-like (null, "", 0, false, an empty array or object), gives "";
  // any other value its text form, trimmed. Keys that are not field names are ignored.
  static SessionMeta from_mapping(const Json& data);
  static SessionMeta from_mapping(const monitor::SessionMetaMap& data);

  // Sets `tty` to the trimmed text and returns this record, for chaining.
  SessionMeta& with_tty(std::string_view tty);

  // Keys in field order, every value a text.
  Json to_json() const;
  bool operator==(const SessionMeta&) const = default;

  // Derived on every call from the current fields; lower-casing is Unicode-aware.
  std::string term_program_lower() const;
  // term_program, term_program_version, terminal_emulator, jetbrains_ide_name, jetbrains_ide_product.
  std::string jetbrains_markers_lower() const;
  // term_program, term_program_version, vscode_ipc_hook_cli, vscode_git_askpass_main,
  // vscode_git_askpass_node, vscode_git_ipc_handle, vscode_injection, cursor_trace_id.
  std::string vscode_family_markers_lower() const;
  bool is_android_studio_hint() const;
  bool is_jetbrains_hint() const;
  bool is_cursor_hint() const;
  // "cursor", "windsurf", "trae", "vscodium", "vscode_insiders", "vscode" or "".
  std::string vscode_family_key() const;
};

// The terminal device of process `pid`, asked of `ps -o tty= -p PID`: "" when ps cannot run,
// prints nothing or says the process has no terminal; otherwise the device path, "/dev/" in front.
std::string _get_tty_from_pid(long long pid, ProcessRunner& runner = default_process_runner());

// The record of one session log: its metadata lines, the shell PID from the file name when the
// lines lack it, and the terminal device from the process table when the lines lack that. Blocks
// while ps runs. Never fails: what cannot be learnt stays empty.
SessionMeta _build_session_meta(const std::string& log_file, ProcessRunner& runner = default_process_runner());

}  // namespace zorvane::focus
