#!/usr/bin/env bash
# The panel application as a user and a script meet it: started with a HOME, a runtime folder, a log
# directory and ports of its own, it puts the shell block and the Claude hooks in place, answers
# the automation endpoint and the page bridge (each refusing what a web page sends), sends a second
# start in the same home away with its address, survives bad input and a load of concurrent
# clients, and on SIGTERM, SIGINT, SIGHUP or quit_app takes the block and the hooks out again,
# leaving both files byte for byte as they were, and exits 0. With --browser the opener gets a page
# of the user's own instead of the token's address.
set -u
ZORVANE_BIN=$1
. "$(dirname "$0")/lib.sh"
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
command -v curl >/dev/null || { echo "FAIL: curl is not installed (scripts/install-deps installs it)" >&2; exit 1; }

# Under AddressSanitizer freed memory waits in a quarantine of up to 256 MB before it is used again,
# which the memory check of the load would read as growth: a small one leaves the program's own.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

WORK=$(mktemp -d)
APP_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill -KILL "$APP_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" SHELL=/bin/bash QUELBY_DIR="$WORK/logs"
export XDG_RUNTIME_DIR="$WORK/runtime" ZORVANE_BOOT_LOG="$WORK/boot.log"
unset ZORVANE_WRAPPER_COPY
export ZORVANE_E2E=1 ZORVANE_E2E_PORT=0 ZORVANE_PANEL_TOKEN=e2e-token PATH="/usr/bin:/bin"
# The headless application: on a desktop the GTK one would start (tests/desktop/ covers that).
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME/.claude" "$QUELBY_DIR" "$WORK/outside" "$XDG_RUNTIME_DIR"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
# No line feed at the end, and a number that 64 bits do not hold: both come back as they were.
printf '%s\n%s' '# the user' 'export EDITOR=vi' >"$HOME/.bashrc"
cp "$HOME/.bashrc" "$WORK/bashrc.before"
printf '{\n    "model": "opus",\n    "seed": 12345678901234567890123\n}\n' >"$HOME/.claude/settings.json"
cp "$HOME/.claude/settings.json" "$WORK/settings.before"

live=$$
waiting="$QUELBY_DIR/claude_1736000000_${live}_w.log"
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' 'Do you want to make this edit?' '❯ 1. Yes' '  2. No' >"$waiting"
done_log="$QUELBY_DIR/codex_1736000000_${live}_d.log"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'work' '--- MONITOR_END: 0 | 2025-01-01 10:01:30 ---' >"$done_log"
running="$QUELBY_DIR/gemini_1736000000_${live}_r.log"
printf '%s\n' '--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---' 'generating' >"$running"
touch -d '-30 seconds' "$running"
touch -d '-20 seconds' "$done_log"
touch -d '-10 seconds' "$waiting"
printf 'secret\n' >"$WORK/outside/keep.txt"
touch -d '-60 seconds' "$WORK/outside/keep.txt"
ln -s "$WORK/outside/keep.txt" "$QUELBY_DIR/claude_1736000000_${live}_link.log"

