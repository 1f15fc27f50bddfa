#!/usr/bin/env bash
# End-to-end test of the session wrapper (resources/shell/zorvane.sh).
#
# Usage: wrapper_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# For bash and for zsh: an interactive shell in a private tmux server, with a temporary HOME
# whose rc file sources the wrapper (twice), runs the fake claude of tests/fixtures. The test
# reads the session log the wrapper writes, asks `zorvane analyze --json` about it while the fake
# waits at its confirmation menu and after it has exited, and checks the wrapper's other promises:
# file modes, exported session variables, argument passing, argument lists longer than script(1)
# can take, Ctrl+C, nested sessions, missing commands, a log directory of another user, the
# configured log directory, working folders named with escape sequences and other control
# characters, non-interactive shells.
# Every wait polls with a deadline, so a loaded machine only makes the test slower.
set -u

ZORVANE_BIN=${1:?usage: wrapper_e2e.sh ZORVANE_BINARY SOURCE_DIR}
SOURCE_DIR=${2:?usage: wrapper_e2e.sh ZORVANE_BINARY SOURCE_DIR}
WRAPPER=$SOURCE_DIR/resources/shell/zorvane.sh
FAKE_CLAUDE=$SOURCE_DIR/tests/fixtures/fake_claude
DEADLINE=15
DEFAULT_LOG_DIR=/tmp/quelby_logs

for need in tmux bash zsh script; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "FAIL: $need is not installed (scripts/install-deps installs it)" >&2
    exit 1
  fi
done
for file in "$ZORVANE_BIN" "$WRAPPER" "$FAKE_CLAUDE"; do
  if [ ! -f "$file" ]; then
    echo "FAIL: missing $file" >&2
    exit 1
  fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-wrapper-e2e.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
SOCKET=zorvane-e2e-$$
# The private server's socket lives in the work directory and goes with it.
export TMUX_TMPDIR=$WORK
default_dir_existed=0
[ -e "$DEFAULT_LOG_DIR" ] && default_dir_existed=1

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


