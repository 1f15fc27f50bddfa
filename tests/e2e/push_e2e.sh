#!/usr/bin/env bash
# Push to the phone, end to end: the panel runs headless with "push" configured for an ntfy server
# and a webhook, both a local HTTP receiver standing in. A session that starts waiting makes one
# request to each, with the configured fields and headers and without its question (include_question
# is off); the receiver's first answer is a 500, after which the request comes again; an idle
# session sends nothing.
#
# Usage: push_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
ZORVANE_BIN=${1:?usage: push_e2e.sh ZORVANE_BINARY SOURCE_DIR}
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "FAIL: python3 is not installed (scripts/install-deps installs it)" >&2; exit 1; }
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
ZORVANE_BIN=$(cd -P -- "$(dirname "$ZORVANE_BIN")" && pwd -P)/$(basename "$ZORVANE_BIN")
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-push.XXXXXX") || exit 1
APP_PID=
RECV_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill -KILL "$APP_PID" 2>/dev/null
  [ -n "$RECV_PID" ] && kill "$RECV_PID" 2>/dev/null
  rm -rf -- "$WORK"
}
trap cleanup EXIT
export HOME="$WORK/home" SHELL=/bin/bash QUELBY_DIR="$WORK/logs" XDG_RUNTIME_DIR="$WORK/runtime"
export ZORVANE_BOOT_LOG="$WORK/boot.log" ZORVANE_PANEL_TOKEN=push-token PATH="/usr/bin:/bin"
unset DISPLAY WAYLAND_DISPLAY ZORVANE_WRAPPER_COPY
mkdir -p "$HOME/.zorvane" "$QUELBY_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$QUELBY_DIR" "$XDG_RUNTIME_DIR"

# The receiver: one JSON line per request (path, headers, body) in requests.jsonl; 500 for the very
# first request, 200 after.
cat >"$WORK/receiver.py" <<'PY'
import http.server, json, sys
out = open(sys.argv[1], "a", buffering=1)
seen = [0]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        out.write(json.dumps({"path": self.path, "headers": dict(self.headers), "body": body}) + "\n")
        seen[0] += 1
        self.send_response(500 if seen[0] == 1 else 200)
        self.end_headers()
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_port, flush=True)
s.serve_forever()
PY
python3 "$WORK/receiver.py" "$WORK/requests.jsonl" >"$WORK/port" &
RECV_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
RPORT=$(head -1 "$WORK/port")
cat >"$HOME/.zorvane/config.json" <<EOF2
{"push": {"ntfy": {"server": "http://127.0.0.1:$RPORT", "topic": "agents", "token": "tk_e2e"},
          "webhook": {"url": "http://127.0.0.1:$RPORT/hook"}}}
EOF2

LOG=$QUELBY_DIR/claude_1736000000_$$_p1.log
IDLE=$QUELBY_DIR/codex_1736000000_$$_p2.log
printf '%s\n' '--- MONITOR_START: claude | 2025-01-01 10:00:00 ---' 'Reading files' >"$LOG"
printf '%s\n' '--- MONITOR_START: codex | 2025-01-01 10:00:00 ---' 'Working (3s • esc to interrupt)' >"$IDLE"

current=start
"$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!
wait_up() { grep -q '^\[Zorvane\] panel: ' "$WORK/out"; }
wait_until 10 "the panel started" wait_up
grep -q 'push: on (ntfy, webhook)' "$ZORVANE_BOOT_LOG" && pass "push is on" || fail "boot log: $(cat "$ZORVANE_BOOT_LOG")"
sleep 2  # the first polls learn the states

current=waiting
printf '%s\n' 'Do you want to run make test?' '❯ 1. Yes' '  2. No' >>"$LOG"
printf '%s\n' '› Ask Codex to do anything' >>"$IDLE"
requests() { [ -f "$WORK/requests.jsonl" ] && wc -l <"$WORK/requests.jsonl" | tr -d ' ' || echo 0; }
three() { [ "$(requests)" -ge 3 ]; }
wait_until 15 "three requests (one retried after the 500)" three
req() { sed -n "${1}p" "$WORK/requests.jsonl"; }
field() { python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
ntfy=$(grep '"path": "/agents"' "$WORK/requests.jsonl" | tail -1)
hook=$(grep '"path": "/hook"' "$WORK/requests.jsonl" | tail -1)
expect_eq "$(grep -c '"path": "/agents"' "$WORK/requests.jsonl")" 2 "ntfy: the 500 was retried once"
expect_eq "$(field "$ntfy" 'r["headers"]["Title"]')" "claude needs your attention" "ntfy Title"
expect_eq "$(field "$ntfy" 'r["headers"]["Tags"]')" "warning" "ntfy Tags"
expect_eq "$(field "$ntfy" 'r["headers"]["Authorization"]')" "Bearer tk_e2e" "ntfy token"
expect_eq "$(field "$ntfy" 'r["body"]')" "claude needs your attention" "ntfy body without the question"
expect_eq "$(field "$hook" 'json.loads(r["body"])["state"]')" "WAITING" "webhook state"
expect_eq "$(field "$hook" 'json.loads(r["body"])["log"]')" "$LOG" "webhook log"
expect_eq "$(field "$hook" '"question" in json.loads(r["body"])')" "False" "no question unless enabled"
sleep 2
expect_eq "$(requests)" 3 "the idle session sent nothing"
grep -q 'push to http://127.0.0.1:'"$RPORT"'/agents failed (HTTP 500, try 1 of 4)' "$ZORVANE_BOOT_LOG" &&
  pass "the failure is in the boot log" || fail "boot log: $(grep push "$ZORVANE_BOOT_LOG")"

kill -TERM "$APP_PID" 2>/dev/null
wait "$APP_PID" 2>/dev/null
APP_PID=

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
