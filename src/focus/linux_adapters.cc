/*
 * Brings the terminal or editor window of a session forward on Linux by running the tools of tmux,
 * kitty, WezTerm and the editors, or by activating an X11 window. An attempt ends in a failure
 * with its reason, a plain success, or a success that hands on a record of the surrounding
 * terminal. tmux and WezTerm hand on: they select the pane, then strip the fields that made them
 * match, so that a later adapter can raise the window. The editor, JetBrains and X11 adapters look
 * for a window through the process ids above the session's shell.
 */
#include "focus/linux_adapters.h"

#include <algorithm>

#include "common/text.h"
#include "focus/local_endpoints.h"
#include "focus/process_helpers.h"
#include "focus/tmux_pane.h"
#include "focus/x11_windows.h"

namespace zorvane::focus {
namespace {

// name() returns references to these strings, so they must outlive every adapter; a local string
// there would dangle.
const std::string kTmux = "tmux";
const std::string kKitty = "kitty";
const std::string kWezTerm = "WezTerm";
const std::string kJetBrains = "JetBrains";
const std::string kX11 = "X11";
const std::string kWayland = "wayland: activation not permitted";

using Attempt = TerminalAdapter::Attempt;

Attempt failed(std::string reason) { return {false, std::move(reason), std::nullopt}; }

// Trims before cutting, so blank lines at the start don't hide the message: "\n\nno such
// pane\nusage" gives "no such pane". Decoding comes first because a program may print any bytes.
std::string first_line(const std::string& text) {
  const std::string trimmed = text::trim(text::decode_lossy(text));
  return trimmed.substr(0, trimmed.find('\n'));
}

// "what failed" with the program's own first line of complaint, when it gave one.
std::string failure_text(std::string_view what, const ProcessResult& result) {
  if (!result.started) return std::string(what) + ": not installed";
  // Standard output stands in when the error output is empty. With "can't find pane: %3" as the
  // complaint, the text becomes "tmux select-pane failed: can't find pane: %3".
  const std::string why = first_line(result.err.empty() ? result.out : result.err);
  return std::string(what) + " failed" + (why.empty() ? "" : ": " + why);
}

// "/home/me/shop/" gives "shop". The loop leaves a lone "/" in place, and the cut after the slash
// then makes it empty, as an empty path is.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

// One attached tmux client, as list-clients describes it.
struct TmuxClient {
  // Stays 0 when the number can't be read, which sorts the client behind the others.
  long long activity = 0;
  std::string pid;
  std::string session;
  std::string tty;
};

std::vector<TmuxClient> parse_clients(const std::string& listing) {
  std::vector<TmuxClient> clients;
  for (const std::string& line : text::split_lines_simple(text::decode_lossy(listing))) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Cuts at the first three blanks and leaves the rest of the line as the device: "1700 4242 $1
    // /dev/pts/2" gives activity 1700, pid "4242", session "$1" and device "/dev/pts/2". A line
    // with fewer blanks is dropped below.
    for (int i = 0; i < 3; ++i) {
      const std::size_t blank = line.find(' ', from);
      if (blank == std::string::npos) break;
      fields.push_back(line.substr(from, blank - from));
      from = blank + 1;
    }
    if (fields.size() != 3) continue;
    TmuxClient client;
    client.activity = text::parse_integer(fields[0]).value_or(0);
    client.pid = fields[1];
    client.session = fields[2];
    client.tty = text::trim(line.substr(from));
    // A client without a device is of no use here: it could neither be named to switch-client nor
    // lead to a terminal by device.
    if (!client.tty.empty()) clients.push_back(std::move(client));
  }
  return clients;
}

// The window of an X11 session: Wayland and a missing display are reasons, not attempts.
Attempt activate_window_of(const SessionMeta& meta, const std::vector<std::string>& pids, std::string_view title_hint,
                           ProcessRunner& runner) {
  if (X11Windows::wayland_only(meta)) return failed(kWayland);
  const auto display = X11Windows::display_for(meta);
  if (!display) return failed("no X display");
  const X11Windows x11(runner, *display);
  const WindowOutcome window = x11.window_of_pids(pids, title_hint);
  if (!window.ok) {
    // A native Wayland window has no X11 window to find or to activate.
    if (!meta.wayland_display.empty() && meta.windowid.empty()) return failed(kWayland);
    // A recorded windowid speaks for an X11 window even when a Wayland display is set too, so the
    // search's own reason is kept.
    return failed(window.reason);
  }
  const WindowOutcome raised = x11.activate(window.window);
  return raised.ok ? Attempt{true, "", std::nullopt} : failed(raised.reason);
}

std::vector<std::string> with_ancestors(std::vector<std::string> first, const SessionMeta& meta,
                                        ProcessRunner& runner) {
  const std::optional<std::string> display = X11Windows::display_for(meta);
  // Callers build this list before activate_window_of has checked the display. A missing display
  // therefore becomes an empty name here and is reported there.
  const std::vector<std::string> chain = X11Windows(runner, display.value_or("")).ancestors(meta.shell_pid);
  first.insert(first.end(), chain.begin(), chain.end());
  return first;
}

}  // namespace

