#!/usr/bin/env bash
# End-to-end test of where the log directory is and when it is refused.
#
# Usage: log_dir_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# A relative core.log_dir ("rel logs", "~/tilde") names the same folder below HOME for the session
# wrapper (bash and zsh) and for the executable, whatever folder each starts in. A log directory
# that others may write to is refused by every command that reads or writes it, with one line on
# standard error and nothing on standard output. The dead-shell rule never appends through a log
# that is a link to a file of the user's.
set -u

ZORVANE_BIN=${1:?usage: log_dir_e2e.sh ZORVANE_BINARY SOURCE_DIR}
SOURCE_DIR=${2:?usage: log_dir_e2e.sh ZORVANE_BINARY SOURCE_DIR}
WRAPPER=$SOURCE_DIR/resources/shell/zorvane.sh
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-logdir-e2e.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
trap 'rm -rf -- "$WORK"' EXIT

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config ZORVANE_BOOT_LOG=$WORK/boot.log LANG=C.UTF-8 LC_ALL=C.UTF-8
unset QUELBY_DIR
mkdir -p "$HOME/.zorvane" "$WORK/elsewhere"

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

lines() { if [ -s "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }

# ---- a relative core.log_dir ------------------------------------------------------------------------
# wrapper_dir SHELL: the log directory the wrapper resolves, run from another folder.
wrapper_dir() {
  case $1 in
    bash) (cd "$WORK/elsewhere" && bash --norc --noprofile -i -c 'source "$1"; _zorvane_log_dir; printf "%s\n" "$REPLY"' _ "$WRAPPER" 2>/dev/null </dev/null) ;;
    zsh) (cd "$WORK/elsewhere" && zsh -f -i -c 'source "$1"; _zorvane_log_dir; printf "%s\n" "$REPLY"' _ "$WRAPPER" 2>/dev/null </dev/null) ;;
  esac
}
binary_dir() {  # the signal directory of the hook lines, which is the resolved log directory
  (cd "$WORK/elsewhere" && "$ZORVANE_BIN" claude-hook commands stop 2>/dev/null) |
    sed -n 's/^.* then ZORVANE_SIGNAL_DIR="\(.*\)" ".*$/\1/p'
}
for value_expected in "rel logs|$HOME/rel logs" "~/tilde|$HOME/tilde" "/abs/logs|/abs/logs"; do
  value=${value_expected%%|*}
  expected=${value_expected#*|}
  current="relative $value"
  printf '{\n  "core": {\n    "log_dir": "%s"\n  }\n}' "$value" >"$HOME/.zorvane/config.json"
  expect_eq "$(binary_dir)" "$expected" "the executable"
  for sh in bash zsh; do
    command -v "$sh" >/dev/null 2>&1 || { fail "$sh is not installed"; continue; }
    expect_eq "$(wrapper_dir "$sh")" "$expected" "the wrapper in $sh"
  done
done

current="relative tasks"
printf '{"core": {"log_dir": "rel logs"}}' >"$HOME/.zorvane/config.json"
mkdir -m 700 "$HOME/rel logs"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'work' '--- MONITOR_END: 0 | 2025-01-01 10:00:05 ---' \
  >"$HOME/rel logs/codex_1736000000_$$_r1.log"
out=$(cd "$WORK/elsewhere" && "$ZORVANE_BIN" tasks --json)
case $out in *'"log_file": "'"$HOME/rel logs/codex_1736000000_$$_r1.log"'"'*) pass "tasks reads the folder below HOME" ;;
  *) fail "tasks from another folder: $out" ;; esac

# ---- a log directory others may write to ------------------------------------------------------------
SHARED=$WORK/shared
mkdir -p "$SHARED"
chmod 0777 "$SHARED"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'planted' >"$SHARED/codex_1736000000_1_p1.log"
export QUELBY_DIR=$SHARED

# refused NAME EXPECTED_STATUS COMMAND...: one line on standard error naming the reason, nothing on
# standard output.
refused() {
  local name=$1 want=$2
  shift 2
  "$@" >"$WORK/out" 2>"$WORK/err" </dev/null
  local rc=$?
  current=$name
  expect_eq "$rc" "$want" "exit status"
  expect_eq "$(lines "$WORK/err")" 1 "one line on standard error"
  case $(cat "$WORK/err") in *"log directory $SHARED is writable by other users"*) pass "the reason" ;;
    *) fail "message: $(cat "$WORK/err")" ;; esac
  expect_eq "$(cat "$WORK/out")" "" "nothing on standard output"
}
refused "tasks" 1 "$ZORVANE_BIN" tasks --json
refused "analyze --newest" 1 "$ZORVANE_BIN" analyze --json --newest 3
refused "dashboard" 1 timeout 10 "$ZORVANE_BIN" dashboard --log-dir "$SHARED"
# A hook that cannot write its signal says why and exits 0: Claude would report a failed hook.
refused "stop hook" 0 env ZORVANE_SIGNAL_DIR="$SHARED" "$ZORVANE_BIN" claude-hook stop
printf '{"message": "Do you want to?"}' >"$WORK/event"
current="notification hook"
ZORVANE_SIGNAL_DIR=$SHARED "$ZORVANE_BIN" claude-hook notification <"$WORK/event" >"$WORK/out" 2>"$WORK/err"
expect_eq "$?" 0 "exit status"
expect_eq "$(lines "$WORK/err")" 1 "one line on standard error"
expect_eq "$(ls -A "$SHARED")" "codex_1736000000_1_p1.log" "no hook wrote into the shared folder"

current="analyze FILE"
private_log=$WORK/elsewhere/claude_1736000000_1_f1.log
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' '--- MONITOR_END: 0 | 2025-01-01 10:00:01 ---' >"$private_log"
out=$("$ZORVANE_BIN" analyze --json "$private_log" 2>"$WORK/err")
expect_eq "$?" 0 "a named file is still analyzed"
case $out in '{"tool": "claude", "status": "DONE"'*) pass "its result" ;; *) fail "analyze: $out" ;; esac
expect_eq "$(lines "$WORK/err")" 1 "the refused signal folder is named once"

# ---- the dead-shell rule and a log that is a link -----------------------------------------------------
current="dead shell through a link"
LOGS=$WORK/logs
mkdir -m 700 "$LOGS"
export QUELBY_DIR=$LOGS
sh -c 'exit 0' &
dead_pid=$!
wait "$dead_pid"
printf 'alias ll="ls -l"\n' >"$HOME/.bashrc"
cp "$HOME/.bashrc" "$WORK/bashrc.before"
ln -s "$HOME/.bashrc" "$LOGS/gemini_1736000000_${dead_pid}_l1.log"
out=$("$ZORVANE_BIN" tasks --json)
expect_eq "$?" 0 "tasks runs"
case $out in *'"exit_code": 137'*) pass "the session is closed on its card" ;; *) fail "card: $out" ;; esac
cmp -s "$HOME/.bashrc" "$WORK/bashrc.before" && pass "~/.bashrc unchanged" || fail "~/.bashrc now: $(cat "$HOME/.bashrc")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "log dir e2e: all checks passed"
