#!/usr/bin/env bash
# End-to-end test of the Claude hook signals.
#
# Usage: claude_hooks_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# Both hook command lines, as `zorvane claude-hook commands` builds them for a log directory whose
# name holds every character that could change a shell command, are run for real through `sh -c`
# with a temporary environment, the way Claude Code runs them. `zorvane analyze` must then see
# what they wrote: WAITING from the notification hook, IDLE from the stop hook, per session and
# through the global files. Also: bad input (over 1 MiB included) ends the hook quietly without a
# record, 20 hooks appending at once leave 20 whole lines, appends never truncate, a link planted at
# a signal file's name never carries a hook's write to the file it points to, and a hook that cannot
# write its signal says why on standard error and still exits 0.
set -u

ZORVANE_BIN=${1:?usage: claude_hooks_e2e.sh ZORVANE_BINARY SOURCE_DIR}
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-hooks-e2e.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
trap 'rm -rf -- "$WORK"' EXIT
cd "$WORK" || exit 1

export HOME=$WORK/home LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$HOME"
SIG="$WORK/sig dir \$HOME \`touch pwned\` \$(touch pwned2) \"dq\" 'sq' back\\slash ;&|"
mkdir -p "$SIG"
export QUELBY_DIR=$SIG

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# hook ENV... -- COMMAND: runs a hook command line through sh -c with only PATH and the given
# environment, standard input from the caller.
hook() {
  local env_args=()
  while [ "$1" != "--" ]; do env_args+=("$1"); shift; done
  shift
  env -i PATH="$PATH" "${env_args[@]}" /bin/sh -c "$1"
}

analyze() { "$ZORVANE_BIN" analyze --json "$1"; }
field() {  # field JSON KEY: the value of a top-level string or number key (enough for these records)
  printf '%s\n' "$1" | sed -n "s/.*\"$2\": \(\"[^\"]*\"\|[-0-9.e+]*\).*/\1/p"
}
new_log() {  # new_log ID: a claude session log, last written two seconds ago
  local log="$SIG/$1.log"
  printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' 'Working on it' >"$log"
  touch -d "@$(($(date +%s) - 2))" "$log"
  printf '%s' "$log"
}
count_lines() { if [ -f "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }

PERMISSION='{"session_id": "abc", "transcript_path": "/t.jsonl", "cwd": "/w", "hook_event_name": "Notification", "message": "Claude needs your permission to use Bash", "notification_type": "permission_prompt"}'

# ---- the command lines --------------------------------------------------------------------------
current=commands
stop_cmd=$("$ZORVANE_BIN" claude-hook commands stop)
notify_cmd=$("$ZORVANE_BIN" claude-hook commands notification)
case $stop_cmd in *" claude-hook stop; fi # ZORVANE_HOOK:stop")
  pass "stop hook runs this executable's claude-hook stop" ;; *) fail "stop hook: $stop_cmd" ;; esac
case $notify_cmd in *" claude-hook notification; fi # ZORVANE_HOOK:notification")
  pass "notification hook runs this executable's claude-hook notification" ;; *) fail "notification hook: $notify_cmd" ;; esac
both=$("$ZORVANE_BIN" claude-hook commands)
case $both in '{"stop": "if [ -d '*'", "notification": "if [ -d '*'", "permission": "if [ -d '*'"}') pass "all as one JSON object" ;;
  *) fail "JSON form: $both" ;; esac

permission_cmd=$("$ZORVANE_BIN" claude-hook commands permission)
case $permission_cmd in *" claude-hook permission; fi # ZORVANE_HOOK:permission")
  pass "permission hook runs this executable's claude-hook permission" ;; *) fail "permission hook: $permission_cmd" ;; esac

# ---- permission hook without a panel: no decision, at once --------------------------------------------
current=permission
plog=$(new_log claude_1736000000_4240_perm)
started=$(date +%s)
out=$(printf '%s' '{"hook_event_name": "PermissionRequest", "tool_name": "Bash", "tool_input": {"command": "ls"}}' |
  hook ZORVANE_LOG_FILE="$plog" -- "$permission_cmd")
