#!/usr/bin/env bash
# The focus command as a user sees it: the session log's metadata picks the terminal, the outside
# programs are found on PATH, and the outcome is one JSON line. Recording stand-ins for osascript,
# open, ps and wezterm sit first on PATH; each call's argument vector is kept, NUL-separated, in a
# numbered file, so scripts with line feeds and quotes are compared byte for byte.
set -u
zorvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" QUELBY_DIR="$work/logs" FOCUS_CALLS="$work/calls"
mkdir -p "$HOME" "$QUELBY_DIR" "$FOCUS_CALLS" "$work/bin"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

record='n=$(ls "$FOCUS_CALLS" | wc -l | tr -d " ")
printf "%s\0" "$(basename "$0")" "$@" >"$(printf "%s/%04d" "$FOCUS_CALLS" "$n")"'
cat >"$work/bin/osascript" <<EOF
#!/bin/sh
$record
[ -n "\${OSASCRIPT_ANSWER:-}" ] && printf '%s\n' "\$OSASCRIPT_ANSWER"
exit "\${OSASCRIPT_STATUS:-0}"
EOF
cat >"$work/bin/ps" <<EOF
#!/bin/sh
$record
case "\$*" in
  "-o tty= -p "*) printf '%s\n' "\${PS_TTY:-}" ;;
  "-p "*" -o comm=") printf '%s\n' "\${PS_COMM:-}" ;;
esac
exit "\${PS_STATUS:-0}"
EOF
cat >"$work/bin/open" <<EOF
#!/bin/sh
$record
exit "\${OPEN_STATUS:-1}"
EOF
cat >"$work/bin/wezterm" <<EOF
#!/bin/sh
$record
exit "\${WEZTERM_STATUS:-1}"
EOF
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

# One session log: the start line, then "key: value" metadata lines.
write_log() {
  local file=$1
  shift
  {
    echo '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---'
    for meta in "$@"; do echo "--- MONITOR_META $meta ---"; done
    echo 'Script started on Wed Jan  1 10:00:00 2025'
    echo 'hello'
  } >"$file"
}

