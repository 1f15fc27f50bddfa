#!/usr/bin/env bash
# The Linux desktop with real parts: the application on its GTK desktop under Xvfb, with a private
# session bus on which a notification server and a tray registry of the test's own run. Checks that
# the panel window is a real X window that toggling hides and shows, that the tray item carries the
# unseen count and its menu toggles the panel and quits, that a session going WAITING reaches the
# notification server and that clicking the notification shows the panel, that a recorded session's
# dialog is notified with its options as buttons and that clicking one types it into the session;
# saves a screenshot of the window with sessions in each state.
#
#   gtk_desktop_test.sh ZORVANE_BIN SOURCE_DIR SCREENSHOT_DIR GTK_BUILT [module|linked]
#
# The last argument says how the program reaches the desktop: as a module beside it (the default),
# or linked in (the sanitizer build); the module's own checks run only for the first.
#
# Exits 77 (skipped) when the program was built without the GTK desktop.
set -u
ZORVANE_BIN=$1 SOURCE_DIR=$2 SHOT_DIR=$3 GTK_BUILT=$4 GTK_LOADING=${5:-module}
. "$SOURCE_DIR/tests/e2e/lib.sh"
case $GTK_BUILT in
  ON | on | 1 | TRUE | true) ;;
  *) echo "SKIP: the GTK desktop was not built (its development packages were missing at configure time;" \
    "scripts/install-deps installs them)"; exit 77 ;;
esac
[ -x "$ZORVANE_BIN" ] || { echo "FAIL: missing $ZORVANE_BIN" >&2; exit 1; }
PYTHON=/usr/bin/python3  # Debian's, whose python3-dbus and python3-gi install-deps installs
for tool in Xvfb dbus-daemon xdotool import curl gdbus desktop-file-validate "$PYTHON"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps installs it)" >&2; exit 1; }
done
"$PYTHON" -c 'import dbus, gi' 2>/dev/null || { echo "FAIL: python3-dbus or python3-gi missing" >&2; exit 1; }