start_app() {  # start_app [panel options...]
  : >"$WORK/out"
  "$ZORVANE_BIN" panel "$@" >"$WORK/out" 2>"$WORK/err" &
  APP_PID=$!
  for _ in $(seq 200); do
    grep -q '^\[Zorvane\] panel: ' "$WORK/out" && break
    sleep 0.05
  done
  URL=$(sed -n 's/^\[Zorvane\] panel: //p' "$WORK/out")
  PORT=$(printf '%s' "$URL" | sed -n 's|^http://127.0.0.1:\([0-9]*\)/#token=.*|\1|p')
  EPORT=$(sed -n 's|.*E2E server started: http://127.0.0.1:\([0-9]*\)$|\1|p' "$ZORVANE_BOOT_LOG" | tail -1)
}
# stop_within SECONDS: waits for the application to end; STOPPED is its exit status, or "running".
stop_within() {
  STOPPED=running
  for _ in $(seq $(($1 * 20))); do
    if ! kill -0 "$APP_PID" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$APP_PID/stat" 2>/dev/null)" = Z ]; then
      wait "$APP_PID"
      STOPPED=$?
      APP_PID=
      return
    fi
    sleep 0.05
  done
}
bridge() {  # bridge OPERATION JSON-ARGS [curl options...]: prints the body, then the status on a line
  local op=$1 body=$2
  shift 2
  curl -s -o "$WORK/body" -w '%{http_code}' -X POST -H "X-Zorvane-Token: e2e-token" -H 'Content-Type: application/json' \
    --data-binary "$body" "$@" "http://127.0.0.1:$PORT/api/$op"
}
body() { cat "$WORK/body"; }
endpoint() { curl -s -X "$1" "http://127.0.0.1:$EPORT$2"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' -X "$1" "http://127.0.0.1:$EPORT$2"; }

# ---- start -----------------------------------------------------------------------------------------
current=start
start_app
grep -q '^\[Zorvane\] ⏭️ no desktop window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); ' "$WORK/out" &&
  pass "one line says why it runs headless" || fail "headless line: $(head -3 "$WORK/out")"
case $URL in "http://127.0.0.1:$PORT/#token=e2e-token") pass "the panel line names the page" ;; *) fail "panel line: $(cat "$WORK/out")" ;; esac
[ -n "$EPORT" ] && pass "endpoint on port $EPORT" || fail "no endpoint line in $(cat "$ZORVANE_BOOT_LOG")"
grep -q '^# >>> zorvane-session >>>$' "$HOME/.bashrc" && pass "the block is in ~/.bashrc" || fail "no block: $(cat "$HOME/.bashrc")"
grep -q 'ZORVANE_HOOK:stop' "$HOME/.claude/settings.json" && grep -q 'ZORVANE_HOOK:notification' "$HOME/.claude/settings.json" &&
  pass "both hooks in Claude's settings" || fail "hooks: $(cat "$HOME/.claude/settings.json")"
RUN_DIR=$(ls -d "$XDG_RUNTIME_DIR"/zorvane-* 2>/dev/null)
COPY="$RUN_DIR/session.sh"
[ -n "$RUN_DIR" ] && [ "$(stat -c %a "$RUN_DIR")" = 700 ] && pass "the run folder in the runtime folder, mode 700" ||
  fail "run folder: $(ls -la "$XDG_RUNTIME_DIR")"
[ -f "$COPY" ] && pass "the wrapper copy in the run folder" || fail "no wrapper copy: $(ls -la "$RUN_DIR")"
grep -qF "source \"$COPY\"" "$HOME/.bashrc" && pass "the block sources that copy" || fail "block: $(cat "$HOME/.bashrc")"
[ "$(stat -c %a "$RUN_DIR/panel.lock")" = 600 ] && [ "$(cat "$RUN_DIR/panel.lock")" = "$URL" ] &&
  pass "the lock file holds the address, mode 600" || fail "lock file: $(ls -la "$RUN_DIR")"
[ ! -e "$done_log" ] && pass "a finished session's log is deleted at start" || fail "DONE log kept"
page=$(curl -s "http://127.0.0.1:$PORT/")
case $page in *'<title>Zorvane</title>'*) pass "GET / serves the page" ;; *) fail "page: $page" ;; esac

# ---- a second start in the same home ------------------------------------------------------------------
current=second-start
cp "$HOME/.bashrc" "$WORK/bashrc.running"
cp "$HOME/.claude/settings.json" "$WORK/settings.running"
timeout 20 "$ZORVANE_BIN" panel >"$WORK/second.out" 2>"$WORK/second.err"
expect_eq "$?" 0 "the second start exits 0"
grep -qxF "[Zorvane] panel: $URL" "$WORK/second.out" && grep -qx '\[Zorvane\] the panel already runs for this home directory' "$WORK/second.out" &&
  pass "it prints the running one's address" || fail "second start said: $(cat "$WORK/second.out" "$WORK/second.err")"
expect_eq "$(grep -c '^# >>> zorvane-session >>>$' "$HOME/.bashrc")" 1 "one block in ~/.bashrc"
cmp -s "$HOME/.bashrc" "$WORK/bashrc.running" && cmp -s "$HOME/.claude/settings.json" "$WORK/settings.running" &&
  pass "the block and the hooks stay after the second start's exit" || fail "~/.bashrc now: $(cat "$HOME/.bashrc")"
