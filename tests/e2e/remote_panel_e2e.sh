#!/usr/bin/env bash
# Sessions of another machine in the panel, through a real sshd on 127.0.0.1 (sshd_lib.sh) whose
# remote side is the same binary with its own home and log folder. The panel runs headless with
# "remote_hosts" naming the test's ssh host: the remote session's card comes with its host and a
# task key of its own beside the local card; a change on the remote reaches the panel within 2 s
# and notifies with the host; refresh and remove run over ssh; a refused key and a stopped sshd
# show the host's quiet line with ssh's reason, and the cards come back when sshd does.
#
# Usage: remote_panel_e2e.sh ZORVANE_BINARY [SOURCE_DIR]
set -u
ZORVANE_BIN=${1:?usage: remote_panel_e2e.sh ZORVANE_BINARY [SOURCE_DIR]}
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
ZORVANE_BIN=$(cd -P -- "$(dirname "$ZORVANE_BIN")" && pwd -P)/$(basename "$ZORVANE_BIN")
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-remote-panel.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
APP_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill -TERM "$APP_PID" 2>/dev/null && sleep 0.5 && kill -KILL "$APP_PID" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=sshd_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/sshd_lib.sh"

start_test_sshd "$WORK/sshd" "$ZORVANE_BIN"

export HOME=$TEST_LOCAL_HOME XDG_CONFIG_HOME=$TEST_LOCAL_HOME/.config SHELL=/bin/bash QUELBY_DIR=$WORK/logs
export XDG_RUNTIME_DIR=$WORK/runtime ZORVANE_BOOT_LOG=$WORK/boot.log
export ZORVANE_PANEL_TOKEN=remote-token PATH=$TEST_SSH_SHIM_DIR:/usr/bin:/bin
unset DISPLAY WAYLAND_DISPLAY ZORVANE_WRAPPER_COPY SSH_AUTH_SOCK SSH_AGENT_PID
mkdir -p "$HOME/.zorvane" "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
printf '{"remote_hosts": ["%s"]}\n' "$TEST_SSH_HOST" >"$HOME/.zorvane/config.json"

# The remote side's log folder is the user's alone, as the application makes its own.
chmod 700 "$TEST_REMOTE_LOGS"
LOCAL_LOG=$QUELBY_DIR/gemini_1736000000_$$_l1.log
printf '%s\n' '--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---' 'generating' >"$LOCAL_LOG"
REMOTE_LOG=$TEST_REMOTE_LOGS/claude_1736000000_$$_r1.log
printf '%s\n' "--- MONITOR_START: claude | $(date '+%Y-%m-%d %H:%M:%S') ---" 'Reading files' >"$REMOTE_LOG"
KEY="$TEST_SSH_HOST:$REMOTE_LOG"

