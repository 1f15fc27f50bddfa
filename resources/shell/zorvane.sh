# Zorvane session wrapper, sourced by interactive bash and zsh.
#
# Wraps claude, codex, gemini, opencode, qwen, copilot, mvn, gradle and gradlew (or the commands
# of the configuration's tool rules, in the application's copy) in shell functions that run the real
# command under Zorvane's recorder (`zorvane record`), or under script(1) where the recorder is
# not there, so that every run becomes one session log in the log directory:
#
#   file    <tool>_<unix seconds>_<shell pid>_<random>.log   (the name without .log is the session id)
#   line 1  --- MONITOR_START: <tool> | <YYYY-mm-dd HH:MM:SS> ---
#   line 2  --- MONITOR_META escaped_values: 1 ---
#   then    --- MONITOR_META <key>: <value> ---    one line per terminal or IDE fact the environment has,
#           the value escaped: "\\" for a backslash, "\xHH" for each byte of a control character
#   body    the transcript as the recorder or script(1) writes it
#   last    --- MONITOR_END: <exit code> | <YYYY-mm-dd HH:MM:SS> ---
#
# The recorder adds to the header the size of the user's terminal as the terminal itself gives it
# ("columns" and "lines"; under script(1) they are $COLUMNS and $LINES), "size_records: 1", and
# "input_socket": the unix socket through which the user's own processes can type into the session
# while it runs (`zorvane type`; removed at the end). Its transcript records every change of the
# terminal's size at the byte where it happened, as a private OSC string that terminals and `cat`
# ignore, and again after every 64 KiB of output:
#
#   ESC ] 7502 ; size=<columns>x<rows> BEL
#
# The recorder is the zorvane binary named by $ZORVANE_BIN, else the one the application wrote at
# the top of its copy of this file, else the one beside this file (<dir>/resources/shell/zorvane.sh
# beside <dir>/zorvane); it is used once `zorvane record --probe` says it works here. A recorder
# that does not start falls back to script(1), with one line on standard error.
#
# The wrapped command gets ZORVANE_SESSION_ID and ZORVANE_LOG_FILE in its environment; the
# function returns the command's own exit code. Under script(1), a command whose arguments are
# too long for it to pass on runs unrecorded, with one line on standard error, and so does a
# command whose standard input is redirected (script would hand it a terminal); the recorder hands
# the command the same standard input it was given. Log directory: $QUELBY_DIR when set and not
# empty, else "log_dir" of ~/.zorvane/config.json, else /tmp/quelby_logs.
#
# Transcripts can hold secrets and the default directory lies in the shared /tmp: the directory
# is created 0700, each log 0600, and a directory that belongs to another user, or that others
# may write to, is not used: the command then runs unrecorded.
#
# Sourcing starts no subprocess; the work happens when a wrapped command runs. The one eval
# below defines the functions from fixed names; arguments reach the command as they were given
# and are never parsed again by a shell.

if [ -n "${ZSH_VERSION-}" ]; then
  [[ -o interactive ]] || return 0
elif [ -n "${BASH_VERSION-}" ]; then
  case $- in *i*) ;; *) return 0 ;; esac
else
  return 0
fi
# Sourcing a second time (a reloaded rc file) keeps the functions already defined.
[ -z "${_zorvane_wrapper_loaded-}" ] || return 0
_zorvane_wrapper_loaded=1

_zorvane_script_kind=''   # util-linux or bsd, found at the first recorded run
_zorvane_recorder=''      # the zorvane binary that records, or "-" for none; found at the first recorded run
# The folder of this file, for a recorder beside it; taken now, while the shell says which file it
# is sourcing.
if [ -n "${ZSH_VERSION-}" ]; then
  # shellcheck disable=SC2296  # zsh prompt expansion: the file being sourced
  _zorvane_self=${(%):-%x}
else
  _zorvane_self=${BASH_SOURCE[0]-}