WORK=$(mktemp -d)
XVFB_PID= BUS_PID= FAKE_PID= APP_PID= ASKER_PID=
cleanup() {
  # The application leads a process group of its own, with WebKit's helper processes in it.
  [ -n "$APP_PID" ] && kill -KILL -- "-$APP_PID" 2>/dev/null
  [ -n "$ASKER_PID" ] && kill -KILL -- "-$ASKER_PID" 2>/dev/null
  for pid in $FAKE_PID $BUS_PID $XVFB_PID; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $FAKE_PID $BUS_PID $XVFB_PID; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- a display and a session bus of the test's own ----------------------------------------------------
# Xvfb picks a free display number itself and writes it to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.err" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$WORK/xvfb.err")" >&2; exit 1; }
export DISPLAY=":$(head -1 "$WORK/display")"
# A bus that starts no service of its own: only the fakes below answer, never a real daemon of the
# machine's.
cat >"$WORK/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile 2>"$WORK/bus.err" &
BUS_PID=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
for _ in $(seq 100); do [ -S "$WORK/bus" ] && break; sleep 0.05; done
: >"$WORK/notices" && : >"$WORK/tray"
"$PYTHON" "$SOURCE_DIR/tests/desktop/fake_session_bus_services.py" "$WORK/notices" "$WORK/tray" 2>"$WORK/fake.err" &
FAKE_PID=$!
owned() {
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
for _ in $(seq 200); do owned org.kde.StatusNotifierWatcher && break; sleep 0.05; done
owned org.freedesktop.Notifications || { echo "FAIL: the fake services did not start: $(cat "$WORK/fake.err")" >&2; exit 1; }

# ---- the application's world --------------------------------------------------------------------------
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/run" SHELL=/bin/bash
export QUELBY_DIR="$WORK/logs" ZORVANE_BOOT_LOG="$WORK/boot.log" ZORVANE_WRAPPER_COPY="$WORK/zorvane_session.sh"
export ZORVANE_E2E=1 ZORVANE_E2E_PORT=0 ZORVANE_PANEL_TOKEN=gtk-token PATH="/usr/bin:/bin" LANG=C.UTF-8
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# A sanitizer build (make test SAN=1) checks for leaks at exit: fontconfig's cache is not ours.
export LSAN_OPTIONS="suppressions=$SOURCE_DIR/tests/desktop/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Xvfb has no GPU: WebKit draws without compositing, Mesa in software.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME/.claude" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -m 700 "$QUELBY_DIR"
printf '# the user\n' >"$HOME/.bashrc"

live=$$
start() { printf -- '--- MONITOR_START: %s | 2026-12-15 10:00:00 ---\n' "$1"; }
aged() { touch -d "-$2 seconds" "$1"; }
waiting="$QUELBY_DIR/claude_1765792800_${live}_w1.log"
{ start claude; printf 'Reading calc.py\n'; } >"$waiting"
aged "$waiting" 3
busy="$QUELBY_DIR/codex_1765792800_${live}_r2.log"
{ start codex; printf '• Working (12s • esc to interrupt)\n'; } >"$busy"
aged "$busy" 2
idle="$QUELBY_DIR/claude_1765792800_${live}_i1.log"
cp "$SOURCE_DIR/tests/fixtures/real/claude_answer_done.log" "$idle"
aged "$idle" 30

setsid "$ZORVANE_BIN" panel >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!
for _ in $(seq 300); do grep -q '^\[Zorvane\] panel: ' "$WORK/out" && break; sleep 0.05; done
EPORT=$(sed -n 's|.*E2E server started: http://127.0.0.1:\([0-9]*\)$|\1|p' "$ZORVANE_BOOT_LOG" | tail -1)
endpoint() { curl -s -X "$1" "http://127.0.0.1:$EPORT$2"; }
visible_flag() { endpoint GET /state | grep -o '"window_visible": [a-z]*' | sed 's/.*: //'; }
# Whether the window named Zorvane is mapped on the display (xdotool sees only mapped windows with
# --onlyvisible).
mapped() { xdotool search --onlyvisible --name '^Zorvane$' >/dev/null 2>&1 && echo yes || echo no; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}
is_mapped() { [ "$(mapped)" = "$1" ]; }
# The panel counts as in front while its window has the keyboard focus. Nothing else runs on this
# display, so the focus goes where the test puts it: on the window, or on the root window with the
# pointer outside the panel (X gives the window under the pointer the focus of the root).
ROOT=$(xdotool search --maxdepth 0 --name '' 2>/dev/null | head -1)
xdotool mousemove 0 0
in_front() { xdotool windowfocus --sync "$WID" 2>/dev/null; sleep 0.2; }
behind() { xdotool mousemove 0 0 windowfocus "$ROOT" 2>/dev/null; sleep 0.2; }

# ---- start ------------------------------------------------------------------------------------------------
current=start
grep -q '^\[Zorvane\] ✅ desktop: gtk$' "$WORK/out" && pass "the GTK desktop was chosen" ||
  fail "desktop line: $(cat "$WORK/out") $(cat "$WORK/err")"
[ -n "$EPORT" ] && pass "automation endpoint on port $EPORT" || { fail "no endpoint: $(cat "$ZORVANE_BOOT_LOG")"; exit 1; }
wait_for 20 is_mapped yes && pass "a window named Zorvane is on the display" || fail "no window: $(cat "$WORK/err")"
WID=$(xdotool search --onlyvisible --name '^Zorvane$' | head -1)
expect_eq "$(visible_flag)" true "the state says the window is visible"
width_of() { xdotool getwindowgeometry "$WID" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
# The page fits the window's height to its cards (a resize request); the width stays.
expect_eq "$(width_of)" 640 "640 wide"
PAGE=$(sed -n 's|^\[Zorvane\] panel: \(http://127.0.0.1:[0-9]*/\).*|\1|p' "$WORK/out")
bridge() { curl -s -X POST -H 'X-Zorvane-Token: gtk-token' --data-binary "$2" "${PAGE}api/$1"; }
bridge resize_window '[560, 300]' >/dev/null
width_is() { [ "$(width_of)" = "$1" ]; }
wait_for 5 width_is 560 && pass "a resize request through the bridge is honoured" || fail "width $(width_of) after a resize to 560"
wait_for 10 grep -q 'StatusNotifierItem\|NotificationItem' "$WORK/tray" && pass "the tray item registered" ||
  fail "no tray item: $(cat "$WORK/tray") $(cat "$WORK/err")"
grep -q 'no tray on this desktop' "$WORK/out" && fail "said there is no tray while the registry runs" ||
  pass "no warning about the tray"

# ---- toggling -----------------------------------------------------------------------------------------------
current=toggle
in_front
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no && pass "in front: the toggle unmaps the window" || fail "still mapped"
expect_eq "$(visible_flag)" false "window_visible false"
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped yes && pass "hidden: the next toggle maps it again" || fail "not mapped again"
expect_eq "$(visible_flag)" true "window_visible true"
# Shown but behind: a toggle brings it to the front, as a click on the icon would; the next one
# hides it.
behind
endpoint POST /toggle_panel >/dev/null
sleep 0.3
expect_eq "$(mapped)" yes "behind: the toggle keeps it mapped"
expect_eq "$(visible_flag)" true "and window_visible true"
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no && pass "now in front: the next toggle hides it" || fail "not hidden by the second toggle"
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped yes

# ---- the tray item ------------------------------------------------------------------------------------------
current=tray
item=$(tail -1 "$WORK/tray")
ITEM_BUS=$(printf '%s' "$item" | sed -n 's/.*"service": "\([^"]*\)".*/\1/p')
ITEM_PATH=$(printf '%s' "$item" | sed -n 's/.*"path": "\([^"]*\)".*/\1/p')
item_property() {
  gdbus call --session --timeout 5 --dest "$ITEM_BUS" --object-path "$ITEM_PATH" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>&1
}
case $(item_property IconName) in *"'app_icon'"*) pass "the icon is assets/app_icon.png" ;; *) fail "icon: $(item_property IconName)" ;; esac
case $(item_property IconThemePath) in *"/resources/assets'"*) pass "from the resource folder" ;; *) fail "theme path: $(item_property IconThemePath)" ;; esac
# The unseen count is drawn while the panel is not in front: hide it, then set the count.
in_front
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no
endpoint POST '/set_unread?count=3' >/dev/null
label_is() { case $(item_property XAyatanaLabel) in *"'$1'"*) return 0 ;; *) return 1 ;; esac; }
wait_for 5 label_is ' 3' && pass "the label shows the unseen count" || fail "label: $(item_property XAyatanaLabel)"
MENU=$(item_property Menu | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
layout=$(gdbus call --session --timeout 5 --dest "$ITEM_BUS" --object-path "$MENU" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' 2>&1)
menu_ids=($(printf '%s' "$layout" | grep -o "(\([0-9]*\), {'label': <'[^']*'>" | sed -n 's/^(\([0-9]*\),.*/\1/p'))
menu_labels=$(printf '%s' "$layout" | grep -o "'label': <'[^']*'>" | sed "s/'label': <'//; s/'>//" | tr '\n' '|')
expect_eq "$menu_labels" "Show or hide the panel|Quit Zorvane|" "the menu: toggle, then quit"
click_menu() {
  gdbus call --session --timeout 5 --dest "$ITEM_BUS" --object-path "$MENU" --method com.canonical.dbusmenu.Event \
    -- "$1" clicked '<"">' 0 >/dev/null 2>&1
}
click_menu "${menu_ids[0]:-0}"
wait_for 5 is_mapped yes && pass "the first entry shows the hidden panel" || fail "not shown by the menu"
expect_eq "$(visible_flag)" true "window_visible true after the menu"
case $(endpoint GET /state) in *'"unread_notification_count": 0,'*) pass "showing the panel cleared the count" ;; *) fail "count kept" ;; esac
wait_for 5 label_is '' && pass "and the label with it" || fail "label: $(item_property XAyatanaLabel)"

