#!/usr/bin/env bash
# `zorvane answer` against a session that `zorvane record` runs in tmux: a small program stands in
# for an assistant whose dialog offers numbered options and takes a digit. The answer is typed only
# while the dialog is on the screen and offers the choice; a log outside the log folder, a choice
# the dialog does not offer and a dialog already answered are refused with a reason and exit 1; each
# answer is a line in the boot log.
#
# Usage: answer_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
ZORVANE_BIN=${1:?usage: answer_e2e.sh ZORVANE_BINARY SOURCE_DIR}
. "$(dirname "$0")/lib.sh"
command -v tmux >/dev/null 2>&1 || { echo "FAIL: tmux is not installed (scripts/install-deps installs it)" >&2; exit 1; }
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
ZORVANE_BIN=$(cd -P -- "$(dirname "$ZORVANE_BIN")" && pwd -P)/$(basename "$ZORVANE_BIN")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-answer.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
SOCK=$WORK/tmux.sock
cleanup() {
  env -u TMUX tmux -S "$SOCK" kill-server >/dev/null 2>&1
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME="$WORK/home" QUELBY_DIR="$WORK/logs" XDG_RUNTIME_DIR="$WORK/runtime" ZORVANE_BOOT_LOG="$WORK/boot.log"
export TERM=xterm-256color
mkdir -p "$HOME/.zorvane" "$QUELBY_DIR" "$XDG_RUNTIME_DIR" "$WORK/outside"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
cat >"$HOME/.zorvane/config.json" <<'EOF'
{"rules": {"tools": [{"name": "mini", "answer_keys": "{n}"}]}}
EOF
# The stand-in: a dialog, one key read, then a new screen with what was chosen.
cat >"$WORK/mini" <<'EOF'
#!/bin/bash
printf 'Do you want to write notes.txt?\n\xe2\x9d\xaf 1. Yes\n  2. No\n'
IFS= read -rsn1 key
printf '\033[2J\033[Hchose %s\nmini> ' "$key"
sleep 60
EOF
chmod 755 "$WORK/mini"

LOG=$QUELBY_DIR/mini_1736000000_$$_a1.log
tm() { env -u TMUX tmux -S "$SOCK" -f /dev/null "$@"; }
screen_has() { tm capture-pane -p -t a | grep -q -F -- "$1"; }
log_has() { grep -q -F -- "$1" "$LOG" 2>/dev/null; }
answer() { "$ZORVANE_BIN" answer "$@" 2>"$WORK/answer.err"; }

current="dialog"
tm new-session -d -s a -x 100 -y 30 "$ZORVANE_BIN record --log $LOG --tool mini -- $WORK/mini"
wait_until 10 "the dialog" screen_has '2. No'
wait_until 10 "the dialog in the log" log_has '2. No'
check "the log names its input channel" grep -q '^--- MONITOR_META input_socket: ' "$LOG"

current="refused"
cp "$LOG" "$WORK/outside/mini_1736000000_1_x.log"
out=$(answer "$WORK/outside/mini_1736000000_1_x.log" 1)
expect_eq "$?" "1" "a log outside the log folder: exit 1"
case $out in *'"success": false'*'not a session of the log folder'*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac
out=$(answer "$LOG" "Yes, always")
expect_eq "$?" "1" "a choice the dialog does not offer: exit 1"
case $out in *'offers no choice'*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac
check "nothing was typed" screen_has '2. No'

current="answered"
out=$(answer "$LOG" No)
expect_eq "$?" "0" "the label of an option: exit 0"
expect_eq "$out" '{"success": true, "reason": ""}' "success"
wait_until 10 "the session's own reading of the key" screen_has 'chose 2'
wait_until 10 "the new screen in the log" log_has 'chose 2'
out=$(answer "$LOG" 1)
expect_eq "$?" "1" "the dialog is gone: exit 1"
case $out in *'no longer waits'*) pass "and the reason: $out" ;; *) fail "reason: $out" ;; esac

current="boot log"
check "one line per answer" test "$(grep -c 'answer from command line: ' "$ZORVANE_BOOT_LOG")" -eq 4
check "the typed one names question, choice and route" \
  grep -q 'question="Do you want to write notes.txt?" choice="2 No" route=input_channel result=typed' "$ZORVANE_BOOT_LOG"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