expect_eq "$?" 0 "hook exit status"
expect_eq "$out" "" "no panel listens: no decision, so Claude Code asks in its terminal"
[ $(($(date +%s) - started)) -le 2 ] && pass "it does not wait" || fail "the hook waited with no panel"
[ -e "$SIG/permission.sock" ] && fail "the hook made a socket" || pass "the hook makes no socket"

# ---- notification hook, per session ---------------------------------------------------------------
current=notification
sid=claude_1736000000_4242_e2e
log=$(new_log "$sid")
printf '%s' "$PERMISSION" | hook ZORVANE_SESSION_ID="$sid" ZORVANE_LOG_FILE="$log" -- "$notify_cmd"
expect_eq "$?" 0 "hook exit status"
notify_file="$SIG/_claude_notify_signal_$sid"
expect_eq "$(count_lines "$notify_file")" 1 "one record in the session's notify file"
record=$(cat "$notify_file")
case $record in '{"ts": '*', "ts_ms": '*', "event": "Notification", "state": "WAITING", "message": "Claude needs your permission to use Bash", "session_id": "'"$sid"'", "log_file": "'*'"}')
  pass "record keys and values" ;; *) fail "record: $record" ;; esac
out=$(analyze "$log")
expect_eq "$out" '{"tool": "claude", "status": "WAITING", "message": "Claude needs your permission to use Bash", "exit_code": -1, "duration": "", "signal_ts": 0}' \
  "analyze sees the WAITING signal"

printf '%s' '{"hook_event_name": "Notification", "message": "Claude is waiting for your input", "notification_type": "idle_prompt"}' |
  hook ZORVANE_SESSION_ID="$sid" -- "$notify_cmd"
expect_eq "$(count_lines "$notify_file")" 1 "an idle_prompt notice writes nothing"
printf '%s' '{"message": "Which one?\n1. Postgres\n2. SQLite"}' | hook ZORVANE_SESSION_ID="$sid" -- "$notify_cmd"
expect_eq "$(count_lines "$notify_file")" 2 "appends never truncate"
expect_eq "$(field "$(analyze "$log")" message)" '"Which one?"' "the newest record decides, question line as message"

# ---- stop hook ------------------------------------------------------------------------------------
current=stop
printf '%s' '{"hook_event_name": "Stop", "stop_hook_active": false}' | hook ZORVANE_SESSION_ID="$sid" -- "$stop_cmd"
expect_eq "$?" 0 "hook exit status"
[ -f "$SIG/_claude_idle_signal_$sid" ] && pass "the session's idle file" || fail "no idle file for the session"
case $(cat "$SIG/_claude_idle_signal_$sid") in [1-9]*[0-9]) pass "the file holds the Unix seconds" ;;
  *) fail "idle file: $(cat "$SIG/_claude_idle_signal_$sid")" ;; esac
expect_eq "$(wc -l <"$SIG/_claude_idle_signal_$sid" | tr -d ' ')" 1 "one line"
out=$(analyze "$log")
expect_eq "$(field "$out" status)" '"IDLE"' "analyze sees the stop signal after the notice"
expect_eq "$(field "$out" message)" '"AI 已完成回复"' "stop signal message"
ts=$(field "$out" signal_ts)
case $ts in 0 | '') fail "stop signal time: $out" ;; *) pass "stop signal time $ts" ;; esac

# ---- global files -----------------------------------------------------------------------------------
current=global
log2=$(new_log claude_1736000000_4243_g1)
printf '%s' '{"message": "Do you want to overwrite it?"}' | hook ZORVANE_LOG_FILE="$log2" -- "$notify_cmd"
[ -f "$SIG/_claude_notify_signal" ] && pass "no session id: the global notify file" || fail "no global notify file"
expect_eq "$(field "$(analyze "$log2")" status)" '"WAITING"' "a global record matches its log by path"
log3=$(new_log claude_1736000000_4244_g2)
expect_eq "$(field "$(analyze "$log3")" status)" '"RUNNING"' "a global record of another log does not count"
hook -- "$stop_cmd" </dev/null
[ -f "$SIG/_claude_idle_signal" ] && pass "no session id: the global idle file" || fail "no global idle file"
expect_eq "$(field "$(analyze "$log3")" status)" '"IDLE"' "the global idle file decides for a log without its own signal"