[ -f "$COPY" ] && kill -0 "$APP_PID" && pass "the first one runs on with its copy" || fail "the first one or its copy is gone"

# ---- the automation endpoint ------------------------------------------------------------------------
current=endpoint
state=$(endpoint GET /state)
case $state in '{"enabled": true, "unread_notification_count": 0, "last_focus_result": {"success": false, "provider": "", "reason": ""}, "window_visible": true, "codex_parse_stats": {'*) pass "GET /state" ;;
  *) fail "state: $state" ;; esac
set3=$(endpoint POST '/set_unread?count=3')
case $set3 in '{"ok": true, "value": 3, "state": {"enabled": true, "unread_notification_count": 3,'*) pass "set_unread 3" ;; *) fail "set_unread: $set3" ;; esac
case $(endpoint GET /state) in *'"unread_notification_count": 3,'*) pass "the count stays 3" ;; *) fail "count not kept" ;; esac
case $(endpoint POST '/set_unread?count=abc') in '{"ok": false, "value": -1,'*) pass "set_unread of letters" ;; *) fail "letters accepted" ;; esac
focus=$(endpoint POST '/focus_task?log_file=/etc/passwd')
case $focus in '{"ok": false, "state": {'*'"last_focus_result": {"success": false, "provider": "", "reason": ""}'*) pass "focus outside the log directory" ;;
  *) fail "focus: $focus" ;; esac
for t in 'GET /nope' 'GET /state/' 'GET /toggle_panel' 'POST /state'; do
  expect_eq "$(status_of ${t% *} "${t#* }")" 404 "$t"
done
expect_eq "$(endpoint GET /nope)" '{"ok": false, "error": "not_found"}' "404 body"
expect_eq "$(status_of DELETE /state)" 501 "DELETE /state"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Origin: https://evil.example' "http://127.0.0.1:$EPORT/set_unread?count=42")" 403 \
  "a web page's POST (Origin)"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -H "Host: evil.example:$EPORT" "http://127.0.0.1:$EPORT/state")" 403 "foreign Host"
case $(endpoint GET /state) in *'"unread_notification_count": 3,'*) pass "the refused POST changed nothing" ;; *) fail "count changed" ;; esac
headers=$(curl -s -D - -o /dev/null "http://127.0.0.1:$EPORT/state")
case $headers in *'Content-Type: application/json; charset=utf-8'*) pass "JSON content type" ;; *) fail "headers: $headers" ;; esac
case $headers in *'Connection: close'*) pass "connection closed after the answer" ;; *) fail "headers: $headers" ;; esac

# ---- the page bridge --------------------------------------------------------------------------------
current=bridge
expect_eq "$(bridge get_tasks '[]')" 200 "get_tasks"
keys=$(body | grep -o '"task_key": "[^"]*"' | sed 's/"task_key": "//; s/"$//' | tr '\n' ' ')
expect_eq "$keys" "$waiting $running $QUELBY_DIR/claude_1736000000_${live}_link.log " "cards newest first"
expect_eq "$(bridge refresh_task "[\"$waiting\"]")" 200 "refresh_task"
case $(body) in '{"ok": true, "changed": true, "task": {"task_key": "'"$waiting"'", "tool": "claude", "status": "WAITING"'*) pass "refreshed card" ;;
  *) fail "refresh: $(body)" ;; esac
bridge refresh_task "[\"$QUELBY_DIR/../outside/keep.txt\"]" >/dev/null
expect_eq "$(body)" '{"ok": false, "reason": "invalid_task"}' "refresh_task climbing out with .."
bridge refresh_task '[123]' >/dev/null
expect_eq "$(body)" '{"ok": false, "reason": "invalid_task"}' "refresh_task of a number"
expect_eq "$(bridge delete_task "[\"$running\"]")" 200 "delete_task"
[ ! -e "$running" ] && pass "the log is gone" || fail "log still there"
bridge delete_task "[\"$QUELBY_DIR/claude_1736000000_${live}_link.log\"]" >/dev/null
[ ! -L "$QUELBY_DIR/claude_1736000000_${live}_link.log" ] && [ "$(cat "$WORK/outside/keep.txt")" = secret ] &&
  pass "a link out of the log directory: the link goes, the file stays" || fail "link handling"
