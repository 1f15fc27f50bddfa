#!/usr/bin/env bash
# The analyze command as a user and a script see it: output forms, exit statuses, the newest logs
# of the log directory, and a configuration that cannot be loaded.
set -u
zorvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QUELBY_DIR="$work/logs"
mkdir -p "$HOME" "$QUELBY_DIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

claude="$QUELBY_DIR/claude_1736000000_4242_a1.log"
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' 'Do you want to make this edit?' '❯ 1. Yes' '  2. No' >"$claude"
done_log="$QUELBY_DIR/codex_1736000000_4243_a2.log"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'work' '--- MONITOR_END: 3 | 2025-01-01 10:01:30 ---' >"$done_log"
touch -d '2025-01-01 10:00:00' "$done_log"

out=$("$zorvane" analyze --json "$claude" "$done_log"); rc=$?
expect_eq "$rc" 0 "exit status for readable logs"
expect_eq "$(printf '%s\n' "$out" | sed -n 1p)" '{"tool": "claude", "status": "WAITING", "message": "Do you want to make this edit?", "exit_code": -1, "duration": "", "signal_ts": 0, "question": "Do you want to make this edit?", "choices": [{"key": "1", "label": "Yes"}, {"key": "2", "label": "No"}]}' "first JSON line"
expect_eq "$(printf '%s\n' "$out" | sed -n 2p)" '{"tool": "codex", "status": "DONE", "message": "任务完成", "exit_code": 3, "duration": "1m30s", "signal_ts": 0}' "second JSON line"
[ -f "$HOME/.zorvane/config.json" ] || fail "the configuration file is created at first start"

out=$("$zorvane" analyze "$done_log")
case $out in *"codex  DONE  任务完成  exit=3  duration=1m30s"*) ;; *) fail "readable form: $out" ;; esac

# Files that cannot be analyzed: one line each that says what is wrong, never a session's state.
missing="$QUELBY_DIR/missing_1_2_x.log"
fifo="$work/fifo.log"; mkfifo "$fifo"
out=$(timeout 10 "$zorvane" analyze --json "$missing" "$QUELBY_DIR" "$fifo" /dev/null "$claude" 2>"$work/err"); rc=$?
expect_eq "$rc" 1 "exit status with a missing file, a directory, a FIFO and a device"
expect_eq "$(printf '%s\n' "$out" | sed -n 1p)" "{\"file\": \"$missing\", \"error\": \"not found\"}" "missing file JSON line"
expect_eq "$(printf '%s\n' "$out" | sed -n 2p)" "{\"file\": \"$QUELBY_DIR\", \"error\": \"not a regular file\"}" "directory JSON line"
expect_eq "$(printf '%s\n' "$out" | sed -n 3p)" "{\"file\": \"$fifo\", \"error\": \"not a regular file\"}" "FIFO JSON line, without blocking"
expect_eq "$(printf '%s\n' "$out" | sed -n 4p)" '{"file": "/dev/null", "error": "not a regular file"}' "device JSON line"
case $(printf '%s\n' "$out" | sed -n 5p) in '{"tool": "claude", "status": "WAITING"'*) ;; *) fail "a good file after bad ones: $out" ;; esac
case $out in *'初始化'*) fail "a file that cannot be read shows as a starting session: $out" ;; esac
grep -q "$missing: no such file" "$work/err" || fail "missing file is reported on standard error"
grep -q "$QUELBY_DIR: not a regular file" "$work/err" || fail "directory is reported on standard error"
grep -q "$fifo: not a regular file" "$work/err" || fail "FIFO is reported on standard error"
out=$(timeout 10 "$zorvane" analyze "$missing" "$fifo" 2>/dev/null); rc=$?
expect_eq "$rc" 1 "exit status of the readable form"
expect_eq "$out" "$missing  error: not found
$fifo  error: not a regular file" "readable lines of files that cannot be analyzed"
if [ "$(id -u)" -ne 0 ]; then
  locked="$work/locked.log"; printf 'x\n' >"$locked"; chmod 000 "$locked"
  out=$("$zorvane" analyze --json "$locked" 2>/dev/null); rc=$?
  expect_eq "$rc" 1 "exit status with an unreadable file"
  expect_eq "$out" "{\"file\": \"$locked\", \"error\": \"permission denied\"}" "unreadable file JSON line"