file_has_text() { [ -s "$1" ]; }
none_exists() { local f; for f in "$@"; do [ ! -e "$f" ] || return 1; done; }
log_contains() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
screen() { tm capture-pane -p -t "$current" 2>/dev/null; }
screen_contains() { screen | grep -qF -- "$1"; }
count_logs() { local n=0 f; for f in "$1"/*.log; do [ -f "$f" ] && n=$((n + 1)); done; echo "$n"; }
logs_at_least() { [ "$(count_logs "$1")" -ge "$2" ]; }
# shellcheck disable=SC2012  # the names are the wrapper's own: no blanks, no line breaks
newest_log() { ls -t -- "$1"/*.log 2>/dev/null | head -n 1; }
mode_of() { stat -c %a -- "$1" 2>/dev/null || stat -f %Lp -- "$1"; }
sq() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }

# type_line TEXT: types TEXT into the shell under test and presses Enter.
type_line() {
  tm send-keys -t "$current" -l -- "$1"
  tm send-keys -t "$current" Enter
}

# run_and_wait NAME COMMANDLINE: types the command line followed by a write of its exit code
# into $out/NAME.rc, and waits for that file; the exit code is then in $rc_value.
rc_value=''
run_and_wait() {
  local name=$1 line=$2
  rm -f -- "$out/$name.rc"
  type_line "$line; echo \$? > $(sq "$out/$name.rc")"
  rc_value=''
  wait_until "$DEADLINE" "command '$name' to finish" file_has_text "$out/$name.rc" || return 1
  rc_value=$(cat -- "$out/$name.rc")
}

analyze() { HOME=$home QUELBY_DIR=$logs "$ZORVANE_BIN" analyze --json "$1" 2>>"$out/analyze.err"; }
analyze_has() {  # analyze_has LOG TEXT...: the analysis line holds every TEXT
  local log=$1 text
  shift
  last_analysis=$(analyze "$log")
  for text in "$@"; do
    case $last_analysis in *"$text"*) ;; *) return 1 ;; esac
  done
}

show_log() {
  echo "---- $1 ----" >&2
  cat -v -- "$1" 2>/dev/null | head -n 60 >&2
  echo "---- end ----" >&2
}

# header_of LOG: the framing lines at the head of LOG, up to the recorder's first line.
header_of() { sed -e '/^Script started on /,$d' -- "$1"; }
# control_bytes FILE: how many C0 control bytes (line feeds aside), DEL bytes and C1 controls
# (UTF-8 C2 80 to C2 9F) FILE holds.
control_bytes() {
  local c0 c1
  c0=$(LC_ALL=C tr -d '\n\040-\176\200-\377' <"$1" | wc -c)
  c1=$(LC_ALL=C grep -c "$(printf '\302[\200-\237]')" "$1")
  echo $((c0 + c1))
}

# Arguments beyond what script(1) can take in one argument, and many short ones: the command gets
# them all and its status comes back. mvn is the counting stand-in of run_shell_case.
long_arguments_case() {
  local before expected
  before=$(count_logs "$logs")
  # About 500 KB once quoted: more than the 128 KiB that one argument may hold.
  expected=$(seq -f 'argument-%05g' 1 30000 | tr '\n' '\0' | cksum)
  run_and_wait long_args "mvn \$(seq -f 'argument-%05g' 1 30000) 2> $(sq "$out/long.err")" || return
  check "long arguments: the command's status 7 comes back" [ "$rc_value" = 7 ]
  expect_eq "$(cat -- "$out/count.txt" 2>/dev/null)" "30000
$expected" "long arguments: the command got all 30000 of them"
  check "long arguments: no session log" [ "$(count_logs "$logs")" -eq "$before" ]
  if [ "$(wc -l <"$out/long.err")" -eq 1 ] && grep -q 'running without a session log' "$out/long.err"; then
    pass "long arguments: one line says so: $(cat -- "$out/long.err")"
  else
    fail "long arguments: standard error was: $(head -c 300 -- "$out/long.err")"
  fi

  # 30000 one-letter arguments fit (about 120 KB): recorded. The time is reported, not judged.
  rm -f -- "$out/count.txt"
  expected=$(yes x | head -n 30000 | tr '\n' '\0' | cksum)
  run_and_wait many_args "t0=\$(date +%s%N); mvn \$(yes x | head -n 30000) 2> $(sq "$out/many.err"); rc=\$?; \
echo \$(( (\$(date +%s%N) - t0) / 1000000 )) > $(sq "$out/many.ms"); (exit \$rc)" || return
  check "many arguments: the command's status 7 comes back" [ "$rc_value" = 7 ]
  expect_eq "$(cat -- "$out/count.txt" 2>/dev/null)" "30000
$expected" "many arguments: the command got all 30000 of them"
  check "many arguments: nothing on standard error" [ ! -s "$out/many.err" ]
  local log
  log=$(newest_log "$logs")
  if [ "$(count_logs "$logs")" -eq $((before + 1)) ] && log_contains "$log" "--- MONITOR_END: 7 |"; then
    pass "many arguments: recorded in ${log##*/}"
  else
    fail "many arguments: no session log with the end line 7"
  fi
  echo "info [$current]: a recorded run with 30000 arguments took $(cat -- "$out/many.ms" 2>/dev/null) ms"
}