bridge delete_task "[\"$QUELBY_DIR/../outside/keep.txt\"]" >/dev/null
[ -f "$WORK/outside/keep.txt" ] && pass "delete_task with .. deletes nothing" || fail "deleted outside"
bridge focus_task '["/tmp/a\u0000b"]' >/dev/null
expect_eq "$(body)" false "focus_task with a NUL byte"
expect_eq "$(bridge get_settings '[]')" 200 "get_settings"
case $(body) in '{"language": "zh-CN", "supported_languages": ["zh-CN", "en-US"], "claude_capabilities": {"claude_cli": "unsupported"'*) pass "settings" ;;
  *) fail "settings: $(body)" ;; esac

current=refusals
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'X-Zorvane-Token: e2e-tokeN' --data-binary '[]' "http://127.0.0.1:$PORT/api/get_tasks")" 403 "wrong token"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary '[]' "http://127.0.0.1:$PORT/api/get_tasks")" 403 "no token"
expect_eq "$(bridge get_tasks '[]' -H "Host: attacker.example:$PORT")" 403 "foreign Host"
expect_eq "$(bridge rm_everything '[]')" 404 "unknown operation"
expect_eq "$(bridge get_tasks 'get_tasks()')" 400 "not JSON"
expect_eq "$(bridge get_tasks '{"a": 1}')" 400 "an object"
expect_eq "$(bridge get_tasks '[1, 2]')" 400 "wrong argument count"
expect_eq "$(bridge set_language "$(printf '["\xff\xfe"]')")" 400 "invalid UTF-8"
head -c 10485760 /dev/zero | tr '\0' ' ' >"$WORK/big"
expect_eq "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'X-Zorvane-Token: e2e-token' --data-binary @"$WORK/big" "http://127.0.0.1:$PORT/api/get_tasks")" 413 "a 10 MB body"
kill -0 "$APP_PID" && pass "alive after bad input" || fail "died on bad input"

# ---- load --------------------------------------------------------------------------------------------
current=load
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status"; }
client() {  # client N: 25 requests through the bridge and 25 to the endpoint, one answer per line
  local bridge_urls=() state_urls=() i
  for i in $(seq 25); do
    bridge_urls+=("http://127.0.0.1:$PORT/api/get_tasks")
    state_urls+=("http://127.0.0.1:$EPORT/state")
  done
  curl -s -w '\n' "${state_urls[@]}" >"$WORK/load.$1.state" &
  curl -s -w '\n' -X POST -H 'X-Zorvane-Token: e2e-token' --data-binary '[]' "${bridge_urls[@]}" >"$WORK/load.$1.bridge"
  wait
}
writer() {
  local i
  for i in $(seq 200); do
    printf 'line %s\n' "$i" >>"$waiting"
    printf 'line %s\n' "$i" >>"$QUELBY_DIR/codex_1736000000_${live}_n$((i % 5)).log"
    sleep 0.01
  done
}
load_round() {
  local pids=() n
  writer &
  pids+=($!)
  for n in $(seq 20); do
    client "$n" &
    pids+=($!)
  done
  wait "${pids[@]}"
}
load_round
before=$(rss)
load_round
after=$(rss)
answers=$(cat "$WORK"/load.* | grep -c .)
good=$(cat "$WORK"/load.* | grep -c -E '^(\[.*\]|\{"enabled": true, .*\})$')
expect_eq "$answers" 1000 "1000 answers"
expect_eq "$good" 1000 "every answer well-formed"
kill -0 "$APP_PID" && pass "alive after the load" || fail "died under load"
if [ -n "$before" ] && [ -n "$after" ] && [ "$after" -le $((before * 3 / 2 + 4096)) ]; then
  pass "memory flat: ${before} kB then ${after} kB"
else
  fail "memory grew: ${before} kB then ${after} kB"
fi