# ---- a notification and its click -------------------------------------------------------------------------
current=notification
# Claude asks for a permission: its notification hook drops the signal that turns the session
# WAITING.
printf '%s' '{"hook_event_name": "Notification", "message": "Allow <b>rm</b> & co?", "notification_type": "permission_prompt"}' |
  ZORVANE_SIGNAL_DIR="$QUELBY_DIR" ZORVANE_SESSION_ID="$(basename "$waiting" .log)" ZORVANE_LOG_FILE="$waiting" \
    "$ZORVANE_BIN" claude-hook notification
wait_for 15 grep -q 'Allow' "$WORK/notices" && pass "the notification reached the server" ||
  fail "no notification: $(cat "$WORK/notices") $(tail -5 "$ZORVANE_BOOT_LOG")"
notice=$(grep 'Allow' "$WORK/notices" | head -1)
NOTICE_ID=$(printf '%s' "$notice" | sed -n 's/^{"id": \([0-9]*\),.*/\1/p')
case $notice in *'"summary": "Zorvane"'*) pass "summary: the title" ;; *) fail "notice: $notice" ;; esac
case $notice in *'"body": "待确认\nAllow &lt;b&gt;rm&lt;/b&gt; &amp; co?"'*) pass "subtitle and message in the body, escaped for a markup server" ;;
  *) fail "body: $notice" ;; esac
