# shellcheck shell=bash
# A real OpenSSH server on 127.0.0.1 for the end-to-end scripts (sourced, not run), standing in
# for "another machine": its own host key, its own authorized keys file and its own client
# configuration, all under the test's folder; nothing reads or writes ~/.ssh, the system's ssh
# configuration or its known hosts.
#
#   start_test_sshd WORK BIN      WORK: an empty folder of the test (no white space in its path).
#                                 BIN: the zorvane binary, or a folder that holds one named zorvane.
#   stop_test_sshd                ends the server and the sessions it started; the port refuses.
#   restart_test_sshd             the same server again, on the same port.
#   refuse_test_key               logins fail with "Permission denied (publickey)".
#   accept_test_key               logins work again.
#   test_remote_pids [PATTERN]    processes started on the remote side (their QUELBY_DIR is the
#                                 remote's log folder), optionally only those whose command line
#                                 matches the extended regular expression PATTERN.
#   test_sshd_cleanup             what the exit trap runs; start_test_sshd puts it in front of the
#                                 script's own EXIT trap, so set that trap before starting.
#
# start_test_sshd also leaves a watcher in the background for a script killed without its trap;
# so a bare `wait` in the script would wait for it: wait for particular processes instead.
#
# Exported after start_test_sshd:
#   TEST_SSH_HOST       the client's name for the server (zorvane-test-remote)
#   TEST_SSH_PORT       the port on 127.0.0.1
#   TEST_SSH_SHIM_DIR   holds an `ssh` that reads the test's client configuration: put it first in
#                       PATH and set HOME=$TEST_LOCAL_HOME, and a program that runs `ssh` reaches
#                       the server (ssh itself reads ~/.ssh/config from the password database's
#                       home, never from $HOME)
#   TEST_LOCAL_HOME     the local side's home: .ssh/config, .ssh/known_hosts, the client key
#   TEST_REMOTE_HOME    HOME of every command run on the server
#   TEST_REMOTE_LOGS    QUELBY_DIR of every command run on the server
#   TEST_SSHD_LOG       the server's log (LogLevel VERBOSE)
#
# Every remote command runs through a forced command that sets HOME, XDG_CONFIG_HOME, QUELBY_DIR,
# ZORVANE_BOOT_LOG and PATH (the binary's folder first) and then runs the command given to ssh
# with /bin/sh -c. Each command is appended to $WORK/remote_commands.
#
# When sshd or ssh-keygen is missing the script is skipped (exit 77), except under CI (CI set),
# where scripts/install-deps has installed them and their absence is a failure.

test_sshd_work=''
test_sshd_pid=''
test_sshd_watcher=''
test_sshd_bin=''
test_sshd_keygen=''
test_sshd_real_ssh=''

# Reports why the server cannot be used and ends the script.
test_sshd_fatal() {
  echo "FAIL: test sshd: $*" >&2
  if [ -n "$test_sshd_work" ] && [ -s "$test_sshd_work/sshd.log" ]; then
    echo "---- last lines of $test_sshd_work/sshd.log" >&2
    tail -n 20 "$test_sshd_work/sshd.log" >&2
  fi
  exit 1
}

test_sshd_missing() {
  if [ -n "${CI:-}" ]; then
    test_sshd_fatal "$1 is not installed (scripts/install-deps installs openssh-server and openssh-client)"
  fi
  echo "SKIP: $1 is not installed (scripts/install-deps installs openssh-server and openssh-client)"
  exit 77
}

# Finds a program in PATH or in the system folders a normal user's PATH may lack.
test_sshd_find() {
  local tsd_found
  tsd_found=$(command -v "$1" 2>/dev/null) && [ -x "$tsd_found" ] && { echo "$tsd_found"; return 0; }
  for tsd_found in /usr/sbin/"$1" /usr/bin/"$1" /sbin/"$1" /usr/local/sbin/"$1"; do
    [ -x "$tsd_found" ] && { echo "$tsd_found"; return 0; }
  done
  return 1
}

# A port on 127.0.0.1 that was free a moment ago; the server retries with another when it was
# taken in between.
test_sshd_free_port() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' 2>/dev/null && return 0
  fi
  local tsd_port
  while :; do
    tsd_port=$((20000 + RANDOM % 40000))
    test_sshd_port_open "$tsd_port" || { echo "$tsd_port"; return 0; }
  done
}

# Whether something accepts connections on 127.0.0.1:PORT.
test_sshd_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Every descendant of PID, children before their children.
test_sshd_descendants() {
  local tsd_child
  for tsd_child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$tsd_child"
    test_sshd_descendants "$tsd_child"
  done
}