fi
"$zorvane" analyze --help | grep -q '"error": "not found"' || fail "--help describes the error line"

# A log whose name and tool field hold terminal controls: the readable line carries none of them
# (OSC title with BEL, DCS ended by ST, CSI, C1 CSI as UTF-8, BEL), the JSON line escapes C0.
# Bytes of the output, one hex pair each on one line, so that a sequence is never split.
hex_bytes() { od -An -v -tx1 | tr -s ' \n' '  '; }
c0_in() { printf '%s' "$1" | hex_bytes | grep -Eq ' (0[0-8]|0[b-f]|1[0-9a-f]|7f)( |$)'; }
controls_in() { c0_in "$1" || printf '%s' "$1" | hex_bytes | grep -Eq ' c2 [89][0-9a-f]( |$)'; }
evil_tool=$'cl\e]0;pwned\aau\ePq#0\e\\de\e[2J\xc2\x9b31m\a'
evil="$QUELBY_DIR/"$'x\e]0;title\a\ePq\e\\\e[31m\xc2\x9b\a_1736000000_4250_a1.log'
printf '%s\n' "--- MONITOR_START: $evil_tool | 2025-01-01 10:00:00 ---" 'work' '--- MONITOR_END: 0 | 2025-01-01 10:01:30 ---' >"$evil"
touch -d '2025-01-01 10:00:00' "$evil"
out=$("$zorvane" analyze "$evil" "$QUELBY_DIR/"$'gone\e[2J\a.log' 2>"$work/err")
controls_in "$out" && fail "terminal controls in the readable form: $(printf '%s' "$out" | hex_bytes)"
controls_in "$(cat "$work/err")" && fail "terminal controls on standard error"
case $out in *'_1736000000_4250_a1.log  cl]0;pwnedauPq#0\de[2J31m  DONE  任务完成  exit=0  duration=1m30s'*) ;; *) fail "the cleaned line keeps the rest: $out" ;; esac
case $out in *'gone[2J.log  error: not found'*) ;; *) fail "the cleaned line of a missing file: $out" ;; esac
out=$("$zorvane" analyze --json "$evil")
c0_in "$out" && fail "C0 controls in the JSON line: $out"
case $out in *'"tool": "cl\u001b]0;pwned\u0007au'*) ;; *) fail "the JSON line escapes the controls: $out" ;; esac

out=$("$zorvane" analyze --json --newest 1); rc=$?
expect_eq "$rc" 0 "exit status of --newest"
case $out in *'"tool": "claude"'*) ;; *) fail "--newest 1 takes the newest log: $out" ;; esac
expect_eq "$(printf '%s\n' "$out" | wc -l | tr -d ' ')" 1 "--newest 1 gives one line"

empty="$work/empty"; mkdir -p "$empty"
"$zorvane" analyze --newest 3 --log-dir "$empty" >"$work/out" 2>"$work/err"; rc=$?
expect_eq "$rc" 0 "exit status with no logs"
grep -q "no session logs in $empty" "$work/err" || fail "an empty log directory is said so"

"$zorvane" analyze >/dev/null 2>&1; rc=$?
expect_eq "$rc" 2 "exit status without files"
"$zorvane" analyze --bogus >/dev/null 2>&1; rc=$?
[ "$rc" -ne 0 ] || fail "an unknown option fails"
"$zorvane" analyze --help | grep -q -- '--json' || fail "--help lists --json"

# A configuration that cannot be loaded: the defaults apply and standard output stays pure JSON.
printf '{ not json' >"$HOME/.zorvane/config.json"
out=$("$zorvane" analyze --json "$claude" 2>"$work/err")
case $out in '{"tool": "claude", "status": "WAITING"'*) ;; *) fail "output with a broken configuration: $out" ;; esac
grep -q '^Error loading config: .*\. Using defaults\.$' "$work/err" || fail "load failure message: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "analyze e2e: all checks passed"