# ---- quoting ----------------------------------------------------------------------------------------
current=quoting
leaks=$(find "$WORK" -name 'pwned*' | wc -l | tr -d ' ')
expect_eq "$leaks" 0 "no command substitution ran from the directory name"
expect_eq "$(find "$WORK" -maxdepth 1 -mindepth 1 | wc -l | tr -d ' ')" 2 "nothing written beside the signal directory"

# ---- bad input --------------------------------------------------------------------------------------
current=bad-input
bad=$WORK/bad
mkdir -p "$bad"
bad_cmd=$(QUELBY_DIR=$bad "$ZORVANE_BIN" claude-hook commands notification)
check_quiet() {  # check_quiet NAME FILE
  hook ZORVANE_SESSION_ID=bad -- "$bad_cmd" <"$2"
  local rc=$?
  if [ "$rc" -eq 0 ] && [ -z "$(ls -A "$bad")" ]; then pass "$1: quiet, no record"; else fail "$1: status $rc, files: $(ls -A "$bad")"; fi
}
printf 'Do you want to continue? (y/n)' >"$WORK/in.text"; check_quiet "not JSON" "$WORK/in.text"
: >"$WORK/in.empty"; check_quiet "empty" "$WORK/in.empty"
{ printf '{"message": "Do you want to '; head -c 10485760 /dev/zero | tr '\0' 'x'; } >"$WORK/in.huge"
check_quiet "10 MB, not JSON" "$WORK/in.huge"
{ for _ in $(seq 1000); do printf '%0100d' 0; done | tr '0' '['; } >"$WORK/in.deep"
check_quiet "100 000 levels of nesting" "$WORK/in.deep"
printf '{"message": "Do you want to \xff\xfe?"}' >"$WORK/in.latin"; check_quiet "not UTF-8" "$WORK/in.latin"
{ printf '{"message": "Do you want to?", "data": "'; head -c 1048576 /dev/zero | tr '\0' 'x'; printf '"}'; } >"$WORK/in.big"
check_quiet "valid JSON over 1 MiB" "$WORK/in.big"
# Once the signal directory is gone (the application has exited, /tmp was cleared), an installed
# line does nothing and succeeds: Claude Code would otherwise report a failed hook at every event.
rm -rf "$bad"
printf '%s' "$PERMISSION" | hook ZORVANE_SESSION_ID=x -- "$bad_cmd" 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && [ ! -e "$bad" ] && [ ! -s "$WORK/err" ] && pass "signal directory gone: nothing done, status 0" ||
  fail "signal directory gone: status $rc, $(cat "$WORK/err")"
hook -- "$(QUELBY_DIR=$bad "$ZORVANE_BIN" claude-hook commands stop)" </dev/null 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && [ ! -e "$bad" ] && [ ! -s "$WORK/err" ] && pass "stop hook, signal directory gone: status 0" ||
  fail "stop hook, signal directory gone: status $rc, $(cat "$WORK/err")"
printf 'x' >"$WORK/file"
file_cmd=$(QUELBY_DIR=$WORK/file "$ZORVANE_BIN" claude-hook commands notification)
printf '%s' "$PERMISSION" | hook -- "$file_cmd" 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && [ ! -s "$WORK/err" ] && pass "a file where the directory should be: status 0" ||
  fail "a file as the signal directory: status $rc"
rm -f "$WORK/file"

# ---- links planted at the signal names ------------------------------------------------------------
current=links
printf '%s\n' 'export EDITOR=vi' 'export PAGER=less' >"$HOME/.profile"
cp "$HOME/.profile" "$WORK/profile.before"
linked=$WORK/linked
mkdir -m 700 "$linked"
ln -s "$HOME/.profile" "$linked/_claude_idle_signal"
ln -s "$HOME/.profile" "$linked/_claude_idle_signal_s9"
ln -s "$HOME/.profile" "$linked/_claude_notify_signal_s9"
linked_stop=$(QUELBY_DIR=$linked "$ZORVANE_BIN" claude-hook commands stop)
linked_notify=$(QUELBY_DIR=$linked "$ZORVANE_BIN" claude-hook commands notification)
# A refused write is one line on standard error and status 0: Claude Code would report a failed
# hook to the user at every event.
for sid_env in ZORVANE_SESSION_ID=s9 ZORVANE_SESSION_ID=; do
  hook "$sid_env" -- "$linked_stop" </dev/null 2>"$WORK/err"
  rc=$?
  [ "$rc" -eq 0 ] && [ "$(wc -l <"$WORK/err" | tr -d ' ')" = 1 ] && pass "stop hook ($sid_env) refuses the link: $(cat "$WORK/err")" ||
    fail "stop hook ($sid_env) through a link: status $rc, $(cat "$WORK/err")"
