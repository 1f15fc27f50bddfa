#!/usr/bin/env bash
# Resident memory of the dashboard watching N recorded session logs.
#
#   bench/dashboard_memory.sh [zorvane binary] [N ...]
#
# For each N: copies the first N recorded logs that are still running (no end line) into a fresh
# log folder, starts `zorvane dashboard` on them in a detached tmux pane of 120x40 with its own
# HOME, and reads VmRSS from /proc after 10 seconds. Each N is measured twice: with the logs last
# written an hour ago (idle sessions) and with the logs just written (sessions that are writing).
# RssAnon is the program's own memory; RssFile the pages of the program and its shared libraries.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build-bench/src/zorvane}")"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(0 1 10 11 50)
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

mapfile -t live < <(grep -L 'MONITOR_END' "$here"/tests/fixtures/real/*.log | sort)
work="$(mktemp -d)"
trap 'tmux -S "$work/tmux" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

measure() {  # count age
  local count=$1 age=$2 logs="$work/logs-$1-$2" home="$work/home-$1-$2"
  mkdir -p "$logs" "$home"
  for ((i = 0; i < count; i++)); do
    local src="${live[$((i % ${#live[@]}))]}"
    local name; name="$(basename "$src" .log)_$i.log"
    cp "$src" "$logs/$name"
    [ "$age" = idle ] && touch -d '-1 hour' "$logs/$name"
  done
  tmux -S "$work/tmux" -f /dev/null new-session -d -x 120 -y 40 \
    "env HOME='$home' QUELBY_DIR='$logs' '$bin' dashboard --max-tasks $((count > 0 ? count : 1)) --log-dir '$logs'"
  sleep 1
  local pid; pid="$(pgrep -n -f "dashboard --max-tasks $((count > 0 ? count : 1)) --log-dir $logs")"
  sleep 9
  local rss anon file
  rss="$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")"
  anon="$(awk '/^RssAnon/ {print $2}' "/proc/$pid/status")"
  file="$(awk '/^RssFile/ {print $2}' "/proc/$pid/status")"
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  printf '%-6s %3d logs  VmRSS %6d kB  (RssAnon %6d kB, RssFile %6d kB)\n' "$age" "$count" "$rss" "$anon" "$file"
}

for n in "${counts[@]}"; do
  measure "$n" idle
  measure "$n" fresh
done
