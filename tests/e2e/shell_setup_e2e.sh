#!/usr/bin/env bash
# `zorvane shell-setup` on a machine where the panel does not run: install makes new interactive
# bash shells source the wrapper beside the binary (the assistants become functions that record),
# status says so, and remove gives the start-up file back as it was.
#
# Usage: shell_setup_e2e.sh ZORVANE_BINARY SOURCE_DIR
set -u
ZORVANE_BIN=${1:?usage: shell_setup_e2e.sh ZORVANE_BINARY SOURCE_DIR}
. "$(dirname "$0")/lib.sh"
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
ZORVANE_BIN=$(cd -P -- "$(dirname "$ZORVANE_BIN")" && pwd -P)/$(basename "$ZORVANE_BIN")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-setup.XXXXXX") || exit 1
trap 'rm -rf -- "$WORK"' EXIT
export HOME="$WORK/home" SHELL=/bin/bash QUELBY_DIR="$WORK/logs" ZORVANE_BOOT_LOG="$WORK/boot.log"
unset TMUX
mkdir -p "$HOME" "$QUELBY_DIR"
chmod 700 "$QUELBY_DIR"
printf '# the user\nexport EDITOR=vi\n' >"$HOME/.bashrc"
cp "$HOME/.bashrc" "$WORK/before"
wrapped() { env -i HOME="$HOME" SHELL=/bin/bash PATH=/usr/bin:/bin TERM=dumb bash -i -c 'type -t claude' 2>/dev/null; }

current=status
"$ZORVANE_BIN" shell-setup status >"$WORK/out"
expect_eq "$?" 1 "status before: exit 1"
grep -q '^not set up: ' "$WORK/out" && pass "status says not set up" || fail "status: $(cat "$WORK/out")"
expect_eq "$(wrapped)" "" "a new shell does not wrap claude yet"

current=install
"$ZORVANE_BIN" shell-setup install >"$WORK/out"
expect_eq "$?" 0 "install: exit 0"
grep -q '^# >>> zorvane-shell-setup >>>$' "$HOME/.bashrc" && pass "the block is in ~/.bashrc" || fail "no block: $(cat "$HOME/.bashrc")"
expect_eq "$(wrapped)" "function" "a new interactive bash wraps claude"
"$ZORVANE_BIN" shell-setup install >"$WORK/out"
grep -q '^already set up' "$WORK/out" && pass "a second install changes nothing" || fail "second install: $(cat "$WORK/out")"
"$ZORVANE_BIN" shell-setup status >"$WORK/out"
expect_eq "$?" 0 "status: exit 0"
case $(head -1 "$WORK/out") in "set up in $HOME/.bashrc: new shells source "*"/resources/shell/zorvane.sh") pass "status names the wrapper" ;;
  *) fail "status: $(cat "$WORK/out")" ;; esac
expect_eq "$(sed -n 2p "$WORK/out")" "no Claude Code hooks in $HOME/.claude/settings.json" "status says there are no hooks"

current=remove
"$ZORVANE_BIN" shell-setup remove >"$WORK/out"
expect_eq "$?" 0 "remove: exit 0"
cmp -s "$HOME/.bashrc" "$WORK/before" && pass "the start-up file is as it was" || fail "after remove: $(cat "$HOME/.bashrc")"
expect_eq "$(wrapped)" "" "new shells no longer wrap claude"
"$ZORVANE_BIN" shell-setup bogus >/dev/null 2>&1 && fail "an unknown action fails" || pass "an unknown action fails"

# Claude Code's hooks, when wanted: without ~/.claude there is nothing to put them in.
current=claude-hooks
"$ZORVANE_BIN" shell-setup install --claude-hooks >"$WORK/out" 2>"$WORK/err"
expect_eq "$?" 1 "no ~/.claude: exit 1"
grep -q "Claude Code's hooks were not installed" "$WORK/err" && pass "it says why" || fail "err: $(cat "$WORK/err")"
grep -q '^set up in ' "$WORK/out" && pass "the shell block went in all the same" || fail "out: $(cat "$WORK/out")"
mkdir -p "$HOME/.claude"
printf '{\n  "model": "opus"\n}\n' >"$HOME/.claude/settings.json"
cp "$HOME/.claude/settings.json" "$WORK/settings.before"
"$ZORVANE_BIN" shell-setup install --claude-hooks >"$WORK/out"
expect_eq "$?" 0 "install --claude-hooks: exit 0"
settings=$(cat "$HOME/.claude/settings.json")
case $settings in *ZORVANE_HOOK:stop*ZORVANE_HOOK:notification*|*ZORVANE_HOOK:notification*ZORVANE_HOOK:stop*) pass "stop and notification hooks in" ;; *) fail "settings: $settings" ;; esac
case $settings in *ZORVANE_HOOK:permission*) fail "a permission hook without a panel to take it" ;; *) pass "no permission hook" ;; esac
case $settings in *"$QUELBY_DIR"*) pass "the hooks write to this machine's log folder" ;; *) fail "settings: $settings" ;; esac
"$ZORVANE_BIN" shell-setup status >"$WORK/out"
grep -q "^Claude Code's hooks are in " "$WORK/out" && pass "status names the hooks" || fail "status: $(cat "$WORK/out")"
"$ZORVANE_BIN" shell-setup remove >"$WORK/out"
grep -q "^took Claude Code's hooks out of " "$WORK/out" && pass "remove takes the hooks out" || fail "remove: $(cat "$WORK/out")"
python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1])) == json.load(open(sys.argv[2])) else 1)' \
  "$HOME/.claude/settings.json" "$WORK/settings.before" && pass "Claude's settings are as they were" ||
  fail "settings after remove: $(cat "$HOME/.claude/settings.json")"
cmp -s "$HOME/.bashrc" "$WORK/before" && pass "and so is the start-up file" || fail "after remove: $(cat "$HOME/.bashrc")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