done
printf '%s' "$PERMISSION" | hook ZORVANE_SESSION_ID=s9 -- "$linked_notify" 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && grep -q '^zorvane claude-hook: ' "$WORK/err" && pass "notification hook refuses the link: $(cat "$WORK/err")" ||
  fail "notification hook through a link: status $rc, $(cat "$WORK/err")"
cmp -s "$HOME/.profile" "$WORK/profile.before" && pass "~/.profile unchanged" || fail "~/.profile now: $(cat "$HOME/.profile")"

# ---- signals that cannot be written -----------------------------------------------------------------
current=unwritable
long_sid=claude_1736000000_4246_$(head -c 300 /dev/zero | tr '\0' 'n')
printf '%s' "$PERMISSION" | hook ZORVANE_SESSION_ID="$long_sid" -- "$notify_cmd" 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && [ "$(wc -l <"$WORK/err" | tr -d ' ')" = 1 ] && grep -q 'File name too long' "$WORK/err" &&
  pass "notification hook, a file name too long: status 0, $(cut -c1-60 "$WORK/err")..." ||
  fail "notification hook, a file name too long: status $rc, $(cat "$WORK/err")"
hook ZORVANE_SESSION_ID="$long_sid" -- "$stop_cmd" </dev/null 2>"$WORK/err"
rc=$?
[ "$rc" -eq 0 ] && [ "$(wc -l <"$WORK/err" | tr -d ' ')" = 1 ] && grep -q 'File name too long' "$WORK/err" &&
  pass "stop hook, a file name too long: status 0" || fail "stop hook, a file name too long: status $rc, $(cat "$WORK/err")"
# The installed line checks its folder before it runs the hook; run by hand, the hook meets a
# regular file where a folder of the signal directory's path should be.
printf 'x' >"$WORK/plain"
for which in stop notification; do
  printf '%s' "$PERMISSION" | env -i PATH="$PATH" ZORVANE_SIGNAL_DIR="$WORK/plain/signals" "$ZORVANE_BIN" claude-hook "$which" 2>"$WORK/err"
  rc=$?
  [ "$rc" -eq 0 ] && [ "$(wc -l <"$WORK/err" | tr -d ' ')" = 1 ] && grep -q "^zorvane claude-hook: $WORK/plain" "$WORK/err" &&
    pass "$which hook, a file in the signal directory's path: status 0, $(cat "$WORK/err")" ||
    fail "$which hook, a file in the signal directory's path: status $rc, $(cat "$WORK/err")"
done
rm -f "$WORK/plain"

# ---- concurrency ------------------------------------------------------------------------------------
current=concurrency
sid4=claude_1736000000_4245_c1
log4=$(new_log "$sid4")
for i in $(seq 20); do
  printf '{"message": "Do you want to run job %s %s?"}' "$i" "$(head -c 300 /dev/zero | tr '\0' 'p')" |
    hook ZORVANE_SESSION_ID="$sid4" ZORVANE_LOG_FILE="$log4" -- "$notify_cmd" &
done
wait
file4="$SIG/_claude_notify_signal_$sid4"
expect_eq "$(count_lines "$file4")" 20 "20 parallel hooks leave 20 lines"
whole=$(grep -c '^{"ts": [0-9]*, "ts_ms": [0-9]*, "event": "", "state": "WAITING", "message": "Do you want to run job [0-9]* p*", "session_id": "'"$sid4"'", "log_file": ".*"}$' "$file4")
expect_eq "$whole" 20 "every line is a whole record"
expect_eq "$(field "$(analyze "$log4")" status)" '"WAITING"' "the readers take the newest of them"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "claude hooks e2e: all checks passed"
