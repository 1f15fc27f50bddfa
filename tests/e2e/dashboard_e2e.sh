#!/usr/bin/env bash
# End-to-end test of the terminal dashboard.
#
# Usage: dashboard_e2e.sh ZORVANE_BINARY SOURCE_DIR
#
# The dashboard runs in a private tmux server against a temporary log directory; its screen is read
# with `tmux capture-pane`. A confirmation prompt appended to a session log must turn the row to
# "🟡 待确认" within one second (file events, not polling); a new log gets a row; a log written
# faster than the debounce shows its new lines while it is still being written; a deleted log's row
# goes; Ctrl+C clears the screen, prints the goodbye line and exits 0. Also: the help texts, the configured default log
# directory, --max-tasks, and the fall-back to polling when the directory cannot be watched.
# Every other wait polls with a deadline, so a loaded machine only makes the test slower.
set -u

ZORVANE_BIN=${1:?usage: dashboard_e2e.sh ZORVANE_BINARY SOURCE_DIR}
DEADLINE=20

if ! command -v tmux >/dev/null 2>&1; then
  echo "FAIL: tmux is not installed (scripts/install-deps installs it)" >&2
  exit 1
fi
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-dashboard-e2e.XXXXXX") || exit 1
WORK=$(cd -P -- "$WORK" && pwd -P)
SOCKET=zorvane-dash-e2e-$$
export TMUX_TMPDIR=$WORK
writer=''
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  env -u TMUX tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

export TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
export HOME=$WORK/home QUELBY_DIR=$WORK/signals
LOGS=$WORK/logs
mkdir -p "$HOME" "$QUELBY_DIR" "$LOGS"

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

tm() { env -u TMUX tmux -L "$SOCKET" "$@"; }
screen() { tm capture-pane -p -t "$1" 2>/dev/null; }
now_ms() { date +%s%3N; }

# wait_screen PANE TEXT [SECONDS]: polls the pane until it shows TEXT.
wait_screen() {
  local pane=$1 text=$2 limit=${3:-$DEADLINE}
  local end=$(($(date +%s) + limit))
  while [ "$(date +%s)" -le "$end" ]; do
    case $(screen "$pane") in *"$text"*) return 0 ;; esac
    sleep 0.05
  done
  return 1
}
# wait_gone PANE TEXT [SECONDS]: polls the pane until it no longer shows TEXT.
wait_gone() {
  local pane=$1 text=$2 limit=${3:-$DEADLINE}
  local end=$(($(date +%s) + limit))
  while [ "$(date +%s)" -le "$end" ]; do
    case $(screen "$pane") in *"$text"*) ;; *) return 0 ;; esac
    sleep 0.05
  done
  return 1
}
wait_file() {
  local file=$1 end=$(($(date +%s) + DEADLINE))
  while [ "$(date +%s)" -le "$end" ]; do
    [ -s "$file" ] && return 0
    sleep 0.05
  done
  return 1
}

# start_dashboard NAME ARGS...: runs the dashboard in a window of its own, with the changes of
# `dash_env` (env's arguments) to its environment; its exit status goes to $WORK/NAME.exit. The
# shell around it keeps the pane after the dashboard ends.
dash_env=()
start_dashboard() {
  local name=$1
  shift
  local runner=$WORK/$name.sh
  {
    echo '#!/usr/bin/env bash'
    echo "trap ':' INT"
    printf '%q ' env "${dash_env[@]}" "$ZORVANE_BIN" dashboard "$@"
    echo
    echo "echo \"exit=\$?\" > $(printf '%q' "$WORK/$name.exit")"
    echo 'exec sleep 600'
  } >"$runner"
  chmod +x "$runner"
  if tm has-session 2>/dev/null; then
    tm new-window -d -n "$name" "$runner"
  else
    tm -f /dev/null new-session -d -s e2e -n "$name" -x 120 -y 40 "$runner"
  fi
}

write_log() {  # write_log FILE TOOL LINE...
  local file=$1 tool=$2
  shift 2
  {
    printf -- '--- MONITOR_START: %s | 2025-01-01 10:00:00 ---\n' "$tool"
    printf '%s\n' "$@"
  } >"$file"
}

