// The session's top-level X11 window and its activation through EWMH (_NET_ACTIVE_WINDOW), asked
// of xdotool, or of wmctrl where xdotool is not installed, and the process tree asked of ps. Every
// program goes through the process runner.
//
// Stateless apart from the runner (which must outlive it): one instance may serve every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"

namespace zorvane::focus {

// Where a search or an activation ended.
struct WindowOutcome {
  bool ok = false;
  std::string window;  // decimal X11 window id, when found
  std::string reason;  // why not, when !ok
};

class X11Windows {
 public:
  // `display` is the X display to talk to; "" leaves the programs with the one they inherit.
  X11Windows(ProcessRunner& runner, std::string display) : runner_(runner), display_(std::move(display)) {}

  // The display of the session's terminal: the recorded one, else this process's $DISPLAY.
  // Nothing when neither is known.
  static std::optional<std::string> display_for(const SessionMeta& meta);
  // On a Wayland session without any X display another window cannot be activated from outside.
  static bool wayland_only(const SessionMeta& meta);

  // The parent chain of `pid` (its parent first, up to but without pid 1), from ps.
  std::vector<std::string> ancestors(std::string_view pid) const;
  // The first visible top-level window owned (_NET_WM_PID) by one of `pids`, nearest first; among
  // several windows of one process the first whose title contains `title_hint`, if any.
  WindowOutcome window_of_pids(const std::vector<std::string>& pids, std::string_view title_hint = "") const;
  // Raises and focuses `window` (decimal id): xdotool windowactivate, else wmctrl -i -a.
  WindowOutcome activate(std::string_view window) const;

  // The argument vector that runs `tool` with `args` on this display.
  std::vector<std::string> command(std::string_view tool, std::vector<std::string> args) const;

 private:
  std::vector<std::string> windows_of(std::string_view pid, bool& tool_found) const;
  std::string title_of(std::string_view window) const;

  ProcessRunner& runner_;
  std::string display_;
};

}  // namespace zorvane::focus
