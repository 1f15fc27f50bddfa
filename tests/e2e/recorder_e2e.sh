#!/usr/bin/env bash
# End-to-end test of the recorder (`zorvane record`) through the session wrapper.
#
# Usage: recorder_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# For bash and for zsh: an interactive shell in a private tmux server, with a temporary HOME whose
# rc file sources the wrapper with ZORVANE_BIN set, runs a stand-in `claude` (a small script of
# this test) recorded by the recorder. Checked: exit codes (0, 1, Ctrl+C, a signal, kill -9),
# piped standard input, a missing command, a working folder with spaces, the terminal's settings
# (`stty -g`) after each way out (kill -HUP of the recorder included), Ctrl+Z and fg, the input
# channel (text typed through it reaches a `read`; the socket is gone afterwards; a link and
# another user are refused), and resizes: a full-screen stand-in redrawn at 80x24, 200x50 and
# 100x30, where the screen that the reader replays from the log equals what tmux shows.
# Every wait polls with a deadline, so a loaded machine only makes the test slower.
set -u

ZORVANE_BIN=${1:?usage: recorder_e2e.sh ZORVANE_BINARY SOURCE_DIR}
SOURCE_DIR=${2:?usage: recorder_e2e.sh ZORVANE_BINARY SOURCE_DIR}
WRAPPER=$SOURCE_DIR/resources/shell/zorvane.sh
DEADLINE=20

for need in tmux bash zsh; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "FAIL: $need is not installed (scripts/install-deps installs it)" >&2
    exit 1
  fi