# ---- help ----------------------------------------------------------------------------------------
current=help
help=$("$ZORVANE_BIN" dashboard --help)
for text in "🛡️ CLI 任务状态监控看板 (Logcat Mode)" "--sound" "启用提示音" "--max-tasks" "最大任务数" "--log-dir" \
  "日志目录" "示例:" "  zorvane dashboard                      # 默认启动" \
  "  zorvane dashboard --log-dir /tmp/my    # 自定义日志目录"; do
  case $help in *"$text"*) ;; *) fail "help lacks [$text]" ;; esac
done
[ "$failures" -eq 0 ] && pass "description, option help texts and examples"

# ---- event-driven updates and Ctrl+C -------------------------------------------------------------
current=events
gemini=$LOGS/gemini_1736000000_4242_a1.log
write_log "$gemini" gemini "Generating a plan"
write_log "$LOGS/mvn_1736000000_4243_a2.log" mvn "build" "--- MONITOR_END: 2 | 2025-01-01 10:01:00 ---"
touch -d '2025-01-01 10:01:00' "$LOGS/mvn_1736000000_4243_a2.log"
start_dashboard main --log-dir "$LOGS"
if wait_screen e2e:main "🛡️  监控已启动 | 模式: Event-Driven"; then
  pass "start line names the event-driven mode"
else
  fail "no start line; screen:"; screen e2e:main >&2
fi
s=$(screen e2e:main)
case $s in *"模式: Event-Driven | 按 Ctrl+C 退出 | $LOGS"*) pass "footer names the mode and the directory" ;;
  *) fail "footer: $s" ;; esac
case $s in *"gemini"*"🟢 运行中"*"Generating a plan"*) pass "running row" ;; *) fail "running row: $s" ;; esac
case $s in *"mvn"*"🔴 异常退出(2)"*"1m0s"*"任务完成"*) pass "ended row" ;; *) fail "ended row: $s" ;; esac

# Time the change from the append to the screen. A row must change within one second; on a loaded
# machine a single late frame is forgiven if a fresh attempt on another log makes it (polling, every
# 60 s with a watcher, never would).
timed_prompt() {  # timed_prompt LOG TOOL: appends a prompt, prints the milliseconds until the row shows it
  local log=$1 tool=$2 start end=$(($(date +%s) + 5))
  start=$(now_ms)
  printf '%s\n' 'Do you want to apply this change? (y/n)' >>"$log"
  while [ "$(date +%s)" -le "$end" ]; do
    if screen e2e:main | grep -q "$tool .*🟡 待确认"; then
      echo $(($(now_ms) - start))
      return 0
    fi
    sleep 0.02
  done
  echo never
}
sleep 0.5
timings=$(timed_prompt "$gemini" gemini)
attempt=1
while [ "$timings" = never ] || [ "${timings##* }" -gt 1000 ] 2>/dev/null; do
  [ "$attempt" -ge 3 ] && break
  attempt=$((attempt + 1))
  other=$LOGS/try${attempt}_1736000000_42${attempt}_t.log
  write_log "$other" "try$attempt" "Generating"
  wait_screen e2e:main "try$attempt" 10 || break
  sleep 0.3
  timings="$timings $(timed_prompt "$other" "try$attempt")"
done
last=${timings##* }
if [ "$last" != never ] && [ "$last" -le 1000 ]; then
  pass "row turned to 🟡 待确认 within one second (ms per attempt: $timings)"
else
  fail "row did not turn to 🟡 待确认 within one second (ms per attempt: $timings); screen:"
  screen e2e:main >&2
fi
case $(screen e2e:main) in *"Do you want to apply ..."*) pass "message cut to 21 characters and ..." ;;
  *) fail "cut message: $(screen e2e:main)" ;; esac

write_log "$LOGS/claude_1736000000_4244_a3.log" claude "Thinking" "esc to interrupt"
if wait_screen e2e:main "claude" 5; then pass "a new log gets a row"; else fail "no row for a new log"; fi
printf 'noise\n' >"$LOGS/notes.txt"