case $notice in *'"actions": ["default", '*) pass "a default action" ;; *) fail "actions: $notice" ;; esac
case $notice in *'"desktop-entry": "zorvane"'*) pass "named by its desktop entry" ;; *) fail "hints: $notice" ;; esac
case $notice in *'/resources/assets/app_icon.png"'*) pass "with the application icon" ;; *) fail "icon: $notice" ;; esac
grep -q '通知已提交: title=' "$ZORVANE_BOOT_LOG" && pass "the boot log says it was submitted" || fail "no submit line"
# Hide the panel, then click the notification.
in_front
[ "$(mapped)" = yes ] && endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no || fail "could not hide the panel"
gdbus call --session --timeout 5 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.zorvane.test.FakeNotifications.Click "$NOTICE_ID" default >/dev/null
wait_for 5 is_mapped yes && pass "the click shows the panel" || fail "not shown by the click: $(tail -3 "$ZORVANE_BOOT_LOG")"
expect_eq "$(visible_flag)" true "window_visible true after the click"

# ---- a screenshot with a session in each state ---------------------------------------------------------------
current=screenshot
mkdir -p "$SHOT_DIR"
shot="$SHOT_DIR/gtk_panel_window.png"
# Without a window manager a window shown again may stand partly below the screen's edge.
xdotool windowmove --sync "$WID" 0 0 2>/dev/null
bridge resize_window '[640, 460]' >/dev/null
wait_for 5 width_is 640
# Finished sessions' logs are deleted at start: these end now.
done_ok="$QUELBY_DIR/gradle_1765792800_${live}_d1.log"
{ start gradle; printf 'BUILD SUCCESSFUL in 12s\n--- MONITOR_END: 0 | 2026-12-15 10:02:03 ---\n'; } >"$done_ok"
aged "$done_ok" 50
done_bad="$QUELBY_DIR/mvn_1765792800_${live}_b1.log"
{ start mvn; printf '[ERROR] BUILD FAILURE\n--- MONITOR_END: 1 | 2026-12-15 10:02:03 ---\n'; } >"$done_bad"
aged "$done_bad" 40
# The Codex session keeps working while the picture is taken (a bounded writer, as Codex would).
(for i in $(seq 16); do printf '• Working (%ss • esc to interrupt)\n' "$((14 + i))" >>"$busy"; sleep 0.25; done) &
writer=$!
sleep 2.5  # the page's next poll draws the finished sessions and fits the height to the cards
states=$(bridge get_tasks '[]' | grep -o '"status": "[A-Z]*"' | sed 's/.*: "//; s/"//' | sort -u | tr '\n' ' ')
expect_eq "$states" "DONE IDLE RUNNING WAITING " "sessions in each state"
if import -window "$WID" "$shot" 2>"$WORK/import.err"; then
  pass "screenshot: $shot"
  echo "screenshot: $shot"
else
  fail "screenshot: $(cat "$WORK/import.err")"
fi
wait "$writer"

# ---- answering from a notification's button --------------------------------------------------------------------
# A session recorded through the input channel asks with a numbered dialog (a stand-in that reads one
# key from its terminal): its notification carries the options as buttons beside the default action,
# and clicking one types that option's key into the session without opening the panel.
current=answer
cat >"$WORK/asker" <<'EOF'
#!/bin/bash
printf 'Do you want to make this edit to notes.txt?\n\xe2\x9d\xaf 1. Yes\n  2. No\n'
IFS= read -rsn1 key </dev/tty
printf '\033[2J\033[Hchose %s\n' "$key"
sleep 60
EOF
chmod 755 "$WORK/asker"
in_front
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no || fail "could not hide the panel"
asked="$QUELBY_DIR/claude_1765792800_${live}_q1.log"
setsid "$ZORVANE_BIN" record --log "$asked" --tool claude -- "$WORK/asker" </dev/null >"$WORK/asker.out" 2>&1 &
ASKER_PID=$!
wait_for 15 grep -q 'make this edit to notes.txt' "$WORK/notices" && pass "the dialog's notification reached the server" ||
  fail "no notification for the dialog: $(tail -2 "$WORK/notices") $(tail -5 "$ZORVANE_BOOT_LOG")"