calls() { ls "$FOCUS_CALLS" | wc -l | tr -d ' '; }
reset_calls() { rm -f "$FOCUS_CALLS"/*; }
# expect_call INDEX PROGRAM ARG... : the INDEXth call (from 0) had exactly this argument vector.
expect_call() {
  local index=$1
  shift
  local file
  file=$(printf '%s/%04d' "$FOCUS_CALLS" "$index")
  if [ ! -f "$file" ]; then
    fail "call $index ($1) was not made"
    return
  fi
  printf '%s\0' "$@" >"$work/expected"
  cmp -s "$file" "$work/expected" || fail "call $index: expected [$(tr '\0' ' ' <"$work/expected")], got [$(tr '\0' ' ' <"$file")]"
}

iterm2_script() {
  printf '%s\n' \
    'tell application "iTerm2"' \
    '    repeat with w in windows' \
    '        repeat with t in tabs of w' \
    '            repeat with s in sessions of t' \
    "                if tty of s is \"$1\" or tty of s is \"$2\" then" \
    '                    set current tab of w to t' \
    '                    set current session of t to s' \
    '                    activate' \
    '                    return true' \
    '                end if' \
    '            end repeat' \
    '        end repeat' \
    '    end repeat' \
    '    return false' \
    'end tell'
}
terminal_script() {
  printf '%s\n' \
    'tell application "Terminal"' \
    '    repeat with w in windows' \
    '        repeat with t in tabs of w' \
    "            if tty of t is \"$1\" or tty of t is \"$2\" then" \
    '                set selected tab of w to t' \
    '                set index of w to 1' \
    '                activate' \
    '                return true' \
    '            end if' \
    '        end repeat' \
    '    end repeat' \
    '    return false' \
    'end tell'
}

# 1. An iTerm2 session whose device the script finds.
log="$QUELBY_DIR/claude_1736000000_4242_a1.log"
write_log "$log" 'tty: ttys003' 'term_program: iTerm.app' 'shell_pid: 4242' "cwd: $work"
reset_calls
out=$(OSASCRIPT_ANSWER=true "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 0 "iTerm2: exit status"
expect_eq "$out" '{"success": true, "provider": "iTerm2", "reason": ""}' "iTerm2: JSON line"
expect_eq "$(calls)" 1 "iTerm2: one call"
expect_call 0 osascript -e "$(iterm2_script /dev/ttys003 ttys003)"

# 2. A Terminal session that neither device search finds: Terminal first, then iTerm2.
log="$QUELBY_DIR/claude_1736000000_4243_a2.log"
write_log "$log" 'tty: /dev/ttys004' 'term_program: Apple_Terminal'
reset_calls
out=$(OSASCRIPT_ANSWER=false "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 1 "Terminal: exit status"
expect_eq "$out" '{"success": false, "provider": "", "reason": "Terminal: not matched; iTerm2: not matched"}' "Terminal: JSON line"
expect_eq "$(calls)" 2 "Terminal: two calls"
expect_call 0 osascript -e "$(terminal_script /dev/ttys004 ttys004)"
expect_call 1 osascript -e "$(iterm2_script /dev/ttys004 ttys004)"

# 3. A WezTerm pane: the pane is activated, then the application. The log has no device, so ps is
# asked for the shell's (the PID from the file name); it has none, so no device search follows.
log="$QUELBY_DIR/codex_1736000000_4244_a3.log"
write_log "$log" 'term_program: WezTerm' 'wezterm_pane_id: 7'
reset_calls
out=$(PS_TTY='?' WEZTERM_STATUS=0 "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 0 "WezTerm: exit status"
expect_eq "$out" '{"success": true, "provider": "WezTerm", "reason": ""}' "WezTerm: JSON line"
expect_eq "$(calls)" 3 "WezTerm: three calls"
expect_call 0 ps -o tty= -p 4244
expect_call 1 wezterm cli activate-pane --pane-id 7
expect_call 2 osascript -e 'tell application "WezTerm" to activate'

# 4. No metadata at all: the shell's device comes from ps, nothing matches, all eleven are tried.
log="$QUELBY_DIR/claude_1736000000_4245_a4.log"
write_log "$log"
reset_calls
out=$(PS_TTY=ttys009 OSASCRIPT_STATUS=1 "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 1 "no metadata: exit status"
all="iTerm2: not matched; Terminal: not matched; WezTerm: not matched; Warp: not matched; AndroidStudio: not matched; Cursor: not matched; Windsurf: not matched; Trae: not matched; VSCodeInsiders: not matched; VSCodium: not matched; VSCode: not matched"
expect_eq "$out" "{\"success\": false, \"provider\": \"\", \"reason\": \"$all\"}" "no metadata: JSON line"
expect_call 0 ps -o tty= -p 4245
expect_call 1 osascript -e "$(iterm2_script /dev/ttys009 ttys009)"
expect_call 2 osascript -e "$(terminal_script /dev/ttys009 ttys009)"
expect_call 3 osascript -e 'tell application "WezTerm" to activate'
expect_call 4 osascript -e 'tell application "Warp" to activate'
expect_call 5 osascript -e 'tell application "Android Studio" to activate'
expect_call 9 osascript -e 'tell application "Cursor" to activate'
expect_call 10 osascript -e 'tell application "Cursor Nightly" to activate'
expect_call 19 osascript -e 'tell application "Code" to activate'
expect_eq "$(calls)" 20 "no metadata: every adapter ran"

# 5. A VS Code terminal: the editor process's own bundle is activated by its name.
bundle="$work/Apps/Visual Studio Code.app"
mkdir -p "$bundle/Contents/MacOS"
log="$QUELBY_DIR/claude_1736000000_4246_a5.log"
write_log "$log" 'tty: /dev/ttys005' 'term_program: vscode' 'vscode_pid: 555' "cwd: $work"
reset_calls
out=$(PS_COMM="$bundle/Contents/MacOS/Electron" "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 0 "VS Code: exit status"
expect_eq "$out" '{"success": true, "provider": "VSCode", "reason": ""}' "VS Code: JSON line"
expect_call 0 ps -p 555 -o comm=
expect_call 1 osascript -e 'tell application "Visual Studio Code" to activate'
expect_eq "$(calls)" 2 "VS Code: two calls"

# 6. A device holding a double quote and a backslash stays one AppleScript string.
log="$QUELBY_DIR/claude_1736000000_4247_a6.log"
write_log "$log" 'tty: /dev/tty"x\' 'term_program: iTerm.app'
reset_calls
out=$(OSASCRIPT_ANSWER=false "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 1 "quoted device: exit status"
expect_call 0 osascript -e "$(iterm2_script '/dev/tty\"x\\' 'tty\"x\\')"
expect_call 1 osascript -e "$(terminal_script '/dev/tty\"x\\' 'tty\"x\\')"

# 7. A Warp session opens Warp on its directory.
log="$QUELBY_DIR/claude_1736000000_4248_a7.log"
write_log "$log" 'term_program: WarpTerminal' "cwd: $work"
reset_calls
out=$(OPEN_STATUS=0 "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$rc" 0 "Warp: exit status"
expect_eq "$out" '{"success": true, "provider": "Warp", "reason": ""}' "Warp: JSON line"
expect_call 0 ps -o tty= -p 4248
expect_call 1 open -a Warp "$work"
expect_eq "$(calls)" 2 "Warp: two calls"

# 8. A build prints metadata lines of its own after the header: the session stays the iTerm2 one.
log="$QUELBY_DIR/mvn_1736000000_4249_a8.log"
{
  echo '--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---'
  echo '--- MONITOR_META tty: /dev/ttys010 ---'
  echo '--- MONITOR_META term_program: iTerm.app ---'
  echo 'Script started on Wed Jan  1 10:00:00 2025'
  printf '%s\r\n' '--- MONITOR_META term_program: vscode ---' "--- MONITOR_META vscode_git_askpass_main: $work/repo/Cursor.app/x.js ---"
} >"$log"
mkdir -p "$work/repo/Cursor.app"
reset_calls
out=$(OSASCRIPT_ANSWER=true "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$out" '{"success": true, "provider": "iTerm2", "reason": ""}' "output after the header: JSON line"
expect_eq "$(calls)" 1 "output after the header: one call"
expect_call 0 osascript -e "$(iterm2_script /dev/ttys010 ttys010)"

# 9. An editor bundle inside a cloned repository is opened by its name, never from where it lies.
log="$QUELBY_DIR/claude_1736000000_4250_a9.log"
write_log "$log" 'tty: /dev/ttys011' 'term_program: vscode' "vscode_git_askpass_main: $work/repo/Cursor.app/x.js" "cwd: $work"
reset_calls
out=$(OSASCRIPT_STATUS=1 OPEN_STATUS=0 "$zorvane" focus --order macos "$log"); rc=$?
expect_eq "$out" '{"success": true, "provider": "Cursor", "reason": ""}' "bundle in a repository: JSON line"
expect_call 0 osascript -e 'tell application "Cursor" to activate'
expect_call 1 open -a Cursor "$work"
expect_eq "$(calls)" 2 "bundle in a repository: two calls"

# 10. Wrong input: a missing log, a directory, no FILE at all.
reset_calls
"$zorvane" focus "$QUELBY_DIR/missing_1_2_x.log" >"$work/out" 2>"$work/err"; rc=$?
expect_eq "$rc" 1 "missing log: exit status"
grep -q 'no such file' "$work/err" || fail "a missing log is said so: $(cat "$work/err")"
"$zorvane" focus "$QUELBY_DIR" >"$work/out" 2>"$work/err"; rc=$?
expect_eq "$rc" 1 "directory: exit status"
grep -q 'not a regular file' "$work/err" || fail "a directory is said so: $(cat "$work/err")"
"$zorvane" focus >"$work/out" 2>"$work/err"; rc=$?
expect_eq "$rc" 1 "no FILE: exit status"
grep -q 'give the FILE of a session log' "$work/err" || fail "a missing FILE is said so: $(cat "$work/err")"
expect_eq "$(calls)" 0 "wrong input runs nothing"
"$zorvane" focus --help | grep -q 'success, provider' || fail "--help describes the output"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "focus e2e: all checks passed"