# A log written every 20 ms never goes quiet for the 0.1 s debounce; its row must still follow it
# (at least once per refresh interval, 2 s), and show a line written before the writing ended.
current=busy
busy=$LOGS/gemini_1736000000_4245_b1.log
write_log "$busy" gemini "tick 0"
wait_screen e2e:main "tick 0" 10 || fail "no row for the busy log: $(screen e2e:main)"
lines=200
# Paced by a read with a time limit on a pipe that never delivers: a builtin, so no process start
# stretches the gaps beyond the debounce on a loaded machine.
mkfifo "$WORK/pace"
(exec 9<>"$WORK/pace"; for ((i = 1; i <= lines; i++)); do printf 'tick %d\n' "$i" >>"$busy"; read -r -t 0.02 -u 9; done) &
writer=$!
shown=''
end=$(($(date +%s) + DEADLINE))
while [ -z "$shown" ] && [ "$(date +%s)" -le "$end" ] && kill -0 "$writer" 2>/dev/null; do
  n=$(screen e2e:main | grep -o 'tick [0-9]*' | head -n 1)
  n=${n#tick }
  [ -n "$n" ] && [ "$n" -gt 0 ] && shown=$n
  sleep 0.05
done
wait "$writer"
writer=''
if [ -n "$shown" ] && [ "$shown" -lt "$lines" ]; then
  pass "a busy log's row followed it while it was written (showed tick $shown of $lines)"
else
  fail "a busy log's row did not change while it was written (shown: [${shown}]); screen:"
  screen e2e:main >&2
fi
wait_screen e2e:main "tick $lines" 5 && pass "the last write shows once the log is quiet" ||
  fail "the last write of the busy log is not shown: $(screen e2e:main)"
rm -f -- "$busy"
if wait_gone e2e:main "tick $lines" 5; then
  pass "a deleted log's row goes"
else
  fail "the row of a deleted log stayed: $(screen e2e:main)"
fi
current=events

tm send-keys -t e2e:main C-c
if wait_file "$WORK/main.exit"; then
  code=$(cat "$WORK/main.exit")
  [ "$code" = "exit=0" ] && pass "Ctrl+C exits with status 0" || fail "exit status after Ctrl+C: $code"
else
  fail "the dashboard did not end after Ctrl+C"
fi
s=$(screen e2e:main)
case $s in *"✅ 监控已退出。"*) pass "goodbye line" ;; *) fail "no goodbye line: $s" ;; esac
case $s in *"╔"*) fail "the table was not cleared: $s" ;; esac

# ---- configured default directory and --max-tasks -------------------------------------------------
current=defaults
configured=$WORK/configured-logs
mkdir -p "$HOME/.zorvane"
printf '{"core": {"log_dir": "%s", "max_tasks": 1}}' "$configured" >"$HOME/.zorvane/config.json"
# QUELBY_DIR, where the wrapper records, comes before the configured directory.
start_dashboard quelby
if wait_screen e2e:quelby "按 Ctrl+C 退出 | $QUELBY_DIR"; then
  pass "with QUELBY_DIR set, the default log directory is QUELBY_DIR"
else
  fail "QUELBY_DIR default; screen: $(screen e2e:quelby)"
fi
tm send-keys -t e2e:quelby C-c
wait_file "$WORK/quelby.exit" || fail "quelby: no exit"
dash_env=(-u QUELBY_DIR)
start_dashboard defaults
dash_env=()
if wait_screen e2e:defaults "按 Ctrl+C 退出 | $configured"; then
  pass "default log directory is core.log_dir"
else
  fail "default directory; screen: $(screen e2e:defaults)"
fi
[ -d "$configured" ] && pass "the log directory is created" || fail "the log directory was not created"
write_log "$configured/older.log" gemini "older output"
touch -d '-10 seconds' "$configured/older.log"
write_log "$configured/newer.log" gemini "newer output"
if wait_screen e2e:defaults "newer output" 5; then
  case $(screen e2e:defaults) in *"older output"*) fail "core.max_tasks 1 shows more than one row" ;;
    *) pass "core.max_tasks limits the rows" ;; esac
else
  fail "no row for the newest log; screen: $(screen e2e:defaults)"
fi
tm send-keys -t e2e:defaults C-c
wait_file "$WORK/defaults.exit" || fail "defaults: no exit"
rm -f "$HOME/.zorvane/config.json"

current=max-tasks
start_dashboard maxtasks --log-dir "$LOGS" --max-tasks 1
if wait_screen e2e:maxtasks "claude"; then
  case $(screen e2e:maxtasks) in *"gemini"*) fail "--max-tasks 1 shows more than the newest" ;;
    *) pass "--max-tasks 1 shows the newest log only" ;; esac
