#!/usr/bin/env bash
# A tool that only the configuration knows: a rule in ~/.zorvane/config.json for "mini-agent", a
# small script that behaves like an assistant (a prompt, work, a question, an answer). With the
# panel running, a new interactive bash in tmux wraps it, the wrapper records it into its own
# session log, and `zorvane analyze` reads it by that rule: IDLE at its prompt, WAITING with the
# question and the detail its rule names, IDLE again after the answer, DONE with its exit code.
# When the panel stops, new shells no longer wrap it.
#
# Usage: configured_tool_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
ZORVANE_BIN=${1:?usage: configured_tool_e2e.sh ZORVANE_BINARY SOURCE_DIR}
. "$(dirname "$0")/lib.sh"
for need in tmux bash script; do
  command -v "$need" >/dev/null 2>&1 || { echo "FAIL: $need is not installed (scripts/install-deps installs it)" >&2; exit 1; }
done
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
ZORVANE_BIN=$(cd -P -- "$(dirname "$ZORVANE_BIN")" && pwd -P)/$(basename "$ZORVANE_BIN")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-configured-tool.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
APP_PID=
SOCK=$WORK/tmux.sock
cleanup() {
  [ -n "$APP_PID" ] && kill -KILL "$APP_PID" 2>/dev/null
  env -u TMUX tmux -S "$SOCK" kill-server >/dev/null 2>&1
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" SHELL=/bin/bash QUELBY_DIR="$WORK/logs"
export XDG_RUNTIME_DIR="$WORK/runtime" ZORVANE_BOOT_LOG="$WORK/boot.log" TERM=xterm-256color
unset ZORVANE_WRAPPER_COPY ZORVANE_BIN_OVERRIDE
export ZORVANE_E2E=1 ZORVANE_E2E_PORT=0 ZORVANE_PANEL_TOKEN=e2e-token
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME/.zorvane" "$QUELBY_DIR" "$XDG_RUNTIME_DIR" "$WORK/bin" "$WORK/proj"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
: >"$HOME/.bashrc"

# The stand-in assistant: a prompt, "edit" works a moment and then asks, "quit" ends with status 3.
cat >"$WORK/bin/mini-agent" <<'EOF'
#!/bin/bash
echo "mini agent 1.0"
while true; do
  printf 'mini> '
  IFS= read -r line || exit 0
  case $line in
    quit) exit 3 ;;
    edit)
      echo "thinking hard..."
      sleep 1
      echo "[mini] May I write notes.txt?"
      echo "  1. Yes"
      echo "  2. No"
      IFS= read -r answer
      echo "answered $answer"
      ;;
    *) echo "ok: $line" ;;
  esac
done
EOF
chmod 755 "$WORK/bin/mini-agent"

# Only the configuration knows the tool: its commands, its signs of work and rest, its question
# and what the question is about.
cat >"$HOME/.zorvane/config.json" <<'EOF'
{
  "rules": {
    "tools": [
      {
        "name": "mini-agent",
        "busy_patterns": ["thinking hard"],
        "idle_patterns": ["mini>"],
        "dialogs": ["^\\[mini\\] (.+\\?)$"],
        "details": [{"pattern": "write (\\S+)\\?$", "label": "Write"}]
      }
    ]
  }
}
EOF

current="panel start"
"$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!
wait_until 20 "the shell block" grep -q '# >>> zorvane-session >>>' "$HOME/.bashrc"

tm() { env -u TMUX tmux -S "$SOCK" -f /dev/null "$@"; }
screen() { tm capture-pane -p -t "$1"; }
screen_has() { screen "$1" | grep -q -F -- "$2"; }
screen_written() { test -n "$(screen "$1" | tr -d '[:space:]')"; }
newest_log() { ls -t "$QUELBY_DIR"/mini-agent_*.log 2>/dev/null | head -1; }
has_log() { test -n "$(newest_log)"; }
analyze() { "$ZORVANE_BIN" analyze --json "$(newest_log)" | head -1; }
field() { python3 -c 'import json,sys; print(json.loads(sys.stdin.read()).get(sys.argv[1], ""))' "$1"; }

current="wrapped"
tm new-session -d -s a -x 100 -y 30 \
  "env PATH=$WORK/bin:/usr/bin:/bin HOME=$HOME QUELBY_DIR=$QUELBY_DIR HISTFILE=/dev/null bash --noprofile -i"
wait_until 10 "the shell" screen_written a
tm send-keys -t a "cd $WORK/proj; PS1='$ '; type -t mini-agent" Enter
wait_until 10 "the type of mini-agent" screen_has a 'function'
tm send-keys -t a "mini-agent" Enter
wait_until 10 "the prompt of mini-agent" screen_has a 'mini>'
check "its session log, named after the tool" has_log
head -1 "$(newest_log)" | grep -q '^--- MONITOR_START: mini-agent | ' && pass "start line names the tool" ||
  fail "start line: $(head -1 "$(newest_log)")"

current="read by its rule"
log_has() { grep -q -F -- "$1" "$(newest_log)"; }
wait_until 10 "the prompt in the log" log_has 'mini>'
result=$(analyze)
expect_eq "$(printf '%s' "$result" | field tool)" "mini-agent" "tool"
expect_eq "$(printf '%s' "$result" | field status)" "IDLE" "at its prompt: $result"
tm send-keys -t a "edit" Enter
wait_until 10 "the question" screen_has a '[mini] May I write notes.txt?'
wait_until 10 "the options in the log" log_has '2. No'
result=$(analyze)
expect_eq "$(printf '%s' "$result" | field status)" "WAITING" "asking: $result"
expect_eq "$(printf '%s' "$result" | field message)" "May I write notes.txt?" "the question"
expect_eq "$(printf '%s' "$result" | field detail)" "Write: notes.txt" "what it asks about"
tm send-keys -t a "1" Enter
wait_until 10 "the answer" screen_has a 'answered 1'
wait_until 10 "the prompt after it in the log" bash -c "grep -A3 -F 'answered 1' '$(newest_log)' | grep -q -F 'mini>'"
result=$(analyze)
expect_eq "$(printf '%s' "$result" | field status)" "IDLE" "answered: $result"
tm send-keys -t a "quit" Enter
wait_until 10 "the end line" grep -q '^--- MONITOR_END: 3 | ' "$(newest_log)"
result=$(analyze)
expect_eq "$(printf '%s' "$result" | field status)" "DONE" "ended"
expect_eq "$(printf '%s' "$result" | field exit_code)" "3" "its exit code"

current="panel stop"
kill -TERM "$APP_PID"
wait "$APP_PID"
expect_eq "$?" "0" "the panel exits 0"
APP_PID=
check "the block is gone" bash -c "! grep -q zorvane-session '$HOME/.bashrc'"
tm new-session -d -s b -x 100 -y 30 "env PATH=$WORK/bin:/usr/bin:/bin HOME=$HOME HISTFILE=/dev/null bash --noprofile -i"
wait_until 10 "the new shell" screen_written b
tm send-keys -t b "type -t mini-agent || echo not-wrapped" Enter
wait_until 10 "a new shell's answer" screen_has b 'not-wrapped'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