fi
case $_zorvane_self in
  */*) _zorvane_self=${_zorvane_self%/*} ;;
  *) _zorvane_self=. ;;
esac
case $_zorvane_self in
  /*) ;;
  *) _zorvane_self=${PWD%/}/$_zorvane_self ;;
esac
_zorvane_warned=''        # the reason last given for not recording

# Helpers that differ between zsh and bash. Each leaves its answer in REPLY, so that reading it
# needs no subshell.
if [ -n "${ZSH_VERSION-}" ]; then
  # "<unix seconds> <YYYY-mm-dd HH:MM:SS>", local time, from one reading of the clock.
  # shellcheck disable=SC2296  # zsh prompt expansion
  _zorvane_clock() { REPLY=${(%):-"%D{%s %Y-%m-%d %H:%M:%S}"}; }
  _zorvane_tty() { REPLY=${TTY-}; }
  _zorvane_is_installed() { whence -p -- "$1" >/dev/null 2>&1; }
  _zorvane_path_of() { REPLY=$(whence -p -- "$1" 2>/dev/null) || REPLY=''; }
  # Physical path: later opens cannot be redirected by a symbolic link swapped in between.
  # ${:A} rather than cd, so that no chpwd hook of the user runs.
  _zorvane_physical_dir() { REPLY=${1:A}; [ -d "$REPLY" ]; }
  # Creates the file only if nothing exists under that name (O_EXCL), readable by the user alone.
  _zorvane_create_private() {
    ( emulate -R zsh; setopt no_clobber; umask 077; : >"$1" ) 2>/dev/null
  }
  # Length in bytes, not in characters.
  _zorvane_byte_length() { emulate -L zsh; setopt no_multibyte; REPLY=${#1}; }
else
  if [ "${BASH_VERSINFO[0]:-0}" -gt 4 ] || { [ "${BASH_VERSINFO[0]:-0}" -eq 4 ] && [ "${BASH_VERSINFO[1]:-0}" -ge 2 ]; }; then
    _zorvane_clock() { printf -v REPLY '%(%s %Y-%m-%d %H:%M:%S)T' -1; }
  else
    _zorvane_clock() { REPLY=$(command date '+%s %Y-%m-%d %H:%M:%S'); }
  fi
  _zorvane_tty() { REPLY=$(command tty 2>/dev/null) || REPLY=''; }
  _zorvane_is_installed() { type -P -- "$1" >/dev/null 2>&1; }
  _zorvane_path_of() { REPLY=$(type -P -- "$1" 2>/dev/null) || REPLY=''; }
  _zorvane_physical_dir() { REPLY=$(CDPATH='' cd -P -- "$1" 2>/dev/null && pwd -P) && [ -n "$REPLY" ]; }
  _zorvane_create_private() { ( set -C; umask 077; : >"$1" ) 2>/dev/null; }
  _zorvane_byte_length() { local LC_ALL=C; REPLY=${#1}; }
fi

# A metadata value escaped; REPLY. A backslash becomes "\\", and every byte of a control character
# becomes "\xHH" (two lower-case hex digits): the C0 controls and DEL, and the C1 controls U+0080 to
# U+009F, which UTF-8 writes as C2 80 to C2 9F. Byte by byte whatever the locale. Values without
# either, nearly all of them, pass through the first test.
_zorvane_escape() {
  if [ -n "${ZSH_VERSION-}" ]; then
    emulate -L zsh
    setopt no_multibyte
  else
    local LC_ALL=C
  fi
  REPLY=$1
  case $REPLY in
    *[[:cntrl:]\\]* | *$'\xc2'[$'\x80'-$'\x9f']*) ;;
    *) return 0 ;;
  esac
  local bs=\\ code hex byte
  REPLY=${REPLY//"$bs"/"$bs$bs"}
  for code in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127; do
    printf -v hex '%02x' "$code"
    printf -v byte '%b' "\\x$hex"
    REPLY=${REPLY//"$byte"/"${bs}x$hex"}
  done
  case $REPLY in
    *$'\xc2'[$'\x80'-$'\x9f']*) ;;
    *) return 0 ;;
  esac
  for code in 80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f 90 91 92 93 94 95 96 97 98 99 9a 9b 9c 9d 9e 9f; do
    printf -v byte '%b' "\\xc2\\x$code"
    REPLY=${REPLY//"$byte"/"${bs}xc2${bs}x$code"}
  done
}

# Says once per shell why sessions are not recorded (again only when the reason changes).
_zorvane_warn() {
  [ "$1" != "${_zorvane_warned-}" ] || return 0
  _zorvane_warned=$1
  printf 'zorvane: %s; running without a session log\n' "$1" >&2
}

# The log directory as configured; REPLY. The configuration file is read by a plain text match
# because no JSON tool can be assumed; a value holding escapes is not matched and falls back.
# A relative value ("logs", "~/logs") lies below HOME, as zorvane itself takes it: against the
# working directory, each shell would record into a folder of its own that zorvane never reads.
_zorvane_log_dir() {
  REPLY=${QUELBY_DIR-}
  [ -z "$REPLY" ] || return 0
  local config="${HOME-}/.zorvane/config.json"
  if [ -n "${HOME-}" ] && [ -f "$config" ] && [ -r "$config" ]; then
    REPLY=$(command sed -n 's/^.*"log_dir"[[:space:]]*:[[:space:]]*"\([^"\\]*\)".*$/\1/p' "$config" 2>/dev/null)
    REPLY=${REPLY%%$'\n'*}
    local home=${HOME%/}
    case $REPLY in
      '' | /*) ;;
      '~') REPLY=${home:-/} ;;
      '~/'*) REPLY=$home/${REPLY#'~/'} ;;
      *) REPLY=$home/$REPLY ;;
    esac
  fi
  [ -n "$REPLY" ] || REPLY=/tmp/quelby_logs
}

# Makes sure the log directory exists and is this user's own; REPLY is then its physical path,
# else the reason why it cannot be used.
_zorvane_prepare_dir() {
  local dir=$1
  if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
    ( umask 077 && command mkdir -p -- "$dir" ) 2>/dev/null
  fi
  if ! _zorvane_physical_dir "$dir"; then
    REPLY="log directory $dir cannot be created or entered"
    return 1
  fi
  if [ ! -O "$REPLY" ]; then
    REPLY="log directory $dir belongs to another user"
    return 1
  fi
  # Whoever may write to the directory can swap a log for a link or a pipe of theirs.
  local listing
  listing=$(command ls -ld -- "$REPLY" 2>/dev/null)
  case $listing in
    ?????w* | ????????w*)
      REPLY="log directory $dir is writable by other users"
      return 1
      ;;
  esac
}

# One metadata line, added to `header` of the caller; absent or empty values are left out. The value
# is escaped (_zorvane_escape), so that it stays on its line and no byte of it acts on a terminal
# or passes for the session's output.
_zorvane_meta() {
  [ -n "$2" ] || return 0
  _zorvane_escape "$2"
  header="$header--- MONITOR_META $1: $REPLY ---
"
}

# The header block, written at once: the start line, the line that says the values are escaped
# (a log without it is read as written), then one line per fact the environment has. A third
# argument "recorder" leaves the size to the recorder, which takes it from the terminal.
_zorvane_header() {
  local header="--- MONITOR_START: $1 | $2 ---
--- MONITOR_META escaped_values: 1 ---
"
  _zorvane_meta term_program "${TERM_PROGRAM-}"
  _zorvane_meta term_program_version "${TERM_PROGRAM_VERSION-}"
  _zorvane_tty
  _zorvane_meta tty "$REPLY"
  _zorvane_meta cwd "${PWD-}"
  _zorvane_meta shell_pid "$$"
  _zorvane_meta shell_ppid "${PPID-}"
  _zorvane_meta wezterm_pane_id "${WEZTERM_PANE-}"
  _zorvane_meta warp_session_id "${WARP_SESSION_ID-}"
  _zorvane_meta vscode_pid "${VSCODE_PID-}"
  _zorvane_meta vscode_cwd "${VSCODE_CWD-}"
  _zorvane_meta vscode_ipc_hook_cli "${VSCODE_IPC_HOOK_CLI-}"
  _zorvane_meta vscode_git_askpass_main "${VSCODE_GIT_ASKPASS_MAIN-}"
  _zorvane_meta vscode_git_askpass_node "${VSCODE_GIT_ASKPASS_NODE-}"
  _zorvane_meta vscode_git_ipc_handle "${VSCODE_GIT_IPC_HANDLE-}"
  _zorvane_meta vscode_injection "${VSCODE_INJECTION-}"
  _zorvane_meta cursor_trace_id "${CURSOR_TRACE_ID-}"
  _zorvane_meta terminal_emulator "${TERMINAL_EMULATOR-}"
  _zorvane_meta idea_initial_directory "${IDEA_INITIAL_DIRECTORY-}"
  _zorvane_meta jetbrains_ide_name "${JETBRAINS_IDE_NAME-}"
  _zorvane_meta jetbrains_ide_product "${JETBRAINS_IDE_PRODUCT-}"
  _zorvane_meta android_studio_version "${ANDROID_STUDIO_VERSION-}"
  # What bringing the session forward takes outside macOS: the tmux server and pane, kitty's
  # window and remote-control address, the X11 window and the display of the terminal.
  _zorvane_meta tmux "${TMUX-}"
  _zorvane_meta tmux_pane "${TMUX_PANE-}"
  _zorvane_meta kitty_window_id "${KITTY_WINDOW_ID-}"
  _zorvane_meta kitty_listen_on "${KITTY_LISTEN_ON-}"
  _zorvane_meta windowid "${WINDOWID-}"
  _zorvane_meta display "${DISPLAY-}"
  _zorvane_meta wayland_display "${WAYLAND_DISPLAY-}"
  # The terminal size, so that the transcript can be replayed on a screen of the same size.
  if [ "${3-}" != recorder ]; then
    _zorvane_meta columns "${COLUMNS-}"
    _zorvane_meta lines "${LINES-}"
  fi
  printf '%s' "$header"
}

# The text that util-linux script runs for "$@" (tool name first); REPLY. script runs its -c text
# through $SHELL: /bin/sh is given instead, whatever the user's shell (fish, for one, quotes
# differently), and the text puts SHELL back before it execs the command. Every word is
# single-quoted, so nothing in an argument is expanded. The arguments are quoted all at once and
# joined by one printf, so that the time grows with their length alone.
_zorvane_command_text() {
  local q="'\\''" tool=$1
  shift
  if [ -n "${SHELL+set}" ]; then
    REPLY="SHELL='${SHELL//\'/$q}'; export SHELL; exec '$tool'"
  else
    REPLY="unset SHELL; exec '$tool'"
  fi
  [ "$#" -gt 0 ] || return 0
  local words
  printf -v words " '%s'" "${@//\'/$q}"
  REPLY=$REPLY$words
}

# The recorder, when there is one that works here; REPLY is then its path. Looked for once per
# shell: in $ZORVANE_BIN, in the path the application wrote at the top of its copy of this file
# (_zorvane_app), beside this file.
_zorvane_find_recorder() {
  if [ -z "$_zorvane_recorder" ]; then
    _zorvane_recorder=-
    local bin
    for bin in "${ZORVANE_BIN-}" "${_zorvane_app-}" "$_zorvane_self/../../zorvane"; do
      if [ -z "$bin" ] || [ ! -f "$bin" ] || [ ! -x "$bin" ]; then
        continue
      fi
      if "$bin" record --probe </dev/null >/dev/null 2>&1; then
        _zorvane_recorder=$bin
      fi
      break
    done
  fi
  REPLY=$_zorvane_recorder
  [ "$REPLY" != - ]
}

# script(1) found and its kind known; REPLY is its path, empty when there is none.
_zorvane_find_script() {
  _zorvane_path_of script
  [ -n "$REPLY" ] || return 1
  if [ -z "$_zorvane_script_kind" ]; then
    case $("$REPLY" --version </dev/null 2>&1) in
      *util-linux*) _zorvane_script_kind=util-linux ;;
      *) _zorvane_script_kind=bsd ;;
    esac
  fi
}

# Appends the end line, on a line of its own even when the transcript stopped mid-line, unless
# the log ends with one already (the recorder writes its own).
_zorvane_end_line() {
  local log=$1 rc=$2 last
  last=$(command tail -n 1 -- "$log" 2>/dev/null)
  case $last in
    '--- MONITOR_END: '*' ---') return 0 ;;
  esac
  _zorvane_clock
  last=$(command tail -c 1 -- "$log" 2>/dev/null)
  {
    [ -z "$last" ] || printf '\n'
    printf '%s\n' "--- MONITOR_END: $rc | ${REPLY#* } ---"
  } >>"$log"
}

# Runs "$@" (tool name first) recorded into a new session log, or plainly when it cannot or
# should not be recorded. Returns the command's exit code.
_zorvane_run() {
  [ -z "${ZSH_VERSION-}" ] || emulate -L zsh
  local tool=$1
  shift
  # Not recorded: inside a recorded session (its log already holds this run); with standard
  # output redirected, where the command would get a terminal instead of the pipe or file; and
  # when the command is missing, so that the shell reports it as usual.
  if [ -n "${ZORVANE_SESSION_ID-}" ] || [ ! -t 1 ] || ! _zorvane_is_installed "$tool"; then
    command "$tool" "$@"
    return
  fi
  local recorder='' script_bin=''
  if _zorvane_find_recorder; then
    recorder=$REPLY
  elif [ ! -t 0 ] || ! _zorvane_find_script; then
    # script(1) would hand a redirected standard input's command a terminal instead.
    command "$tool" "$@"
    return
  else
    script_bin=$REPLY
  fi

  # util-linux script takes the command as one text, which the kernel limits to 128 KiB
  # (MAX_ARG_STRLEN, the terminating NUL included). A command whose arguments make it longer runs
  # unrecorded rather than not at all.
  local cmdline=''
  if [ -n "$script_bin" ] && [ "$_zorvane_script_kind" = util-linux ]; then
    _zorvane_command_text "$tool" "$@"
    cmdline=$REPLY
    _zorvane_byte_length "$cmdline"
    if [ "$REPLY" -ge 131072 ]; then
      printf 'zorvane: the command line is %s bytes, more than script(1) can take in one argument; running without a session log\n' "$REPLY" >&2
      command "$tool" "$@"
      return
    fi
  fi

  _zorvane_log_dir
  if ! _zorvane_prepare_dir "$REPLY"; then
    _zorvane_warn "$REPLY"
    command "$tool" "$@"
    return
  fi
  local dir=$REPLY
  _zorvane_clock
  local epoch=${REPLY%% *} started=${REPLY#* }
  local id='' log='' attempt
  # shellcheck disable=SC2034  # only counts the tries
  for attempt in 1 2 3 4 5; do
    id="${tool}_${epoch}_$$_${RANDOM}${RANDOM}"
    log="$dir/$id.log"
    if _zorvane_create_private "$log"; then
      break
    fi
    log=''
  done
  if [ -z "$log" ]; then
    _zorvane_warn "cannot create a session log in $dir"
    command "$tool" "$@"
    return
  fi

  local rc
  if [ -n "$recorder" ]; then
    _zorvane_header "$tool" "$started" recorder >>"$log"
    ZORVANE_SESSION_ID=$id ZORVANE_LOG_FILE=$log "$recorder" record --log "$log" -- "$tool" "$@"
    rc=$?
    # The recorder writes the size lines before it starts the command: without them it never
    # started, and the command runs as without the recorder.
    if command grep -q -F -x -e '--- MONITOR_META size_records: 1 ---' -- "$log" 2>/dev/null; then
      # A recorder stopped with its command (Ctrl+Z) is not over: bash goes on with the function
      # at once, and the recorder writes the end line when the session ends after fg.
      if [ "$rc" -gt 128 ]; then
        case $(builtin kill -l "$rc" 2>/dev/null) in
          TSTP | STOP | TTIN | TTOU | SIGTSTP | SIGSTOP | SIGTTIN | SIGTTOU) return "$rc" ;;
        esac
      fi
      _zorvane_end_line "$log" "$rc"
      return "$rc"
    fi
    _zorvane_recorder=-
    if [ -t 0 ] && _zorvane_find_script; then
      script_bin=$REPLY
      if [ "$_zorvane_script_kind" = util-linux ]; then
        _zorvane_command_text "$tool" "$@"
        cmdline=$REPLY
        _zorvane_byte_length "$cmdline"
        [ "$REPLY" -lt 131072 ] || script_bin=''
      fi
    fi
    if [ -z "$script_bin" ]; then
      printf 'zorvane: the recorder did not start (status %s); running without a session log\n' "$rc" >&2
      command "$tool" "$@"
      rc=$?
      _zorvane_end_line "$log" "$rc"
      return "$rc"
    fi
    printf 'zorvane: the recorder did not start (status %s); recording with script(1)\n' "$rc" >&2
    # Still in the header block: nothing but the wrapper's lines is in the log.
    local header=''
    _zorvane_meta columns "${COLUMNS-}"
    _zorvane_meta lines "${LINES-}"
    printf '%s' "$header" >>"$log"
  else
    _zorvane_header "$tool" "$started" >>"$log"
  fi

  if [ "$_zorvane_script_kind" = util-linux ]; then
    ZORVANE_SESSION_ID=$id ZORVANE_LOG_FILE=$log SHELL=/bin/sh \
      "$script_bin" -q -f -a -e -c "$cmdline" "$log"
    rc=$?
  else
    # BSD script execs the command from its own argument vector and exits with its status.
    ZORVANE_SESSION_ID=$id ZORVANE_LOG_FILE=$log "$script_bin" -q -a -F "$log" "$tool" "$@"
    rc=$?
  fi
  _zorvane_end_line "$log" "$rc"
  return "$rc"
}

# The wrapped commands: those the application wrote at the top of its copy (the tool rules of its
# configuration, which a user extends with a rule of their own), else the default rules' commands.
# Only plain command names are taken, since each becomes a function. A function the user already
# has under one of these names is left as it is.
[ -n "${_zorvane_tools+set}" ] || _zorvane_tools=(claude codex gemini opencode qwen copilot mvn gradle gradlew)
for _zorvane_tool in "${_zorvane_tools[@]}"; do
  case $_zorvane_tool in
    '' | [!a-z0-9]* | *[!a-z0-9._+-]*) continue ;;
  esac
  if ! typeset -f "$_zorvane_tool" >/dev/null 2>&1; then
    eval "function $_zorvane_tool { _zorvane_run $_zorvane_tool \"\$@\"; }"
  fi
done
unset _zorvane_tool