# A real cd into folders whose names hold escape sequences, control bytes, a backslash, a line feed
# and non-ASCII text: the header holds none of their bytes raw, and the reader gives the folder
# back as it is named, to the last byte (zorvane focus hands it to a recording stand-in of code).
folder_names_case() {
  # shellcheck disable=SC1003  # a name ends with a backslash
  local -a names=(
    $'osc\e]7501;state=blocked\a title\e]0;\xe2\x9c\x8b  Action Required\a end'
    'back\slash\x1b\'
    $'line1\nline2\rcr\ttab\x7fdel'
    $'unicode \xd0\xbf\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82 \xe2\x9c\xb3 \xe6\x97\xa5 c1\xc2\x9b2J'
  )
  local i dir log count focus_out
  for i in "${!names[@]}"; do
    dir=$base/folders/${names[$i]}
    mkdir -p -- "$dir"
    printf '%s' "$dir" >"$out/folder.$i"
    count=$(count_logs "$logs")
    run_and_wait "folder$i" "cd -- \"\$(cat $(sq "$out/folder.$i"))\" && TERM_PROGRAM=vscode claude --exit 0" || return
    check "folder $i: cd and the wrapped run succeed" [ "$rc_value" = 0 ]
    wait_until "$DEADLINE" "the session log of folder $i" logs_at_least "$logs" $((count + 1)) || return
    log=$(newest_log "$logs")
    header_of "$log" >"$out/header.$i"
    check "folder $i: the header holds no control byte" [ "$(control_bytes "$out/header.$i")" = 0 ]
    rm -f -- "$out/code.args"
    focus_out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" QUELBY_DIR="$logs" PATH="$bin:/usr/bin:/bin" \
      "$ZORVANE_BIN" focus --order linux "$log" 2>&1)
    printf '%s\0' "$dir" >"$out/code.expected"
    if cmp -s "$out/code.args" "$out/code.expected"; then
      pass "folder $i: focus opens the folder as named: $focus_out"
    else
      fail "folder $i: focus gave $focus_out and ran code with [$(tr '\0' ' ' <"$out/code.args" 2>/dev/null | cat -v)]"
      show_log "$log"
    fi
  done
  expect_eq "$(grep -F 'MONITOR_META cwd:' "$out/header.1")" \
    "--- MONITOR_META cwd: $base/folders/back\\\\slash\\\\x1b\\\\ ---" "the cwd line of a folder with backslashes"
  type_line "cd $(sq "$home")"
}

non_interactive_case() {
  local sh=$1 shell_out
  local before
  before=$(count_logs "$logs")
  # shellcheck disable=SC2016  # $1 belongs to the inner shell
  if [ "$sh" = bash ]; then
    shell_out=$(env -i HOME="$home" PATH="$bin:/usr/bin:/bin" QUELBY_DIR="$logs" \
      bash -c 'source "$1"; type claude; claude --exit 0' _ "$WRAPPER" </dev/null 2>&1)
    case $shell_out in
      *"claude is $bin/claude"*) pass "non-interactive bash defines no wrapper" ;;
      *) fail "non-interactive bash: 'type claude' gave: $shell_out" ;;
    esac
  else
    shell_out=$(env -i HOME="$home" PATH="$bin:/usr/bin:/bin" QUELBY_DIR="$logs" \
      zsh -c 'source "$1"; whence -w claude; claude --exit 0' _ "$WRAPPER" </dev/null 2>&1)
    case $shell_out in
      *"claude: command"*) pass "non-interactive zsh defines no wrapper" ;;
      *) fail "non-interactive zsh: 'whence -w claude' gave: $shell_out" ;;
    esac
  fi
  check "non-interactive run writes no log" [ "$(count_logs "$logs")" -eq "$before" ]
}

