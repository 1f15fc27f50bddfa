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
expect_eq "$(printf '%s\n' "$out" | sed -n 1p)" '{"tool": "claude", "status": "WAITING", "message": "Do you want to make this edit?", "exit_code": -1, "duration": "", "signal_ts": 0}' "first JSON line"
expect_eq "$(printf '%s\n' "$out" | sed -n 2p)" '{"tool": "codex", "status": "DONE", "message": "任务完成", "exit_code": 3, "duration": "1m30s", "signal_ts": 0}' "second JSON line"
[ -f "$HOME/.zorvane/config.json" ] || fail "the configuration file is created at first start"

out=$("$zorvane" analyze "$done_log")
case $out in *"codex  DONE  任务完成  exit=3  duration=1m30s"*) ;; *) fail "readable form: $out" ;; esac

out=$("$zorvane" analyze --json "$QUELBY_DIR/missing_1_2_x.log" "$QUELBY_DIR" 2>"$work/err"); rc=$?
expect_eq "$rc" 1 "exit status with a missing file and a directory"
expect_eq "$(printf '%s\n' "$out" | wc -l | tr -d ' ')" 2 "one line per file even when unreadable"
grep -q 'no such file' "$work/err" || fail "missing file is reported on standard error"
grep -q 'not a regular file' "$work/err" || fail "directory is reported on standard error"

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
