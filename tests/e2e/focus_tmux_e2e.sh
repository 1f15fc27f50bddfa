#!/usr/bin/env bash
# `zorvane focus` on a session recorded inside tmux: a real interactive bash sourcing the session
# wrapper runs a wrapped command in window 2 of a private tmux server (its own socket, no
# configuration); window 0 is made current; focusing the session's log must make window 2 current
# again, and switch an attached client that shows another session over to it. No X display is
# given, so raising the client's terminal fails and the pane selection alone is the success.
#
# Usage: focus_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
zorvane=${1:?usage: focus_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR}
source_dir=${2:?usage: focus_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR}
for need in tmux bash script; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "SKIP: $need is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-focus-tmux.XXXXXX") || exit 1
work=$(cd -P -- "$work" && pwd -P)
sock=$work/inner.sock
outer=$work/outer.sock
cleanup() {
  env -u TMUX tmux -S "$outer" kill-server >/dev/null 2>&1
  env -u TMUX tmux -S "$sock" kill-server >/dev/null 2>&1
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME=$work/home QUELBY_DIR=$work/logs TERM=xterm-256color
unset DISPLAY WAYLAND_DISPLAY TMUX TMUX_PANE
mkdir -p "$HOME" "$QUELBY_DIR" "$work/bin"
chmod 700 "$QUELBY_DIR"
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The wrapped tool: says hello and stays, so the session is live while it is focused.
printf '#!/bin/sh\necho "fake claude ready"\nexec sleep 60\n' >"$work/bin/claude"
chmod +x "$work/bin/claude"
cat >"$work/rc" <<RC
PATH=$work/bin:\$PATH
source $source_dir/resources/shell/zorvane.sh
RC

tm() { tmux -S "$sock" "$@"; }
wait_until() {  # wait_until SECONDS WHAT COMMAND...
  local end=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      fail "timed out waiting for $what"
      return 1
    fi
    sleep 0.1
  done
}
log_file() { ls "$QUELBY_DIR"/claude_*.log 2>/dev/null | head -n 1; }
log_has_pane() { local f; f=$(log_file) && [ -n "$f" ] && grep -q 'MONITOR_META tmux_pane: %' "$f"; }
one_client() { [ "$(tm list-clients 2>/dev/null | wc -l)" -eq 1 ]; }

current='session in window 2'
tm -f /dev/null new-session -d -s work -x 100 -y 20
tm new-session -d -s other -x 100 -y 20
tm new-window -t work:1
tm new-window -t work:2 "bash --noprofile --rcfile $work/rc -i"
tm send-keys -t work:2 'claude hello' Enter
wait_until 15 "the session log with its tmux pane" log_has_pane || exit 1
log=$(log_file)
pane=$(tm display -p -t work:2 '#{pane_id}')
expect_eq "$(sed -n 's/^--- MONITOR_META tmux_pane: \(.*\) ---$/\1/p' "$log")" "$pane" "the wrapper records the pane"
expect_eq "$(sed -n 's/^--- MONITOR_META tmux: \([^,]*\),.*$/\1/p' "$log")" "$sock" "the wrapper records the server's socket"

current='no client attached'
tm select-window -t work:0
expect_eq "$(tm display -p -t work '#I')" 0 "window 0 is current before focusing"
out=$("$zorvane" focus "$log")
rc=$?
expect_eq "$rc" 0 "focus exits 0"
expect_eq "$out" '{"success": true, "provider": "tmux", "reason": ""}' "tmux selected the pane"
expect_eq "$(tm display -p -t work '#I')" 2 "window 2 is current after focusing"

current='a client that shows another session'
tm select-window -t work:0
# A real client, inside an outer private server that gives it a terminal.
env -u TMUX tmux -S "$outer" -f /dev/null new-session -d -x 100 -y 20 "env -u TMUX tmux -S $sock attach -t other"
wait_until 10 "the client to attach" one_client || exit 1
expect_eq "$(tm list-clients -F '#{session_name}')" other "the client shows the other session"
out=$("$zorvane" focus "$log")
rc=$?
expect_eq "$rc" 0 "focus exits 0"
expect_eq "$out" '{"success": true, "provider": "tmux", "reason": "X11: no X display"}' \
  "the pane is selected; the client's terminal cannot be raised without a display"
expect_eq "$(tm list-clients -F '#{session_name}:#{window_index}')" work:2 "the client now shows window 2"

current='a pane that is gone'
tm kill-window -t work:2
out=$("$zorvane" focus "$log")
rc=$?
expect_eq "$rc" 1 "focus exits 1"
case $out in
  *'"success": false'*"tmux: pane $pane not found on $sock"*) pass "tmux said the pane is gone" ;;
  *) fail "unexpected result: $out" ;;
esac

[ "$failures" -eq 0 ] || exit 1
