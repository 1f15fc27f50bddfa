#!/usr/bin/env bash
# `zorvane answer` through tmux: a real interactive bash sourcing the session wrapper, with no
# recorder beside it (script(1) records, so the log names no input channel), runs a stand-in for
# Claude in a pane of a private tmux server. Its permission dialog is offered on the card
# (`zorvane tasks`) and answered with tmux send-keys: the digit as text, then Enter by its key name.
# A copy of the log whose pane is gone, or malformed, offers nothing and is refused with a reason;
# the boot log names the route.
#
# Usage: answer_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
zorvane=${1:?usage: answer_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR}
SOURCE_DIR=${2:?usage: answer_tmux_e2e.sh ZORVANE_BINARY SOURCE_DIR}
. "$(dirname "$0")/lib.sh"
for need in tmux bash script python3; do
  command -v "$need" >/dev/null 2>&1 || { echo "FAIL: $need is not installed (scripts/install-deps installs it)" >&2; exit 1; }
done
[ -x "$zorvane" ] || { echo "FAIL: missing $zorvane" >&2; exit 1; }
zorvane=$(cd -P -- "$(dirname "$zorvane")" && pwd -P)/$(basename "$zorvane")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-answer-tmux.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
SOCK=$WORK/tmux.sock
cleanup() {
  env -u TMUX tmux -S "$SOCK" kill-server >/dev/null 2>&1
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME="$WORK/home" QUELBY_DIR="$WORK/logs" XDG_RUNTIME_DIR="$WORK/runtime" ZORVANE_BOOT_LOG="$WORK/boot.log"
export TERM=xterm-256color SHELL=/bin/bash
unset TMUX TMUX_PANE DISPLAY WAYLAND_DISPLAY KITTY_WINDOW_ID KITTY_LISTEN_ON WEZTERM_PANE ZORVANE_BIN
mkdir -p "$HOME" "$QUELBY_DIR" "$XDG_RUNTIME_DIR" "$WORK/bin" "$WORK/shell/wrapper"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
: >"$HOME/.bashrc"
# The wrapper looks for a recorder beside itself ("../../zorvane"): none in this copy's place.
cp "$SOURCE_DIR/resources/shell/zorvane.sh" "$WORK/shell/wrapper/zorvane.sh"

# The stand-in: Claude's permission dialog, where the digit of "No" moves the mark there and
# Enter chooses it; then a new screen with the keys it got.
cat >"$WORK/bin/claude" <<'EOF'
#!/bin/bash
printf 'Do you want to proceed?\n\xe2\x9d\xaf 1. Yes\n  2. No\n'
IFS= read -rsn1 key
IFS= read -rsn1 confirm
printf '\033[2J\033[Hchose %s then %s\n' "$key" "${confirm:-Enter}"
exec sleep 60
EOF
chmod 755 "$WORK/bin/claude"
cat >"$WORK/rc" <<RC
PATH=$WORK/bin:\$PATH
source $WORK/shell/wrapper/zorvane.sh
RC

tm() { env -u TMUX tmux -S "$SOCK" "$@"; }
log_file() { ls "$QUELBY_DIR"/claude_*.log 2>/dev/null | head -n 1; }
log_has_pane() { local f; f=$(log_file) && [ -n "$f" ] && grep -q 'MONITOR_META tmux_pane: %' "$f"; }
screen_has() { tm capture-pane -p -t work | grep -q -F -- "$1"; }
log_has() { grep -q -F -- "$1" "$LOG" 2>/dev/null; }
answer() { "$zorvane" answer "$@" 2>"$WORK/answer.err"; }
# The choices of the card of log $1 in `zorvane tasks --json`, as "key label" lines.
choices_of() {
  "$zorvane" tasks --json --lang en-US | python3 -c '
import json, sys
for card in json.load(sys.stdin):
    if card["log_file"] == sys.argv[1]:
        for choice in card.get("choices", []):
            print(choice["key"], choice["label"])' "$1"
}
# A copy of the session's log, in the log folder, whose tmux_pane line says $2.
copy_with_pane() {
  local copy=$QUELBY_DIR/$1
  sed "s/^--- MONITOR_META tmux_pane: .* ---\$/--- MONITOR_META tmux_pane: $2 ---/" "$LOG" >"$copy"
  chmod 600 "$copy"
  printf '%s' "$copy"
}

current="the session"
tm -f /dev/null new-session -d -s work -x 100 -y 30 "bash --noprofile --rcfile $WORK/rc -i"
tm send-keys -t work 'claude' Enter
wait_until 15 "the session log with its tmux pane" log_has_pane || exit 1
LOG=$(log_file)
wait_until 10 "the dialog" screen_has '2. No'
wait_until 10 "the dialog in the log" log_has '2. No'
PANE=$(tm display -p -t work '#{pane_id}')
expect_eq "$(sed -n 's/^--- MONITOR_META tmux_pane: \(.*\) ---$/\1/p' "$LOG")" "$PANE" "the wrapper records the pane"
check "recorded by script(1): no input channel" test -z "$(grep '^--- MONITOR_META input_socket: ' "$LOG")"

current="offered"
expect_eq "$(choices_of "$LOG")" "1 Yes
2 No" "the card offers the dialog's options"
SHELL_PID=$(basename "$LOG" | cut -d_ -f3)
GONE=$(copy_with_pane "claude_1736000000_${SHELL_PID}_gone.log" '%999')
BAD=$(copy_with_pane "claude_1736000000_${SHELL_PID}_bad.log" '-t')
expect_eq "$(choices_of "$GONE")" "" "a pane that is gone: nothing offered"
expect_eq "$(choices_of "$BAD")" "" "a malformed pane: nothing offered"

current="refused"
out=$(answer "$GONE" No)
expect_eq "$?" "1" "the pane is gone: exit 1"
case $out in *"pane %999 not found on $SOCK"*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac
out=$(answer "$BAD" No)
expect_eq "$?" "1" "a malformed pane: exit 1"
case $out in *'no tmux pane recorded'*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac
check "nothing was typed" screen_has '2. No'

current="answered"
out=$(answer "$LOG" No)
expect_eq "$?" "0" "the label of an option: exit 0"
expect_eq "$out" '{"success": true, "reason": ""}' "success"
wait_until 10 "the digit, then Enter, in the session" screen_has 'chose 2 then Enter'
wait_until 10 "the new screen in the log" log_has 'chose 2 then Enter'
out=$(answer "$LOG" 1)
expect_eq "$?" "1" "the dialog is gone: exit 1"
case $out in *'no longer waits'*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac

current="boot log"
check "the typed answer names its route" \
  grep -q 'question="Do you want to proceed?" choice="2 No" route=tmux result=typed' "$ZORVANE_BOOT_LOG"
check "the refused ones name none" test "$(grep -c 'route=none result=' "$ZORVANE_BOOT_LOG")" -eq 2

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