# ---- SIGTERM -------------------------------------------------------------------------------------------
current=sigterm
printf '1\n' >"$QUELBY_DIR/_claude_idle_signal_x"
printf '{}\n' >"$QUELBY_DIR/_claude_notify_signal"
kill -TERM "$APP_PID"
stop_within 3
expect_eq "$STOPPED" 0 "exit status 0 within 3 s"
cmp -s "$HOME/.bashrc" "$WORK/bashrc.before" && pass "~/.bashrc byte for byte as before" ||
  fail "~/.bashrc now: $(od -c "$HOME/.bashrc" | tail -3)"
cmp -s "$HOME/.claude/settings.json" "$WORK/settings.before" && pass "Claude's settings byte for byte as before" ||
  fail "settings now: $(cat "$HOME/.claude/settings.json")"
[ -z "$(ls "$QUELBY_DIR" | grep '^_claude_')" ] && pass "signal files deleted" || fail "signal files: $(ls "$QUELBY_DIR")"
[ ! -e "$RUN_DIR" ] && pass "the run folder, the wrapper copy and the lock deleted" || fail "left: $(ls -la "$RUN_DIR")"

# ---- quit_app through the bridge ------------------------------------------------------------------------
current=quit
cp "$HOME/.bashrc" "$WORK/bashrc.before"
start_app
expect_eq "$(bridge quit_app '[]')" 200 "quit_app"
expect_eq "$(body)" true "quit_app answers true"
stop_within 3
expect_eq "$STOPPED" 0 "gone within 3 s with status 0"
cmp -s "$HOME/.bashrc" "$WORK/bashrc.before" && pass "~/.bashrc restored" || fail "~/.bashrc: $(cat "$HOME/.bashrc")"
cmp -s "$HOME/.claude/settings.json" "$WORK/settings.before" && pass "hooks removed, settings as before" ||
  fail "settings: $(cat "$HOME/.claude/settings.json")"
grep -q 'quit_app: exit requested' "$ZORVANE_BOOT_LOG" && pass "boot log" || fail "boot log: $(tail -5 "$ZORVANE_BOOT_LOG")"

# ---- SIGHUP (a logout) and SIGINT ------------------------------------------------------------------------
for sig in HUP INT; do
  current=sig$sig
  start_app
  grep -q zorvane-session "$HOME/.bashrc" || fail "SIG$sig: no shell block while it runs"
  grep -q ZORVANE_HOOK "$HOME/.claude/settings.json" || fail "SIG$sig: no hooks while it runs"
  kill -"$sig" "$APP_PID"
  stop_within 3
  expect_eq "$STOPPED" 0 "SIG$sig: exit status 0 within 3 s"
  cmp -s "$HOME/.bashrc" "$WORK/bashrc.before" && pass "SIG$sig: ~/.bashrc as it was" || fail "SIG$sig: ~/.bashrc: $(cat "$HOME/.bashrc")"
  cmp -s "$HOME/.claude/settings.json" "$WORK/settings.before" && pass "SIG$sig: the settings as they were" ||
    fail "SIG$sig: settings: $(cat "$HOME/.claude/settings.json")"
  grep -q "signal SIG$sig: cleaning up" "$ZORVANE_BOOT_LOG" && pass "SIG$sig: boot log" || fail "SIG$sig: boot log: $(tail -3 "$ZORVANE_BOOT_LOG")"
done
# Started under nohup (SIGHUP ignored), a hangup leaves it running, as nohup asks.
current=nohup
: >"$WORK/out"
(trap '' HUP && exec "$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err") &
APP_PID=$!
for _ in $(seq 200); do grep -q '^\[Zorvane\] panel: ' "$WORK/out" && break; sleep 0.05; done
kill -HUP "$APP_PID"
sleep 0.5
kill -0 "$APP_PID" 2>/dev/null && pass "nohup: a hangup leaves it running" || fail "nohup: ended by a hangup"
kill -TERM "$APP_PID"
stop_within 3
expect_eq "$STOPPED" 0 "nohup: SIGTERM still ends it with status 0"
grep -q zorvane-session "$HOME/.bashrc" && fail "nohup: shell block left" || pass "nohup: the shell block is gone"

