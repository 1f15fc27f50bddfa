#!/usr/bin/env bash
# End-to-end test with the real clients: Claude Code, Codex and Gemini CLI, each run through the
# session wrapper and the recorder (`zorvane record`) in a tmux pane, against the scripted stand-in
# API of the recorded fixtures (tests/fixtures/real/recording/standin_server.py). Each is brought
# to its permission dialog at 80x24, the pane is resized to 200x50 and 100x30, the dialog is
# answered and the client ended. At each step `zorvane analyze` reads the state and the question
# the pane shows, and `zorvane analyze --screen` gives the pane's text.
#
# Usage: real_clients_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# The clients are not part of the build: they are looked for in $ZORVANE_E2E_CLIENTS, else
# /var/tmp/clients (`npm install --prefix /var/tmp/clients` of the versions that
# tests/fixtures/real/README.md names). Without them, or at other versions, the test is skipped.
# Every wait polls with a deadline, so a loaded machine only makes the test slower.
set -u

ZORVANE_BIN=${1:?usage: real_clients_e2e.sh ZORVANE_BINARY SOURCE_DIR}
SOURCE_DIR=${2:?usage: real_clients_e2e.sh ZORVANE_BINARY SOURCE_DIR}
CLIENTS=${ZORVANE_E2E_CLIENTS:-/var/tmp/clients}
DEADLINE=60

skip() {
  echo "SKIP: $*"
  exit 77
}
declare -A versions=([claude]='2.1.347 (Claude Code)' [codex]='codex-cli 0.177.3' [gemini]='0.61.0')
for client in claude codex gemini; do
  [ -x "$CLIENTS/node_modules/.bin/$client" ] ||
    skip "the real clients are not installed in $CLIENTS (npm install --prefix $CLIENTS @anthropic-ai/claude-code@2.1.347 @openai/codex@0.177.3 @google/gemini-cli@0.61.0)"
done
for need in tmux python3 git; do
  command -v "$need" >/dev/null 2>&1 || skip "$need is not installed"
done
ZORVANE_BIN=$(cd -P -- "$(dirname -- "$ZORVANE_BIN")" && pwd -P)/$(basename -- "$ZORVANE_BIN")
SOURCE_DIR=$(cd -P -- "$SOURCE_DIR" && pwd -P)

