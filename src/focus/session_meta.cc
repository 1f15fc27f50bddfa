/*
 * Turns what a session's log head, file name and process table reveal about its terminal into a
 * `SessionMeta`, and derives from that record which editor or IDE hosts the terminal. One name
 * table and one name-to-member lookup serve both reading and writing, so the two must list the
 * same names. `_build_session_meta` settles the shell PID first, because the `ps` query for the
 * terminal device needs it, and then hands the mapping to `from_mapping` for trimming. The hints
 * are substring tests on lower-cased, joined fields, recomputed on each call.
 */
#include "focus/session_meta.h"

#include <cerrno>
#include <cstdlib>

#include "common/text.h"
#include "common/unicode_lower.h"

namespace zorvane::focus {
namespace {

// `to_json` emits its keys in this order. A name added here needs a branch in `field_of` too:
// `to_json` and the JSON `from_mapping` dereference the lookup result without a null check.
constexpr std::array<std::string_view, 28> kFieldNames = {
    "tty",
    "term_program",
    "term_program_version",
    "cwd",
    "shell_pid",
    "shell_ppid",
    "wezterm_pane_id",
    "warp_session_id",
    "vscode_pid",
    "vscode_cwd",
    "vscode_ipc_hook_cli",
    "vscode_git_askpass_main",
    "vscode_git_askpass_node",
    "vscode_git_ipc_handle",
    "vscode_injection",
    "cursor_trace_id",
    "terminal_emulator",
    "idea_initial_directory",
    "jetbrains_ide_name",
    "jetbrains_ide_product",
    "android_studio_version",
    "tmux",
    "tmux_pane",
    "kitty_window_id",
    "kitty_listen_on",
    "windowid",
    "display",
    "wayland_display",
};

// A template so that both `field` overloads share one body: a const record yields `const
// std::string*`, a mutable one `std::string*`.
template <typename Meta>
auto* field_of(Meta& meta, std::string_view name) {
  if (name == "tty") return &meta.tty;
  if (name == "term_program") return &meta.term_program;
  if (name == "term_program_version") return &meta.term_program_version;
  if (name == "cwd") return &meta.cwd;
  if (name == "shell_pid") return &meta.shell_pid;
  if (name == "shell_ppid") return &meta.shell_ppid;
  if (name == "wezterm_pane_id") return &meta.wezterm_pane_id;
  if (name == "warp_session_id") return &meta.warp_session_id;
  if (name == "vscode_pid") return &meta.vscode_pid;
  if (name == "vscode_cwd") return &meta.vscode_cwd;
  if (name == "vscode_ipc_hook_cli") return &meta.vscode_ipc_hook_cli;
  if (name == "vscode_git_askpass_main") return &meta.vscode_git_askpass_main;
  if (name == "vscode_git_askpass_node") return &meta.vscode_git_askpass_node;
  if (name == "vscode_git_ipc_handle") return &meta.vscode_git_ipc_handle;
  if (name == "vscode_injection") return &meta.vscode_injection;
  if (name == "cursor_trace_id") return &meta.cursor_trace_id;
  if (name == "terminal_emulator") return &meta.terminal_emulator;
  if (name == "idea_initial_directory") return &meta.idea_initial_directory;
  if (name == "jetbrains_ide_name") return &meta.jetbrains_ide_name;
  if (name == "jetbrains_ide_product") return &meta.jetbrains_ide_product;
  if (name == "android_studio_version") return &meta.android_studio_version;
  if (name == "tmux") return &meta.tmux;
  if (name == "tmux_pane") return &meta.tmux_pane;
  if (name == "kitty_window_id") return &meta.kitty_window_id;
  if (name == "kitty_listen_on") return &meta.kitty_listen_on;
  if (name == "windowid") return &meta.windowid;
  if (name == "display") return &meta.display;
  if (name == "wayland_display") return &meta.wayland_display;
  // The cast gives this return the same pointer type as the others; a bare `nullptr` would break
  // the deduction of `auto*`.
  return static_cast<decltype(&meta.tty)>(nullptr);
}

// A string of blanks is not false-like here, but it still ends up as "" once `from_mapping` trims
// it. Numbers are compared as double, so 0 and 0.0 both count.
bool is_false_like(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

// 3.5 becomes "3.5" and true becomes "True". The replace handler keeps `dump` from throwing on
// invalid UTF-8 inside an array or object.
std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// An empty value still gets its separator, so "x", "" and "idea" give "x  idea". The space keeps a
// one-word marker from forming across two neighbouring fields.
std::string joined_lower(std::initializer_list<const std::string*> values) {
  std::string out;
  bool first = true;
  for (const std::string* v : values) {
    if (!first) out.push_back(' ');
    first = false;
    out += text::to_lower_unicode(*v);
  }
  return out;
}

}  // namespace

Json FocusResult::to_json() const {
  Json j = Json::object();
  j["success"] = success;
  j["provider"] = provider;
  j["reason"] = reason;
  return j;
}

const std::array<std::string_view, 28>& SessionMeta::field_names() { return kFieldNames; }

std::string* SessionMeta::field(std::string_view name) { return field_of(*this, name); }
const std::string* SessionMeta::field(std::string_view name) const { return field_of(*this, name); }

// Walks the known names, not the keys of `data`, which is why foreign keys have no effect.
SessionMeta SessionMeta::from_mapping(const Json& data) {
  SessionMeta meta;
  if (!data.is_object()) return meta;
  for (std::string_view name : kFieldNames) {
    const auto it = data.find(std::string(name));
    if (it == data.end() || is_false_like(*it)) continue;
    *meta.field(name) = text::trim(text_form(*it));
  }
  return meta;
}

// Entries are applied in sequence, so the last of several equal keys wins. There is no false-like
// test here: the text "0" stays "0".
SessionMeta SessionMeta::from_mapping(const monitor::SessionMetaMap& data) {
  SessionMeta meta;
  for (const auto& [key, value] : data)
    if (std::string* f = meta.field(key)) *f = text::trim(value);
  return meta;
}

SessionMeta& SessionMeta::with_tty(std::string_view tty_text) {
  tty = text::trim(tty_text);
  return *this;
}

Json SessionMeta::to_json() const {
  Json j = Json::object();
  for (std::string_view name : kFieldNames) j[std::string(name)] = *field(name);
  return j;
}

std::string SessionMeta::term_program_lower() const { return text::to_lower_unicode(term_program); }

std::string SessionMeta::jetbrains_markers_lower() const {
  return joined_lower({&term_program, &term_program_version, &terminal_emulator, &jetbrains_ide_name,
                       &jetbrains_ide_product});
}

std::string SessionMeta::vscode_family_markers_lower() const {
  return joined_lower({&term_program, &term_program_version, &vscode_ipc_hook_cli, &vscode_git_askpass_main,
                       &vscode_git_askpass_node, &vscode_git_ipc_handle, &vscode_injection, &cursor_trace_id});
}

// The version is trimmed again because fields can be assigned directly, without passing through
// `from_mapping`.
bool SessionMeta::is_android_studio_hint() const {
  const std::string markers = jetbrains_markers_lower();
  return contains(markers, "android studio") || contains(markers, "androidstudio") ||
         !text::trim(android_studio_version).empty();
}

// Android Studio counts as a JetBrains IDE, so its hint implies this one.
bool SessionMeta::is_jetbrains_hint() const {
  if (is_android_studio_hint()) return true;
  const std::string markers = jetbrains_markers_lower();
  return contains(markers, "jediterm") || contains(markers, "jetbrains") || !text::trim(idea_initial_directory).empty();
}

bool SessionMeta::is_cursor_hint() const { return contains(vscode_family_markers_lower(), "cursor"); }

// The first match wins, so the order is part of the result. The named forks come before the plain
// "vscode" rule because they can also report "vscode" as term_program.
std::string SessionMeta::vscode_family_key() const {
  const std::string m = vscode_family_markers_lower();
  if (contains(m, "cursor")) return "cursor";
  if (contains(m, "windsurf") || contains(m, "codeium")) return "windsurf";
  if (contains(m, "trae")) return "trae";
  if (contains(m, "vscodium") || contains(m, "codium")) return "vscodium";
  // Both words may come from different fields: "vscode" with version "1.90.0-insiders" matches,
  // "insiders" alone does not.
  if (contains(m, "insiders") && contains(m, "code")) return "vscode_insiders";
  // Whole-value comparison, unlike the substring tests above. vscode_pid is not among the joined
  // markers, so it is consulted here on its own.
  const std::string t = term_program_lower();
  if (t == "code" || t == "vscode" || !vscode_pid.empty()) return "vscode";
  return "";
}

// The exit status is not consulted: only a failed start or the printed text decides. "pts/4"
// becomes "/dev/pts/4", while a path already under "/dev/" is kept.
std::string _get_tty_from_pid(long long pid, ProcessRunner& runner) {
  const ProcessResult result = runner.run({"ps", "-o", "tty=", "-p", std::to_string(pid)});
  if (!result.started) return "";
  const std::string tty = text::trim(text::decode_lossy(result.out));
  // Linux's ps prints "?" for a process without a terminal, macOS's prints "??".
  if (tty.empty() || tty.find_first_not_of('?') == std::string::npos) return "";
  return tty.starts_with("/dev/") ? tty : "/dev/" + tty;
}

SessionMeta _build_session_meta(const std::string& log_file, ProcessRunner& runner) {
  monitor::SessionMetaMap mapping = monitor::parse_session_meta(log_file);
  // Finds the first entry for `key` or appends an empty one. It returns an index because a later
  // append may move the entries and invalidate a reference.
  auto index_of = [&mapping](std::string_view key) {
    for (std::size_t i = 0; i < mapping.size(); ++i)
      if (mapping[i].first == key) return i;
    mapping.emplace_back(std::string(key), "");
    return mapping.size() - 1;
  };
  // Both entries must exist before the references below are taken; the second call can grow the
  // mapping.
  const std::size_t pid_at = index_of("shell_pid");
  const std::size_t tty_at = index_of("tty");
  std::string& shell_pid = mapping[pid_at].second;
  std::string& tty = mapping[tty_at].second;
  // A PID from the metadata lines takes precedence over the one in the file name, and a file-name
  // PID of 0 is treated as none.
  if (shell_pid.empty()) {
    const auto pid = monitor::_extract_pid_from_log_file(log_file);
    if (pid && *pid != 0) shell_pid = std::to_string(*pid);
  }
  // `ps` runs only when a PID is known and the lines gave no terminal. Text that does not parse as
  // an integer leaves tty empty.
  if (!text::trim(shell_pid).empty() && tty.empty()) {
    if (const auto pid = text::parse_integer(shell_pid)) tty = _get_tty_from_pid(*pid, runner);
  }
  return SessionMeta::from_mapping(mapping);
}

}  // namespace zorvane::focus