# shellcheck disable=SC2120
test_remote_pids() {
  [ -n "$test_sshd_work" ] || return 0
  local tsd_want="QUELBY_DIR=$test_sshd_work/remote_logs" tsd_proc tsd_pid tsd_args
  for tsd_proc in /proc/[0-9]*; do
    tsd_pid=${tsd_proc#/proc/}
    [ "$tsd_pid" = "$$" ] && continue
    tr '\0' '\n' 2>/dev/null <"$tsd_proc/environ" | grep -qxF -- "$tsd_want" || continue
    if [ $# -gt 0 ]; then
      tsd_args=$(tr '\0' ' ' 2>/dev/null <"$tsd_proc/cmdline") || continue
      printf '%s\n' "$tsd_args" | grep -Eq -- "$1" || continue
    fi
    echo "$tsd_pid"
  done
}

# Starts sshd, on TEST_SSH_PORT when the argument is not empty, else on a new free port each try,
# and waits until it listens. Returns 1 when it could not.
test_sshd_launch() {
  local tsd_fixed=$1 tsd_tries=0 tsd_port tsd_log=$test_sshd_work/sshd.log
  while :; do
    tsd_tries=$((tsd_tries + 1))
    if [ -n "$tsd_fixed" ]; then tsd_port=$TEST_SSH_PORT; else tsd_port=$(test_sshd_free_port); fi
    TEST_SSH_PORT=$tsd_port
    sed -i "s/^Port .*/Port $tsd_port/" "$test_sshd_work/sshd_config"
    : >"$tsd_log"
    # The listener ends with the script even when the exit trap never runs (a killed test).
    # Its own messages go to the log after it is opened (-E), anything earlier beside them.
    # shellcheck disable=SC2094
    if command -v setpriv >/dev/null 2>&1; then
      setpriv --pdeathsig TERM -- "$test_sshd_bin" -D -f "$test_sshd_work/sshd_config" -E "$tsd_log" </dev/null >>"$tsd_log" 2>&1 &
    else
      "$test_sshd_bin" -D -f "$test_sshd_work/sshd_config" -E "$tsd_log" </dev/null >>"$tsd_log" 2>&1 &
    fi
    test_sshd_pid=$!
    local tsd_end=$((SECONDS + 15))
    while kill -0 "$test_sshd_pid" 2>/dev/null; do
      if grep -q "Server listening on 127.0.0.1 port $tsd_port\." "$tsd_log" && test_sshd_port_open "$tsd_port"; then
        return 0
      fi
      if [ "$SECONDS" -ge "$tsd_end" ]; then
        kill "$test_sshd_pid" 2>/dev/null
        wait "$test_sshd_pid" 2>/dev/null
        test_sshd_pid=''
        echo "test sshd: not listening on port $tsd_port after 15 s" >&2
        return 1
      fi
      sleep 0.05
    done
    wait "$test_sshd_pid" 2>/dev/null
    test_sshd_pid=''
    # Another program took the port between choosing and binding it: another try.
    if grep -Eq 'Bind to port .* failed|Cannot bind any address' "$tsd_log"; then
      if [ "$tsd_tries" -lt 20 ]; then
        [ -n "$tsd_fixed" ] && sleep 0.2
        continue
      fi
      echo "test sshd: cannot bind 127.0.0.1 port $tsd_port: $(tail -n 2 "$tsd_log")" >&2
      return 1
    fi
    echo "test sshd: the server ended at start: $(tail -n 5 "$tsd_log")" >&2
    return 1
  done
}

start_test_sshd() {
  local tsd_work=${1:?usage: start_test_sshd WORK BIN} tsd_bin=${2:?usage: start_test_sshd WORK BIN}
  test_sshd_bin=$(test_sshd_find sshd) || test_sshd_missing sshd
  test_sshd_keygen=$(test_sshd_find ssh-keygen) || test_sshd_missing ssh-keygen
  test_sshd_real_ssh=$(test_sshd_find ssh) || test_sshd_missing ssh
  command -v pgrep >/dev/null 2>&1 || test_sshd_missing pgrep
  mkdir -p "$tsd_work" || test_sshd_fatal "cannot create $tsd_work"
  tsd_work=$(cd -P -- "$tsd_work" && pwd -P)
  case $tsd_work in *[[:space:]]*) test_sshd_fatal "the folder's path holds white space: $tsd_work" ;; esac
  test_sshd_work=$tsd_work

  # The binary's folder for the remote PATH: a folder of its own when the binary has another name.
  local tsd_bin_dir
  if [ -d "$tsd_bin" ]; then
    tsd_bin_dir=$(cd -P -- "$tsd_bin" && pwd -P)
    [ -x "$tsd_bin_dir/zorvane" ] || test_sshd_fatal "no zorvane in $tsd_bin_dir"
  elif [ -x "$tsd_bin" ]; then
    tsd_bin_dir=$tsd_work/remote_bin
    mkdir -p "$tsd_bin_dir"
    ln -sf "$(cd -P -- "$(dirname -- "$tsd_bin")" && pwd -P)/$(basename -- "$tsd_bin")" "$tsd_bin_dir/zorvane"
  else
    test_sshd_fatal "not a binary or a folder: $tsd_bin"
  fi

  local tsd_user
  tsd_user=$(id -un) || test_sshd_fatal "the current user has no name"
  # Privilege separation, when run as root, needs its empty folder and its user.
  if [ "$(id -u)" -eq 0 ]; then
    [ -d /run/sshd ] || mkdir -m 0755 /run/sshd || test_sshd_fatal "cannot create /run/sshd"
    getent passwd sshd >/dev/null || test_sshd_fatal "no user sshd for privilege separation"
  fi

  export TEST_SSH_HOST=zorvane-test-remote
  export TEST_LOCAL_HOME=$tsd_work/local_home TEST_REMOTE_HOME=$tsd_work/remote_home
  export TEST_REMOTE_LOGS=$tsd_work/remote_logs TEST_SSH_SHIM_DIR=$tsd_work/ssh_shim
  export TEST_SSHD_LOG=$tsd_work/sshd.log TEST_SSH_PORT=''
  mkdir -p "$tsd_work/sshd_keys" "$TEST_LOCAL_HOME/.ssh" "$TEST_REMOTE_HOME/.config" "$TEST_REMOTE_LOGS" \
    "$TEST_SSH_SHIM_DIR" || test_sshd_fatal "cannot create the folders under $tsd_work"
  chmod 700 "$TEST_LOCAL_HOME/.ssh" "$tsd_work/sshd_keys"

  "$test_sshd_keygen" -q -t ed25519 -N '' -C zorvane-test-host -f "$tsd_work/sshd_keys/host_ed25519" </dev/null ||
    test_sshd_fatal "ssh-keygen could not make the host key"
  "$test_sshd_keygen" -q -t ed25519 -N '' -C zorvane-test-client -f "$TEST_LOCAL_HOME/.ssh/id_ed25519" </dev/null ||
    test_sshd_fatal "ssh-keygen could not make the client key"
  cp "$TEST_LOCAL_HOME/.ssh/id_ed25519.pub" "$tsd_work/sshd_keys/authorized_keys"

  # The remote side's environment, then the command given to ssh (a login shell without one).
  cat >"$tsd_work/remote_command" <<EOF
#!/bin/sh
export HOME='$TEST_REMOTE_HOME'
export XDG_CONFIG_HOME='$TEST_REMOTE_HOME/.config'
export QUELBY_DIR='$TEST_REMOTE_LOGS'
export ZORVANE_BOOT_LOG='$tsd_work/remote_boot.log'
export PATH='$tsd_bin_dir:/usr/bin:/bin'
cd "\$HOME" || exit 1
printf '%s\n' "\${SSH_ORIGINAL_COMMAND:-}" >>'$tsd_work/remote_commands'
if [ -n "\${SSH_ORIGINAL_COMMAND:-}" ]; then
  exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
fi
exec /bin/sh -l
EOF
  chmod 755 "$tsd_work/remote_command"

  cat >"$tsd_work/sshd_config" <<EOF
Port 22
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $tsd_work/sshd_keys/host_ed25519
PidFile $tsd_work/sshd.pid
AuthorizedKeysFile $tsd_work/sshd_keys/authorized_keys
AuthorizedPrincipalsFile none
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
HostbasedAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowUsers $tsd_user
PermitUserEnvironment no
PermitTTY yes
X11Forwarding no
AllowAgentForwarding no
AllowTcpForwarding no
PrintMotd no
PrintLastLog no
UseDNS no
LogLevel VERBOSE
ForceCommand $tsd_work/remote_command
EOF
  # The port is chosen at launch.
  "$test_sshd_bin" -t -f "$tsd_work/sshd_config" 2>"$tsd_work/sshd_check" ||
    test_sshd_fatal "sshd rejects its configuration: $(cat "$tsd_work/sshd_check")"

  test_sshd_install_trap
  test_sshd_launch '' || test_sshd_fatal "the server did not start"
  test_sshd_start_watcher

  printf '[127.0.0.1]:%s %s\n' "$TEST_SSH_PORT" "$(cut -d' ' -f1,2 "$tsd_work/sshd_keys/host_ed25519.pub")" \
    >"$TEST_LOCAL_HOME/.ssh/known_hosts"
  cat >"$TEST_LOCAL_HOME/.ssh/config" <<EOF
Host $TEST_SSH_HOST
  HostName 127.0.0.1
  Port $TEST_SSH_PORT
  User $tsd_user
  IdentityFile $TEST_LOCAL_HOME/.ssh/id_ed25519
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $TEST_LOCAL_HOME/.ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  UpdateHostKeys no
  CheckHostIP no
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  ControlMaster no
  ControlPath none
  ConnectTimeout 10
EOF
  chmod 600 "$TEST_LOCAL_HOME/.ssh/config"
  cat >"$TEST_SSH_SHIM_DIR/ssh" <<EOF
#!/bin/sh
exec '$test_sshd_real_ssh' -F "\$HOME/.ssh/config" "\$@"
EOF
  chmod 755 "$TEST_SSH_SHIM_DIR/ssh"

  # One login proves the keys, the client configuration and the forced command, and names the
  # cause when the machine does not allow it (a locked account, a user without a shell).
  local tsd_probe
  # shellcheck disable=SC2016
  tsd_probe=$(HOME=$TEST_LOCAL_HOME "$TEST_SSH_SHIM_DIR/ssh" -o BatchMode=yes -- "$TEST_SSH_HOST" \
    'printf "%s %s" "$HOME" "$QUELBY_DIR"' </dev/null 2>"$tsd_work/probe.err")
  [ "$tsd_probe" = "$TEST_REMOTE_HOME $TEST_REMOTE_LOGS" ] ||
    test_sshd_fatal "a login through the test's client configuration failed: [$tsd_probe] $(cat "$tsd_work/probe.err")"
  : >"$tsd_work/remote_commands"
}

stop_test_sshd() {
  [ -n "$test_sshd_pid" ] || return 0
  local tsd_pid tsd_pids
  # The sessions first: once the listener is gone they no longer hang below it.
  tsd_pids=$(test_sshd_descendants "$test_sshd_pid")
  # shellcheck disable=SC2086
  kill "$test_sshd_pid" $tsd_pids 2>/dev/null
  wait "$test_sshd_pid" 2>/dev/null
  local tsd_end=$((SECONDS + 10))
  for tsd_pid in $tsd_pids; do
    while kill -0 "$tsd_pid" 2>/dev/null && [ "$SECONDS" -lt "$tsd_end" ]; do sleep 0.05; done
    kill -9 "$tsd_pid" 2>/dev/null
  done
  test_sshd_pid=''
  rm -f "$test_sshd_work/sshd.pid"
  while test_sshd_port_open "$TEST_SSH_PORT"; do
    [ "$SECONDS" -lt "$tsd_end" ] || { echo "test sshd: port $TEST_SSH_PORT still open after stop" >&2; return 1; }
    sleep 0.05
  done
}

restart_test_sshd() {
  stop_test_sshd || return 1
  test_sshd_launch fixed
}

refuse_test_key() { : >"$test_sshd_work/sshd_keys/authorized_keys"; }
accept_test_key() { cp "$TEST_LOCAL_HOME/.ssh/id_ed25519.pub" "$test_sshd_work/sshd_keys/authorized_keys"; }

test_sshd_cleanup() {
  [ -n "$test_sshd_work" ] || return 0
  [ -n "$test_sshd_watcher" ] && kill "$test_sshd_watcher" 2>/dev/null
  test_sshd_watcher=''
  stop_test_sshd >/dev/null 2>&1
  # Whatever a remote command left behind outside the server's process tree.
  local tsd_pid
  for tsd_pid in $(test_remote_pids); do kill "$tsd_pid" 2>/dev/null; done
}

# For a script killed without its exit trap (a test run out of time): the listener goes with it
# (setpriv --pdeathsig), and this watcher ends the remote commands, which closes their sessions
# and ends the clients reading them. It also ends the listener where setpriv is missing.
test_sshd_start_watcher() {
  local tsd_script=$$
  (
    trap - EXIT
    trap '' HUP INT
    exec </dev/null >/dev/null 2>&1
    while kill -0 "$tsd_script" 2>/dev/null; do sleep 1; done
    tsd_pid=$(cat "$test_sshd_work/sshd.pid" 2>/dev/null)
    if [ -n "$tsd_pid" ] && tr '\0' ' ' 2>/dev/null <"/proc/$tsd_pid/cmdline" | grep -qF "$test_sshd_work/sshd_config"; then
      kill "$tsd_pid"
    fi
    for tsd_pid in $(test_remote_pids); do kill "$tsd_pid"; done
  ) &
  test_sshd_watcher=$!
}

# Runs test_sshd_cleanup before the script's own EXIT trap (which may remove WORK).
# shellcheck disable=SC2064,SC2120
test_sshd_install_trap() {
  local tsd_current
  tsd_current=$(trap -p EXIT)
  case $tsd_current in *test_sshd_cleanup*) return 0 ;; esac
  if [ -n "$tsd_current" ]; then
    eval "set -- $tsd_current"
    # trap -- 'COMMAND' EXIT
    trap "test_sshd_cleanup; $3" EXIT
  else
    trap test_sshd_cleanup EXIT
  fi
}