# ---- --browser: the opener gets a page of the user's own, never the token --------------------------------
current=browser
mkdir -p "$WORK/bin" "$WORK/runtime"
chmod 700 "$WORK/runtime"
cat >"$WORK/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >"$WORK/opener.args"
cat "\$1" >"$WORK/opener.page"
stat -c '%a %U' "\$1" "\$(dirname "\$1")" >"$WORK/opener.modes"
OPENER
chmod +x "$WORK/bin/xdg-open"
PATH="$WORK/bin:$PATH" XDG_RUNTIME_DIR="$WORK/runtime" start_app --browser
for _ in $(seq 100); do [ -s "$WORK/opener.modes" ] && break; sleep 0.05; done
page=$(cat "$WORK/opener.args" 2>/dev/null)
case $page in "$WORK/runtime/zorvane-"*/panel-*.html) pass "the opener is given a page in the runtime folder" ;; *) fail "opener args: $page" ;; esac
grep -q e2e-token "$WORK/opener.args" && fail "the token is on the opener's command line" || pass "no token on the opener's command line"
grep -qF "location.replace(\"$URL\")" "$WORK/opener.page" && pass "the page forwards to the address" || fail "page: $(cat "$WORK/opener.page")"
expect_eq "$(tr '\n' ' ' <"$WORK/opener.modes")" "600 $(id -un) 700 $(id -un) " "a 0600 page in a 0700 folder of the user's"
kill -TERM "$APP_PID"
stop_within 3
expect_eq "$STOPPED" 0 "exit status 0"
[ -n "$page" ] && [ ! -e "$page" ] && pass "the page is removed at exit" || fail "page left: $page"

# ---- an automation endpoint on another address than loopback ---------------------------------------------
current=e2e-host
ZORVANE_E2E_HOST=0.0.0.0 start_app
expect_eq "$(grep -c 'automation endpoint' "$WORK/err")" 1 "one line says why"
grep -q '^zorvane: the automation endpoint does not start: ZORVANE_E2E_HOST=0.0.0.0 is not a loopback address' "$WORK/err" &&
  pass "it names the host" || fail "err: $(cat "$WORK/err")"
grep -q 'E2E server start failed: ZORVANE_E2E_HOST=0.0.0.0 is not a loopback address' "$ZORVANE_BOOT_LOG" &&
  pass "the boot log says it too" || fail "boot log: $(tail -3 "$ZORVANE_BOOT_LOG")"
[ -n "$URL" ] && pass "the panel runs on without it" || fail "no panel line"
kill -TERM "$APP_PID"
stop_within 3
expect_eq "$STOPPED" 0 "exit status 0"
# ---- files that were not there -------------------------------------------------------------------------------
# A fish user has no ~/.zshrc and no Claude settings yet: a start creates them, the stop deletes them.
current=new-files
rm -f "$HOME/.claude/settings.json"
SHELL=/usr/bin/fish
start_app
SHELL=/bin/bash
[ -f "$HOME/.zshrc" ] && [ -f "$HOME/.claude/settings.json" ] && pass "the start created ~/.zshrc and the settings" ||
  fail "created: $(ls -la "$HOME" "$HOME/.claude")"
kill -TERM "$APP_PID"
stop_within 3
expect_eq "$STOPPED" 0 "stopped with status 0"
[ ! -e "$HOME/.zshrc" ] && [ ! -e "$HOME/.claude/settings.json" ] && pass "the stop deleted both again" ||
  fail "left: $(ls -la "$HOME" "$HOME/.claude")"
cmp -s "$HOME/.bashrc" "$WORK/bashrc.before" && pass "~/.bashrc untouched" || fail "~/.bashrc: $(cat "$HOME/.bashrc")"

# ---- a log directory that cannot be used ------------------------------------------------------------------
current=bad-log-dir
printf 'x' >"$WORK/file"
QUELBY_DIR="$WORK/file/logs" "$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err"
rc=$?
[ "$rc" -ne 0 ] && grep -q 'cannot create the log directory' "$WORK/err" && pass "refused with status $rc: $(cat "$WORK/err")" ||
  fail "status $rc, $(cat "$WORK/err")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
