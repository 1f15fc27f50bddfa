#!/usr/bin/env bash
# The tasks command as a script and a status bar see it: the JSON array and the table, the
# language from the option and from the panel's settings, the dead-shell rule closing a session
# once, the eight newest logs, and broken settings and configuration files.
set -u
zorvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QUELBY_DIR="$work/logs" ZORVANE_BOOT_LOG="$work/boot.log"
mkdir -p "$HOME" "$QUELBY_DIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }
expect_has() { case $1 in *"$2"*) ;; *) fail "$3: [$2] not in [$1]" ;; esac; }
count() { printf '%s' "$1" | grep -o "$2" | wc -l | tr -d ' '; }

# A shell PID that is certainly gone: a child that has exited and been reaped.
sh -c 'exit 0' &
dead_pid=$!
wait "$dead_pid"
live_pid=$$

claude="$QUELBY_DIR/claude_1736000000_${live_pid}_a1.log"
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' '--- MONITOR_META term_program: iTerm.app ---' \
  'Do you want to make this edit?' '❯ 1. Yes' '  2. No' >"$claude"
done_log="$QUELBY_DIR/codex_1736000000_${live_pid}_a2.log"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'work' '--- MONITOR_END: 0 | 2025-01-01 10:01:30 ---' >"$done_log"
dead="$QUELBY_DIR/gemini_1736000000_${dead_pid}_a3.log"
printf '%s\n' "--- MONITOR_START: gemini | $(date '+%Y-%m-%d %H:%M:%S') ---" 'generating' >"$dead"
touch -d '2025-01-01 10:00:00' "$done_log"
touch -d '2025-01-01 10:00:10' "$dead"

out=$("$zorvane" tasks --json); rc=$?
expect_eq "$rc" 0 "exit status"
expect_eq "$(printf '%s\n' "$out" | wc -l | tr -d ' ')" 1 "one line of JSON"
expect_eq "$(count "$out" '"task_key": ')" 3 "one card per log"
case $out in '[{"task_key": "'"$claude"'", "tool": "claude", "status": "WAITING"'*) ;; *) fail "newest card first: $out" ;; esac
expect_has "$out" '"message": "Do you want to make this edit?", "subtitle": "Do you want to make this edit? · iTerm2", "display_badge": "待确认", "terminal_label": "iTerm2", "exit_code": -1' "waiting card"
expect_has "$out" '{"task_key": "'"$done_log"'", "tool": "codex", "status": "DONE", "message": "任务完成", "subtitle": "⏱ 1m30s", "display_badge": "已完成", "terminal_label": "", "exit_code": 0, "duration": "1m30s", "log_file": "'"$done_log"'", "signal_ts": 0, "can_refresh": false}' "done card"
expect_has "$out" '{"task_key": "'"$dead"'", "tool": "gemini", "status": "DONE", "message": "[进程已终止]"' "dead shell closed"
expect_has "$out" '"display_badge": "已关闭"' "closed badge"
expect_has "$out" '"exit_code": 137' "exit code 137"
expect_eq "$(grep -c 'MONITOR_END: 137 | ' "$dead")" 1 "end line appended"

out=$("$zorvane" tasks --json --lang en_US)
expect_has "$out" '"message": "任务完成", "subtitle": "⏱ 1m30s", "display_badge": "Completed"' "English badge"
expect_has "$out" '{"task_key": "'"$dead"'", "tool": "gemini", "status": "DONE", "message": "任务完成", "subtitle": "⏱ ' "the analyzer reports the closed session"
expect_has "$out" '"display_badge": "Closed", "terminal_label": "", "exit_code": 137' "closed stays closed"
expect_eq "$(grep -c 'MONITOR_END' "$dead")" 1 "end line appended once"

# The language of the panel's settings applies without --lang.
mkdir -p "$XDG_CONFIG_HOME/Zorvane"
printf '{\n  "language": "en-US"\n}' >"$XDG_CONFIG_HOME/Zorvane/settings.json"
out=$("$zorvane" tasks --json)
expect_has "$out" '"display_badge": "Needs Action"' "language from the settings file"
[ ! -s "$ZORVANE_BOOT_LOG" ] || fail "a good settings file logs nothing: $(cat "$ZORVANE_BOOT_LOG")"

