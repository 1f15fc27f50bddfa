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