"$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!
up() { grep -q '^\[Zorvane\] panel: ' "$WORK/out"; }
current=start
wait_until 10 "the panel started" up
PORT=$(sed -n 's|^\[Zorvane\] panel: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$WORK/out")
api() {  # api OP [JSON-ARGS]
  curl -s -X POST -H "X-Zorvane-Token: $ZORVANE_PANEL_TOKEN" -H 'Content-Type: application/json' \
    --data "${2:-[]}" "http://127.0.0.1:$PORT/api/$1"
}
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
remote_card() { field "$(api get_tasks)" "[t for t in v if t.get('host')] and [t for t in v if t.get('host')][0]['$1'] or ''"; }

grep -q "remote hosts: $TEST_SSH_HOST" "$ZORVANE_BOOT_LOG" && pass "the host is followed" || fail "boot log: $(cat "$ZORVANE_BOOT_LOG")"
has_remote() { [ "$(remote_card status)" = RUNNING ]; }
wait_until 10 "the remote session's card" has_remote
tasks=$(api get_tasks)
expect_eq "$(field "$tasks" "len(v)")" 2 "one local card and one remote card"
expect_eq "$(field "$tasks" "v[0]['log_file']")" "$LOCAL_LOG" "the local card first"
expect_eq "$(field "$tasks" "'host' in v[0]")" False "a local card has no host"
expect_eq "$(field "$tasks" "v[1]['task_key']")" "$KEY" "the remote card's task key names its host"
expect_eq "$(field "$tasks" "v[1]['log_file']")" "$REMOTE_LOG" "the remote card's log is the remote path"
expect_eq "$(field "$tasks" "list(v[1])[-1]")" host "host is the last key"
expect_eq "$(field "$(api get_remote_hosts)" "v[0]['state'], v[0]['sessions']")" "('connected', 1)" "the host's line"

current=change
# A change on the remote reaches the panel within 2 s, and notifies with the host.
printf '%s\n' 'Do you want to make this edit?' '❯ 1. Yes' '  2. No' >>"$REMOTE_LOG"
changed_at=$(date +%s.%N)
waiting() { [ "$(remote_card status)" = WAITING ]; }
wait_until 5 "the remote session waits" waiting
took=$(python3 -c "import time; print(round(time.time() - $changed_at, 2))")
python3 -c "import sys; sys.exit(0 if $took <= 2.0 else 1)" && pass "the change arrived in ${took} s" ||
  fail "the change took ${took} s"
notified() { grep -q "send_notification: .*$TEST_SSH_HOST" "$ZORVANE_BOOT_LOG"; }
wait_until 5 "a notification names the host" notified

current=actions
# Refresh runs tasks --json on the host; remove runs delete there.
refreshed=$(api refresh_task "[\"$KEY\"]")
expect_eq "$(field "$refreshed" "v['ok'], v['task']['status'], v['task']['host']")" "(True, 'WAITING', '$TEST_SSH_HOST')" "refresh over ssh"
grep -qx "'zorvane' 'tasks' '--json'" "$WORK/sshd/remote_commands" &&
  pass "the refresh ran on the host" || fail "remote commands: $(cat "$WORK/sshd/remote_commands")"
api delete_task "[\"$KEY\"]" >/dev/null
gone() { [ ! -e "$REMOTE_LOG" ] && [ -z "$(remote_card status)" ]; }
wait_until 5 "remove deletes the remote log and its card" gone

current=unreachable
# A refused key, then a stopped sshd: the host's line says why; the local card stays.
# A session that waits before the host goes away notifies once, and not again when it comes back.
REMOTE_LOG2=$TEST_REMOTE_LOGS/claude_1736000000_$$_r2.log
printf '%s\n' "--- MONITOR_START: claude | $(date '+%Y-%m-%d %H:%M:%S') ---" 'Do you want to run make?' '❯ 1. Yes' '  2. No' >"$REMOTE_LOG2"
notified_twice() { [ "$(grep -c 'send_notification: title' "$ZORVANE_BOOT_LOG")" = 2 ]; }
wait_until 5 "the second waiting session notified" notified_twice
refuse_test_key
stop_test_sshd
down() { [ "$(field "$(api get_remote_hosts)" "v[0]['state']")" = unreachable ]; }
wait_until 10 "the host is unreachable" down
reason=$(field "$(api get_remote_hosts)" "v[0]['reason']")
case $reason in *"Connection refused"*) pass "the reason is ssh's: $reason" ;; *) fail "reason: $reason" ;; esac
expect_eq "$(field "$(api get_tasks)" "[t['log_file'] for t in v]")" "['$LOCAL_LOG']" "only the local card while the host is away"
restart_test_sshd
denied() { field "$(api get_remote_hosts)" "v[0]['reason']" | grep -q 'Permission denied'; }
wait_until 20 "a refused key is the reason" denied
accept_test_key
back() { [ "$(remote_card log_file)" = "$REMOTE_LOG2" ]; }
wait_until 40 "the host comes back" back
expect_eq "$(remote_card status)" WAITING "the session still waits"
expect_eq "$(grep -c 'send_notification: title' "$ZORVANE_BOOT_LOG")" 2 "coming back notified nothing"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
