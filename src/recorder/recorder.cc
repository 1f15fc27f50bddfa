#include "recorder/recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "recorder/input_channel.h"
#include "recorder/session_keeper.h"
#include "recorder/terminal.h"
#include "recorder/transcript.h"

namespace zorvane::recorder {
namespace {

// The signals the loop handles, written to a pipe by their handler (the loop polls the pipe).
constexpr int kHandledSignals[] = {SIGCHLD, SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCONT};
// After the session was told to end (SIGTERM, SIGHUP), how long the command has before SIGKILL.
constexpr auto kEndGrace = std::chrono::seconds(3);
// The most input held for a command that does not read it; more is not read from the terminal
// until it is taken.
constexpr std::size_t kMaxPendingInput = 64 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;

int g_signal_pipe_write = -1;

void on_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe_write, &byte, 1);
  errno = saved;
}

bool set_cloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }
bool set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// All of `bytes` to a blocking or non-blocking descriptor; false when it fails for good.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

SessionEnd end_of(int wait_status) {
  if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status), 0};
  if (WIFSIGNALED(wait_status)) return {128 + WTERMSIG(wait_status), WTERMSIG(wait_status)};
  return {1, 0};
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The session log opened for appending: a regular file of this user's, never through a link.
int open_log(const std::string& path, std::string* error) {
  // Non-blocking while opening, so that a FIFO put under the log's name cannot hold the recorder.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    *error = "not a regular file of this user's";
    ::close(fd);
    return -1;
  }
  set_nonblocking(fd, false);
  return fd;
}

// One line on standard error; in raw mode the line ends with CR LF, as the terminal needs.
void say(const std::string& line, bool raw) {
  const std::string text = line + (raw ? "\r\n" : "\n");
  write_all(STDERR_FILENO, text);
}

class Session {
 public:
  explicit Session(const RecordOptions& options) : options_(options) {}
  ~Session();
  SessionEnd run();

 private:
  bool open_terminal();
  void start_transcript();
  bool install_signals();
  bool start_command();
  SessionEnd run_plainly();
  void loop();
  void handle_signal(int sig);
  void reap();
  void suspend();
  void follow_size();
  bool drain_output();
  bool read_output();
  void read_input();
  void write_input();
  void end_session(int sig);
  void terminal_gone();
  SessionEnd finish();

  const RecordOptions& options_;
  std::unique_ptr<Transcript> transcript_;
  std::unique_ptr<InputChannel> channel_;
  RawMode raw_;
  int size_fd_ = -1;        // the user's terminal, whose size the session follows
  int input_fd_ = -1;       // the user's terminal, read for the session; -1 with other input
  bool output_alive_ = true;  // standard output still takes the session's output
  int master_ = -1, slave_ = -1;
  std::string slave_name_;
  int signal_pipe_[2] = {-1, -1};
  monitor::RecordedSize size_{80, 24};
  pid_t child_ = -1;          // the keeper of the session (keep_session)
  pid_t command_group_ = -1;  // the foreground group told to end
  std::optional<int> status_;  // the command's wait status once it ended
  bool master_closed_ = false;
  std::string pending_input_;
  std::optional<std::chrono::steady_clock::time_point> kill_at_;
};

Session::~Session() {
  raw_.restore();
  for (int fd : {master_, slave_, signal_pipe_[0], signal_pipe_[1]})
    if (fd >= 0) ::close(fd);
  if (signal_pipe_[1] >= 0) {
    for (int sig : kHandledSignals) ::signal(sig, SIG_DFL);
    g_signal_pipe_write = -1;
  }
}

// The user's terminal and its size, then a pseudo-terminal of that size with the same settings.
bool Session::open_terminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd)) {
      size_fd_ = fd;
      break;
    }
  }
  if (::isatty(STDIN_FILENO)) input_fd_ = STDIN_FILENO;
  if (size_fd_ >= 0) {
    if (auto size = terminal_size(size_fd_)) size_ = *size;
  }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
  const char* name = ::ptsname(master_);
  if (name == nullptr) return false;
  slave_name_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0 || !set_cloexec(master_) || !set_nonblocking(master_, true)) return false;
  termios settings{};
  if (input_fd_ >= 0 && ::tcgetattr(input_fd_, &settings) == 0) ::tcsetattr(slave_, TCSANOW, &settings);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size_.columns);
  ws.ws_row = static_cast<unsigned short>(size_.rows);
  ::ioctl(slave_, TIOCSWINSZ, &ws);
  return true;
}