else
  fail "--max-tasks: $(screen e2e:maxtasks)"
fi
tm send-keys -t e2e:maxtasks C-c
wait_file "$WORK/maxtasks.exit" || fail "maxtasks: no exit"

# ---- a directory that cannot be watched -----------------------------------------------------------
current=polling
printf 'x' >"$WORK/not-a-directory"
start_dashboard polling --log-dir "$WORK/not-a-directory"
if wait_screen e2e:polling "🛡️  监控已启动 | 模式: Polling"; then
  pass "start line names the polling mode"
else
  fail "polling start line; screen: $(screen e2e:polling)"
fi
case $(screen e2e:polling) in *"模式: Polling | 按 Ctrl+C 退出 | $WORK/not-a-directory"*) pass "footer says Polling" ;;
  *) fail "polling footer: $(screen e2e:polling)" ;; esac
tm send-keys -t e2e:polling C-c
if wait_file "$WORK/polling.exit" && [ "$(cat "$WORK/polling.exit")" = "exit=0" ]; then
  pass "Ctrl+C ends the polling dashboard with status 0"
else
  fail "polling dashboard exit"
fi

# ---- the box lines up, in both languages -----------------------------------------------------------
# Each line of the box is read back from the pane; its width in columns (wc -L, which counts as
# tmux lays out: wide characters two, combining marks and variation selectors none) puts its right
# border in one column for every line.
current=alignment
aligned=$WORK/aligned
mkdir -p "$aligned"
write_log "$aligned/gemini_1736000000_4300_a1.log" gemini "等待确认输入等待确认输入等待确认输入等待确认输入"
write_log "$aligned/mvn_1736000000_4301_a2.log" mvn "build" "--- MONITOR_END: 2 | 2025-01-01 10:01:30 ---"
write_log "$aligned/codex_1736000000_4302_a3.log" codex "e$(printf '\xcc\x81')tape 🛡️ ✅ 构建成功"
box_widths() {  # box_widths PANE: the distinct widths of the lines that start with a box border
  screen "$1" | grep -E '^(╔|║|╠|╚)' | while IFS= read -r line; do printf '%s\n' "$line" | wc -L; done | sort -u
}
for lang in zh-CN en-US; do
  name=align_${lang%%-*}
  start_dashboard "$name" --log-dir "$aligned" --lang "$lang"
  if wait_screen "e2e:$name" "╚" && wait_screen "e2e:$name" "mvn"; then
    widths=$(box_widths "e2e:$name")
    expect_eq "$widths" 70 "$lang: every box line is 70 columns, its right border in column 70"
    rows=$(screen "e2e:$name" | grep -c '^║')
    expect_eq "$rows" 5 "$lang: title, heading and three rows"
    heading=最新输出
    [ "$lang" = en-US ] && heading='Latest output'
    case $(screen "e2e:$name") in *"$heading"*) pass "$lang: headings" ;; *) fail "$lang: no heading $heading" ;; esac
    if [ "$lang" = en-US ]; then
      case $(screen "e2e:$name") in *"任务完成"*) fail "en-US: the analyzer's message is left in Chinese" ;; *Completed*) pass "en-US: the analyzer's messages in English" ;; *) fail "en-US: no translated message" ;; esac
    fi
  else
    fail "$lang: no table; screen: $(screen "e2e:$name")"
  fi
  tm send-keys -t "e2e:$name" C-c
  wait_file "$WORK/$name.exit" || fail "$name: no exit"
done
wait_screen e2e:align_en "Monitoring stopped." 5
case $(screen e2e:align_en) in *"Monitoring stopped."*) pass "en-US goodbye line" ;; *) fail "no English goodbye" ;; esac

current=usage
"$ZORVANE_BIN" dashboard --max-tasks -3 --log-dir "$WORK/x" >/dev/null 2>&1 && fail "a negative --max-tasks is refused"
"$ZORVANE_BIN" dashboard --max-tasks many --log-dir "$WORK/x" >/dev/null 2>&1 && fail "a non-number --max-tasks is refused"
[ -e "$WORK/x" ] && fail "a refused command line created its log directory"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "dashboard e2e: all checks passed"