# Broken settings: defaults, one boot-log line, standard output still pure JSON.
printf '{"language": ' >"$XDG_CONFIG_HOME/Zorvane/settings.json"
out=$("$zorvane" tasks --json 2>"$work/err")
case $out in '[{"task_key": '*'"display_badge": "待确认"'*) ;; *) fail "defaults with a broken settings file: $out" ;; esac
grep -q '^\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] 读取设置失败: ' "$ZORVANE_BOOT_LOG" || fail "boot-log line: $(cat "$ZORVANE_BOOT_LOG")"
printf '\377\376' >"$XDG_CONFIG_HOME/Zorvane/settings.json"
"$zorvane" tasks --json >/dev/null 2>&1 || fail "invalid UTF-8 settings"
expect_eq "$(grep -c '读取设置失败' "$ZORVANE_BOOT_LOG")" 2 "one boot-log line per broken read"
printf '["en-US"]' >"$XDG_CONFIG_HOME/Zorvane/settings.json"
out=$("$zorvane" tasks --json)
expect_has "$out" '"display_badge": "待确认"' "a JSON array reads as the defaults"
expect_eq "$(grep -c '读取设置失败' "$ZORVANE_BOOT_LOG")" 2 "no boot-log line for a JSON array"
printf '{"language": 5}' >"$XDG_CONFIG_HOME/Zorvane/settings.json"
out=$("$zorvane" tasks --json)
expect_has "$out" '"display_badge": "待确认"' "a numeric language reads as the default"
[ "$(cat "$XDG_CONFIG_HOME/Zorvane/settings.json")" = '{"language": 5}' ] || fail "reading never rewrites the settings file"

# The readable table.
out=$("$zorvane" tasks --lang en-US)
expect_has "$out" 'BADGE' "table header"
expect_has "$out" 'Needs Action' "table badge"
expect_has "$out" "$(basename "$claude")" "table log name"
expect_eq "$(printf '%s\n' "$out" | wc -l | tr -d ' ')" 4 "header and three rows"

# Only the eight newest logs, hidden and upper-case names never.
many="$work/many"; mkdir -p "$many"
for i in 1 2 3 4 5 6 7 8 9; do
  printf '%s\n' '--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---' "line $i" '--- MONITOR_END: 0 | 2025-01-01 10:00:05 ---' >"$many/gemini_1_${live_pid}_$i.log"
  touch -d "2025-01-01 10:00:0$i" "$many/gemini_1_${live_pid}_$i.log"
done
cp "$many/gemini_1_${live_pid}_9.log" "$many/.hidden_1_${live_pid}_x.log"
cp "$many/gemini_1_${live_pid}_9.log" "$many/upper_1_${live_pid}_x.LOG"
out=$("$zorvane" tasks --json --log-dir "$many")
expect_eq "$(count "$out" '"task_key": ')" 8 "eight cards"
case $out in '[{"task_key": "'"$many/gemini_1_${live_pid}_9.log"'"'*) ;; *) fail "newest first: $out" ;; esac
case $out in *"_1.log"*|*hidden*|*upper*) fail "oldest, hidden or upper-case log listed: $out" ;; esac

# No log directory: an empty array, or a note on standard error.
out=$("$zorvane" tasks --json --log-dir "$work/none"); rc=$?
expect_eq "$rc" 0 "exit status without a log directory"
expect_eq "$out" '[]' "empty array"
out=$("$zorvane" tasks --log-dir "$work/none" 2>"$work/err")
expect_eq "$out" '' "no table without logs"
grep -q "no session logs in $work/none" "$work/err" || fail "an empty log directory is said so"