done
ZORVANE_BIN=$(cd -P -- "$(dirname -- "$ZORVANE_BIN")" && pwd -P)/$(basename -- "$ZORVANE_BIN")
SOURCE_DIR=$(cd -P -- "$SOURCE_DIR" && pwd -P)
WRAPPER=$SOURCE_DIR/resources/shell/zorvane.sh

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-rec-e2e.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
SOCKET=zorvane-rec-$$
export TMUX_TMPDIR=$WORK
cleanup() {
  env -u TMUX tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export TERM=xterm-256color
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
tm() { env -u TMUX tmux -f /dev/null -L "$SOCKET" "$@"; }
sq() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }
file_has_text() { [ -s "$1" ]; }
screen() { tm capture-pane -p -t "$current" 2>/dev/null; }
screen_contains() { screen | grep -qF -- "$1"; }
newest_log() { ls -t -- "$logs"/*.log 2>/dev/null | head -n 1; }
log_contains() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
meta_of() { sed -n "s/^--- MONITOR_META $2: \\(.*\\) ---\$/\\1/p" -- "$1" | head -n 1; }
type_line() {
  tm send-keys -t "$current" -l -- "$1"
  tm send-keys -t "$current" Enter
}
rc_value=''
run_and_wait() {  # run_and_wait NAME COMMANDLINE: the exit code lands in $rc_value
  local name=$1 line=$2
  rm -f -- "$out/$name.rc"
  type_line "$line; echo \$? > $(sq "$out/$name.rc")"
  rc_value=''
  wait_until "$DEADLINE" "command '$name' to finish" file_has_text "$out/$name.rc" || return 1
  rc_value=$(cat -- "$out/$name.rc")
}
# The terminal settings of the shell's terminal, as the shell reads them.
stty_now() {  # stty_now FILE
  rm -f -- "$1"
  type_line "stty -g > $(sq "$1")"
  wait_until "$DEADLINE" "stty -g" file_has_text "$1"
}
same_stty() {  # same_stty WHAT: the settings now are those taken at the start
  stty_now "$out/stty.now" || return
  if cmp -s "$out/stty.start" "$out/stty.now"; then
    pass "$1: the terminal settings are as they were"
  else
    fail "$1: stty -g was $(cat -- "$out/stty.start"), now $(cat -- "$out/stty.now")"
  fi
}
# The pid the stand-in wrote, and its parent's (the recorder).
wait_pid() { wait_until "$DEADLINE" "the stand-in's pid" file_has_text "$out/claude.pid" && sleep 0.2; }
# A session ended by a signal: the shell drops the rest of a command line ended by Ctrl+C, as it
# does for the command itself, so its status is asked for on a line of its own once the session
# has written its end line.
status_after_end() {  # status_after_end NAME LOG: the status lands in $rc_value
  wait_until "$DEADLINE" "the end line of $1" log_contains "$2" "--- MONITOR_END: " || return 1
  rm -f -- "$out/$1.rc"
  type_line "echo \$? > $(sq "$out/$1.rc")"
  wait_until "$DEADLINE" "the status of $1" file_has_text "$out/$1.rc" || return 1
  rc_value=$(cat -- "$out/$1.rc")
}

# The stand-in for claude, one behaviour per first argument.
write_stand_in() {
  cat >"$bin/claude" <<'EOF'
#!/usr/bin/env bash
out=${E2E_OUT:?}
case ${1-} in
  exit) echo "exiting with $2"; exit "$2" ;;
  wait) echo $$ >"$out/claude.pid"; echo "waiting"; while :; do sleep 0.1; done ;;
  kill-self) kill -"$2" $$ ;;
  cat) cat; echo "[end of input]" ;;
  pwd) pwd ;;
  read) echo $$ >"$out/claude.pid"; printf 'say something: '; IFS= read -r line; echo "got [$line]" ;;
  tick)
    echo $$ >"$out/claude.pid"
    trap 'echo "redrawn $(stty size)"' WINCH
    n=0
    while :; do n=$((n + 1)); echo "tick $n"; sleep 0.3 & wait $!; done
    ;;
  draw)
    # A full-screen program: a frame on the alternate screen, redrawn whenever the size changes.
    echo $$ >"$out/claude.pid"
    draw() {
      local size rows cols r
      size=$(stty size) rows=${size% *} cols=${size#* }
      printf '\033[2J\033[H+-- top %sx%s' "$cols" "$rows"
      for ((r = 2; r < rows; r += 3)); do printf '\033[%d;1Hrow %d of %d' "$r" "$r" "$rows"; done
      printf '\033[%d;%dHright' $((rows / 2)) $((cols - 5))
      printf '\033[%d;1H> input box %sx%s' "$rows" "$cols" "$rows"
      echo "$cols $rows" >"$out/drawn"
    }
    printf '\033[?1049h'
    trap draw WINCH
    draw
    while :; do sleep 0.2 & wait $!; done
    ;;
esac
EOF
  chmod 755 "$bin/claude"
}

# The screen that the reader replays from LOG, its last ROWS rows, as tmux prints a pane.
replayed() {  # replayed LOG ROWS
  HOME=$home "$ZORVANE_BIN" analyze --screen "$1" 2>/dev/null | tail -n "$2"
}
pane_text() { tm capture-pane -p -t "$current"; }
drawn_is() { [ "$(cat -- "$out/drawn" 2>/dev/null)" = "$1" ]; }
# The reader's screen equals the pane's: the same rows, blank rows at the end aside.
same_screen() {  # same_screen LOG ROWS
  diff <(replayed "$1" "$2" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}') \
    <(pane_text | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}') >"$out/screen.diff"
}

run_shell_case() {
  local sh=$1
  current=$sh
  home=$WORK/$sh/home
  logs=$WORK/$sh/logs
  out=$WORK/$sh/out
  bin=$WORK/$sh/bin
  mkdir -p "$home" "$logs" "$out" "$bin"
  chmod 700 "$logs"
  write_stand_in
  local rc_file=$home/.bashrc
  [ "$sh" = zsh ] && rc_file=$home/.zshrc
  cat >"$rc_file" <<EOF
PS1='e2e-ready> '
source $(sq "$WRAPPER")
echo \$\$ >$(sq "$out/shell.pid")
EOF
  tm new-session -d -s "$sh" -x 80 -y 24 -c "$home" -- \
    env -i HOME="$home" PATH="$bin:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 \
    SHELL="$(command -v "$sh")" USER="$(id -un)" QUELBY_DIR="$logs" ZORVANE_BIN="$ZORVANE_BIN" E2E_OUT="$out" \
    "$sh" -i
  wait_until "$DEADLINE" "the $sh prompt" screen_contains "e2e-ready>" || return
  stty_now "$out/stty.start" || return

  # Exit codes, as the shell gives them without the wrapper.
  local code
  for code in 0 1; do
    run_and_wait "exit$code" "claude exit $code" || return
    expect_eq "$rc_value" "$code" "exit $code comes back"
    log_contains "$(newest_log)" "--- MONITOR_END: $code |" && pass "exit $code: the end line" ||
      fail "exit $code: no end line in $(newest_log)"
  done
  local log
  log=$(newest_log)
  check "recorded by the recorder: the size of the terminal" [ "$(meta_of "$log" columns)x$(meta_of "$log" lines)" = 80x24 ]
  check "recorded by the recorder: size records promised" log_contains "$log" "--- MONITOR_META size_records: 1 ---"
  same_stty "normal end"

  run_and_wait killself "claude kill-self TERM" || return
  expect_eq "$rc_value" 143 "killed by SIGTERM: 128+15"

  rm -f -- "$out/claude.pid"
  type_line "claude wait"
  wait_pid || return
  tm send-keys -t "$sh" C-c
  status_after_end ctrlc "$(newest_log)" || return
  expect_eq "$rc_value" 130 "Ctrl+C: 130"
  log_contains "$(newest_log)" "--- MONITOR_END: 130 |" && pass "Ctrl+C: the end line" || fail "Ctrl+C: no end line"
  same_stty "Ctrl+C"

  rm -f -- "$out/claude.pid"
  type_line "claude wait"
  wait_pid || return
  kill -9 "$(cat -- "$out/claude.pid")"
  status_after_end kill9 "$(newest_log)" || return
  expect_eq "$rc_value" 137 "kill -9 of the command: 137"
  log_contains "$(newest_log)" "--- MONITOR_END: 137 |" && pass "kill -9: the end line" || fail "kill -9: no end line"
  same_stty "kill -9 of the command"

  rm -f -- "$out/claude.pid"
  type_line "claude wait"
  wait_pid || return
  # The command runs in a group of its own under the keeper of its session, a child of the recorder.
  local keeper_pid recorder_pid
  keeper_pid=$(ps -o ppid= -p "$(cat -- "$out/claude.pid")" | tr -d ' ')
  recorder_pid=$(ps -o ppid= -p "$keeper_pid" | tr -d ' ')
  if [ "$(ps -o args= -p "$recorder_pid")" = "$ZORVANE_BIN record --log $(newest_log) -- claude wait" ]; then
    pass "the recorder runs the command, given as arguments"
  else
    fail "the command's grandparent is $(ps -o args= -p "$recorder_pid")"
  fi
  if [ "$(ps -o sid= -p "$keeper_pid" | tr -d ' ')" = "$keeper_pid" ] &&
    [ "$(ps -o pgid= -p "$(cat -- "$out/claude.pid")" | tr -d ' ')" = "$(cat -- "$out/claude.pid")" ]; then
    pass "the command leads the foreground group of a session of its own"
  else
    fail "sessions and groups: $(ps -o pid,ppid,pgid,sid,args -p "$keeper_pid,$(cat -- "$out/claude.pid")")"
  fi
  kill -HUP "$recorder_pid"
  status_after_end hup "$(newest_log)" || return
  expect_eq "$rc_value" 129 "kill -HUP of the recorder: the command ends with SIGHUP"
  log_contains "$(newest_log)" "--- MONITOR_END: 129 |" && pass "SIGHUP: the end line" || fail "SIGHUP: no end line"
  same_stty "kill -HUP of the recorder"

  # Piped standard input is the command's own: it reads it to its end.
  run_and_wait piped "printf 'hi\\nthere\\n' | claude cat" || return
  expect_eq "$rc_value" 0 "piped input: status 0"
  log=$(newest_log)
  if log_contains "$log" "there" && log_contains "$log" "[end of input]" && [ "$(grep -c '^hi' "$log")" = 1 ]; then
    pass "piped input: read to its end, recorded once (no echo)"
  else
    fail "piped input: log was $(tail -c 300 "$log" | cat -v)"
  fi

  # A missing command is the shell's to report; run by the recorder directly, 127.
  run_and_wait missing "PATH=/usr/bin:/bin claude exit 0 2>/dev/null" || return
  expect_eq "$rc_value" 127 "a missing command: 127"
  run_and_wait missing2 "$(sq "$ZORVANE_BIN") record --log $(sq "$out/missing.log") -- no-such-command-here 2>/dev/null" || return
  expect_eq "$rc_value" 127 "the recorder, for a missing command: 127"
  check "the recorder says why in the log" log_contains "$out/missing.log" "no-such-command-here"

  # A working folder with spaces.
  mkdir -p "$WORK/$sh/a folder with  spaces"
  run_and_wait spaces "cd $(sq "$WORK/$sh/a folder with  spaces") && claude pwd; cd" || return
  expect_eq "$rc_value" 0 "folder with spaces: status 0"
  log=$(newest_log)
  check "folder with spaces: the command ran there" log_contains "$log" "$WORK/$sh/a folder with  spaces"
  expect_eq "$(meta_of "$log" cwd)" "$WORK/$sh/a folder with  spaces" "folder with spaces: the cwd line"

  # Ctrl+Z gives the prompt back; fg resumes the command and has it redraw.
  rm -f -- "$out/claude.pid"
  type_line "claude tick"
  wait_pid || return
  wait_until "$DEADLINE" "ticks" screen_contains "tick 2" || return
  tm send-keys -t "$sh" C-z
  if wait_until "$DEADLINE" "the prompt after Ctrl+Z" eval 'screen | tail -n 3 | grep -q "e2e-ready>"'; then
    pass "Ctrl+Z: the prompt is back"
    same_stty "Ctrl+Z"
    tm send-keys -t "$sh" C-l
    type_line "fg"
    wait_until "$DEADLINE" "the command resumed and redrawn" screen_contains "redrawn 24 80" &&
      pass "fg: the command resumes and redraws"
    tm send-keys -t "$sh" C-c
    status_after_end tick "$(newest_log)" && expect_eq "$rc_value" 130 "Ctrl+C after fg: 130"
  else
    tm send-keys -t "$sh" C-c
  fi
  same_stty "Ctrl+Z and fg"

  # The input channel: text sent through it is typed into the session.
  rm -f -- "$out/claude.pid"
  type_line "claude read; echo \$? > $(sq "$out/read.rc")"
  wait_pid || return
  log=$(newest_log)
  local socket
  socket=$(meta_of "$log" input_socket)
  if [ -S "$socket" ] && [ "$(stat -c %a "$socket")" = 600 ] && [ "$(stat -c %a "$(dirname "$socket")")" = 700 ]; then
    pass "input channel: a 0600 socket in a 0700 folder"
  else
    fail "input channel: socket [$socket]"
  fi
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
    if setpriv --reuid=65534 --regid=65534 --clear-groups "$ZORVANE_BIN" type --socket "$socket" "intruder" 2>/dev/null; then
      fail "input channel: another user typed into the session"
    else
      pass "input channel: another user cannot reach it"
    fi
  fi
  "$ZORVANE_BIN" type --log "$log" --enter "hello through the channel" 2>"$out/type.err"
  wait_until "$DEADLINE" "the read to get the text" file_has_text "$out/read.rc" || cat "$out/type.err" >&2
  check "input channel: the read got the text" screen_contains "got [hello through the channel]"
  check "input channel: the socket is gone after the session" [ ! -e "$socket" ]
  if "$ZORVANE_BIN" type --log "$log" "late" 2>/dev/null; then fail "typing into an ended session succeeded"; fi

  # A socket path that is a link is refused; the command runs all the same.
  mkdir -m 700 "$WORK/$sh/private"
  ln -s "$WORK/$sh/elsewhere.sock" "$WORK/$sh/private/link.sock"
  run_and_wait link "$(sq "$ZORVANE_BIN") record --log $(sq "$out/link.log") --input-socket $(sq "$WORK/$sh/private/link.sock") -- true 2>$(sq "$out/link.err")" || return
  expect_eq "$rc_value" 0 "a link as the socket: the command runs"
  check "a link as the socket: refused, and said" grep -q "symbolic link" "$out/link.err"
  check "a link as the socket: nothing made through it" [ ! -e "$WORK/$sh/elsewhere.sock" ]

  # Resizes: after each, the screen the reader replays is the one tmux shows.
  rm -f -- "$out/claude.pid" "$out/drawn"
  tm send-keys -t "$sh" C-l
  type_line "claude draw"
  wait_pid || return
  log=$(newest_log)
  local step cols rows
  for step in 80x24 200x50 100x30; do
    cols=${step%x*} rows=${step#*x}
    [ "$step" = 80x24 ] || tm resize-window -t "$sh" -x "$cols" -y "$rows"
    if wait_until "$DEADLINE" "the frame at $step" drawn_is "$cols $rows" &&
      wait_until "$DEADLINE" "the pane to show $step" screen_contains "> input box ${cols}x$rows" &&
      wait_until 5 "the replayed screen at $step" same_screen "$log" "$rows"; then
      pass "resize to $step: the replayed screen is the pane's"
    else
      echo "diff (replayed < > pane):" >&2
      sed -n 1,20p "$out/screen.diff" >&2
    fi
  done
  tm send-keys -t "$sh" C-c
  status_after_end draw "$log"
  tm resize-window -t "$sh" -x 80 -y 24
  check "resizes: recorded in the transcript" grep -q $'\e\\]7502;size=200x50\a' "$log"
  same_stty "after the resizes"
  tm kill-session -t "$sh" >/dev/null 2>&1
}

# A recorder that says it works but does not start: the wrapper says so in one line and records
# the run with script(1) instead; later runs go to script(1) at once.
fallback_case() {
  current=fallback
  home=$WORK/fallback/home logs=$WORK/fallback/logs out=$WORK/fallback/out bin=$WORK/fallback/bin
  mkdir -p "$home" "$logs" "$out" "$bin"
  chmod 700 "$logs"
  write_stand_in
  printf '#!/bin/sh\n[ "$2" = --probe ] && exit 0\nexit 1\n' >"$WORK/fallback/broken-zorvane"
  chmod 755 "$WORK/fallback/broken-zorvane"
  printf "PS1='e2e-ready> '\nsource %s\n" "$(sq "$WRAPPER")" >"$home/.bashrc"
  tm new-session -d -s fallback -x 80 -y 24 -c "$home" -- \
    env -i HOME="$home" PATH="$bin:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 SHELL=/bin/bash \
    QUELBY_DIR="$logs" ZORVANE_BIN="$WORK/fallback/broken-zorvane" E2E_OUT="$out" bash -i
  wait_until "$DEADLINE" "the fallback prompt" screen_contains "e2e-ready>" || return
  run_and_wait fallback1 "claude exit 5 2>$(sq "$out/fallback.err")" || return
  expect_eq "$rc_value" 5 "a recorder that does not start: the command runs, status 5"
  expect_eq "$(cat -- "$out/fallback.err")" "zorvane: the recorder did not start (status 1); recording with script(1)" \
    "a recorder that does not start: one line"
  local log
  log=$(newest_log)
  check "a recorder that does not start: script(1) records the run" grep -q '^Script started on' "$log"
  check "a recorder that does not start: the end line" log_contains "$log" "--- MONITOR_END: 5 |"
  run_and_wait fallback2 "claude exit 6 2>$(sq "$out/fallback2.err")" || return
  expect_eq "$rc_value" 6 "the next run: status 6"
  check "the next run: script(1) at once, nothing said" [ ! -s "$out/fallback2.err" ]
  tm kill-session -t fallback >/dev/null 2>&1
}

for shell_name in bash zsh; do
  before=$failures
  run_shell_case "$shell_name"
  current=$shell_name
  if [ "$failures" -eq "$before" ]; then
    echo "PASS [$shell_name]"
  else
    echo "FAIL [$shell_name]: $((failures - before)) check(s) failed" >&2
    screen | sed -e '/^$/d' -e 's/^/  | /' >&2
    tm kill-session -t "$shell_name" >/dev/null 2>&1
  fi
done
before=$failures
fallback_case
[ "$failures" -eq "$before" ] && echo "PASS [fallback]"
if [ "$failures" -ne 0 ]; then
  echo "recorder e2e: $failures failure(s)" >&2
  exit 1
fi
echo "recorder e2e: all checks passed"