void Session::start_transcript() {
  int fd = -1;
  if (!options_.log_path.empty()) {
    std::string error;
    fd = open_log(options_.log_path, &error);
    if (fd < 0) say("zorvane: cannot record into " + options_.log_path + " (" + error + "); running unrecorded", false);
  }
  transcript_ = std::make_unique<Transcript>(fd, [this](const std::string& line) { say(line, raw_.active()); });
  const std::string tool = options_.tool.empty() ? base_name(options_.command[0]) : options_.tool;
  transcript_->start_header_if_empty(tool, local_timestamp_now());
}

bool Session::install_signals() {
  if (::pipe(signal_pipe_) != 0) return false;
  for (int fd : signal_pipe_)
    if (!set_cloexec(fd) || !set_nonblocking(fd, true)) return false;
  g_signal_pipe_write = signal_pipe_[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kHandledSignals) ::sigaction(sig, &action, nullptr);
  // A terminal or reader gone is an error of write(), not a signal that ends the recorder.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool Session::start_command() {
  child_ = ::fork();
  if (child_ < 0) return false;
  if (child_ == 0) keep_session(options_.command, slave_, input_fd_ >= 0);
  // The command holds the terminal's other end now; the recorder keeps none, so that the end of
  // every holder reads as the end of the output.
  ::close(slave_);
  slave_ = -1;
  return true;
}

// Without a pseudo-terminal: the command runs on the user's terminal as it is, and the log gets
// its end line.
SessionEnd Session::run_plainly() {
  say("zorvane: no pseudo-terminal for the session (" + std::string(std::strerror(errno)) + "); running it unrecorded",
      false);
  for (int fd : {master_, slave_})
    if (fd >= 0) ::close(fd);
  master_ = slave_ = -1;
  // Ctrl+C and Ctrl+\ are the command's: the recorder waits for it, as a shell does.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    default_signals({SIGCHLD, SIGWINCH, SIGHUP, SIGTERM, SIGCONT});
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    exec_command(options_.command);
  }
  int status = 0;
  SessionEnd end{126, 0};
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end = end_of(status);
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  transcript_->finish(end.status, local_timestamp_now());
  return end;
}

SessionEnd Session::run() {
  start_transcript();
  if (!open_terminal() || !install_signals()) return run_plainly();
  transcript_->start_size(size_);
  if (!options_.input_socket.empty()) {
    std::string error;
    channel_ = InputChannel::open(options_.input_socket, ::geteuid(), &error);
    if (channel_) transcript_->meta("input_socket", channel_->path());
    else say("zorvane: no input channel for the session: " + error, false);
  }
  if (!start_command()) {
    channel_.reset();
    return run_plainly();
  }
  if (input_fd_ >= 0) raw_.enter(input_fd_);
  loop();
  return finish();
}

void Session::loop() {
  enum class Source { kSignals, kMaster, kInput, kChannel };
  std::vector<pollfd> fds;
  std::vector<Source> sources;
  auto watch = [&](int fd, short events, Source source) {
    fds.push_back({fd, events, 0});
    sources.push_back(source);
  };
  while (!status_ || !master_closed_) {
    fds.clear();
    sources.clear();
    watch(signal_pipe_[0], POLLIN, Source::kSignals);
    if (!master_closed_) watch(master_, static_cast<short>(POLLIN | (pending_input_.empty() ? 0 : POLLOUT)), Source::kMaster);
    if (input_fd_ >= 0 && pending_input_.size() < kMaxPendingInput) watch(input_fd_, POLLIN, Source::kInput);
    if (channel_ && pending_input_.size() < kMaxPendingInput)
      for (int fd : channel_->fds()) watch(fd, POLLIN, Source::kChannel);
    int timeout = -1;
    if (kill_at_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*kill_at_ - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (kill_at_ && std::chrono::steady_clock::now() >= *kill_at_) {
      if (command_group_ > 0) ::kill(-command_group_, SIGKILL);
      ::kill(child_, SIGKILL);
      kill_at_.reset();
    }
    if (ready <= 0) continue;
    // What one source does may close another (a signal that the terminal is gone, the end of
    // the output): each is checked again before it is used.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const short revents = fds[i].revents;
      if (revents == 0) continue;
      switch (sources[i]) {
        case Source::kSignals: {
          unsigned char sig = 0;
          while (::read(signal_pipe_[0], &sig, 1) == 1) handle_signal(sig);
          break;
        }
        case Source::kMaster:
          if (!master_closed_ && (revents & (POLLIN | POLLHUP | POLLERR))) read_output();
          if (!master_closed_ && (revents & POLLOUT)) write_input();
          break;
        case Source::kInput:
          if (input_fd_ == fds[i].fd) read_input();
          break;
        case Source::kChannel:
          if (channel_) channel_->service(fds[i].fd, pending_input_);
          if (!pending_input_.empty() && !master_closed_) write_input();
          break;
      }
    }
    // The command ended: what it wrote before is read to the end, and whatever it left running
    // in the background may keep the terminal open without holding the session.
    if (status_ && !master_closed_) {
      drain_output();
      master_closed_ = true;
    }
  }
}