run_shell_case() {
  local sh=$1
  current=$sh
  local base=$WORK/$sh
  home=$base/home
  bin=$base/bin
  out=$base/out
  logs=$base/logs/sessions          # not there yet: the wrapper creates it
  local config_logs=$base/config-logs
  local foreign=$base/foreign
  mkdir -p "$home/.zorvane" "$bin" "$out" "$base/logs"
  cp -- "$FAKE_CLAUDE" "$bin/claude"
  # A wrapped stand-in that writes how many arguments it got and a checksum of them, then exits 7.
  printf '%s\n' '#!/bin/sh' \
    "{ printf '%s\\n' \"\$#\"; printf '%s\\0' \"\$@\" | cksum; } >$(sq "$out/count.txt")" 'exit 7' >"$bin/mvn"
  # The editor's command line tool: it keeps the arguments it was given.
  printf '%s\n' '#!/bin/sh' "printf '%s\\0' \"\$@\" >$(sq "$out/code.args")" >"$bin/code"
  chmod 755 "$bin/claude" "$bin/mvn" "$bin/code"
  # The configured directory is used when QUELBY_DIR is empty. Written before anything runs, so
  # that zorvane itself never writes a default configuration (with the shared /tmp directory).
  printf '{\n  "core": {\n    "log_dir": "%s",\n    "tail_bytes": 4096\n  }\n}\n' "$config_logs" \
    >"$home/.zorvane/config.json"

  local rc_file=$home/.bashrc
  [ "$sh" = zsh ] && rc_file=$home/.zshrc
  # Line breaks in an outside value must not break the metadata lines (they are escaped). The first source runs
  # with an empty PATH: any command that the wrapper would start while being sourced fails loudly.
  cat >"$rc_file" <<EOF
PS1='e2e-ready> '
export TERM_PROGRAM=\$'zorvane\\nterm'
saved_path=\$PATH
PATH=
source $(sq "$WRAPPER") 2>>$(sq "$out/source.err"); echo \$? >>$(sq "$out/source.rc")
PATH=\$saved_path
source $(sq "$WRAPPER") 2>>$(sq "$out/source.err"); echo \$? >>$(sq "$out/source.rc")
echo \$\$ >$(sq "$out/shell.pid")
EOF

  local missing=''
  for candidate in gemini codex gradlew gradle; do
    if ! PATH="$bin:/usr/bin:/bin" command -v "$candidate" >/dev/null 2>&1; then
      missing=$candidate
      break
    fi
  done

  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$foreign"
    chown nobody "$foreign" 2>/dev/null || chown 65534 "$foreign"
    chmod 755 "$foreign"
  else
    foreign=/   # owned by root, so by another user
  fi

  tm new-session -d -s "$sh" -x 200 -y 50 -c "$home" -- \
    env -i HOME="$home" PATH="$bin:/usr/bin:/bin" TERM=xterm-256color LANG=C.UTF-8 \
    SHELL="$(command -v "$sh")" USER="$(id -un)" QUELBY_DIR="$logs" "$sh" -i
  wait_until "$DEADLINE" "the $sh rc file" file_has_text "$out/shell.pid" || return
  wait_until "$DEADLINE" "the $sh prompt" screen_contains "e2e-ready>" || return
  local shell_pid
  shell_pid=$(cat -- "$out/shell.pid")

  # Sourcing: twice, no output, no error, one wrapper.
  check "wrapper sourced twice, both times with status 0" [ "$(tr -d '\n' <"$out/source.rc")" = 00 ]
  if [ -s "$out/source.err" ]; then
    fail "sourcing printed: $(cat -- "$out/source.err")"
  else
    pass "sourcing prints nothing and starts no command"
  fi
  run_and_wait definition "typeset -f claude > $(sq "$out/definition.txt") 2>&1" || return
  check "claude is a shell function" [ "$rc_value" = 0 ]
  check "the wrapper is not stacked" [ "$(grep -c '_zorvane_run' "$out/definition.txt")" = 1 ]

  # A recorded run that stops at a confirmation menu. The arguments hold blanks, quotes, a line
  # break, a backslash, $(...), backquotes and an empty word; none may be changed or evaluated.
  local pwn1=$out/pwned-by-dollar pwn2=$out/pwned-by-backquote
  local typed_args="'a b' \"it's \\\"q\\\"\" '\$(touch $pwn1)' '\`touch $pwn2\`' '\$HOME' 'back\\slash' \$'line1\\nline2' '' -p"
  local expected_args="ARGS:[a b][it's \"q\"][\$(touch $pwn1)][\`touch $pwn2\`][\$HOME][back\\slash][line1
line2][][-p]"
  rm -f -- "$out/menu.rc"
  type_line "claude $typed_args; echo \$? > $(sq "$out/menu.rc")"
  wait_until "$DEADLINE" "the session log" logs_at_least "$logs" 1 || return
  local log
  log=$(newest_log "$logs")
  wait_until "$DEADLINE" "the menu in the session log" log_contains "$log" "2. No" || { show_log "$log"; return; }

  local name=${log##*/}
  local id=${name%.log}
  check "log directory has mode 700" [ "$(mode_of "$logs")" = 700 ]
  check "session log has mode 600" [ "$(mode_of "$log")" = 600 ]
  if [[ $name =~ ^claude_[0-9]+_${shell_pid}_[0-9A-Za-z]+\.log$ ]]; then
    pass "log name $name is tool_timestamp_pid_random.log"
  else
    fail "log name $name is not claude_<time>_${shell_pid}_<random>.log"
  fi
  local first_line
  first_line=$(head -n 1 -- "$log")
  if [[ $first_line =~ ^---\ MONITOR_START:\ claude\ \|\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ ---$ ]]; then
    pass "start line: $first_line"
  else
    fail "start line is: $first_line"
  fi
  local head24
  head24=$(head -n 24 -- "$log")
  local expect
  for expect in "--- MONITOR_META escaped_values: 1 ---" \
    "--- MONITOR_META shell_pid: $shell_pid ---" "--- MONITOR_META cwd: $home ---" \
    "--- MONITOR_META term_program: zorvane\\x0aterm ---" "--- MONITOR_META tty: /dev/" \
    "--- MONITOR_META columns: 200 ---" "--- MONITOR_META lines: 50 ---"; do
    case $head24 in
      *"$expect"*) pass "metadata line '$expect'" ;;
      *) fail "no metadata line '$expect' in the first 24 lines" ;;
    esac
  done
  case $head24 in
    *"MONITOR_META vscode_pid"*) fail "metadata for a variable the environment lacks" ;;
  esac
  local transcript
  transcript=$(tr -d '\r' <"$log")
  for expect in "ZORVANE_SESSION_ID=[$id]" "ZORVANE_LOG_FILE=[$logs/$name]" "$expected_args"; do
    case $transcript in
      *"$expect"*) pass "the command saw: $expect" ;;
      *) fail "the transcript lacks: $expect"; show_log "$log" ;;
    esac
  done
  check "no argument was evaluated" none_exists "$pwn1" "$pwn2"

  if wait_until "$DEADLINE" "analyze to report WAITING" \
    analyze_has "$log" '"status": "WAITING"' 'Do you want to make this edit to foo.txt?'; then
    pass "analyze while the menu waits: $last_analysis"
  else
    echo "last analysis: ${last_analysis:-}" >&2
    show_log "$log"
  fi

  # Answer the menu; the fake exits with 3.
  type_line 1
  wait_until "$DEADLINE" "the wrapped claude to return" file_has_text "$out/menu.rc" || return
  check "the function returns the command's exit code 3" [ "$(cat -- "$out/menu.rc")" = 3 ]
  wait_until "$DEADLINE" "the end line" log_contains "$log" "MONITOR_END:" || { show_log "$log"; return; }
  local end_line
  end_line=$(tail -n 1 -- "$log" | tr -d '\r')
  if [[ $end_line =~ ^---\ MONITOR_END:\ 3\ \|\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ ---$ ]]; then
    pass "end line: $end_line"
  else
    fail "end line is: $end_line"
  fi
  check "the log ends with a line feed" [ -z "$(tail -c 1 -- "$log")" ]
  case $transcript in *"answer: 1"*) ;; *) transcript=$(tr -d '\r' <"$log") ;; esac
  case $transcript in
    *"answer: 1"*) pass "the answer typed in the terminal reached the command" ;;
    *) fail "the answer did not reach the command" ;;
  esac
  if analyze_has "$log" '"status": "DONE"' '"exit_code": 3' \
    && [[ $last_analysis =~ \"duration\":\ \"[0-9][0-9hms]*s\" ]]; then
    pass "analyze after the end: $last_analysis"
  else
    fail "analyze after the end gave: $last_analysis"
  fi

  # Ctrl+C reaches the command; its status 130 is recorded and returned.
  rm -f -- "$out/interrupt.rc"
  type_line "claude; echo \$? > $(sq "$out/interrupt.rc")"
  wait_until "$DEADLINE" "a second session log" logs_at_least "$logs" 2 || return
  local log2
  log2=$(newest_log "$logs")
  wait_until "$DEADLINE" "the menu in the second log" log_contains "$log2" "2. No" || { show_log "$log2"; return; }
  tm send-keys -t "$current" C-c
  wait_until "$DEADLINE" "the interrupted claude to return" file_has_text "$out/interrupt.rc" || return
  check "Ctrl+C: the function returns 130" [ "$(cat -- "$out/interrupt.rc")" = 130 ]
  if wait_until "$DEADLINE" "the end line of the interrupted session" log_contains "$log2" "--- MONITOR_END: 130 |"; then
    pass "Ctrl+C: the end line records 130"
  fi
  local count
  count=$(count_logs "$logs")

  # Inside a recorded session nothing is recorded again.
  run_and_wait nested "ZORVANE_SESSION_ID=outer claude --exit 4" || return
  check "nested run returns 4" [ "$rc_value" = 4 ]
  check "nested run writes no log" [ "$(count_logs "$logs")" -eq "$count" ]

  # A command that is not installed behaves as without the wrapper.
  if [ -n "$missing" ]; then
    run_and_wait missing "$missing 2> $(sq "$out/missing.err")" || return
    check "missing $missing returns 127" [ "$rc_value" = 127 ]
    check "missing $missing: the shell says so" grep -q "not found" "$out/missing.err"
    check "missing $missing writes no log" [ "$(count_logs "$logs")" -eq "$count" ]
  else
    echo "skip [$current]: every wrapped tool is installed; no missing-command check"
  fi

  # A log directory of another user is not used; one warning per shell.
  local foreign_before
  foreign_before=$(count_logs "$foreign")
  run_and_wait foreign1 "QUELBY_DIR=$(sq "$foreign") claude --exit 5 2>> $(sq "$out/foreign.err")" || return
  check "foreign log directory: the command still runs (exit 5)" [ "$rc_value" = 5 ]
  run_and_wait foreign2 "QUELBY_DIR=$(sq "$foreign") claude --exit 5 2>> $(sq "$out/foreign.err")" || return
  check "foreign log directory: second run exits 5" [ "$rc_value" = 5 ]
  if [ "$(grep -c 'belongs to another user' "$out/foreign.err")" = 1 ] && [ "$(wc -l <"$out/foreign.err")" -eq 1 ]; then
    pass "foreign log directory: one warning: $(cat -- "$out/foreign.err")"
  else
    fail "foreign log directory: warnings were: $(cat -- "$out/foreign.err")"
  fi
  check "foreign log directory: nothing written there" [ "$(count_logs "$foreign")" -eq "$foreign_before" ]

  # Nor is a directory of this user that others may write to.
  local open_dir=$base/open-logs
  mkdir -p "$open_dir"
  chmod 777 "$open_dir"
  run_and_wait writable "QUELBY_DIR=$(sq "$open_dir") claude --exit 8 2> $(sq "$out/writable.err")" || return
  check "writable log directory: the command still runs (exit 8)" [ "$rc_value" = 8 ]
  if grep -q 'writable by other users' "$out/writable.err"; then
    pass "writable log directory: warning: $(cat -- "$out/writable.err")"
  else
    fail "writable log directory: warnings were: $(cat -- "$out/writable.err")"
  fi
  check "writable log directory: nothing written there" [ "$(count_logs "$open_dir")" -eq 0 ]

  # With QUELBY_DIR empty the directory comes from ~/.zorvane/config.json.
  run_and_wait configured "QUELBY_DIR= claude --exit 6" || return
  check "configured directory run returns 6" [ "$rc_value" = 6 ]
  local config_log
  config_log=$(newest_log "$config_logs")
  if [ -n "$config_log" ] && log_contains "$config_log" "--- MONITOR_END: 6 |"; then
    pass "configured log directory used: ${config_log##*/}"
  else
    fail "no session log in the configured directory $config_logs"
  fi
  local stray
  for stray in "$DEFAULT_LOG_DIR"/*_"${shell_pid}"_*.log; do
    if [ -f "$stray" ]; then
      fail "a log went to $DEFAULT_LOG_DIR: $stray (removed)"
      rm -f -- "$stray"
    fi
  done
  if [ "$default_dir_existed" = 0 ] && [ -d "$DEFAULT_LOG_DIR" ]; then
    rmdir -- "$DEFAULT_LOG_DIR" 2>/dev/null
  fi

  long_arguments_case
  folder_names_case
  non_interactive_case "$sh"
  tm kill-session -t "$sh" >/dev/null 2>&1
}

for shell_name in bash zsh; do
  before=$failures
  run_shell_case "$shell_name"
  current=$shell_name
  if [ "$failures" -eq "$before" ]; then
    echo "PASS [$shell_name]"
  else
    echo "FAIL [$shell_name]: $((failures - before)) check(s) failed" >&2
    echo "screen of the $shell_name session:" >&2
    screen | sed -e '/^$/d' -e 's/^/  | /' >&2
    tm kill-session -t "$shell_name" >/dev/null 2>&1
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "wrapper e2e: $failures failure(s)" >&2
  exit 1
fi
echo "wrapper e2e: all checks passed"
