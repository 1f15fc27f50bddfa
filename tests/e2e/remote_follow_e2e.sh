#!/usr/bin/env bash
# `zorvane tasks --json --follow` on another machine, read through a real ssh connection: a real
# sshd on 127.0.0.1 (tests/e2e/sshd_lib.sh) runs the binary with its own home and log folder. The
# first line is the empty list, a session log written on the remote side is a new line within
# 2 s, heartbeats follow, and when the local ssh is killed the remote follower ends. A refused key
# and a stopped server fail the way a reader of ssh's exit status and error output sees them, and
# the restarted server on the same port lets the same client in again.
#
# Usage: remote_follow_e2e.sh ZORVANE_BINARY [SOURCE_DIR]
set -u
zorvane=${1:?usage: remote_follow_e2e.sh ZORVANE_BINARY [SOURCE_DIR]}

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-remote-follow.XXXXXX") || exit 1
work=$(cd -P -- "$work" && pwd -P)
follower=''
cleanup() {
  [ -n "$follower" ] && kill "$follower" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=sshd_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/sshd_lib.sh"

# The password database's home: ssh must not make a .ssh folder there.
pw_home=$(getent passwd "$(id -un)" | cut -d: -f6)
pw_ssh_existed=no
[ -e "$pw_home/.ssh" ] && pw_ssh_existed=yes

start_test_sshd "$work/sshd" "$zorvane"

# The local side: its own home and log folder, and the ssh that reads the test's configuration.
export HOME=$TEST_LOCAL_HOME XDG_CONFIG_HOME=$TEST_LOCAL_HOME/.config QUELBY_DIR=$work/local_logs
export ZORVANE_BOOT_LOG=$work/local_boot.log PATH=$TEST_SSH_SHIM_DIR:$PATH
unset SSH_AUTH_SOCK SSH_AGENT_PID
mkdir -p "$QUELBY_DIR"

out=$work/follow
err=$work/follow.err
: >"$out"
lines() { wc -l <"$out" | tr -d ' '; }
has_lines() { [ "$(lines)" -ge "$1" ]; }
# wait_within SECONDS WHAT COMMAND...: like wait_until, to a fraction of a second.
wait_within() {
  local limit=$1 what=$2
  shift 2
  local start=${EPOCHREALTIME/[.,]/} end
  end=$((start + ${limit%.*} * 1000000))
  until "$@"; do
    if [ "${EPOCHREALTIME/[.,]/}" -ge "$end" ]; then
      fail "not within ${limit} s: $what"
      return 1
    fi
    sleep 0.05
  done
}

current='the first line'
ssh -o BatchMode=yes -- "$TEST_SSH_HOST" zorvane tasks --json --follow --heartbeat 2 >"$out" 2>"$err" &
follower=$!
if wait_until 15 "the first line over ssh" has_lines 1; then
  expect_eq "$(sed -n 1p "$out")" '[]' "an empty remote log folder is the empty list"
else
  echo "ssh: $(cat "$err")" >&2
fi
check "ssh is still following" kill -0 "$follower"

current='a new session on the remote side'
live_pid=$$
log="$TEST_REMOTE_LOGS/claude_1736000000_${live_pid}_x.log"
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' '--- MONITOR_META term_program: iTerm.app ---' \
  'Do you want to make this edit?' '❯ 1. Yes' '  2. No' >"$log"
listed() { grep -q '^\[{"task_key": "'"$log"'", "tool": "claude", "status": "WAITING"' "$out"; }
wait_within 2 "a line with the remote log" listed && pass "the new session is a new line within 2 s"
list=$(grep '^\[' "$out" | tail -n 1)
case $list in
  *'"message": "Do you want to make this edit?"'*'"log_file": "'"$log"'"'*) pass "the card carries the question and the remote path" ;;
  *) fail "the last list: $list" ;;
esac

current='heartbeat'
heartbeat() { tail -n +2 "$out" | grep -Eq '^\{"heartbeat": [0-9]+\}$'; }
wait_until 8 "a heartbeat line" heartbeat && pass "a heartbeat after 2 s without a change"
bad=$(grep -Ev '^(\[.*\]|\{"heartbeat": [0-9]+\})$' "$out")
expect_eq "$bad" '' "every line is a list or a heartbeat"
expect_eq "$(cat "$err")" '' "nothing on ssh's standard error"

current='the local ssh is killed'
remote=$(test_remote_pids '^zorvane tasks --json --follow')
expect_eq "$(printf '%s\n' "$remote" | grep -c .)" 1 "one remote follower while ssh runs"
kill "$follower"
wait "$follower" 2>/dev/null
follower=''
gone() {
  local pid
  for pid in $remote; do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}
if [ -n "$remote" ] && wait_until 6 "the remote follower to end" gone; then
  pass "the remote follower ends with the connection"
fi
expect_eq "$(test_remote_pids 'zorvane')" '' "no remote zorvane left"

# A one-shot listing over ssh: its exit status, standard output and error in rc, one and two.
run_ssh() {
  ssh -o BatchMode=yes -- "$TEST_SSH_HOST" zorvane tasks --json </dev/null >"$work/one" 2>"$work/two"
  rc=$?
  one=$(cat "$work/one")
  two=$(cat "$work/two")
}

current='a refused key'
refuse_test_key
run_ssh
expect_eq "$rc" 255 "ssh exits 255"
case $two in *'Permission denied (publickey)'*) pass "ssh says Permission denied (publickey)" ;; *) fail "ssh said: $two" ;; esac
expect_eq "$one" '' "nothing on standard output"

current='a stopped server'
stop_test_sshd
run_ssh
expect_eq "$rc" 255 "ssh exits 255"
case $two in *'Connection refused'*) pass "ssh says Connection refused" ;; *) fail "ssh said: $two" ;; esac

current='the server again'
port=$TEST_SSH_PORT
restart_test_sshd || fail "the server did not start again: $(tail -n 5 "$TEST_SSHD_LOG")"
expect_eq "$TEST_SSH_PORT" "$port" "the same port"
run_ssh
case $two in *'Permission denied (publickey)'*) pass "the key is still refused" ;; *) fail "ssh said: $two (exit $rc)" ;; esac
accept_test_key
run_ssh
expect_eq "$rc" 0 "ssh exits 0"
case $one in '[{"task_key": "'"$log"'", "tool": "claude", "status": "WAITING"'*) pass "the remote session is listed again" ;; *) fail "output: $one, error: $two" ;; esac

current='the machine'
if [ "$pw_ssh_existed" = no ]; then
  check "no .ssh folder made in $pw_home" test ! -e "$pw_home/.ssh"
fi
expect_eq "$(grep -c . "$work/sshd/remote_commands")" 2 "only the two accepted logins ran a command"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "remote follow e2e: all checks passed"