# Codex warns about a home folder under /tmp; the sessions live under /var/tmp as when recording.
WORK=$(mktemp -d /var/tmp/zorvane-clients-e2e.XXXXXX) || exit 1
SOCKET=zorvane-clients-$$
export TMUX_TMPDIR=$WORK
standin_pid=''
# Processes run from this test's folder: Codex starts an app-server daemon from its home folder
# that outlives the session.
own_processes() {
  local proc args
  for proc in /proc/[0-9]*; do
    args=$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null) || continue
    case $args in "$WORK"/*) echo "${proc#/proc/}" ;; esac
  done
}
cleanup() {
  env -u TMUX tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  local pid
  for pid in $(own_processes); do kill "$pid" 2>/dev/null; done
  sleep 1
  for pid in $(own_processes); do kill -9 "$pid" 2>/dev/null; done
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for client in claude codex gemini; do
  version=$(HOME=$WORK timeout 60 "$CLIENTS/node_modules/.bin/$client" --version 2>/dev/null | head -n 1)
  [ "$version" = "${versions[$client]}" ] ||
    skip "$client --version says [$version], not [${versions[$client]}]: the dialogs driven here are those of that version"
done

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
tm() { env -u TMUX tmux -f /dev/null -L "$SOCKET" "$@"; }
pane_text() { tm capture-pane -p -t "$current" 2>/dev/null; }
screen_contains() { pane_text | grep -qF -- "$1"; }
newest_log() { ls -t -- "$logs"/*.log 2>/dev/null | head -n 1; }
log_contains() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
pane_size_is() { [ "$(tm display-message -p -t "$current" '#{pane_width}x#{pane_height}')" = "$1" ]; }
# The log has not grown for a second: the client has finished drawing.
log_quiet() {
  local before
  before=$(stat -c %s -- "$1")
  sleep 1
  [ "$(stat -c %s -- "$1")" = "$before" ]
}
# Before a key: the client has drawn what it was drawing and reads keys again. A client that
# animates (Codex's working line) is given a few seconds.
settle() {  # settle LOG
  local end=$((SECONDS + 6))
  until log_quiet "$1" || [ "$SECONDS" -ge "$end" ]; do :; done
}

# Rows without trailing blanks, blank rows at the end dropped; from the row that begins with
# FROM (a prefix) to the end when one is given.
trimmed() {  # trimmed [FROM]
  sed -e 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' |
    if [ -n "${1-}" ]; then awk -v from="$1" '{ rows[NR] = $0; if (index($0, from) == 1) start = NR }
      END { for (i = start ? start : 1; i <= NR; i++) print rows[i] }'; else cat; fi
}
# The replayed screen equals the pane: the pane's rows (from FROM on) are the last rows of the replay.
same_screen() {  # same_screen LOG [FROM]
  pane_text | trimmed "${2-}" >"$out/pane.txt"
  HOME=$home "$ZORVANE_BIN" analyze --screen "$1" 2>/dev/null | trimmed "${2-}" |
    tail -n "$(wc -l <"$out/pane.txt")" >"$out/replayed.txt"
  diff "$out/replayed.txt" "$out/pane.txt" >"$out/screen.diff"
}
analysis() { HOME=$home "$ZORVANE_BIN" analyze --json "$1" 2>/dev/null; }
reads() {  # reads LOG STATUS MESSAGE
  local got
  got=$(analysis "$1")
  case $got in
    *"\"status\": \"$2\", \"message\": \"$3\""*) return 0 ;;
    *) echo "$got" >"$out/analysis.txt"; return 1 ;;
  esac
}
# One step: the state, the question and the screen as the pane shows them.
check_step() {  # check_step WHAT LOG STATUS MESSAGE [FROM]
  local what=$1 log=$2 status=$3 message=$4 from=${5-}
  if wait_until 10 "$what: $status \"$message\"" reads "$log" "$status" "$message"; then
    pass "$what: $status \"$message\""
  else
    echo "  analyze read: $(cat -- "$out/analysis.txt")" >&2
  fi
  if wait_until 10 "$what: the replayed screen" same_screen "$log" "$from"; then
    pass "$what: the replayed screen is the pane's${from:+ (from the row \"$from\" on)}"
  else
    echo "  diff (replayed < > pane):" >&2
    sed -n 1,30p -- "$out/screen.diff" >&2
  fi
}
# Resizes the pane and waits until the client has drawn at the new size.
resize_to() {  # resize_to COLSxROWS LOG TEXT
  local cols=${1%x*} rows=${1#*x}
  tm resize-window -t "$current" -x "$cols" -y "$rows"
  wait_until "$DEADLINE" "the pane at $1" pane_size_is "$1" &&
    wait_until "$DEADLINE" "the size record $1" log_contains "$2" $'\e]7502;size='"$1"$'\a' &&
    wait_until "$DEADLINE" "\"$3\" drawn at $1" screen_contains "$3" &&
    settle "$2"
}
type_text() { tm send-keys -t "$current" -l -- "$1"; }
keys() { tm send-keys -t "$current" "$@"; }

# A session of its own: HOME, log directory and project folder (a git repository), a bash at 80x24
# whose rc file sources the wrapper with the recorder named.
start_session() {  # start_session NAME [ENV=VALUE...]
  current=$1
  shift
  local dir=$WORK/$current
  home=$dir/home logs=$dir/logs out=$dir/out
  mkdir -p "$home" "$logs" "$out" "$dir/proj3"
  chmod 700 "$logs"
  printf '# proj3\nA tiny calculator.\n' >"$dir/proj3/README.md"
  printf 'def add(a, b):\n    return a + b\n' >"$dir/proj3/calc.py"
  (cd "$dir/proj3" && git init -q && git add -A && git -c user.email=e2e@example.com -c user.name=e2e commit -qm init)
  cat >"$dir/rc" <<EOF
PS1='\$ '
source '$SOURCE_DIR/resources/shell/zorvane.sh'
cd '$dir/proj3'
EOF
  tm new-session -d -s "$current" -x 80 -y 24 -- env -i HOME="$home" QUELBY_DIR="$logs" \
    PATH="$CLIENTS/node_modules/.bin:/usr/local/bin:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 SHELL=/bin/bash \
    ZORVANE_BIN="$ZORVANE_BIN" DISABLE_AUTOUPDATER=1 "$@" bash --noprofile --rcfile "$dir/rc" -i
  tm set -t "$current" status off
  wait_until "$DEADLINE" "the $current shell's prompt" screen_contains '$'
}
# The session's log once the client has written into it.
session_log() {
  wait_until "$DEADLINE" "the $current session's log" eval '[ -n "$(newest_log)" ]' && newest_log
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PROJ=$WORK STANDIN_LOG=$WORK/standin.log python3 "$SOURCE_DIR/tests/fixtures/real/recording/standin_server.py" "$port" \
  >"$WORK/standin.out" 2>&1 &
standin_pid=$!
current=stand-in
stand_in_up() { python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; }
wait_until 20 "the stand-in API" stand_in_up || exit 1

claude_case() {
  start_session claude ANTHROPIC_API_KEY=sk-ant-dummy-0000 ANTHROPIC_BASE_URL="http://127.0.0.1:$port" || return
  mkdir -p "$home/.claude"
  echo '{"hasCompletedOnboarding": true, "theme": "dark"}' >"$home/.claude.json"
  echo '{"permissions": {"defaultMode": "default"}}' >"$home/.claude/settings.json"
  type_text 'clear; claude'
  keys Enter
  wait_until "$DEADLINE" "the trust dialog" screen_contains 'Yes, I trust this folder' || return
  local log
  log=$(session_log) || return
  settle "$log"
  keys Down
  wait_until 10 "the choice" screen_contains '❯ Yes, I trust this folder' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the API key dialog" screen_contains 'Do you want to use this API key?' || return
  settle "$log"
  keys Up
  wait_until 10 "the choice" screen_contains '❯ Yes' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the auto mode offer" screen_contains 'No, keep manual mode' || return
  settle "$log"
  keys Down
  wait_until 10 "the choice" screen_contains '❯ No, keep manual mode' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the idle input" screen_contains 'manual mode on' || return
  settle "$log"
  # The stand-in answers the first prompt of a conversation "OK".
  type_text 'hello'
  wait_until 10 "the prompt typed" screen_contains 'hello' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the first answer" screen_contains '● OK' || return
  settle "$log"
  type_text 'please create notes.txt'
  wait_until 10 "the prompt typed" screen_contains 'please create notes.txt' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the permission dialog" screen_contains 'Do you want to proceed?' || return
  settle "$log"
  check_step "80x24 permission" "$log" WAITING 'Do you want to proceed?'
  resize_to 200x50 "$log" 'Do you want to proceed?' && check_step "200x50 permission" "$log" WAITING 'Do you want to proceed?'
  resize_to 100x30 "$log" 'Do you want to proceed?' && check_step "100x30 permission" "$log" WAITING 'Do you want to proceed?'
  keys Enter
  wait_until "$DEADLINE" "the answer" screen_contains 'Done: the change is in place.' &&
    settle "$log" && check_step "100x30 answered" "$log" IDLE '等待输入'
  keys C-c
  sleep 0.3
  keys C-c
  wait_until "$DEADLINE" "the end line" log_contains "$log" '--- MONITOR_END: 0 |' &&
    check "ended: DONE" reads "$log" DONE '任务完成'
}

codex_case() {
  start_session codex OPENAI_API_KEY=sk-dummy-0000 || return
  mkdir -p "$home/.codex"
  cat >"$home/.codex/config.toml" <<EOF
model_provider = "localmock"
check_for_update_on_startup = false

[model_providers.localmock]
name = "localmock"
base_url = "http://127.0.0.1:$port/v1"
env_key = "OPENAI_API_KEY"
wire_api = "responses"
supports_websockets = false
EOF
  type_text 'codex'
  keys Enter
  wait_until "$DEADLINE" "the trust dialog" screen_contains 'Trust this folder?' || return
  local log
  log=$(session_log) || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the idle input" screen_contains 'Ask Codex to do anything' || return
  settle "$log"
  type_text 'please add notes.txt'
  wait_until 10 "the prompt typed" screen_contains '› please add notes.txt' || return
  # Codex takes an Enter that follows typed text at once as a line break of the text.
  settle "$log"
  keys Enter
  local question='Would you like to run the following command?'
  wait_until "$DEADLINE" "the approval dialog" screen_contains "$question" || return
  settle "$log"
  check_step "80x24 approval" "$log" WAITING "$question"
  resize_to 200x50 "$log" "$question" && check_step "200x50 approval" "$log" WAITING "$question"
  resize_to 100x30 "$log" "$question" && check_step "100x30 approval" "$log" WAITING "$question"
  keys Enter
  wait_until "$DEADLINE" "the answer" screen_contains 'Done: the change is in place.' &&
    settle "$log" && check_step "100x30 answered" "$log" IDLE '等待输入'
  keys C-c
  wait_until "$DEADLINE" "the end line" log_contains "$log" '--- MONITOR_END: 0 |' &&
    check "ended: DONE" reads "$log" DONE '任务完成'
  HOME=$home timeout 30 "$CLIENTS/node_modules/.bin/codex" app-server daemon stop >/dev/null 2>&1
}

gemini_case() {
  start_session gemini GEMINI_API_KEY=dummy-gemini-key-0000 GOOGLE_GEMINI_BASE_URL="http://127.0.0.1:$port" || return
  mkdir -p "$home/.gemini"
  echo '{"general": {"enableAutoUpdate": false, "enableAutoUpdateNotification": false}, "security": {"auth": {"selectedType": "gemini-api-key"}}}' \
    >"$home/.gemini/settings.json"
  type_text 'clear; gemini'
  keys Enter
  wait_until "$DEADLINE" "the trust dialog" screen_contains 'Do you trust the files in this folder?' || return
  local log
  log=$(session_log) || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the restart" screen_contains 'Authenticated with' &&
    wait_until "$DEADLINE" "the idle input" screen_contains 'Type your message' || return
  settle "$log"
  type_text 'please add notes.txt'
  wait_until 10 "the prompt typed" screen_contains '> please add notes.txt' || return
  settle "$log"
  keys Enter
  local question='Allow execution of [Shell]?'
  wait_until "$DEADLINE" "the confirmation" screen_contains "$question" || return
  settle "$log"
  check_step "80x24 confirmation" "$log" WAITING "$question"
  resize_to 200x50 "$log" "$question" && check_step "200x50 confirmation" "$log" WAITING "$question"
  # Narrowed, tmux splits the rows of the wide box in two and Gemini's redraw leaves the halves
  # above the new box; the emulator cuts them. The new frame is compared (see the fixtures' README).
  resize_to 100x30 "$log" "$question" && check_step "100x30 confirmation" "$log" WAITING "$question" '╭'
  keys Enter
  wait_until "$DEADLINE" "the answer" screen_contains 'Done: the change is in place.' &&
    settle "$log" && check_step "100x30 answered" "$log" IDLE '等待输入' '╭'
  type_text '/quit'
  wait_until 10 "the command typed" screen_contains '> /quit' || return
  settle "$log"
  keys Enter
  wait_until "$DEADLINE" "the end line" log_contains "$log" '--- MONITOR_END: 0 |' &&
    check "ended: DONE" reads "$log" DONE '任务完成'
}

for client in claude codex gemini; do
  before=$failures
  "${client}_case"
  current=$client
  if [ "$failures" -eq "$before" ]; then
    echo "PASS [$client]"
  else
    echo "FAIL [$client]: $((failures - before)) check(s) failed" >&2
    pane_text | sed -e '/^$/d' -e 's/^/  | /' >&2
  fi
  tm kill-session -t "$client" >/dev/null 2>&1
done
if [ "$failures" -ne 0 ]; then
  echo "real clients e2e: $failures failure(s)" >&2
  exit 1
fi
echo "real clients e2e: all checks passed"
