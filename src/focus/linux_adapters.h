// The adapters beside the macOS ones: tmux (on both systems: it selects the session's pane and
// hands the terminal that shows the tmux client on to the adapters after it), kitty through its
// remote control, WezTerm's panes on Linux, the VS Code family and JetBrains editors on Linux, and
// any X11 terminal through its top-level window (EWMH activation with xdotool or wmctrl).
//
// Like the macOS adapters they hold no state beyond the runner (which must outlive them), so one
// instance serves every thread; each says in `attempt` why it failed.
#pragma once

#include <string>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"
#include "focus/terminal_adapters.h"
#include "focus/tmux_pane.h"

namespace zorvane::focus {

// Selects the recorded pane's window and pane on the session's tmux server, switches the most
// recently active client to it when no client shows its session, and hands on that client's
// terminal (its device and process) as the host to raise. Succeeds only when tmux confirmed that
// the pane exists.
class TmuxAdapter final : public TerminalAdapter {
 public:
  explicit TmuxAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  // The record has the tmux socket and the pane.
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// kitty @ --to <listen_on> focus-window --match id:<window_id>; kitty raises its OS window itself.
class KittyAdapter final : public TerminalAdapter {
 public:
  explicit KittyAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  // The record has kitty's window id.
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// wezterm cli activate-pane --pane-id <id>. The pane becomes the active one of its window, which
// then is raised by the adapters after it (the X11 one), as the host of the pane.
class WezTermPaneAdapter final : public TerminalAdapter {
 public:
  explicit WezTermPaneAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  // As on macOS: the terminal program says WezTerm, or the record has a pane id.
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// A VS Code family editor on Linux: the editor's window whose title names the session's folder
// (the window of the editor's process, else of the nearest ancestor of the shell that has one),
// else the editor's command-line tool with the folder, which brings forward the window that has
// it open.
class LinuxEditorAdapter final : public TerminalAdapter {
 public:
  // `family_key` as `SessionMeta::vscode_family_key` gives it; `cli` the editor's command.
  LinuxEditorAdapter(std::string name, std::string family_key, std::string cli,
                     ProcessRunner& runner)
      : name_(std::move(name)), family_key_(std::move(family_key)), cli_(std::move(cli)), runner_(runner) {}
  const std::string& name() const override { return name_; }
  // The family key is this editor's; a JetBrains session is never a VS Code one.
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;
  const std::string& cli() const { return cli_; }

 private:
  std::string name_;
  std::string family_key_;
  std::string cli_;
  ProcessRunner& runner_;
};

// A JetBrains IDE (Android Studio among them) on Linux: the IDE window, found as the nearest
// ancestor of the shell that owns one, the one whose title names the project folder preferred.
class JetBrainsWindowAdapter final : public TerminalAdapter {
 public:
  explicit JetBrainsWindowAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// Any X11 terminal (GNOME Terminal, Konsole, xterm, Alacritty, Terminator, ...): the recorded
// WINDOWID, else the window whose _NET_WM_PID is the nearest ancestor of the shell, activated
// through EWMH. Fails with "wayland: activation not permitted" when the session's terminal is on a
// Wayland display that X11 cannot reach.
class X11WindowAdapter final : public TerminalAdapter {
 public:
  explicit X11WindowAdapter(ProcessRunner& runner) : runner_(runner) {}
  const std::string& name() const override;
  // The record has a window id or a shell process to start from.
  bool match(const SessionMeta& meta) const override;
  Attempt attempt(const SessionMeta& meta) const override;

 private:
  ProcessRunner& runner_;
};

// tmux first, then the terminal-specific adapters (kitty, WezTerm, Cursor, Windsurf, Trae,
// VSCodeInsiders, VSCodium, VSCode, JetBrains), then the generic X11 one.
std::vector<AdapterPtr> linux_adapters(ProcessRunner& runner);

}  // namespace zorvane::focus