asking=$(grep 'make this edit to notes.txt' "$WORK/notices" | tail -1)
ASK_ID=$(printf '%s' "$asking" | sed -n 's/^{"id": \([0-9]*\),.*/\1/p')
case $asking in *'"actions": ["default", "Open the panel", "action:1", "1. Yes", "action:2", "2. No"]'*)
  pass "its buttons: the options as the card shows them, after the default action" ;; *) fail "actions: $asking" ;; esac
gdbus call --session --timeout 5 --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.zorvane.test.FakeNotifications.Click "$ASK_ID" action:1 >/dev/null
wait_for 10 grep -q 'chose 1' "$asked" && pass "clicking \"1. Yes\" typed 1 into the session" ||
  fail "the session read nothing: $(tail -c 300 "$asked") $(tail -5 "$ZORVANE_BOOT_LOG")"
answered="answer from notification: $asked question=\"Do you want to make this edit to notes.txt?\" choice=\"1 Yes\""
grep -qF "$answered route=input_channel result=typed" "$ZORVANE_BOOT_LOG" &&
  pass "the boot log says the notification answered" || fail "no answer line: $(grep 'answer from' "$ZORVANE_BOOT_LOG")"
expect_eq "$(mapped)" no "the panel stays hidden"
kill -TERM -- "-$ASKER_PID" 2>/dev/null
wait "$ASKER_PID" 2>/dev/null
ASKER_PID=
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped yes || fail "could not show the panel again"

# ---- a second start ----------------------------------------------------------------------------------------------
current=second-start
in_front
endpoint POST /toggle_panel >/dev/null
wait_for 5 is_mapped no || fail "could not hide the panel"
cp "$HOME/.bashrc" "$WORK/bashrc.running"
timeout 20 "$ZORVANE_BIN" panel >"$WORK/out2" 2>&1
expect_eq "$?" 0 "a second start ends at once with status 0"
case $(cat "$WORK/out2") in *'[Zorvane] the panel already runs in this session: its window was brought to the front'*)
  pass "and says that the running one shows its window" ;; *) fail "second start: $(cat "$WORK/out2")" ;; esac
wait_for 5 is_mapped yes && pass "the running panel's window is shown again" || fail "not shown by the second start"
cmp -s "$HOME/.bashrc" "$WORK/bashrc.running" && pass "the second start left the shell block alone" ||
  fail "~/.bashrc changed: $(cat "$HOME/.bashrc")"

# ---- quitting from the tray menu --------------------------------------------------------------------------------
current=quit
click_menu "${menu_ids[1]:-0}"
status=running
for _ in $(seq 100); do
  if ! kill -0 "$APP_PID" 2>/dev/null; then wait "$APP_PID"; status=$?; break; fi
  sleep 0.05
done
[ "$status" != running ] && APP_PID=
expect_eq "$status" 0 "the menu's quit ends it with status 0"
grep -q zorvane-session "$HOME/.bashrc" && fail "shell block left" || pass "the shell block is gone"

