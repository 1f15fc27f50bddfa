#include "recorder/session_keeper.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zorvane::recorder {

void default_signals(std::initializer_list<int> handled) {
  for (int sig : handled) ::signal(sig, SIG_DFL);
  for (int sig : {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_command(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  const int failure = errno;
  const std::string line = "zorvane: " + command[0] + ": " + std::strerror(failure) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(failure == ENOENT ? 127 : 126);
}

// The session on the pseudo-terminal, as a shell and its job make it: this process, forked by
// the recorder, leads a new session whose controlling terminal is the pseudo-terminal, and runs
// the command in a process group of its own in the foreground. The command's group then has a
// parent in its session, as a job of a shell does, so Ctrl+Z stops it: the kernel ignores the
// stop keys for a group without one (an orphaned group), which a command leading the session
// itself would be. This keeper waits for the command, stops when it stops (the recorder sees that
// and stops too), and ends as it ended: with its status or by its signal.
[[noreturn]] void keep_session(const std::vector<std::string>& command, int slave, bool terminal_input) {
  default_signals({SIGCHLD, SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCONT});
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  // The keeper outlives nothing: signals meant for the session reach the command's group, and
  // the keeper ends when the command does.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid == 0) {
    default_signals({SIGHUP, SIGINT, SIGQUIT, SIGTERM});
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);  // a group not yet in the foreground takes it
    ::setpgid(0, 0);
    ::tcsetpgrp(slave, ::getpid());
    ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    if (terminal_input) ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) ::close(slave);
    exec_command(command);
  }
  if (pid < 0) ::_exit(126);
  ::setpgid(pid, pid);
  ::tcsetpgrp(slave, pid);
  // The keeper holds no end of the terminal, so that the end of the command's output is seen.
  ::close(slave);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if (WIFSTOPPED(status)) {
      ::raise(SIGSTOP);  // continued by the recorder together with the command
      continue;
    }
    if (WIFSIGNALED(status)) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(WTERMSIG(status), SIG_DFL);
      ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
}

}  // namespace zorvane::recorder