# A log whose name carries no usable PID is never closed.
odd="$work/odd"; mkdir -p "$odd"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'busy' >"$odd/codex_1_99999999999999999999_x.log"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'busy' >"$odd/nopid.log"
out=$("$zorvane" tasks --json --log-dir "$odd")
expect_eq "$(count "$out" '"task_key": ')" 2 "cards of odd names"
case $out in *'"exit_code": 137'*) fail "odd names closed: $out" ;; esac
! grep -q MONITOR_END "$odd"/*.log || fail "end line appended to an odd name"

# A log whose name, tool field and last line hold terminal controls (OSC title with BEL, DCS ended
# by ST, CSI, C1 CSI as UTF-8, BEL): the table carries none of them to the terminal.
hex_bytes() { od -An -v -tx1 | tr -s ' \n' '  '; }
controls_in() { printf '%s' "$1" | hex_bytes | grep -Eq ' (0[0-8]|0[b-f]|1[0-9a-f]|7f|c2 [89][0-9a-f])( |$)'; }
evil_dir="$work/evil"; mkdir -p "$evil_dir"
evil_tool=$'cl\e]0;pwned\aau\ePq#0\e\\de\e[2J\xc2\x9b31m\a'
printf '%s\n' "--- MONITOR_START: $evil_tool | 2025-01-01 10:00:00 ---" $'still \xc2\x9b2J working \xc2\x9d0;t\xc2\x9c' \
  >"$evil_dir/"$'x\e]0;title\a\ePq\e\\\e[31m\xc2\x9b\a'"_1736000000_${live_pid}_a1.log"
out=$("$zorvane" tasks --lang en-US --log-dir "$evil_dir")
controls_in "$out" && fail "terminal controls in the table: $(printf '%s' "$out" | hex_bytes)"
expect_has "$out" 'cl]0;pwnedauPq#0\de[2J31m' "the cleaned tool keeps its text"
expect_has "$out" 'working' "the cleaned subtitle keeps its text"
expect_has "$out" 'x]0;titlePq\[31m_1736000000_' "the cleaned log name keeps its text"
"$zorvane" tasks --log-dir "$work/"$'none\e]0;t\a' 2>"$work/err"
controls_in "$(cat "$work/err")" && fail "terminal controls on standard error"

# A configuration that cannot be loaded: standard output stays pure JSON.
mkdir -p "$HOME/.zorvane"
printf '{ not json' >"$HOME/.zorvane/config.json"
out=$("$zorvane" tasks --json 2>"$work/err")
case $out in '[{"task_key": '*) ;; *) fail "output with a broken configuration: $out" ;; esac
grep -q 'Error loading config' "$work/err" || fail "load failure message on standard error"

# ---- --follow: a line per change, a heartbeat, the end when standard output closes ----------------
rm -f "$HOME/.zorvane/config.json"
"$zorvane" tasks --follow >/dev/null 2>"$work/err" && fail "--follow without --json fails"
grep -q -- '--follow requires --json' "$work/err" || fail "and says why: $(cat "$work/err")"
"$zorvane" tasks --json --follow --heartbeat 1 --lang en-US >"$work/follow" 2>"$work/follow.err" &
follower=$!
lines() { wc -l <"$work/follow" | tr -d ' '; }
# wait_lines N SECONDS: until the follower has printed N lines.
wait_lines() {
  local end=$((SECONDS + $2))
  while [ "$(lines)" -lt "$1" ] && [ $SECONDS -lt "$end" ]; do sleep 0.1; done
  [ "$(lines)" -ge "$1" ]
}
wait_lines 1 5 || fail "no first line: $(cat "$work/follow.err")"
expect_eq "$(count "$(sed -n 1p "$work/follow")" '"task_key": ')" 3 "the first line lists the cards at once"
wait_lines 2 5 || fail "no heartbeat"
case $(sed -n 2p "$work/follow") in '{"heartbeat": '[0-9]*'}') ;; *) fail "heartbeat line: $(sed -n 2p "$work/follow")" ;; esac
new_log="$QUELBY_DIR/claude_1736000001_${live_pid}_b1.log"
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' 'Do you want to delete calc.py?' '❯ 1. Yes' '  2. No' >"$new_log"
before=$(lines)
# A change is printed within two seconds (one reading a second), between heartbeats.
end=$((SECONDS + 2))
while ! grep -q "$new_log" "$work/follow" && [ $SECONDS -le "$end" ]; do sleep 0.1; done
last_list=$(grep '^\[' "$work/follow" | tail -1)
expect_eq "$(count "$last_list" '"task_key": ')" 4 "a new session is a new line within 2 s"
[ "$(lines)" -gt "$before" ] || fail "no line after the change"
kill "$follower" 2>/dev/null
wait "$follower" 2>/dev/null
# The reader goes away while nothing changes: the follower ends too, without a write.
start=$SECONDS
timeout 10 sh -c '"$1" tasks --json --follow --heartbeat 600 | head -n 1 >/dev/null' sh "$zorvane"
expect_eq "$?" 0 "the follower ends when its reader does"
[ $((SECONDS - start)) -le 5 ] || fail "the follower outlived its reader by $((SECONDS - start)) s"

# delete: a session log of the log folder goes; a file elsewhere, a missing one and a link's
# target stay.
gone_log="$QUELBY_DIR/codex_1736000000_${live_pid}_del.log"
printf 'x\n' >"$gone_log"
"$zorvane" delete "$gone_log"
expect_eq "$?" 0 "delete removes a session log"
[ -e "$gone_log" ] && fail "the deleted log is still there"
printf 'keep\n' >"$work/outside.log"
err=$("$zorvane" delete "$work/outside.log" 2>&1); rc=$?
expect_eq "$rc" 1 "delete refuses a file outside the log folder"
expect_has "$err" "is not in the log folder" "the refusal says why"
[ -e "$work/outside.log" ] || fail "a file outside the log folder was removed"
err=$("$zorvane" delete "$QUELBY_DIR/nothing.log" 2>&1); rc=$?
expect_eq "$rc" 1 "delete of a missing log fails"
expect_has "$err" "no such file" "the missing log is named"
ln -s "$work/outside.log" "$QUELBY_DIR/claude_1736000000_${live_pid}_link.log"
"$zorvane" delete "$QUELBY_DIR/claude_1736000000_${live_pid}_link.log"
expect_eq "$?" 0 "delete removes a link in the log folder"
[ -e "$work/outside.log" ] || fail "the link's target was removed"

"$zorvane" tasks --bogus >/dev/null 2>&1 && fail "an unknown option fails"
"$zorvane" tasks --help | grep -q -- '--lang' || fail "--help lists --lang"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "tasks e2e: all checks passed"