# ---- signals -----------------------------------------------------------------------------------------------------
# A logout sends SIGTERM or SIGHUP to what was started at login: on the desktop, as headless, each of
# the three ends the application through its clean-up, which leaves the user's files as they were.
current=signals
printf '{\n  "model": "opus"\n}' >"$HOME/.claude/settings.json"
cp "$HOME/.bashrc" "$WORK/bashrc.signal" && cp "$HOME/.claude/settings.json" "$WORK/settings.signal"
ends_by_signal() {  # ends_by_signal SIGNAL DISPLAY-VALUE LABEL
  local sig=$1 label=$3 pid status=running
  DISPLAY=$2 setsid "$ZORVANE_BIN" panel >"$WORK/sig.out" 2>"$WORK/sig.err" &
  pid=$!
  wait_for 15 grep -q '^\[Zorvane\] panel: ' "$WORK/sig.out" || fail "$label: no start: $(cat "$WORK/sig.err")"
  # On the desktop, the window is up (GTK's and GLib's threads run) before the signal comes.
  [ "$2" = "$DISPLAY" ] && { wait_for 20 is_mapped yes || fail "$label: no window"; }
  grep -q zorvane-session "$HOME/.bashrc" || fail "$label: no shell block while it runs"
  kill -"$sig" "$pid"
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.05
  done
  [ "$status" = running ] && kill -KILL -- "-$pid" 2>/dev/null
  expect_eq "$status" 0 "$label: SIG$sig ends it with status 0"
  cmp -s "$HOME/.bashrc" "$WORK/bashrc.signal" && pass "$label: SIG$sig leaves ~/.bashrc as it was" ||
    fail "$label: SIG$sig: ~/.bashrc now: $(od -c "$HOME/.bashrc" | tail -4)"
  cmp -s "$HOME/.claude/settings.json" "$WORK/settings.signal" && pass "$label: and Claude's settings" ||
    fail "$label: SIG$sig: settings now: $(cat "$HOME/.claude/settings.json")"
}
for sig in TERM INT HUP; do ends_by_signal "$sig" "$DISPLAY" desktop; done
# A display that cannot be opened: the headless fallback after GTK tried.
ends_by_signal TERM ":$(( $(head -1 "$WORK/display") + 50 ))" "unusable display"
grep -q 'no desktop window' "$WORK/sig.out" && pass "the unusable display left it headless" || fail "out: $(cat "$WORK/sig.out")"

# ---- the module ---------------------------------------------------------------------------------------------------
# GTK and WebKit live in a module beside the program, loaded only to open the panel on a display:
# the other commands (the dashboard, the hooks) do not load them.
current=module
if [ "$GTK_LOADING" = module ]; then
  ldd "$ZORVANE_BIN" | grep -Eq 'libgtk|libwebkit' && fail "the program links GTK: $(ldd "$ZORVANE_BIN" | grep -E 'gtk|webkit')" ||
    pass "the program itself does not link GTK or WebKit"
  # Without its module the panel runs headless and says why.
  mkdir "$WORK/alone" && cp "$ZORVANE_BIN" "$WORK/alone/zorvane" && cp -r "$(dirname "$ZORVANE_BIN")/resources" "$WORK/alone/"
  HOME="$WORK/alone-home" ZORVANE_BOOT_LOG="$WORK/alone.log" ZORVANE_WRAPPER_COPY="$WORK/alone-session.sh" \
    timeout 20 "$WORK/alone/zorvane" panel >"$WORK/alone.out" 2>&1 &
  alone_pid=$!
  for _ in $(seq 200); do grep -q 'no desktop window' "$WORK/alone.out" && break; sleep 0.05; done
  kill -TERM "$alone_pid" 2>/dev/null; wait "$alone_pid" 2>/dev/null
  case $(cat "$WORK/alone.out") in
    *'no desktop window: the GTK desktop module could not be loaded: '*'zorvane-desktop-gtk.so'*) pass "a missing module leaves the panel headless, with the reason" ;;
    *) fail "without the module: $(head -c 600 "$WORK/alone.out")" ;;
  esac
fi

# ---- starting at login -------------------------------------------------------------------------------------------
current=autostart
desktop-file-validate "$SOURCE_DIR/resources/zorvane.desktop" >"$WORK/validate" 2>&1 &&
  pass "resources/zorvane.desktop is a valid desktop entry" || fail "$(cat "$WORK/validate")"
# The README's line, run where the README says: the repository, with the program in build/.
line=$(grep -m1 '^mkdir -p ~/.config/autostart' "$SOURCE_DIR/README.md")
(cd "$SOURCE_DIR" && HOME="$WORK/login" bash -c "$line")
entry="$WORK/login/.config/autostart/zorvane.desktop"
expect_eq "$(sed -n 's/^Exec=//p' "$entry" 2>/dev/null)" "$SOURCE_DIR/build/zorvane panel" "the README's line names this program"
desktop-file-validate "$entry" >"$WORK/validate" 2>&1 && pass "and writes a valid entry" || fail "$(cat "$WORK/validate")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "gtk desktop: all checks passed"