const std::string& TmuxAdapter::name() const { return kTmux; }

// The record handed on has both fields cleared, so it doesn't match this adapter again.
bool TmuxAdapter::match(const SessionMeta& meta) const { return !meta.tmux.empty() && !meta.tmux_pane.empty(); }

Attempt TmuxAdapter::attempt(const SessionMeta& meta) const {
  const TmuxPaneFound found = find_tmux_pane(meta, runner_);
  if (!found.pane) return failed(found.reason);
  const std::string& pane = found.pane->pane;
  const std::string& session = found.pane->session;
  auto tmux = [&](const std::vector<std::string>& args) { return runner_.run(found.pane->command(args)); };

  // Both selections are needed: select-pane makes the pane active within its window, but that
  // window stays hidden until it is the session's current one. tmux accepts a pane id as the
  // target and finds the window from it.
  const ProcessResult window = tmux({"select-window", "-t", pane});
  if (!window.ok()) return failed(failure_text("tmux select-window", window));
  const ProcessResult selected = tmux({"select-pane", "-t", pane});
  if (!selected.ok()) return failed(failure_text("tmux select-pane", selected));

  // The terminal to raise is the one of a client that shows the session; when none does, the
  // client used last is switched to it.
  const ProcessResult listed = tmux({"list-clients", "-F", "#{client_activity} #{client_pid} #{session_id} #{client_tty}"});
  std::vector<TmuxClient> clients = listed.ok() ? parse_clients(listed.out) : std::vector<TmuxClient>{};
  // Latest activity first, so the search below finds the most recently used client that shows the
  // session. With activities 10 ($1), 30 ($2) and 20 ($1) and session $1, the one with 20 is
  // chosen.
  std::stable_sort(clients.begin(), clients.end(),
                   [](const TmuxClient& a, const TmuxClient& b) { return a.activity > b.activity; });
  const auto showing =
      std::find_if(clients.begin(), clients.end(), [&](const TmuxClient& c) { return c.session == session; });
  // Points into `clients`, which must not change from here on.
  const TmuxClient* host = nullptr;
  if (showing != clients.end()) {
    host = &*showing;
  } else if (!clients.empty() && tmux({"switch-client", "-c", clients.front().tty, "-t", pane}).ok()) {
    host = &clients.front();
  }
  if (host == nullptr) return {true, "", std::nullopt};  // selected; no terminal shows it now

  // Starts as a copy so that the display and window fields carry over. The pid becomes the
  // client's because the pane's shell descends from the tmux server, and its ancestors would not
  // lead to the terminal's window. The old parent pid belongs to that shell and is dropped.
  SessionMeta terminal = meta;
  terminal.tmux.clear();
  terminal.tmux_pane.clear();
  terminal.tty = host->tty;
  terminal.shell_pid = host->pid;
  terminal.shell_ppid.clear();
  // Inside tmux TERM_PROGRAM names tmux itself, not the terminal around it.
  if (terminal.term_program_lower() == "tmux") {
    terminal.term_program.clear();
    terminal.term_program_version.clear();
  }
  return {true, "", terminal};
}

const std::string& KittyAdapter::name() const { return kKitty; }

bool KittyAdapter::match(const SessionMeta& meta) const { return !meta.kitty_window_id.empty(); }

Attempt KittyAdapter::attempt(const SessionMeta& meta) const {
  const std::string id = text::trim(meta.kitty_window_id);
  const std::string listen_on = text::trim(meta.kitty_listen_on);
  // Digits only, since the id becomes part of a match expression: "12" is sent as "id:12".
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return failed("no kitty window recorded");
  // Without a listening socket the remote control answers only programs running inside kitty.
  if (listen_on.empty())
    return failed("remote control not reachable: kitty was not started with --listen-on (allow_remote_control)");
  if (const auto refusal = kitty_address_refusal(listen_on)) return failed("kitty not asked: " + *refusal);
  const ProcessResult result = runner_.run({"kitty", "@", "--to", listen_on, "focus-window", "--match", "id:" + id});
  if (result.ok()) return {true, "", std::nullopt};
  // A program that didn't start is reported under kitty's name; failure_text would have said
  // "remote control: not installed".
  return failed(result.started ? failure_text("remote control", result) : "kitty: not installed");
}

const std::string& WezTermPaneAdapter::name() const { return kWezTerm; }

// The program name alone is enough to match, but attempt() also needs the pane id and fails
// without one.
bool WezTermPaneAdapter::match(const SessionMeta& meta) const {
  return meta.term_program_lower().find("wezterm") != std::string::npos || !meta.wezterm_pane_id.empty();
}

Attempt WezTermPaneAdapter::attempt(const SessionMeta& meta) const {
  const std::string pane = text::trim(meta.wezterm_pane_id);
  // WezTerm's pane ids are numbers; anything else could be read as an option of the tool.
  if (pane.empty() || pane.find_first_not_of("0123456789") != std::string::npos) return failed("no pane id recorded");
  const ProcessResult result = runner_.run({"wezterm", "cli", "activate-pane", "--pane-id", pane});
  if (!result.ok()) return failed(failure_text("wezterm cli activate-pane", result));
  // Selecting the pane doesn't finish the job: the window is handed on without the fields that
  // name WezTerm, leaving the window id, shell pid and display for the next adapter.
  SessionMeta window = meta;
  window.wezterm_pane_id.clear();
  window.term_program.clear();
  window.term_program_version.clear();
  return {true, "", window};
}

