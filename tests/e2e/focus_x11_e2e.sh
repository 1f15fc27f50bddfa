#!/usr/bin/env bash
# `zorvane focus` on X11: a private Xvfb display with an EWMH window manager (openbox) and two
# xterm windows, each running an interactive bash that sources the session wrapper and runs a
# wrapped command. With the second window active, focusing the first session's log must make the
# first window the active one (xdotool getactivewindow): once through the recorded WINDOWID, once
# through the window whose _NET_WM_PID is the nearest ancestor of the session's shell.
#
# Usage: focus_x11_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
zorvane=${1:?usage: focus_x11_e2e.sh ZORVANE_BINARY SOURCE_DIR}
source_dir=${2:?usage: focus_x11_e2e.sh ZORVANE_BINARY SOURCE_DIR}
for need in Xvfb xdotool xterm openbox bash script; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "SKIP: $need is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-focus-x11.XXXXXX") || exit 1
work=$(cd -P -- "$work" && pwd -P)
pids=()
cleanup() {
  local pid
  # Newest first: the xterms, then the window manager, then the display.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME=$work/home QUELBY_DIR=$work/logs TERM=xterm-256color
unset WAYLAND_DISPLAY TMUX TMUX_PANE WINDOWID
mkdir -p "$HOME" "$QUELBY_DIR" "$work/bin"
chmod 700 "$QUELBY_DIR"
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The limits are generous: beside a parallel test run on two cores, the X server and the window
# manager can take many seconds to come up. A timeout shows what the programs said.
wait_until() {  # wait_until SECONDS WHAT COMMAND...
  local end=$((SECONDS + $1)) what=$2 log
  shift 2
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      fail "timed out waiting for $what"
      for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }; done
      return 1
    fi
    sleep 0.1
  done
}

current='display'
# The server picks a free display number and writes it to the descriptor it is given.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
has_display() { [ -s "$work/display" ]; }
wait_until 60 "Xvfb" has_display || exit 1
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
display_up() { xdotool getmouselocation >/dev/null 2>&1; }
wait_until 60 "the display to take connections" display_up || exit 1
# A window manager that could not reach the display (seen beside a loaded parallel run) is started
# again rather than waited for.
openbox_pid=''
start_openbox() {
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  pids+=("$openbox_pid")
}
start_openbox
wm_running() {
  xdotool getactivewindow >/dev/null 2>&1 || wmctrl -m >/dev/null 2>&1 && return 0
  kill -0 "$openbox_pid" 2>/dev/null || start_openbox
  return 1
}
wait_until 60 "the window manager" wm_running || exit 1

# The wrapped tool prints its argument and stays, so each session is live while it is focused.
printf '#!/bin/sh\necho "fake claude $1"\nexec sleep 60\n' >"$work/bin/claude"
chmod +x "$work/bin/claude"
cat >"$work/rc" <<RC
PATH=$work/bin:\$PATH
source $source_dir/resources/shell/zorvane.sh
claude "\$ZT_NAME"
RC
for name in first second; do
  xterm -T "$name" -e env ZT_NAME=$name bash --noprofile --rcfile "$work/rc" -i >"$work/xterm-$name.log" 2>&1 &
  pids+=($!)
done
log_of() { grep -l "fake claude $1" "$QUELBY_DIR"/claude_*.log 2>/dev/null | head -n 1; }
both_logs() { [ -n "$(log_of first)" ] && [ -n "$(log_of second)" ]; }
wait_until 60 "both session logs" both_logs || exit 1
first_log=$(log_of first)
second_log=$(log_of second)
meta() { sed -n "s/^--- MONITOR_META $2: \(.*\) ---\$/\1/p" "$1"; }
first_window=$(meta "$first_log" windowid)
second_window=$(meta "$second_log" windowid)
current='the wrapper'
[ -n "$first_window" ] && [ -n "$second_window" ] && pass "each log records its WINDOWID" || fail "no WINDOWID recorded"
expect_eq "$(meta "$first_log" display)" "$DISPLAY" "the log records the display"

active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
activate_second() {
  xdotool windowactivate "$second_window" >/dev/null 2>&1
  wait_until 20 "the second window to be active" active_is "$second_window"
}

current='by WINDOWID'
activate_second || exit 1
out=$("$zorvane" focus "$first_log")
rc=$?
expect_eq "$rc" 0 "focus exits 0"
expect_eq "$out" '{"success": true, "provider": "X11", "reason": ""}' "X11 raised the window"
wait_until 20 "the first window to be active" active_is "$first_window" && pass "the first window is active"

current='by _NET_WM_PID of the nearest ancestor'
# The same session without its window id: the shell's parent, the xterm, owns the window.
no_id_log=$work/logs/claude_1_$(meta "$first_log" shell_pid)_noid.log
grep -v '^--- MONITOR_META windowid: ' "$first_log" >"$no_id_log"
activate_second || exit 1
out=$("$zorvane" focus "$no_id_log")
rc=$?
expect_eq "$rc" 0 "focus exits 0"
expect_eq "$out" '{"success": true, "provider": "X11", "reason": ""}' "X11 raised the window"
wait_until 20 "the first window to be active" active_is "$first_window" && pass "the first window is active"

[ "$failures" -eq 0 ] || exit 1
