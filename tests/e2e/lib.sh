# Shared by the end-to-end scripts (sourced, not run): the failure count and the report lines.
# `current` names the case under way; a script sets it before each group of checks.
failures=0
current=''
fail() {
  echo "FAIL [$current]: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok   [$current]: $*"; }
expect_eq() { if [ "$1" = "$2" ]; then pass "$3"; else fail "$3: expected [$2], got [$1]"; fi; }
# check DESCRIPTION COMMAND...: a pass when COMMAND succeeds, else a failure.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; a failure when it
# has not after SECONDS.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      fail "timed out after ${limit}s waiting for $what"
      return 1
    fi
    sleep 0.1
  done
}