void Session::handle_signal(int sig) {
  switch (sig) {
    case SIGCHLD:
      reap();
      break;
    case SIGWINCH:
    case SIGCONT:
      follow_size();
      break;
    case SIGHUP:
      terminal_gone();
      end_session(SIGHUP);
      break;
    default:  // SIGTERM, SIGINT, SIGQUIT sent to the recorder: the session's to receive
      end_session(sig);
      break;
  }
}

void Session::reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(child_, &status, WNOHANG | WUNTRACED);
    if (pid != child_) return;
    if (WIFSTOPPED(status)) {
      suspend();
      continue;
    }
    status_ = status;
    kill_at_.reset();
    return;
  }
}

// The command stopped (Ctrl+Z): the recorder stops too, so that the shell gives its prompt back;
// when it is continued, the command is.
void Session::suspend() {
  const bool can_stop = raw_.active() && ::tcgetpgrp(input_fd_) == ::getpgrp();
  if (can_stop) {
    drain_output();
    raw_.restore();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    // Continued (fg).
    raw_.reenter();
    follow_size();
  }
  const pid_t group = ::tcgetpgrp(master_);
  if (group > 0) ::kill(-group, SIGCONT);
  ::kill(child_, SIGCONT);
  // A redraw: the screen the command drew was overwritten by the shell meanwhile.
  if (can_stop && group > 0) ::kill(-group, SIGWINCH);
}

// The user's terminal has another size: what the command drew at the old one is recorded before
// the new size, which is then passed on (the kernel signals the command with SIGWINCH).
void Session::follow_size() {
  if (size_fd_ < 0 || master_closed_) return;
  const auto size = terminal_size(size_fd_);
  if (!size || *size == size_) return;
  drain_output();
  size_ = *size;
  transcript_->size_changed(size_);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size_.columns);
  ws.ws_row = static_cast<unsigned short>(size_.rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

// Reads the output there is now; false once the terminal's other end is closed everywhere.
bool Session::drain_output() {
  while (!master_closed_) {
    if (!read_output()) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
  }
  return !master_closed_;
}

bool Session::read_output() {
  static thread_local std::string buffer(kReadBytes, '\0');
  const ssize_t n = ::read(master_, buffer.data(), buffer.size());
  if (n > 0) {
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    if (output_alive_ && !write_all(STDOUT_FILENO, bytes)) output_alive_ = false;
    transcript_->output(bytes);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // EIO: nothing holds the terminal's other end any more.
  master_closed_ = true;
  return false;
}

void Session::read_input() {
  char buffer[4096];
  const ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
  if (n > 0) {
    pending_input_.append(buffer, static_cast<std::size_t>(n));
    if (!master_closed_) write_input();
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  terminal_gone();
  end_session(SIGHUP);
}

void Session::write_input() {
  while (!pending_input_.empty()) {
    const ssize_t n = ::write(master_, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) pending_input_.clear();
      return;
    }
  }
}

// The user's terminal is gone (closed window): its settings go back while it may still take
// them, and the recorder neither reads nor writes it any more.
void Session::terminal_gone() {
  raw_.restore();
  input_fd_ = -1;
  output_alive_ = false;
}

// The session is told to end with `sig`, as the command would be without the recorder; a command
// that is still there after kEndGrace is killed, so that the recorder always ends.
void Session::end_session(int sig) {
  if (status_) return;
  const pid_t group = master_closed_ ? -1 : ::tcgetpgrp(master_);
  if (group > 0 && group != child_) {
    command_group_ = group;
    ::kill(-group, sig);
    if (sig == SIGHUP) ::kill(-group, SIGCONT);
  }
  if (!kill_at_) kill_at_ = std::chrono::steady_clock::now() + kEndGrace;
}

SessionEnd Session::finish() {
  raw_.restore();
  channel_.reset();  // the socket goes with the session
  const SessionEnd end = status_ ? end_of(*status_) : SessionEnd{128 + SIGKILL, 0};
  transcript_->finish(end.status, local_timestamp_now());
  return end;
}

}  // namespace

SessionEnd record_session(const RecordOptions& options) {
  if (options.command.empty()) return {2, 0};
  Session session(options);
  return session.run();
}

void exit_as(const SessionEnd& end) {
  if (end.signal > 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(end.signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, end.signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(end.signal);
  }
  std::exit(end.status);
}

}  // namespace zorvane::recorder