// A JetBrains hint overrules the editor family. The adapters built below have different keys, so
// at most one editor matches a record.
bool LinuxEditorAdapter::match(const SessionMeta& meta) const {
  return !meta.is_jetbrains_hint() && meta.vscode_family_key() == family_key_;
}

Attempt LinuxEditorAdapter::attempt(const SessionMeta& meta) const {
  std::vector<std::string> reasons;
  const std::string folder = meta.cwd;
  // When there is no X11 window to look for, this step is skipped without adding a reason, and the
  // editor's own tool gets its turn.
  if (!X11Windows::wayland_only(meta) && X11Windows::display_for(meta)) {
    std::vector<std::string> first;
    // The editor's recorded process goes ahead of the shell's ancestors.
    if (!meta.vscode_pid.empty()) first.push_back(meta.vscode_pid);
    const Attempt by_window = activate_window_of(meta, with_ancestors(first, meta, runner_), last_component(folder), runner_);
    if (by_window.ok) return by_window;
    reasons.push_back(by_window.reason);
  }
  // The editor's own tool brings forward the window that has the folder open (or opens one): only
  // for a session of this editor, since for any other it would start an editor the user did not use.
  if (!match(meta)) {
    reasons.push_back("not a session of this editor");
  } else if (!folder.empty() && _is_directory(folder)) {
    const ProcessResult result = runner_.run({cli_, _path_argument(folder)});
    if (result.ok()) return {true, "", std::nullopt};
    reasons.push_back(failure_text(cli_, result));
  } else {
    reasons.push_back("no folder to open");
  }
  // Joined with commas, because the service separates the adapters' entries with "; ".
  return failed(text::join(reasons, ", "));
}

const std::string& JetBrainsWindowAdapter::name() const { return kJetBrains; }

bool JetBrainsWindowAdapter::match(const SessionMeta& meta) const { return meta.is_jetbrains_hint(); }

Attempt JetBrainsWindowAdapter::attempt(const SessionMeta& meta) const {
  // The folder the IDE was opened with is preferred to the current one, which may have moved on.
  // Its last part, "shop" for "/home/me/shop", serves as the title hint.
  const std::string& folder = meta.idea_initial_directory.empty() ? meta.cwd : meta.idea_initial_directory;
  return activate_window_of(meta, with_ancestors({}, meta, runner_), last_component(folder), runner_);
}

const std::string& X11WindowAdapter::name() const { return kX11; }

// The pid is enough, and the tmux adapter puts the client's pid into the record it hands on; this
// is how "tmux+X11" comes about.
bool X11WindowAdapter::match(const SessionMeta& meta) const {
  return !meta.windowid.empty() || !meta.shell_pid.empty();
}

Attempt X11WindowAdapter::attempt(const SessionMeta& meta) const {
  if (X11Windows::wayland_only(meta)) return failed(kWayland);
  const auto display = X11Windows::display_for(meta);
  if (!display) return failed("no X display");
  const std::string windowid = text::trim(meta.windowid);
  if (!windowid.empty() && windowid.find_first_not_of("0123456789") == std::string::npos) {
    // The recorded window is the most direct way. If it can't be activated, its reason is dropped
    // and the search by process ids below decides the outcome.
    const WindowOutcome raised = X11Windows(runner_, *display).activate(windowid);
    if (raised.ok) return {true, "", std::nullopt};
  }
  return activate_window_of(meta, with_ancestors({}, meta, runner_), "", runner_);
}

// The order is the priority. tmux comes first because it selects inside whatever terminal
// surrounds it. X11 comes last because it matches any record with a shell pid: placed earlier, it
// could raise a window before a more exact adapter had selected the pane in it.
std::vector<AdapterPtr> linux_adapters(ProcessRunner& runner) {
  return {
      std::make_shared<TmuxAdapter>(runner),
      std::make_shared<KittyAdapter>(runner),
      std::make_shared<WezTermPaneAdapter>(runner),
      std::make_shared<LinuxEditorAdapter>("Cursor", "cursor", "cursor", runner),
      std::make_shared<LinuxEditorAdapter>("Windsurf", "windsurf", "windsurf", runner),
      std::make_shared<LinuxEditorAdapter>("Trae", "trae", "trae", runner),
      std::make_shared<LinuxEditorAdapter>("VSCodeInsiders", "vscode_insiders", "code-insiders", runner),
      std::make_shared<LinuxEditorAdapter>("VSCodium", "vscodium", "codium", runner),
      std::make_shared<LinuxEditorAdapter>("VSCode", "vscode", "code", runner),
      std::make_shared<JetBrainsWindowAdapter>(runner),
      std::make_shared<X11WindowAdapter>(runner),
  };
}

}  // namespace zorvane::focus
