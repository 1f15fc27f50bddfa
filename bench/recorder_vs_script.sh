#!/usr/bin/env bash
# The recorder (`zorvane record`) against script(1), measured side by side in one run.
#
#   bench/recorder_vs_script.sh [zorvane binary] [runs]
#
# Throughput: 100 MB of text through `cat`, recorded into a log, output to /dev/null; each run of
# the recorder is followed by one of script(1) (util-linux: `script -q -f -e -c`), and each pair's
# ratio is taken, so that a machine that drifts in speed does not favour either. Wall time, CPU
# time and peak resident memory come from /usr/bin/time.
#
# Key to echo: both run `cat` in their pseudo-terminal under a pseudo-terminal of this script's
# (python3's pty module, the user's terminal stand-in); one byte at a time is written and the time
# until its echo comes back is taken, 2000 times each. Medians are printed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build-bench/zorvane}")"
runs=${2:-5}
command -v script >/dev/null || { echo "script(1) is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
{ yes 'The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ' || :; } | head -c 100000000 >"$work/big.txt"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# time_one OUT COMMAND...: "wall cpu maxrss_kb" of one run into OUT
time_one() {
  local out=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$out" "$@" </dev/null >/dev/null 2>&1
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out" >"$out.x"
}

echo "machine: $(nproc) cores; $(uname -sr); script: $(script --version 2>&1 | head -n 1)"
echo "throughput: 100 MB through cat, $runs runs each, recorder and script alternating"
: >"$work/pairs"
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/r.log" "$work/s.log"
  time_one "$work/r.time" "$bin" record --no-input --log "$work/r.log" -- cat "$work/big.txt"
  time_one "$work/s.time" script -q -f -e -c "cat $work/big.txt" "$work/s.log"
  read -r rw rc rm <"$work/r.time.x"
  read -r sw sc sm <"$work/s.time.x"
  echo "$rw $rc $rm $sw $sc $sm $(awk -v a="$rw" -v b="$sw" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')" >>"$work/pairs"
  [ "$(stat -c %s "$work/r.log")" -gt 100000000 ] || { echo "the recorder's log is short" >&2; exit 1; }
done
col() { awk -v c="$1" '{print $c}' "$work/pairs" | median; }
printf '  recorder: wall %ss  cpu %ss  peak memory %s KB\n' "$(col 1)" "$(col 2)" "$(col 3)"
printf '  script:   wall %ss  cpu %ss  peak memory %s KB\n' "$(col 4)" "$(col 5)" "$(col 6)"
printf '  wall time ratio recorder/script, median of the pairs: %s\n' "$(col 7)"

echo "key to echo: 2000 keys each, cat inside"
python3 - "$bin" "$work" <<'EOF'
import os, pty, select, statistics, sys, time, tty

binary, work = sys.argv[1], sys.argv[2]

def latency(argv, keys=2000):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    # Wait for the inner cat to be ready: a first key echoed.
    def roundtrip(byte):
        start = time.perf_counter()
        os.write(fd, byte)
        got = b""
        while byte not in got:
            r, _, _ = select.select([fd], [], [], 5)
            if not r:
                raise SystemExit("no echo from " + argv[0])
            got += os.read(fd, 4096)
        return time.perf_counter() - start
    time.sleep(0.3)
    roundtrip(b"q")
    times = [roundtrip(b"abcdefghijklmnop"[i % 16:i % 16 + 1]) for i in range(keys)]
    os.write(fd, b"\x03")
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    os.close(fd)
    return statistics.median(times) * 1e6, statistics.quantiles(times, n=100)[98] * 1e6

rec = latency([binary, "record", "--no-input", "--log", work + "/k.log", "--", "cat"])
scr = latency(["script", "-q", "-f", "-e", "-c", "cat", work + "/ks.log"])
print("  recorder: median %.0f us, 99th percentile %.0f us" % rec)
print("  script:   median %.0f us, 99th percentile %.0f us" % scr)
print("  median ratio recorder/script: %.3f" % (rec[0] / scr[0]))
EOF
